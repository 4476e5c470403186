// Bringing the new image's UDF view up to date: each placed file's UDF file entry, both
// partition descriptors and the integrity descriptor's partition size describe the new layout.
#include "rebuild/udf_view.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "image/bytes.h"
#include "image/layout.h"
#include "image/udf_tag.h"
#include "platform/files.h"
#include "rebuild/udf_entry.h"
#include "rebuild/udf_names.h"
#include "rebuild/udf_tree.h"
#include "text/messages.h"

using namespace udf_tree;

namespace {

// In the primary volume descriptor, the root directory's record.
constexpr std::int64_t root_record_at = primary_descriptor_at + descriptor::root_record;
constexpr int smallest_record = 34;

// A directory of the ISO 9660 tree with its UDF twin.
struct DirectoryPair {
    std::uint32_t lba = 0;
    std::uint32_t length = 0;
    std::uint32_t entry_block = 0;
};

// Walks the ISO 9660 tree and the UDF tree side by side and gives, for each entry of the table,
// the block of its file's UDF entry, or -1 where no twin was found.
std::vector<std::int64_t> match_entries(const Header& header, const UdfVolume& volume,
                                        std::uint32_t root_block, const PlacementTable& table)
{
    std::vector<std::int64_t> blocks(table.size(), -1);
    std::map<std::int64_t, std::vector<std::size_t>> listed;
    for (std::size_t i = 0; i < table.size(); ++i)
        listed[table[i].record_offset].push_back(i);

    Bytes root;
    if (!read_bytes(header.image, root_record_at, smallest_record, header.end, root))
        return blocks;
    std::vector<DirectoryPair> waiting{{get_le32(root, 2), get_le32(root, 10), root_block}};
    std::set<std::uint32_t> seen_lbas, seen_blocks;
    std::vector<Identifier> identifiers;
    Bytes extent;
    while (!waiting.empty()) {
        const DirectoryPair pair = waiting.back();
        waiting.pop_back();
        // A tree that comes round to a directory already walked is walked no further.
        if (!seen_lbas.insert(pair.lba).second || !seen_blocks.insert(pair.entry_block).second)
            continue;
        // Directories that cannot be read leave their listed files without a twin.
        if (!read_directory(header, volume, pair.entry_block, identifiers) ||
            !read_bytes(header.image, std::int64_t(pair.lba) * sector_size, pair.length, header.end,
                        extent))
            continue;
        const NameIndex names = index_names(identifiers);
        std::size_t at = 0;
        while (at < extent.size()) {
            const std::size_t length = extent[at];
            // Below the smallest record is fill up to the end of the sector.
            if (length < std::size_t(smallest_record)) {
                at = (at / sector_size + 1) * sector_size;
                continue;
            }
            if (at % sector_size + length > std::size_t(sector_size) || at + length > extent.size())
                break;
            const std::span<const std::uint8_t> record = std::span(extent).subspan(at, length);
            const std::size_t name_length = record[record::name_length];
            const std::int64_t record_offset = std::int64_t(pair.lba) * sector_size + at;
            at += length;
            if (std::size_t(record::name) + name_length > length)
                continue;
            const std::span<const std::uint8_t> name = record.subspan(record::name, name_length);
            if (name_length == 1 && name[0] <= 1)
                continue; // "." and ".."
            const bool directory = (record[record::file_flags] & record::directory_flag) != 0;
            const auto lines = listed.find(record_offset);
            if (!directory && lines == listed.end())
                continue;
            const std::int64_t twin = find_twin(names, iso_twin_names(name, directory), directory);
            if (twin < 0)
                continue;
            const std::uint32_t block = std::uint32_t(twin);
            if (directory)
                waiting.push_back({get_le32(record, record::extent_lba),
                                   get_le32(record, record::data_length), block});
            else
                for (std::size_t i : lines->second)
                    blocks[i] = block;
        }
    }
    return blocks;
}

std::int64_t sector_count(std::int64_t image_size)
{
    return (image_size + sector_size - 1) / sector_size;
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

} // namespace

UdfPlan plan_udf_update(const ImageSource& image, std::int64_t header_end,
                        const PlacementTable& table, std::int64_t old_image_size,
                        std::int64_t new_image_size)
{
    UdfPlan plan;
    const Header header{image, header_end};
    UdfVolume volume;
    const VolumeRead read = read_volume(header, volume);
    if (read != VolumeRead::sound)
        return refused(read == VolumeRead::no_udf ? UdfRefusal::no_udf : UdfRefusal::unreadable);
    std::uint32_t root_block = 0;
    if (!read_root_block(header, volume, root_block))
        return refused(UdfRefusal::unreadable);
    const std::vector<std::int64_t> blocks = match_entries(header, volume, root_block, table);

    // The partition ends where it ended relative to the image's end.
    const std::int64_t change = sector_count(new_image_size) - sector_count(old_image_size);
    const std::int64_t partition_end =
        std::int64_t(volume.partition_start) + volume.partition_length + change;

    std::set<std::int64_t> entries_used;
    for (std::int64_t block : blocks)
        if (block < 0)
            return refused(UdfRefusal::no_twin);
    for (std::int64_t block : blocks)
        if (!entries_used.insert(block).second)
            return refused(UdfRefusal::shared_entry);

    for (std::int64_t lba : volume.partition_descriptors) {
        SectorPatch patch{lba, {}};
        if (!read_sector(header, lba, patch.bytes))
            return refused(UdfRefusal::unreadable);
        if (!move_field(patch.bytes, partition_descriptor::length, change))
            return refused(UdfRefusal::partition_short);
        plan.descriptors.push_back(std::move(patch));
    }
    if (volume.integrity_lba >= 0) {
        SectorPatch patch{volume.integrity_lba, {}};
        // The size table follows the free space table; with one partition its entry is the
        // first.
        const std::size_t size_entry = integrity::free_space_table + 4;
        if (!read_sector(header, patch.lba, patch.bytes) ||
            !move_field(patch.bytes, size_entry, change))
            return refused(UdfRefusal::unreadable);
        plan.descriptors.push_back(std::move(patch));
    }

    // Every entry must lie in the header region, which is what gets rewritten.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::int64_t lba = std::int64_t(volume.partition_start) + blocks[i];
        if ((lba + 1) * sector_size > header_end)
            return refused(UdfRefusal::unreadable);
        plan.entries.push_back({lba, std::uint32_t(blocks[i]), i});
    }
    std::sort(plan.entries.begin(), plan.entries.end(),
              [](const EntryRewrite& a, const EntryRewrite& b) { return a.lba < b.lba; });
    plan.partition_start = volume.partition_start;
    plan.partition_end = partition_end;
    return plan;
}

// Rewrites one listed file's entry in place, or says why it cannot be.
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
    const std::int64_t sectors = std::int64_t((placed.size + sector_size - 1) / sector_size);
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
