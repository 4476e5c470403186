// Check mode: the image check run from the command line, its findings printed.
#pragma once

#include <cstdio>

#include "text/mode_outcome.h"

// Checks the image (named image_name, "GAME.ISO") with every comparison and prints each problem
// on a line of its own to standard output. Gives success with the summary for standard output
// when the image is sound, failure with the count of problems for standard error when it is not.
// image: opened in byte mode, owned from here on and closed whatever the outcome.
ModeOutcome run_check_mode(std::FILE* image, const char* image_name);
