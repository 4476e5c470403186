// Where a typed name or an IMAGE argument leads: the image's folder, the name the working names
// are formed from, and the image opened there.
#pragma once

#include <cstdio>
#include <string>

struct ImagePlace {
    // The text up to and including the last folder separator; empty for the working directory.
    std::string folder;
    // What a user of the dialogue would type in that folder: the file name without a final
    // ".iso" in any letter case. The working names are formed from it.
    std::string typed;
    // The image file inside the folder: the file name as given when it carries the extension,
    // typed + ".ISO" when it does not.
    std::string file;
};

ImagePlace place_image(const std::string& image);

// A path that names an existing file, such as the image dropped on the program: that very file,
// whatever its extension, in its folder; typed as place_image gives it (the name without a final
// ".iso").
ImagePlace place_named_file(const std::string& path);

// A line typed at the dialogue's prompt. A bare name gets ".ISO" appended, whatever it ends
// in. A path (with a folder part, or in the one pair of double quotes that a path dropped on
// the console window brings, which are taken off) is read as an IMAGE argument is. A line that
// names no file (empty, or ending in a separator) looks for ".ISO" there. Where the file so
// found does not exist, a path, or a bare name ending in ".iso" in any letter case, that names
// an existing file is that file, as place_named_file takes it: game.iso typed opens
// GAME.ISO.ISO when there is one, else game.iso. Paths are relative to the working directory.
ImagePlace place_typed_line(const char* line);

// The image open for a mode, or the complete message of why not.
struct PlacedImage {
    std::FILE* file = nullptr;
    std::string failure;
};

// Forms the working names of place.typed into the three buffers (name_buffer_size bytes each),
// makes the image's folder the working directory and opens the image file there without
// waiting: a folder, a FIFO or a device is refused by name. Nothing is entered or opened for a
// name too long for the working names. The files directory, the files log and the new image
// then lie beside the image, and the files log's paths are those of a dialogue started there.
PlacedImage open_placed_image(const ImagePlace& place, char* typed, char* files_log_name,
                              char* image_name);
