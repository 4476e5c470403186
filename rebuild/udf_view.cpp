// Bringing the new image's UDF view up to date: each placed file's UDF file entry, both
// partition descriptors and the integrity descriptor's partition size describe the new layout.
#include "rebuild/udf_view.h"

#include <algorithm>
#include <set>
#include <string>

#include "image/bytes.h"
#include "image/layout.h"
#include "platform/files.h"
#include "text/messages.h"
#include "udf/pairing.h"
#include "udf/udf_entry.h"
#include "udf/udf_tag.h"
#include "udf/udf_tree.h"

using namespace udf_tree;

namespace {

// For each entry of the table, the block of its file's UDF entry, or -1 where its record has
// no twin (a folder's record has none of a file).
std::vector<std::int64_t> match_entries(const Header& header, const UdfVolume& volume,
                                        std::uint32_t root_block, const PlacementTable& table)
{
    const Pairing pairing = pair_trees(header, volume, root_block);
    std::vector<std::int64_t> blocks(table.size(), -1);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const PairedRecord* paired = find_paired_record(pairing, table[i].record_offset);
        if (paired && paired->state == TwinState::paired && !paired->directory)
            blocks[i] = paired->block;
    }
    return blocks;
}

// Rewrites a Uint32 field of a descriptor's sector by change and seals its tag again over its
// recorded CRC length. False when the new value does not fit.
bool move_field(Bytes& sector, std::size_t at, std::int64_t change)
{
    const std::int64_t moved = std::int64_t(get_le32(sector, at)) + change;
    if (moved < 0 || moved > std::int64_t(UINT32_MAX))
        return false;
    put_le32(sector, at, std::uint32_t(moved));
    reseal_tag(sector, get_le16(sector, udf_tag::crc_length));
    return true;
}

// A plan that writes nothing.
UdfPlan refused(UdfRefusal why)
{
    UdfPlan plan;
    plan.refusal = why;
    return plan;
}

// Every listed file needs an entry of its own: one without would keep its old extent, and two
// files sharing one cannot both be described.
UdfRefusal check_entries_found(const std::vector<std::int64_t>& blocks)
{
    for (std::int64_t block : blocks)
        if (block < 0)
            return UdfRefusal::no_twin;
    std::set<std::int64_t> entries_used;
    for (std::int64_t block : blocks)
        if (!entries_used.insert(block).second)
            return UdfRefusal::shared_entry;
    return UdfRefusal::none;
}

// Both partition descriptors and the integrity descriptor, their partition size moved by change
// sectors, into plan.descriptors.
UdfRefusal plan_descriptors(const Header& header, const UdfVolume& volume, std::int64_t change,
                            UdfPlan& plan)
{
    for (std::int64_t lba : volume.partition_descriptors) {
        SectorPatch patch{lba, {}};
        if (!read_sector(header, lba, patch.bytes))
            return UdfRefusal::unreadable;
        if (!move_field(patch.bytes, partition_descriptor::length, change))
            return UdfRefusal::partition_short;
        plan.descriptors.push_back(std::move(patch));
    }
    if (volume.integrity_lba >= 0) {
        SectorPatch patch{volume.integrity_lba, {}};
        // The size table follows the free space table; with one partition its entry is the
        // first.
        const std::size_t size_entry = integrity::free_space_table + 4;
        if (!read_sector(header, patch.lba, patch.bytes) ||
            !move_field(patch.bytes, size_entry, change))
            return UdfRefusal::unreadable;
        plan.descriptors.push_back(std::move(patch));
    }
    return UdfRefusal::none;
}

// Each listed file's entry into plan.entries, ordered by sector. Every entry must lie in the
// header region, which is what gets rewritten.
UdfRefusal plan_entries(const UdfVolume& volume, const std::vector<std::int64_t>& blocks,
                        std::int64_t header_end, UdfPlan& plan)
{
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::int64_t lba = std::int64_t(volume.partition_start) + blocks[i];
        if ((lba + 1) * sector_size > header_end)
            return UdfRefusal::unreadable;
        plan.entries.push_back({lba, std::uint32_t(blocks[i]), i});
    }
    std::sort(plan.entries.begin(), plan.entries.end(),
              [](const EntryRewrite& a, const EntryRewrite& b) { return a.lba < b.lba; });
    return UdfRefusal::none;
}

} // namespace

