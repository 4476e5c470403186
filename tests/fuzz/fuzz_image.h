// How a fuzz input becomes an image for the dump walk, and back.
//
// An image of the dump layout is mostly zeros: the system area, the volume descriptors the walk
// never reads, the room up to the path table. Mutating those bytes finds nothing, so an input
// holds only what the walk reads: its first sector is image sector 16 (the primary volume
// descriptor), and everything after it lies from sector 257 on (the path table, the directory
// extents, the file data). The image ends where the input does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fuzz_image {

constexpr std::size_t sector_size = 2048;
constexpr std::size_t descriptor_sector = 16;
constexpr std::size_t path_table_sector = 257;

inline std::vector<std::uint8_t> image_from_input(const std::uint8_t* data, std::size_t size)
{
    std::size_t tail = size > sector_size ? size - sector_size : 0;
    std::vector<std::uint8_t> image(path_table_sector * sector_size + tail, 0);
    std::copy_n(data, std::min(size, sector_size), image.begin() + descriptor_sector * sector_size);
    if (tail > 0)
        std::copy_n(data + sector_size, tail, image.begin() + path_table_sector * sector_size);
    return image;
}

// The input that gives the first end bytes of an image of the dump layout (end past the path
// table's sector); image_from_input gives those bytes back.
inline std::vector<std::uint8_t> input_from_image(const std::vector<std::uint8_t>& image,
                                                  std::size_t end)
{
    std::vector<std::uint8_t> input(sector_size, 0);
    std::size_t descriptor = descriptor_sector * sector_size;
    std::copy_n(image.begin() + descriptor, std::min(sector_size, image.size() - descriptor),
                input.begin());
    std::size_t from = path_table_sector * sector_size;
    end = std::min(end, image.size());
    if (end > from)
        input.insert(input.end(), image.begin() + from, image.begin() + end);
    return input;
}

} // namespace fuzz_image
