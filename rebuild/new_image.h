// Where a new image may end: the sectors an ISO 9660 volume can count, and the fill behind its
// data that makes room for the anchor.
#pragma once

#include <cstdint>

// True when an image of image_size bytes has fewer than 2^32 sectors, as an ISO 9660 volume
// size and extent location can count.
bool fits_sector_count(std::int64_t image_size);

// The end of a new image whose data end at data_end: the next multiple of 32768 bytes, and a
// block more when the data end on one, so that the last sector, which takes the anchor, is no
// file's.
std::int64_t image_end_after(std::int64_t data_end);
