// Bringing the new image's UDF view up to date: each placed file's UDF file entry, both
// partition descriptors and the integrity descriptor's partition size describe the new layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "rebuild/patch.h"
#include "udf/udf_tree.h"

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

// One sector of the header region as it is to be written.
struct SectorPatch {
    std::int64_t lba = 0;
    std::vector<std::uint8_t> bytes;
};

// A listed file's UDF file entry, to be rewritten when its sector of the header region passes
// by: the entries of a disc of many files are too many to hold rewritten in memory at once.
struct EntryRewrite {
    std::int64_t lba = 0;    // the entry's sector
    std::uint32_t block = 0; // the same, counted from the partition's start
    std::size_t placed = 0;  // the file's entry in the placement table
};

struct UdfPlan {
    UdfRefusal refusal = UdfRefusal::none;
    std::uint32_t partition_start = 0;
    std::int64_t partition_end = 0;       // the moved partition's end, a sector
    std::vector<EntryRewrite> entries;    // ordered by sector
    std::vector<SectorPatch> descriptors; // partition and integrity descriptors, new bytes
};

// Decides, reading only, what of the UDF view is to be rewritten for the files of table, placed
// in a new image of new_image_size bytes whose first header_end bytes are the old image's header
// region (old_image_size bytes before): each listed file's entry, both partition descriptors
// and the integrity descriptor. The UDF structures read must lie in the header region. On a
// refusal the plan holds nothing: none of the view is to be written.
UdfPlan plan_udf_update(const ImageSource& image, std::int64_t header_end,
                        const PlacementTable& table, std::int64_t old_image_size,
                        std::int64_t new_image_size);

// Rewrites, in sectors (whole sectors of the header region as they are about to be written, the
// first of them sector first_lba), every planned entry and descriptor that lies there; the data
// of a file whose entry embeds it is read from image at its new place. Gives the refusal of the
// first entry that cannot be rewritten (damaged, too many descriptors, its file outside the
// moved partition), with the sectors then partly rewritten: the caller writes the header region
// again without the view, which is left whole, as the old image had it.
UdfRefusal rewrite_udf_sectors(std::span<std::uint8_t> sectors, std::int64_t first_lba,
                               const UdfPlan& plan, const PlacementTable& table,
                               const ImageSource& image);

// The words that say why, for the warning line.
const char* udf_refusal_text(UdfRefusal refusal);
