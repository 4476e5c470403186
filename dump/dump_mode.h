// Dump mode: walk the image's directory tree, copy every file out, write the files log.
#pragma once

#include <cstdio>

#include "dump/edited_files.h"
#include "text/mode_outcome.h"

// image: opened by the main loop in byte mode, owned from here on and closed whatever the
// outcome. files_log_name: the main loop's buffer, raised in place. image_name: the typed name
// with ".ISO" appended.
// Gives returned when the files directory holds edits and the dialogue's user chose to keep them
// (edited_files ask), with nothing created; success once the summary is shown; failure with its
// message otherwise.
ModeOutcome run_dump_mode(std::FILE* image, char* files_log_name, const char* image_name,
                          EditedFiles edited_files = EditedFiles::ask);
