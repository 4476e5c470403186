// The working names derived from the typed image name.
#include "app/working_names.h"

#include <cstddef>

#include <cstring>

static void append(char* name, std::size_t& length, const char* suffix)
{
    std::size_t suffix_length = std::strlen(suffix);
    std::memcpy(name + length, suffix, suffix_length + 1);
    length += suffix_length;
}

// ".ISO" is always appended, never tested for: GAME.ISO typed opens GAME.ISO.ISO.
void form_working_names(char* typed, char* files_log_name, char* image_name)
{
    std::size_t length = 0;
    while (length < max_typed_length && typed[length] != '\0')
        ++length;
    typed[length] = '\0';
    append(typed, length, image_suffix);
    std::memcpy(image_name, typed, length + 1);
    std::memcpy(files_log_name, typed, length + 1);
    append(files_log_name, length, files_log_suffix);
}