UdfPlan plan_udf_update(const ImageSource& image, std::int64_t header_end,
                        const PlacementTable& table, std::int64_t old_image_size,
                        std::int64_t new_image_size)
{
    const Header header{image, header_end};
    UdfVolume volume;
    const VolumeRead read = read_volume(header, volume);
    if (read != VolumeRead::sound)
        return refused(read == VolumeRead::no_udf ? UdfRefusal::no_udf : UdfRefusal::unreadable);
    std::uint32_t root_block = 0;
    if (!read_root_block(header, volume, root_block))
        return refused(UdfRefusal::unreadable);
    const std::vector<std::int64_t> blocks = match_entries(header, volume, root_block, table);
    UdfRefusal refusal = check_entries_found(blocks);
    if (refusal != UdfRefusal::none)
        return refused(refusal);

    // The partition ends where it ended relative to the image's end.
    const std::int64_t change =
        sectors_for(std::uint64_t(new_image_size)) - sectors_for(std::uint64_t(old_image_size));
    UdfPlan plan;
    refusal = plan_descriptors(header, volume, change, plan);
    if (refusal == UdfRefusal::none)
        refusal = plan_entries(volume, blocks, header_end, plan);
    if (refusal != UdfRefusal::none)
        return refused(refusal);
    plan.partition_start = volume.partition_start;
    plan.partition_end = std::int64_t(volume.partition_start) + volume.partition_length + change;
    return plan;
}

static UdfRefusal rewrite_entry(std::span<std::uint8_t> entry, const EntryRewrite& rewrite,
                                const UdfPlan& plan, const PlacementEntry& placed,
                                const ImageSource& image)
{
    FileEntryLayout layout;
    if (!read_file_entry(entry, rewrite.block, layout) || layout.file_type == file_type_directory)
        return UdfRefusal::unreadable;
    // With one partition map, a long_ad naming another partition is damage.
    for (const EntryExtent& extent : entry_extents(entry, layout))
        if (extent.partition != 0)
            return UdfRefusal::unreadable;
    Bytes content;
    const bool embedded = fits_embedded(layout, entry.size(), placed.size);
    if (embedded &&
        !read_bytes(image, std::int64_t(placed.lba) * sector_size, placed.size, -1, content))
        return UdfRefusal::unreadable;
    const std::int64_t sectors = sectors_for(placed.size);
    if (!embedded && placed.size > 0 &&
        (placed.lba < std::int64_t(plan.partition_start) ||
         std::int64_t(placed.lba) + sectors > plan.partition_end))
        return UdfRefusal::partition_short;
    if (!patch_file_entry(entry, layout, std::uint32_t(placed.lba) - plan.partition_start,
                          placed.size, 0, content))
        return UdfRefusal::too_many_descriptors;
    return UdfRefusal::none;
}

UdfRefusal rewrite_udf_sectors(std::span<std::uint8_t> sectors, std::int64_t first_lba,
                               const UdfPlan& plan, const PlacementTable& table,
                               const ImageSource& image)
{
    const std::int64_t end_lba = first_lba + std::int64_t(sectors.size() / sector_size);
    const auto in_sectors = [&](std::int64_t lba) {
        return sectors.subspan(std::size_t(lba - first_lba) * sector_size, sector_size);
    };
    auto entry = std::lower_bound(
        plan.entries.begin(), plan.entries.end(), first_lba,
        [](const EntryRewrite& rewrite, std::int64_t lba) { return rewrite.lba < lba; });
    for (; entry != plan.entries.end() && entry->lba < end_lba; ++entry) {
        const UdfRefusal refusal =
            rewrite_entry(in_sectors(entry->lba), *entry, plan, table[entry->placed], image);
        if (refusal != UdfRefusal::none)
            return refusal;
    }
    for (const SectorPatch& patch : plan.descriptors)
        if (patch.lba >= first_lba && patch.lba < end_lba)
            std::copy(patch.bytes.begin(), patch.bytes.end(), in_sectors(patch.lba).begin());
    return UdfRefusal::none;
}

const char* udf_refusal_text(UdfRefusal refusal)
{
    switch (refusal) {
    case UdfRefusal::none:
        return "";
    case UdfRefusal::no_udf:
        return msg_udf_reason_no_udf;
    case UdfRefusal::unreadable:
        return msg_udf_reason_unreadable;
    case UdfRefusal::no_twin:
        return msg_udf_reason_no_twin;
    case UdfRefusal::shared_entry:
        return msg_udf_reason_shared_entry;
    case UdfRefusal::too_many_descriptors:
        return msg_udf_reason_too_many_descriptors;
    case UdfRefusal::partition_short:
        return msg_udf_reason_partition_short;
    }
    return "";
}
