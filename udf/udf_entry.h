// A UDF file entry or extended file entry, as rebuild reads it and rewrites it for a new extent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// How an entry records where its data lies (the low three bits of its ICB flags).
enum class AdForm { short_ad, long_ad, embedded };

struct FileEntryLayout {
    bool extended = false;      // an extended file entry, whose fixed part is 216 bytes
    std::uint8_t file_type = 0; // 4 for a directory, 5 for a file
    AdForm form = AdForm::short_ad;
    std::size_t ad_start = 0;  // the fixed part plus the extended attributes
    std::size_t ad_length = 0; // the bytes of allocation descriptors (or embedded data)
    std::uint64_t information_length = 0;
};

// One piece of an entry's data: bytes, partition block, partition reference (0 for short_ad),
// and whether it is recorded (false: allocated or not, it reads as zeros).
struct EntryExtent {
    std::uint32_t length = 0;
    std::uint32_t block = 0;
    std::uint16_t partition = 0;
    bool recorded = true;
};

// Reads the layout of the entry in entry (its whole block), whose tag must name block. False
// when it is no sound file entry or extended file entry, or holds what rebuild cannot rewrite
// faithfully: a strategy other than one direct entry, extended allocation descriptors, a list
// of descriptors continued elsewhere, fields that reach past the block.
bool read_file_entry(std::span<const std::uint8_t> entry, std::uint32_t block,
                     FileEntryLayout& layout);

// In order; none for an embedded entry, and a descriptor of length 0 ends the list.
std::vector<EntryExtent> entry_extents(std::span<const std::uint8_t> entry,
                                       const FileEntryLayout& layout);

// True when a file of size bytes still fits inside an entry that embeds its data.
bool fits_embedded(const FileEntryLayout& layout, std::size_t entry_size, std::uint64_t size);

// Rewrites the entry for a file of size bytes whose data now starts at partition block
// first_block: information length (and object size), logical blocks recorded, the allocation
// descriptors in the entry's own form, L_AD, then the tag's CRC length, CRC and checksum.
// Embedded data stays embedded while it fits (content holds the file's bytes then), otherwise
// it becomes short_ad extents; long_ad keeps partition reference partition. False, with the
// entry unchanged, when the descriptors a file needs do not fit in the block.
bool patch_file_entry(std::span<std::uint8_t> entry, const FileEntryLayout& layout,
                      std::uint32_t first_block, std::uint64_t size, std::uint16_t partition,
                      std::span<const std::uint8_t> content);
