// VCDIFF deltas (RFC 3284) as xdelta3 decodes them: windows of single instructions from the
// default code table, each window carrying the Adler-32 of its target bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

// What xdelta3 decodes: a target window of at most 16 MiB, and a window whose source segment and
// target window together are below 4 GiB (it adds their lengths in 32 bits). The segment's
// position may lie anywhere in the source.
constexpr std::uint64_t vcdiff_max_target_window = std::uint64_t(1) << 24;
constexpr std::uint64_t vcdiff_max_segment_and_target = (std::uint64_t(1) << 32) - 1;

// The delta's first bytes: the magic "\xD6\xC3\xC4" and version 0, then a header indicator
// (0 from vcdiff_file_header: no secondary compressor, the default code table).
constexpr std::uint8_t vcdiff_magic[] = {0xD6, 0xC3, 0xC4, 0x00};
std::vector<std::uint8_t> vcdiff_file_header();

// A window's indicator bits: its segment is of the source, or of the target decoded so far;
// vcdiff_window_adler32 is xdelta3's extension, the Adler-32 of the window's target bytes.
constexpr std::uint8_t vcdiff_window_source = 0x01;
constexpr std::uint8_t vcdiff_window_target = 0x02;
constexpr std::uint8_t vcdiff_window_adler32 = 0x04;

// One target window while its instructions are gathered. Copies name absolute offsets of the
// source; the window's source segment is the span they cover, known once the window is done.
struct VcdiffWindow {
    std::uint64_t target_length = 0; // target bytes the instructions so far produce
    std::int64_t source_start = -1;  // first source byte a copy reads, -1 before the first copy
    std::int64_t source_end = 0;     // one past the last
    std::vector<std::uint8_t> data;  // bytes of ADD and RUN instructions, in order
    std::vector<std::uint8_t> instructions;
    std::vector<std::int64_t> copy_sources; // each COPY's source offset, in order
    // Where in instructions the last instruction starts when it is a COPY, else -1: a copy
    // that goes on where it ended joins it.
    std::int64_t last_copy_at = -1;
    std::uint64_t last_copy_length = 0;
};

// None of these appends an instruction of no bytes (an empty span, a count of 0).
void add_bytes(VcdiffWindow& window, std::span<const std::uint8_t> bytes);
void add_run(VcdiffWindow& window, std::uint8_t byte, std::uint64_t count);
// A COPY that starts where the COPY just before it ended lengthens that one instead.
void add_copy(VcdiffWindow& window, std::int64_t source_at, std::uint64_t count);

// Whether a COPY of count bytes from source_at keeps the window's source segment and a target
// window of target_limit bytes within what xdelta3 decodes.
bool copy_fits(const VcdiffWindow& window, std::int64_t source_at, std::uint64_t count,
               std::uint64_t target_limit);

// target_adler32 is the Adler-32 of the target bytes the instructions produce. xdelta3 compares
// that checksum with what it decoded, so a damaged delta or the wrong source fails instead of
// giving a wrong file. The window's sections are written as they are, not copied. False when a
// write failed.
bool write_window(std::FILE* out, const VcdiffWindow& window, std::uint32_t target_adler32);

// Adler-32 (RFC 1950) of bytes, continued from an earlier value; 1 starts it.
std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1);

// The variable-length integer of VCDIFF: base 128, most significant digit first, every byte
// but the last with its top bit set.
void append_varint(std::vector<std::uint8_t>& out, std::uint64_t value);
