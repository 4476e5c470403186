// The parts of the working names: what the main loop appends to the typed name, what both modes
// put in front of it, and how dump raises it.
#pragma once

#include <cstddef>

constexpr std::size_t name_buffer_size = 260;
// The longest working name is the files log name, typed + ".ISO" + "-FILELIST-LSN.TXT".
constexpr std::size_t max_typed_length = 238;

constexpr const char* image_suffix = ".ISO";
constexpr const char* files_log_suffix = "-FILELIST-LSN.TXT";
constexpr const char* files_directory_prefix = "@";
constexpr const char* new_image_prefix = "NEW_";

// A file written aside carries its final name, '.', the process number and this suffix
// (NEW_GAME.ISO.4711.partial) until it is complete; only then does it take its own name.
constexpr const char* unfinished_suffix = ".partial";
// A process number has at most ten digits (32 bits on Windows); a file written aside (the files
// log, the new image, the list of moved files) may add "-99" behind it when names of an earlier
// process of that number are in the way.
constexpr std::size_t longest_process_number = 10;
constexpr std::size_t longest_attempt_mark = 3;
// The longest name of one folder entry that Linux and Windows file systems take.
constexpr std::size_t longest_name_component = 255;

static_assert(max_typed_length + 4 + 17 + 1 <= name_buffer_size,
              "the files log name must fit its buffer with its terminator");

// Every byte from 'a' to 'z' becomes its capital; all others, bytes above 127 included, stay.
// By byte value, not through the locale: an accented letter typed in a UTF-8 or Latin-1
// console must reach the disc unchanged, or rebuild would not find what dump wrote.
inline void raise_name(char* name)
{
    for (; *name; ++name)
        if (*name >= 'a' && *name <= 'z')
            *name = char(*name - 'a' + 'A');
}
