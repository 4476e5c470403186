// Directory records and small images spelled out byte by byte for the image tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "tests/support/scratch.h"

inline void put_bytes(std::vector<std::uint8_t>& bytes, std::size_t at,
                      std::initializer_list<std::uint8_t> values)
{
    if (bytes.size() < at + values.size())
        bytes.resize(at + values.size(), 0);
    for (std::uint8_t value : values)
        bytes[at++] = value;
}

inline void put_le32_at(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    put_bytes(bytes, at,
              {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
               std::uint8_t(value >> 24)});
}

// A whole directory record from its length byte on: 33 fixed bytes, the identifier, a padding
// byte after an even-length identifier, then system_use zero bytes (14 on these discs, so that
// "." and ".." are 48 bytes long). Extent and data length are written in both byte orders.
inline std::vector<std::uint8_t> full_record(const std::string& identifier, std::uint32_t lba,
                                             std::uint32_t size = 0, std::size_t system_use = 14)
{
    std::size_t n = identifier.size();
    std::size_t length = 33 + n + (n % 2 == 0 ? 1 : 0) + system_use;
    std::vector<std::uint8_t> rec(length, 0);
    rec[0] = std::uint8_t(length);
    put_le32_at(rec, 2, lba);
    put_bytes(rec, 6,
              {std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8),
               std::uint8_t(lba)});
    put_le32_at(rec, 10, size);
    put_bytes(rec, 14,
              {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
               std::uint8_t(size)});
    rec[32] = std::uint8_t(n);
    for (std::size_t i = 0; i < n; ++i)
        rec[33 + i] = std::uint8_t(identifier[i]);
    return rec;
}

// The bytes written to a file in a scratch folder and opened through an ImageReader.
struct ImageOnDisk {
    ScratchDir scratch;
    ImageReader image;
    explicit ImageOnDisk(const std::vector<std::uint8_t>& bytes)
    {
        write_whole_file("image.bin", bytes);
        image = open_image_reader(std::fopen("image.bin", "rb"));
    }
    ~ImageOnDisk()
    {
        close_image_reader(image);
    }
};
