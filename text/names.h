// The parts of the working names: what the main loop appends to the typed name, what both modes
// put in front of it, and how dump raises it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/name_policy.h"
#include "platform/written_aside.h"

constexpr std::size_t name_buffer_size = 260;

constexpr const char* image_suffix = ".ISO";
constexpr const char* files_log_suffix = "-FILELIST-LSN.TXT";
constexpr const char* files_directory_prefix = "@";
constexpr const char* new_image_prefix = "NEW_";
// The list of files rebuild --keep-lba moved, beside the new image: NEW_GAME.ISO-MOVED.TXT.
constexpr const char* moved_list_suffix = "-MOVED.TXT";
// rebuild --patch: the patch from the old image to the new one beside the new image.
constexpr const char* patch_suffix = ".xdelta";
// A dual-layer image's second layer has a files directory and a files log of its own, named as
// if the image were called GAME.ISO-LAYER1: @GAME.ISO-LAYER1 and GAME.ISO-LAYER1-FILELIST-LSN.TXT.
constexpr const char* second_layer_suffix = "-LAYER1";

// The longest name of one folder entry that Linux and Windows file systems take.
constexpr std::size_t longest_name_component = 255;

constexpr std::size_t length_of(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    return length;
}

// What the longest names formed from a typed name add to it, each written aside under its
// unfinished name, with an attempt mark when names of an earlier process were in the way: the
// second layer's files log (GAME.ISO-LAYER1-FILELIST-LSN.TXT.4711-99.partial), the new image
// (NEW_GAME.ISO.4711-99.partial) and the moved list (NEW_GAME.ISO-MOVED.TXT.4711-99.partial).
// A typed name is refused when one of them would not fit a folder entry: the work would
// otherwise fail at its very end, when the name is created.
constexpr std::size_t unfinished_part =
    1 + longest_process_number + longest_attempt_mark + length_of(unfinished_suffix);
constexpr std::size_t files_log_aside_part = length_of(image_suffix) +
                                             length_of(second_layer_suffix) +
                                             length_of(files_log_suffix) + unfinished_part;
constexpr std::size_t new_image_aside_part =
    length_of(new_image_prefix) + length_of(image_suffix) + unfinished_part;
constexpr std::size_t moved_list_aside_part = length_of(new_image_prefix) +
                                              length_of(image_suffix) +
                                              length_of(moved_list_suffix) + unfinished_part;
// The patch's name is shorter than the moved list's, and fits wherever that one does.
static_assert(length_of(patch_suffix) <= length_of(moved_list_suffix));
constexpr std::size_t longest_formed_part =
    std::max({files_log_aside_part, new_image_aside_part, moved_list_aside_part});
// The typed name without a folder part; the working names are formed from it alone.
constexpr std::size_t max_typed_length = longest_name_component - longest_formed_part;

static_assert(max_typed_length + length_of(image_suffix) + length_of(second_layer_suffix) +
                      length_of(files_log_suffix) + 1 <=
                  name_buffer_size,
              "the files log names must fit their buffer with their terminator");

// The second layer's files log beside files_log_name (GAME.ISO-FILELIST-LSN.TXT), which ends
// in files_log_suffix.
inline std::string second_layer_files_log(const std::string& files_log_name)
{
    const std::size_t stem = files_log_name.size() - length_of(files_log_suffix);
    return files_log_name.substr(0, stem) + second_layer_suffix + files_log_name.substr(stem);
}

// The line typed at the prompt: a folder part may stand before the name, quotes around both.
constexpr std::size_t typed_line_size = 4096;

// Every character from 'a' to 'z' becomes its capital; all others, bytes above 127 included,
// stay. By byte value, not through the locale: an accented letter typed in a UTF-8 or Latin-1
// console must reach the disc unchanged, or rebuild would not find what dump wrote. The second
// byte of a double-byte character (code page 932: 0x83 0x6A is one katakana) is no letter.
inline void raise_name(char* name)
{
    const std::string_view text = name;
    for (std::size_t at = 0; at < text.size(); at = next_character(text, at))
        if (name[at] >= 'a' && name[at] <= 'z')
            name[at] = char(name[at] - 'a' + 'A');
}

// The files directory that dump writes image_name's files into, as the files log names it.
inline std::string files_directory_for(const char* image_name)
{
    std::string files_directory_name = std::string(files_directory_prefix) + image_name;
    raise_name(files_directory_name.data());
    return files_directory_name;
}
