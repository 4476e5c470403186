// Reading the image: byte and block reads served from a small cache, 64-bit positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/volume.h"

// The dump walk reads directory records a few bytes at a time and small files one after the
// other; serving those reads from 64 KiB blocks in memory keeps them from costing a system call
// each. Large reads (file data) go straight to the stream.
struct ImageReader {
    std::FILE* file = nullptr;
    std::int64_t base = 0;     // the stream's byte where the image's byte 0 lies (a layer's start)
    std::int64_t size = 0;     // bytes in the image
    std::int64_t position = 0; // where the next read starts; may lie past size after a seek
    // Set for good by a read of bytes inside the image that failed or came back short (a bad
    // disc, a network share gone away): what it gave is zeros, and no caller may take them for
    // the image's bytes. Reads past the end of the image are no failure.
    bool read_failed = false;
    // Bytes handed out by reads so far: what a walk costs in reading, whatever the cache did.
    std::int64_t bytes_served = 0;
    std::vector<std::uint8_t> cache;
    std::vector<std::int64_t> cached_block; // which image block each cache line holds, -1 none
    bool owns_file = true;                  // close_image_reader closes the stream
};

// Takes over the open stream; its size is found once here.
ImageReader open_image_reader(std::FILE* file);
// Reads one volume of the stream (a layer of a dual-layer image) as an image of its own: its
// positions count from the volume's sector 0, and it ends where the volume does. The stream stays
// the caller's: close_image_reader does not close it.
ImageReader open_volume_reader(const Volume& volume);
void close_image_reader(ImageReader& image);

// The next byte, or -1 at or past the end of the image or before its start (a hostile negative
// extent); the position then does not move.
int read_image_byte(ImageReader& image);

// All count bytes of out are written. Bytes the image cannot supply (past its end, or lost to a
// failed read) are zeros and the position stops at the end; a read that starts past the end or
// before the start supplies nothing (out is all zeros) and leaves the position. Gives how many
// bytes the image supplied.
std::size_t read_image_bytes(ImageReader& image, std::uint8_t* out, std::size_t count);

void seek_image(ImageReader& image, std::int64_t position);
inline std::int64_t image_position(const ImageReader& image)
{
    return image.position;
}
