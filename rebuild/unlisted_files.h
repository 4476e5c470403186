// Files of the files directory that no list line names: the new image holds no record for them.
#pragma once

#include <string>
#include <vector>

#include "rebuild/file_list.h"

// The files below files_directory_name (spelled as the list lines spell it, "@GAME.ISO") that no
// line of list names, letter case aside as the platform's lookup finds a listed file: a file
// that rebuild reads for a line never counts. Spelled as a list line would spell them, in byte
// order; none when the folder cannot be listed.
std::vector<std::string> find_unlisted_files(const CheckedList& list,
                                             const std::string& files_directory_name);
