// Copying one file's extent out of the image into the files directory.
#pragma once

#include <cstdint>

#include "image/image_reader.h"

// The largest amount of file data held in memory at once, and the largest file copied in one piece.
constexpr std::uint64_t piece_size = 8388608;

// Creates every folder that path names before its last '/'.
void create_folders(const char* path);

// Copies size bytes from the image's current position into a new file at path, in pieces of at
// most piece_size. False when the file could not be created or written completely.
bool copy_in_chunks(ImageReader& image, std::uint64_t size, const char* path);

// Copies the extent at lba (size bytes) to path, creating its folders, then prints path.
// Bytes the image cannot supply (past its end, or a negative lba) are written as zeros. False
// (and nothing printed) when the output could not be created or written completely, or when the
// path would leave the working directory (absolute, a drive, a ".." component).
bool extract_file(const char* path, ImageReader& image, std::int32_t lba, std::uint64_t size);
