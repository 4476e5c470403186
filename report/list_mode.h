// List mode: every file of the image with its layer, LBA, size and room, for scripts.
#pragma once

#include <cstdio>

#include "text/mode_outcome.h"

// image: opened in byte mode, owned from here on. image_name: the name as the messages show it,
// "GAME.ISO", of which dump makes the files directory "@GAME.ISO". Prints the header line, then
// one line per file (the columns of report/list_columns.h), layer by layer, in ascending LBA
// (record order within one LBA), and gives success; for an image dump refuses it prints nothing
// and gives failure with dump's message. Reads the image's structures and the sectors behind
// each file's data (where its room ends), never a file's own data.
ModeOutcome run_list_mode(std::FILE* image, const char* image_name);
