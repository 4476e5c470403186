// Decoding one ISO 9660 directory record into what dump mode needs of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// What a record names, by the file flags byte's directory flag; the characters are the kinds'
// flag characters.
enum class RecordKind : char { file = '1', directory = '2' };

struct RecordInfo {
    std::int64_t lba = 0;   // extent location, signed 32-bit little-endian, widened with its sign
    std::uint64_t size = 0; // data length, unsigned 32-bit little-endian
    std::string name;       // see decode_record
    RecordKind kind = RecordKind::directory;
    bool multi_extent = false;  // the file flags byte's bit 7: the file goes on in a next record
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
