// Copying the listed files into the new image through one buffer of large writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/layout.h"
#include "platform/files.h"

enum class CopyResult { ok, read_failed, write_failed, changed };

// The new image's bytes on their way out: files, each with its fill, are read into one buffer
// that is written whenever it is full. Small files then cost one read each and share their
// writes, large ones go in pieces of the buffer's size, piece_size.
constexpr std::size_t image_buffer_size = std::size_t(piece_size);
struct ImageWriter {
    std::FILE* out = nullptr;
    std::vector<std::uint8_t> bytes; // the image's bytes from at on, as far as used
    std::int64_t at = 0;
    std::size_t used = 0;
};

// A writer for out whose next byte goes to byte at, a multiple of fill_multiple.
ImageWriter start_image_writer(std::FILE* out, std::int64_t at);

// The byte of the image the next file starts at.
inline std::int64_t writer_position(const ImageWriter& writer)
{
    return writer.at + std::int64_t(writer.used);
}

// Appends the whole of file, file.size bytes as its open file gave them, then zero bytes up to
// the next multiple of fill_multiple (which divides image_buffer_size). changed when the file
// delivers another count: it shrank, or grew, since its size was taken.
CopyResult append_file(ImageWriter& writer, InputFile& file, std::int64_t fill_multiple);

// Writes what the buffer holds. False when a write failed.
bool flush_image_writer(ImageWriter& writer);

// Copies size bytes from the current position of from to the current position of to, through
// one buffer of at most image_buffer_size bytes.
CopyResult copy_in_pieces(std::FILE* from, std::FILE* to, std::uint64_t size);
