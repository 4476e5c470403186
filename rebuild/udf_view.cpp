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
#include "iso/directory.h"
#include "platform/files.h"
#include "text/messages.h"
#include "udf/udf_entry.h"
#include "udf/udf_names.h"
#include "udf/udf_tag.h"
#include "udf/udf_tree.h"

using namespace udf_tree;

namespace {

// In the primary volume descriptor, the root directory's record.
constexpr std::int64_t root_record_at = primary_descriptor_at + descriptor::root_record;

// A directory of the ISO 9660 tree with its UDF twin.
struct DirectoryPair {
    std::uint32_t lba = 0;
    std::uint32_t entry_block = 0;
};

// The two trees walked side by side: the directories still to walk, and for each entry of the
// table the block of its file's UDF entry, -1 until its twin is found.
struct Matching {
    std::map<std::int64_t, std::vector<std::size_t>> listed; // the table's entries by record
    std::vector<std::int64_t> blocks;
    std::vector<DirectoryPair> waiting;
};

// The extent of the ISO 9660 directory at lba, read whole, and the cursor on its first record
// after "." and "..". False when it cannot be read or holds no records.
bool read_iso_directory(const Header& header, std::uint32_t lba, Bytes& extent,
                        DirectoryCursor& cursor)
{
    const std::int64_t extent_at = std::int64_t(lba) * sector_size;
    Bytes dot;
    if (!read_bytes(header.image, extent_at, dot_record_head, header.end, dot) ||
        !is_own_dot_record(dot, lba) ||
        !read_bytes(header.image, extent_at, get_le32(dot, record::data_length), header.end,
                    extent))
        return false;
    const std::size_t parent_at = dot[record::length];
    const int parent_length = parent_at < extent.size() ? extent[parent_at] : -1;
    return open_directory(dot, parent_length, lba, cursor);
}

// Gives each record of one directory's extent its UDF twin among names: a listed file's block
// goes to its table entries, a folder waits to be walked with its twin. A record that is none
// ends the directory: nothing behind it can be told from fill.
void match_records(const Bytes& extent, std::int64_t extent_at, DirectoryCursor cursor,
                   const NameIndex& names, Matching& matching)
{
    for (;;) {
        const std::int64_t record_offset = cursor.next;
        const int length = at_directory_end(cursor) ? -1 : extent[record_offset - extent_at];
        const RecordStep step = step_record(cursor, length);
        if (step == RecordStep::fill)
            continue;
        if (step != RecordStep::record)
            return;
        const std::span<const std::uint8_t> record =
            std::span(extent).subspan(std::size_t(record_offset - extent_at), std::size_t(length));
        const std::size_t name_length = record[record::name_length];
        if (std::size_t(record::name) + name_length > record.size())
            continue;
        const std::span<const std::uint8_t> name = record.subspan(record::name, name_length);
        if (name_length == 1 && name[0] <= 1)
            continue; // a "." or ".." further on names nothing of its own
        const bool directory = (record[record::file_flags] & record::directory_flag) != 0;
        const auto lines = matching.listed.find(record_offset);
        if (!directory && lines == matching.listed.end())
            continue;
        const std::int64_t twin = find_twin(names, iso_twin_names(name, directory), directory);
        if (twin < 0)
            continue;
        const std::uint32_t block = std::uint32_t(twin);
        if (directory)
            matching.waiting.push_back({get_le32(record, record::extent_lba), block});
        else
            for (std::size_t i : lines->second)
                matching.blocks[i] = block;
    }
}

// Walks the ISO 9660 tree and the UDF tree side by side and gives, for each entry of the table,
// the block of its file's UDF entry, or -1 where no twin was found.
std::vector<std::int64_t> match_entries(const Header& header, const UdfVolume& volume,
                                        std::uint32_t root_block, const PlacementTable& table)
{
    Matching matching;
    matching.blocks.assign(table.size(), -1);
    for (std::size_t i = 0; i < table.size(); ++i)
        matching.listed[table[i].record_offset].push_back(i);

    Bytes root;
    if (!read_bytes(header.image, root_record_at, record::shortest_length, header.end, root))
        return matching.blocks;
    matching.waiting.push_back({get_le32(root, record::extent_lba), root_block});
    std::set<std::uint32_t> seen_lbas, seen_blocks;
    std::vector<Identifier> identifiers;
    Bytes extent;
    while (!matching.waiting.empty()) {
        const DirectoryPair pair = matching.waiting.back();
        matching.waiting.pop_back();
        // A tree that comes round to a directory already walked is walked no further.
        if (!seen_lbas.insert(pair.lba).second || !seen_blocks.insert(pair.entry_block).second)
            continue;
        // Directories that cannot be read leave their listed files without a twin.
        DirectoryCursor cursor;
        if (!read_directory(header, volume, pair.entry_block, identifiers) ||
            !read_iso_directory(header, pair.lba, extent, cursor))
            continue;
        match_records(extent, std::int64_t(pair.lba) * sector_size, cursor,
                      index_names(identifiers), matching);
    }
    return matching.blocks;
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
