// Files whose directory records take an exact number of bytes: to make a folder whose records
// end exactly on a sector end, where the zero fill a walk steps over is no byte long.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The length of a directory record with an identifier of this many bytes, as the image
// builder lays it out: 33 fixed bytes, the identifier, a padding byte after an even length,
// 14 bytes of system use.
inline std::size_t record_length_for(std::size_t identifier_length)
{
    return 33 + identifier_length + (identifier_length % 2 == 0 ? 1 : 0) + 14;
}

// Names of files (without ";1") whose records take exactly `bytes` bytes together: prefix, a
// running number of three digits, then 'X' up to the length wanted. Records are even and at
// least 54 bytes here (names of five characters and more), so bytes must be even and 54 or
// more, or 0; otherwise the result is empty.
inline std::vector<std::string> filling_names(std::size_t bytes, char prefix)
{
    std::vector<std::string> names;
    if (bytes % 2 != 0 || (bytes > 0 && bytes < 54))
        return names;
    while (bytes > 0) {
        // One record takes what is left if a name of at most 71 characters can; otherwise 60.
        std::size_t length = bytes <= 120 ? bytes : 60;
        // An even record length has an odd identifier: 47 bytes besides it, ";1" in it.
        std::size_t name_length = length - 47 - 2;
        char number[8];
        std::snprintf(number, sizeof number, "%03zu", names.size());
        std::string name = std::string(1, prefix) + number;
        name.append(name_length - name.size(), 'X');
        names.push_back(name);
        bytes -= length;
    }
    return names;
}
