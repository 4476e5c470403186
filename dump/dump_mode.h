// Dump mode: walk the image's directory tree, copy every file out, write the files log.
#pragma once

#include <cstdio>

#include "dump/edited_files.h"

// image: opened by the main loop in byte mode, owned from here on. files_log_name: the main
// loop's buffer, raised in place. image_name: the typed name with ".ISO" appended.
// Returns only when the files directory holds edits and the dialogue's user chose to keep them
// (edited_files ask), with the image closed and nothing created; otherwise the process ends
// after the summary (or a failure message) and a key.
void run_dump_mode(std::FILE* image, char* files_log_name, const char* image_name,
                   EditedFiles edited_files = EditedFiles::ask);
