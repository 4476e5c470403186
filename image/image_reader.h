// Reading the image: byte and block reads served from a small cache, 64-bit positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The dump walk rereads the same directory sectors on every pass, one byte at a time; serving
// those reads from memory keeps a pass as cheap as a walk of an in-memory tree. Large reads
// (file data) go straight to the stream.
struct ImageReader {
    std::FILE* file = nullptr;
    std::int64_t size = 0;     // bytes in the image
    std::int64_t position = 0; // where the next read starts; may lie past size after a seek
    std::vector<std::uint8_t> cache;
    std::vector<std::int64_t> cached_block; // which image block each cache line holds, -1 none
};

// Takes over the open stream; its size is found once here.
ImageReader open_image_reader(std::FILE* file);
void close_image_reader(ImageReader& image);

// The next byte, or -1 at or past the end of the image or before its start (a hostile negative
// extent); the position then does not move.
int read_image_byte(ImageReader& image);

// Reads count bytes into out. Bytes the image cannot supply (past its end) are zeros in out and
// the position stops at the end; a read that starts past the end or before the start supplies
// nothing and leaves the position. Gives how many bytes the image supplied.
std::size_t read_image_bytes(ImageReader& image, std::uint8_t* out, std::size_t count);

void seek_image(ImageReader& image, std::int64_t position);
inline std::int64_t image_position(const ImageReader& image)
{
    return image.position;
}
