// Bringing the new image's UDF view up to date: each placed file's UDF file entry, both
// partition descriptors and the integrity descriptor's partition size describe the new layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "rebuild/patch.h"

// Why the UDF view could not be brought up to date; none when it can be.
enum class UdfRefusal {
    none,
    no_udf,               // no anchor at sector 256
    unreadable,           // structures that are damaged or that rebuild does not rewrite
    no_twin,              // a listed file without a UDF file entry of its own name and folder
    shared_entry,         // two listed files lead to one file entry
    too_many_descriptors, // a file's descriptors do not fit in its entry's block
    partition_short,      // the partition, moved with the image's end, would miss a file
};

// Where the new image's bytes are read from: file when it is set, else bytes (the whole image).
struct ImageSource {
    std::FILE* file = nullptr;
    std::span<const std::uint8_t> bytes;
};

// One sector of the header region as it is to be written.
struct SectorPatch {
    std::int64_t lba = 0;
    std::vector<std::uint8_t> bytes;
};

struct UdfPlan {
    UdfRefusal refusal = UdfRefusal::none;
    std::vector<SectorPatch> patches; // empty on a refusal: nothing of the UDF view is written
};

// Decides, reading only, every UDF sector to rewrite for the files of table, placed in a new
// image of new_image_size bytes whose first header_end bytes are the old image's header region
// (old_image_size bytes before). The UDF structures read must lie in the header region; the
// data of a file whose entry embeds it is read at its new place.
UdfPlan plan_udf_update(const ImageSource& image, std::int64_t header_end,
                        const PlacementTable& table, std::int64_t old_image_size,
                        std::int64_t new_image_size);

// Writes the plan's sectors. False on a failed write.
bool write_udf_patches(std::FILE* image, const UdfPlan& plan);

// The words that say why, for the warning line.
const char* udf_refusal_text(UdfRefusal refusal);
