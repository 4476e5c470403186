// A file that a list line of the files log names, opened for the one read a rebuild makes of it.
#pragma once

#include <string>

#include "platform/files.h"

// Opens a listed file for its one read, under its exact name first (open_input_file); only a
// regular file whose size a record can hold is taken: a FIFO would block the open and a device
// never end. Gives "" and the open file, or the message and nothing open.
std::string open_listed_file(const char* path, InputFile& file);
