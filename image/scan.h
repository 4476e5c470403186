// Stepping from one directory record to the next across sector fill.
#pragma once

#include <cstdint>

#include "image/image_reader.h"

// Moves to the next record before limit and tests its identifier: flag_yes with the image at
// the record's length byte; flag_no at the limit (only fill), behind a rejected record, or where
// it stood (already at or past the limit, or at the end of the image).
char scan_record(ImageReader& image, std::int64_t limit);

// As scan_record, but a limit of 0 means there is nothing to scan: flag_no, nothing read.
char scan_record_guarded(ImageReader& image, std::int64_t limit);

// The last record from the position up to limit: its LBA and the offset of its length byte.
// Both 0 when there is nothing to walk. Leaves the image at or past the limit, or at the end of
// the image when the limit lies beyond it.
struct LastEntry {
    std::uint32_t lba = 0;
    std::int64_t record_offset = 0;
};
LastEntry find_last_entry(ImageReader& image, std::int64_t limit);

// The LBA of find_last_entry.
std::uint32_t last_entry_lba(ImageReader& image, std::int64_t limit);

// True for the bytes a record identifier may hold (the name test of the scan).
bool is_name_character(std::uint8_t byte);
