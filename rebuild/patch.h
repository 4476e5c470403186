// Making the new image's ISO 9660 view and UDF anchor describe the new layout.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "image/image_reader.h"
#include "image/layout.h"
#include "image/volume.h"

struct PlacementEntry {
    std::int32_t lba = 0;           // first sector of the file's data in the new image
    std::uint64_t size = 0;         // the file's length at rebuild time
    std::int32_t record_offset = 0; // the file's directory record, same offset in both images
};
using PlacementTable = std::vector<PlacementEntry>;

// New bytes for a field of the header region. The region is patched in memory while it is
// streamed into the new image, piece by piece, and so written once.
struct FieldPatch {
    std::int64_t at = 0; // byte offset in the image
    std::uint8_t length = 0;
    std::array<std::uint8_t, 16> bytes{};
};
using FieldPatches = std::vector<FieldPatch>;

// Each entry's LBA and size, both-endian, for its record offset + 2. Ordered by offset; of two
// entries for one record, the later one's patch comes later and so wins.
FieldPatches record_patches(const PlacementTable& table);

// The sector count of an image of image_size bytes (a multiple of 32768), both-endian, for the
// primary volume descriptor's volume space size.
FieldPatch volume_size_patch(std::int64_t image_size);

// Writes into piece, the bytes of the image from piece_at on, every patch or part of one that
// falls inside it, in the order of patches (ordered by offset).
void apply_patches(std::span<std::uint8_t> piece, std::int64_t piece_at,
                   const FieldPatches& patches);

// The tag checksum is set afresh; the descriptor CRC stays, as it covers only the bytes after
// the tag.
void set_anchor_location(std::span<std::uint8_t> anchor, std::uint32_t location);

// Where the end anchor of the new image comes from: the first sound anchor of the image's last
// sector, the volume's own last sector (the primary volume descriptor's volume space size less
// one, where the file holds more sectors than that, zeros padded behind the volume), and sector
// 256. An unedited rebuild of an image whose last sector holds it gives it back byte for byte;
// every field of its body is the same in each anchor of a volume. Sound: tag identifier 2,
// checksum, descriptor CRC and the location of the sector it is in. An image of whole sectors
// without any sound anchor has its last sector copied as it is; one that is not a whole number of
// sectors (bytes appended, or its end cut off) has no last sector, and needs the anchor at 256.
// volume_end is where the volume of that anchor ends, in bytes: the end of the volume's own last
// sector when the anchor was found there, the image's size otherwise.
enum class EndAnchor {
    read,
    unreadable, // the last sector could not be read
    unsound,    // not a whole number of sectors, and no sound anchor at sector 256
};
EndAnchor read_end_anchor(const Volume& image, std::vector<std::uint8_t>& anchor,
                          std::int64_t& volume_end);

// The anchor sector (from read_end_anchor) as it goes into the last sector of an image of
// image_size bytes: located there, its body and descriptor CRC the old ones.
std::vector<std::uint8_t> anchor_for(std::span<const std::uint8_t> anchor, std::int64_t image_size);
