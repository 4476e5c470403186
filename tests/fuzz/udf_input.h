// How a fuzz input becomes a rebuilt image's header region and placement table for the UDF
// planner, and back.
//
// The header region of these images is mostly zeros, so an input holds only the sectors the
// planner reads: a control sector, then image sectors 16 (the ISO 9660 descriptor with the
// root's record), 32-37 and 48-53 (the two volume descriptor sequences), 64-65 (the integrity
// sequence) and 256 (the anchor), then every sector from 257 on (path tables, directories,
// the UDF file structures, small file data). The control sector holds the change of the
// image's size in sectors (Int32 at byte 0), the count of placed files (byte 4, at most
// max_entries), whether to seal every sector's descriptor tag again (byte 5, odd: yes, so
// that a mutation inside a descriptor gets past its CRC) and for each file from byte 8 on
// 12 bytes: record offset, LBA, size (Uint32 each).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rebuild/patch.h"

namespace udf_input {

constexpr std::size_t sector_size = 2048;
constexpr std::size_t max_entries = 160;
constexpr std::uint32_t kept_sectors[] = {16, 32, 33, 34, 35, 36, 37, 48,
                                          49, 50, 51, 52, 53, 64, 65, 256};
constexpr std::size_t kept_count = sizeof kept_sectors / sizeof kept_sectors[0];
constexpr std::uint32_t tail_sector = 257;

struct Case {
    std::vector<std::uint8_t> image; // the header region, as long as the input gives it
    PlacementTable table;
    std::int64_t sector_change = 0;
    bool reseal = false;
};

inline std::uint32_t get32(const std::uint8_t* b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}

inline void put32(std::uint8_t* b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[i] = std::uint8_t(v >> (8 * i));
}

inline Case case_from_input(const std::uint8_t* data, std::size_t size)
{
    Case c;
    std::vector<std::uint8_t> control(sector_size, 0);
    std::copy_n(data, std::min(size, sector_size), control.begin());
    c.sector_change = std::int32_t(get32(control.data()));
    const std::size_t entries = std::min<std::size_t>(control[4], max_entries);
    c.reseal = (control[5] & 1) != 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = control.data() + 8 + 12 * i;
        c.table.push_back(
            {std::int32_t(get32(entry + 4)), get32(entry + 8), std::int32_t(get32(entry))});
    }
    const std::size_t body = size > sector_size ? size - sector_size : 0;
    const std::size_t fixed = kept_count * sector_size;
    const std::size_t tail = body > fixed ? body - fixed : 0;
    c.image.assign(tail_sector * sector_size + tail, 0);
    for (std::size_t i = 0; i < kept_count; ++i) {
        const std::size_t from = sector_size + i * sector_size;
        if (from < size)
            std::copy_n(data + from, std::min(sector_size, size - from),
                        c.image.begin() + std::ptrdiff_t(kept_sectors[i] * sector_size));
    }
    if (tail > 0)
        std::copy_n(data + sector_size + fixed, tail,
                    c.image.begin() + std::ptrdiff_t(tail_sector * sector_size));
    return c;
}

// The input that gives back the first end bytes of image (end past sector 257) and table.
inline std::vector<std::uint8_t> input_from_case(const std::vector<std::uint8_t>& image,
                                                 std::size_t end, const PlacementTable& table,
                                                 std::int32_t sector_change)
{
    std::vector<std::uint8_t> input(sector_size * (1 + kept_count), 0);
    put32(input.data(), std::uint32_t(sector_change));
    input[4] = std::uint8_t(std::min(table.size(), max_entries));
    for (std::size_t i = 0; i < input[4]; ++i) {
        std::uint8_t* entry = input.data() + 8 + 12 * i;
        put32(entry, std::uint32_t(table[i].record_offset));
        put32(entry + 4, std::uint32_t(table[i].lba));
        put32(entry + 8, std::uint32_t(table[i].size));
    }
    for (std::size_t i = 0; i < kept_count; ++i)
        std::copy_n(image.begin() + std::ptrdiff_t(kept_sectors[i] * sector_size), sector_size,
                    input.begin() + std::ptrdiff_t(sector_size * (1 + i)));
    end = std::min(end, image.size());
    if (end > tail_sector * sector_size)
        input.insert(input.end(), image.begin() + std::ptrdiff_t(tail_sector * sector_size),
                     image.begin() + std::ptrdiff_t(end));
    return input;
}

} // namespace udf_input
