// Where things sit on these discs: the offsets every subsystem reads or patches.
#pragma once

#include <cstdint>

constexpr int sector_size = 2048;

// A sector begun counts whole.
constexpr std::int64_t sectors_for(std::uint64_t bytes)
{
    return std::int64_t((bytes + sector_size - 1) / sector_size);
}

// A directory record's data length holds 32 bits: a file's size stays below this many bytes.
constexpr std::int64_t file_size_limit = std::int64_t(1) << 32;
// The volume size holds a 32-bit sector count: an image's sectors stay below this many.
constexpr std::int64_t sector_count_limit = std::int64_t(1) << 32;

// The largest run of file data held in memory at once, dumped or rebuilt, and the largest file
// copied in one piece: 1 MiB, small enough to stay in the processor's caches between its read
// and its write.
constexpr std::uint64_t piece_size = 1048576;

// In a both-endian field, the big-endian copy stands this many bytes behind the little-endian.
constexpr int big_endian_half = 4;

namespace record {              // a directory record, counted from its length byte
constexpr int length = 0;       // 0 where the zeros after a sector's last record begin
constexpr int extent_lba = 2;   // both-endian: little-endian at 2, big-endian at 6
constexpr int data_length = 10; // both-endian: little-endian at 10, big-endian at 14
constexpr int file_flags = 25;
constexpr std::uint8_t directory_flag = 0x02; // in file_flags
// In file_flags: the file's data goes on in the extent of the next record of the same name.
constexpr std::uint8_t multi_extent_flag = 0x80;
constexpr int name_length = 32;
constexpr int name = 33;
constexpr int fixed_length = name; // before the identifier, its length (byte 32) the last
constexpr int min_length = 48;     // every record of these discs carries 14 bytes of system use
// 33 fixed bytes and a one-byte identifier: the shortest record any disc can hold.
constexpr int shortest_length = fixed_length + 1;
} // namespace record

namespace descriptor {                 // a volume descriptor, counted from its first byte
constexpr int type = 0;                // 1 for the primary volume descriptor
constexpr int standard_id = 1;         // "CD001"
constexpr int head_length = 6;         // type, standard identifier and version
constexpr int space_size = 80;         // the volume space size in sectors, both-endian
constexpr int path_table_size = 132;   // both-endian
constexpr int path_table_l = 140;      // sector of the type L path table, little-endian
constexpr int path_table_l_copy = 144; // little-endian; 0 when there is none
constexpr int path_table_m = 148;      // sector of the type M path table, big-endian
constexpr int path_table_m_copy = 152; // big-endian; 0 when there is none
constexpr int root_record = 156;       // the root directory's record
constexpr int primary_type = 1;
} // namespace descriptor

namespace path_record {        // a path table record, counted from its first byte
constexpr int name_length = 0; // the directory identifier's length n; 0 never starts a record
constexpr int extent_lba = 2;  // little-endian in a type L table, big-endian in type M
constexpr int parent = 6;      // the parent's number, 1 for the first record; 16 bits
constexpr int name = 8;        // the identifier, then one zero byte when n is odd
// The root's record, the table's first: its identifier is the one byte 00, then the pad byte.
constexpr int root_length = 10;
} // namespace path_record

constexpr std::int64_t primary_descriptor_at = 16 * sector_size;
constexpr std::int64_t volume_space_size_at = primary_descriptor_at + descriptor::space_size;
constexpr std::int64_t path_table_size_at = primary_descriptor_at + descriptor::path_table_size;
