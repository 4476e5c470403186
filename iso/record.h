// One ISO 9660 directory record: decoded into what dump mode needs of it, and held to be a
// file's before rebuild patches it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "image/image_reader.h"
#include "image/layout.h"

// What a record names, by the file flags byte's directory flag; the characters are the kinds'
// flag characters.
enum class RecordKind : char { file = '1', directory = '2' };

struct RecordInfo {
    std::int64_t lba = 0;   // extent location, signed 32-bit little-endian, widened with its sign
    std::uint64_t size = 0; // data length, unsigned 32-bit little-endian
    std::string name;       // see decode_record
    RecordKind kind = RecordKind::directory;
    bool multi_extent = false; // the file flags byte's bit 7: the file goes on in a next record
};

// raw holds the record from its second byte on (the caller has read the length byte), so raw[0]
// is record byte 1. Every field of info is overwritten; info is given back. The kind is the file
// flags byte's: a record whose flags say directory is a directory whatever its identifier holds.
// A file's name is its identifier less the last two bytes when a ';' stands in it (the version
// suffix ";1"), its whole identifier otherwise; a directory's name is its whole identifier.
RecordInfo& decode_record(std::span<const std::uint8_t> raw, RecordInfo& info);

// The identifier bytes of raw (laid out as for decode_record) that lie inside the record: an
// identifier length that reaches past the record's end gets only the bytes present.
std::span<const std::uint8_t> record_identifier(std::span<const std::uint8_t> raw);

// True when a length byte of length at byte at can start a record: the fixed part and a one-byte
// identifier at least, and no crossing of the end of at's sector, which no record crosses.
bool can_start_record(std::int64_t at, int length);

// True when bytes (read from record_offset on, as many as the image has there) start a plausible
// ISO 9660 directory record of a file lying wholly in the first header_end bytes: a length byte
// of at least 34 that holds the identifier, no crossing of a sector end, and no directory flag. A
// hand-edited files log could otherwise make the patch overwrite file data or a directory's extent.
bool is_file_record(std::span<const std::uint8_t> bytes, std::int64_t record_offset,
                    std::int64_t header_end);

// Reads the fixed part of the record at record_offset of the old image into head; true when it
// is a file's record of the header region (is_file_record).
using RecordHead = std::array<std::uint8_t, record::fixed_length>;
bool read_file_record(ImageReader& image, std::int64_t header_end, std::int64_t record_offset,
                      RecordHead& head);
