// Dump mode: walk the image's directory tree, copy every file out, write the files log.
#pragma once

#include <cstdio>

// image: opened by the main loop in byte mode, owned from here on. files_log_name: the main
// loop's buffer, raised in place. image_name: the typed name with ".ISO" appended.
// Never returns: the process ends after the summary (or a failure message) and a key.
[[noreturn]] void run_dump_mode(std::FILE* image, char* files_log_name, const char* image_name);
