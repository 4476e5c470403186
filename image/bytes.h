// Numbers assembled byte by byte, so the host's byte order and alignment never matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline std::uint32_t get_le32(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

inline std::uint16_t get_le16(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

// The big-endian halves of both-endian fields, and the type M path table.
inline std::uint32_t get_be32(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

inline std::uint16_t get_be16(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint16_t(b[at] << 8 | b[at + 1]);
}

inline void put_le16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

inline void put_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

inline void put_be32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + 3 - i] = std::uint8_t(v >> (8 * i));
}

// Both-endian: the little-endian copy, then the same value big-endian, 8 bytes in all.
inline void put_both32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    put_le32(b, at, v);
    put_be32(b, at + 4, v);
}

inline std::uint64_t get_le64(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint64_t(get_le32(b, at)) | std::uint64_t(get_le32(b, at + 4)) << 32;
}

inline void put_le64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v)
{
    put_le32(b, at, std::uint32_t(v));
    put_le32(b, at + 4, std::uint32_t(v >> 32));
}
