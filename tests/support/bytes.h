// Bytes spelled out for the tests: records, runs put into a buffer, and files patched on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

// Bytes counting up from seed, of the given length: file contents that tell files apart, and
// that a piece copied to the wrong place cannot match.
inline std::vector<std::uint8_t> counting_bytes(std::size_t length, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = std::uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

// Puts values at byte at of bytes, growing bytes with zeros where it is too short.
inline void put_bytes(std::vector<std::uint8_t>& bytes, std::size_t at,
                      const std::vector<std::uint8_t>& values)
{
    if (bytes.size() < at + values.size())
        bytes.resize(at + values.size(), 0);
    for (std::uint8_t value : values)
        bytes[at++] = value;
}

// Little-endian numbers done by hand, apart from the tool's own byte helpers that the tests check.
inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// The low 32 bits of v, little-endian, over bytes already there.
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// The lines of text that end in '\n'; a last line without one is not counted.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Both-endian: the little-endian copy, then the same value big-endian, 8 bytes in all.
inline void put_both(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v)
{
    put_bytes(bytes, at,
              {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24),
               std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
               std::uint8_t(v)});
}

// A whole directory record from its length byte on: 33 fixed bytes, the identifier, a padding
// byte after an even-length identifier, then 14 zero bytes of system use (so that "." and ".."
// are 48 bytes long). Extent, data length and volume sequence number (1) are written in both
// byte orders where the format has them.
inline std::vector<std::uint8_t> directory_record(const std::string& name, std::uint32_t lba,
                                                  std::uint32_t size = 0, std::uint8_t flags = 0)
{
    std::size_t pad = name.size() % 2 == 0 ? 1 : 0;
    std::vector<std::uint8_t> record(33 + name.size() + pad + 14);
    record[0] = std::uint8_t(record.size());
    put_both(record, 2, lba);
    put_both(record, 10, size);
    record[25] = flags;
    record[28] = 1;
    record[31] = 1;
    record[32] = std::uint8_t(name.size());
    for (std::size_t i = 0; i < name.size(); ++i)
        record[33 + i] = std::uint8_t(name[i]);
    return record;
}

inline std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                       std::size_t count)
{
    return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(at),
                                     bytes.begin() + std::ptrdiff_t(at + count));
}

// Overwrites count bytes of the file name from byte at on.
inline void patch_bytes(const std::string& name, std::int64_t at, const void* bytes,
                        std::size_t count)
{
    std::FILE* file = std::fopen(name.c_str(), "rb+");
    ASSERT_NE(file, nullptr);
    std::fseek(file, long(at), SEEK_SET);
    std::fwrite(bytes, 1, count, file);
    std::fclose(file);
}

inline void patch(const std::string& name, std::int64_t at, const std::vector<std::uint8_t>& bytes)
{
    patch_bytes(name, at, bytes.data(), bytes.size());
}

inline void patch(const std::string& name, std::int64_t at, std::string_view bytes)
{
    patch_bytes(name, at, bytes.data(), bytes.size());
}
