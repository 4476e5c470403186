// Where things sit on these discs: the offsets every subsystem reads or patches.
#pragma once

#include <cstdint>

constexpr int sector_size = 2048;

namespace record {              // a directory record, counted from its length byte
constexpr int length = 0;       // 48 or more where a record starts; below that is fill
constexpr int extent_lba = 2;   // both-endian: little-endian at 2, big-endian at 6
constexpr int data_length = 10; // both-endian: little-endian at 10, big-endian at 14
constexpr int name_length = 32;
constexpr int name = 33;
constexpr int min_length = 48;
} // namespace record

// "." and ".." are 48 bytes each here, so a directory's first real entry is at 96.
constexpr int first_entry = 96;
// In a directory's first sector the ".." record follows "." at byte 48.
constexpr int parent_record = 48;

constexpr std::int64_t primary_descriptor_at = 16 * sector_size;
constexpr std::int64_t volume_space_size_at = primary_descriptor_at + 80;
constexpr std::int64_t path_table_size_at = primary_descriptor_at + 132;

// The type L path table starts at sector 257; its first record is the root's, 10 bytes long.
constexpr std::int64_t path_table_at = 257 * sector_size;
constexpr std::int64_t path_table_second_record_at = path_table_at + 10;
