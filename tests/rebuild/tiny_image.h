// A tiny image in the layout rebuild relies on, with its bytes spelled out, and its files log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

// 32 sectors: primary volume descriptor at sector 16, a directory sector at 18 holding the
// records of A.BIN, B.BIN, C.BIN and of the folder SUB, five "file entries" at sectors 19-23
// carrying the CGMS mark at byte 269 (root, SUB and the three files), old data from sector 24
// and an anchor in sector 31. The header region is sectors 0-23, 49152 bytes.
struct TinyImage {
    std::vector<std::uint8_t> bytes;
    static constexpr std::int32_t record_a = 18 * 2048 + 96;
    static constexpr std::int32_t record_b = record_a + 54;
    static constexpr std::int32_t record_c = record_b + 54;
    static constexpr std::int32_t record_sub = record_c + 54;
    static constexpr std::int64_t header_end = 24 * 2048;
    static constexpr std::int32_t entry_count = 4; // SUB and three files
};

TinyImage make_tiny_image();

// Writes TINY.ISO, its files log (lines for A, B, C in that order, trailer //4) and the files
// directory @TINY.ISO with A.BIN, B.BIN, C.BIN of the given contents, in the working directory.
void write_tiny_setup(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      const std::vector<std::uint8_t>& c);

// The names of unfinished new images in the working directory, whatever run left them.
std::vector<std::string> unfinished_images();
