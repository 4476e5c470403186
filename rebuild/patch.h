// Making the new image's ISO 9660 view and UDF anchor describe the new layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

struct PlacementEntry {
    std::int32_t lba = 0;           // first sector of the file's data in the new image
    std::uint64_t size = 0;         // the file's length at rebuild time
    std::int32_t record_offset = 0; // the file's directory record, same offset in both images
};
using PlacementTable = std::vector<PlacementEntry>;

// In the anchor sector, the descriptor tag's checksum and its location.
constexpr int anchor_tag_checksum = 4;
constexpr int anchor_tag_location = 12;
constexpr int anchor_tag_length = 16;

// Writes each entry's LBA and size, both-endian, at its record offset + 2. False on a failed write.
bool patch_records(std::FILE* image, const PlacementTable& table);

// True when bytes (read from record_offset on, as many as the image has there) start a plausible
// ISO 9660 directory record of a file lying wholly in the first header_end bytes: a length byte
// of at least 34 that holds the identifier, no crossing of a sector end, and no directory flag. A
// hand-edited files log could otherwise make the patch overwrite file data or a directory's extent.
bool is_file_record(std::span<const std::uint8_t> bytes, std::int64_t record_offset,
                    std::int64_t header_end);

// Sets the anchor's tag location and then its tag checksum: the sum, modulo 256, of the tag's
// bytes other than the checksum itself.
void set_anchor_location(std::span<std::uint8_t> anchor, std::uint32_t location);

// Writes the sector count of an image of image_size bytes (a multiple of 32768) into the
// primary volume descriptor, and the anchor sector, located there, into the last sector.
// False on a failed write.
bool patch_volume_end(std::FILE* image, std::int64_t image_size,
                      std::span<const std::uint8_t> anchor);
