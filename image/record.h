// Decoding one ISO 9660 directory record into what dump mode needs of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

constexpr char kind_file = '1', kind_directory = '2';

struct RecordInfo {
    std::int64_t lba = 0;   // extent location, signed 32-bit little-endian, widened with its sign
    std::uint64_t size = 0; // data length, unsigned 32-bit little-endian
    std::string name;       // a file's identifier less its last two bytes; a directory's whole
    char kind = kind_directory;
};

// raw holds the record from its second byte on (the caller has read the length byte), so raw[0]
// is record byte 1. Every field of info is overwritten; info is given back.
RecordInfo& decode_record(std::span<const std::uint8_t> raw, RecordInfo& info);

// The identifier bytes of raw (laid out as for decode_record) that lie inside the record: an
// identifier length that reaches past the record's end gets only the bytes present.
std::span<const std::uint8_t> record_identifier(std::span<const std::uint8_t> raw);

// kind_file when a ';' stands anywhere in the identifier, kind_directory otherwise: the kind of
// an entry is read from its name, never from the file flags.
char kind_of_identifier(std::span<const std::uint8_t> identifier);
