// Reading an ISO 9660 directory's extent record by record, by one set of rules for every reader.
#pragma once

#include <cstdint>
#include <span>

#include "image/layout.h"

// A directory being read. Its extent runs for the data length of its own "." record: that is
// where the records end whatever its parent's record says.
struct DirectoryCursor {
    std::int64_t next = 0; // the length byte of the next record, in the layer
    std::int64_t end = 0;  // its LBA × 2048 plus the data length of its own "."
};

// The bytes of a directory's first record that open_directory looks at: the fixed part and a
// one-byte identifier.
constexpr std::size_t dot_record_head = record::shortest_length;

// True when dot, the first bytes of the extent at lba (at least dot_record_head of them), hold
// a "." record: a length of a whole record, the identifier 00, and the extent lba itself.
bool is_own_dot_record(std::span<const std::uint8_t> dot, std::int64_t lba);

// Opens the directory whose extent starts at sector lba, from its "." record (dot) and the
// length byte of the ".." record behind it (-1 where the image holds none): the records after
// "..", up to the end of the "."'s data length. False when the extent holds no such records.
bool open_directory(std::span<const std::uint8_t> dot, int parent_length, std::int64_t lba,
                    DirectoryCursor& cursor);

bool at_directory_end(const DirectoryCursor& cursor);

enum class RecordStep {
    record,  // a record starts at the cursor; the cursor now stands behind it
    fill,    // a zero byte: the rest of the sector is fill, and the cursor now stands at the next
    end,     // the directory holds no more records
    damaged, // no record starts at the cursor: a length below any record's, or one that crosses
             // a sector end or the directory's end; the cursor stays
};

// What starts at cursor.next, whose byte is length (-1 where the image ends: the directory
// runs on past it and nothing more is recorded in it), and the cursor moved past it. No record
// crosses a sector end, so zeros fill the rest of a sector after its last one.
RecordStep step_record(DirectoryCursor& cursor, int length);
