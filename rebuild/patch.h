// Making the new image's ISO 9660 view and UDF anchor describe the new layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct PlacementEntry {
    std::int32_t lba = 0;            // first sector of the file's data in the new image
    std::uint64_t size = 0;          // the file's length at rebuild time
    std::int32_t record_offset = 0;  // the file's directory record, same offset in both images
};
using PlacementTable = std::vector<PlacementEntry>;

// Writes each entry's LBA and size, both-endian, at its record offset + 2. False on a failed write.
bool patch_records(std::FILE* image, const PlacementTable& table);
