// Copying one file's extent out of the image into the files directory.
#pragma once

#include <cstdint>
#include <string>

#include "image/image_reader.h"
#include "image/piece_writer.h"

// The folder that the previous file of the same dump went into: as the image spells it, and as
// it is spelled on disc (on POSIX a folder already there in another letter case is that folder).
struct MadeFolder {
    std::string folder;
    std::string on_disc;
};

// Creates every folder that path names before its last '/'. made_folder, when given, holds the
// folder that the previous call of the same dump made: a file in that same folder asks for no
// folder again, which is most of the cost of dumping many small files.
void create_folders(const char* path, MadeFolder* made_folder = nullptr);

// Copies the extent at lba (size bytes) to path through writer, whose buffer serves one file
// after the other, creating the path's folders; then prints path. The file goes into the folder
// that resolve_case_blind finds for the path's folder part, under the file's own name.
// Bytes the image cannot supply (past its end, or a negative lba) are written as zeros. False
// (and nothing printed) when the output could not be created or written completely, when a read
// of the image inside its size failed (image.read_failed), or when the path would leave the
// working directory (absolute, a drive, a ".." component).
bool extract_file(const char* path, ImageReader& image, std::int32_t lba, std::uint64_t size,
                  PieceWriter& writer, MadeFolder* made_folder = nullptr);
