// Check mode: the image check run from the command line, its findings printed.
#pragma once

#include <cstdio>

// Checks the image (named image_name, "GAME.ISO") with every comparison, prints each problem on
// a line of its own to standard output, then the summary, and ends the process: exit 0 with the
// summary on standard output when the image is sound, 1 with the count of problems on standard
// error when it is not. The stream stays open until the end.
[[noreturn]] void run_check_mode(std::FILE* image, const char* image_name);
