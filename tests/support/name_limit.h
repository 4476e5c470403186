// The longest image name the tool may accept, worked out from the names it forms, spelled out
// here rather than taken from the tool, so that a wrong part there fails.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

// Every name formed from a typed name must fit one folder entry of 255 bytes, each with the
// longest process number (ten digits) in its unfinished form, after 99 names of an earlier
// process were in the way: the second layer's files log written aside (every image may be a
// dual-layer one), GAME.ISO-LAYER1-FILELIST-LSN.TXT.4294967295-99.partial; the new image written
// aside,
// NEW_GAME.ISO.4294967295-99.partial; the moved list written aside,
// NEW_GAME.ISO-MOVED.TXT.4294967295-99.partial.
inline std::size_t longest_accepted_name()
{
    const std::size_t files_log =
        std::string(".ISO-LAYER1-FILELIST-LSN.TXT.4294967295-99.partial").size();
    const std::size_t new_image = std::string("NEW_.ISO.4294967295-99.partial").size();
    const std::size_t moved_list = std::string("NEW_.ISO-MOVED.TXT.4294967295-99.partial").size();
    return 255 - std::max({files_log, new_image, moved_list});
}
