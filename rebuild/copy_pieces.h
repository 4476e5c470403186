// Copying the listed files into the new image in large pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/files.h"

enum class CopyResult { ok, read_failed, write_failed, changed };

// The most one call of the platform copy moves: large, for few calls, and short enough in time
// that the screen is kept up to date between two of them.
constexpr std::int64_t copy_piece_size = std::int64_t(64) << 20;

// Copies the whole of file, file.size bytes as its open file gave them, to byte at of out.
// changed when the file delivers another count: it shrank, or grew, since its size was taken.
CopyResult copy_listed_file(InputFile& file, std::FILE* out, std::int64_t at);

// Small files go, each with its fill, into one buffer that is written when it is full: one write
// for many files instead of a write (and the file system's work on a part of a page) for each.
constexpr std::int64_t small_file_limit = 65536;
constexpr std::size_t small_files_capacity = 1048576;
struct SmallFiles {
    std::vector<std::uint8_t> bytes; // the image's bytes from at on, as far as used
    std::int64_t at = 0;
    std::size_t used = 0;
};

// Reads the whole of file (at most small_file_limit bytes) into small for byte at of the image,
// followed by zero bytes up to the next multiple of fill_multiple; at must be where what small
// holds ends, or small must be empty. Writes what small holds to out first when it is full.
// changed as copy_listed_file gives it.
CopyResult gather_small_file(SmallFiles& small, InputFile& file, std::FILE* out, std::int64_t at,
                             std::int64_t fill_multiple);

// Writes what small holds to out and empties it. False when a write failed.
bool write_small_files(SmallFiles& small, std::FILE* out);
