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
#include "platform/files.h"
#include "rebuild/udf_entry.h"
#include "rebuild/udf_names.h"
#include "rebuild/udf_tag.h"
#include "text/messages.h"

namespace {

namespace anchor {
constexpr int main_sequence = 16; // extent_ad: length in bytes, then absolute sector
constexpr int reserve_sequence = 24;
} // namespace anchor

namespace partition_descriptor {
constexpr int number = 22;
constexpr int start = 188; // absolute sector of block 0
constexpr int length = 192;
} // namespace partition_descriptor

namespace logical_volume {
constexpr int block_size = 212;
constexpr int file_set = 248; // long_ad
constexpr int map_count = 268;
constexpr int integrity_sequence = 432; // extent_ad
constexpr int first_map = 440;
} // namespace logical_volume

namespace integrity {
constexpr int next_extent = 32;
constexpr int partition_count = 72;
constexpr int free_space_table = 80; // the size table follows it, one Uint32 per partition
} // namespace integrity

constexpr int file_set_root = 400; // long_ad of the root directory's entry

namespace identifier {
constexpr int characteristics = 18;
constexpr int name_length = 19;
constexpr int icb = 20; // long_ad
constexpr int implementation_use_length = 36;
constexpr int fixed_part = 38;
constexpr std::uint8_t directory = 0x02, deleted = 0x04, parent = 0x08;
} // namespace identifier

namespace long_ad {
constexpr int block = 4;
constexpr int partition = 8;
} // namespace long_ad

constexpr std::uint8_t file_type_directory = 4;

// In the primary volume descriptor, the root directory's record.
constexpr std::int64_t root_record_at = primary_descriptor_at + descriptor::root_record;
constexpr int smallest_record = 34;

using Bytes = std::vector<std::uint8_t>;

// Reads count bytes at byte at of the new image; with limit >= 0 only inside its first limit
// bytes.
bool read_bytes(const ImageSource& image, std::int64_t at, std::uint64_t count, std::int64_t limit,
                Bytes& out)
{
    if (at < 0 || (limit >= 0 && (at > limit || count > std::uint64_t(limit - at))))
        return false;
    out.assign(std::size_t(count), 0);
    if (!image.file) {
        if (std::uint64_t(at) > image.bytes.size() ||
            count > image.bytes.size() - std::uint64_t(at))
            return false;
        std::copy_n(image.bytes.begin() + std::ptrdiff_t(at), count, out.begin());
        return true;
    }
    const bool in_header = image.header_file && at + std::int64_t(count) <= image.header_end;
    std::FILE* from = in_header ? image.header_file : image.file;
    const std::int64_t base = in_header ? image.header_base : image.file_base;
    return seek_file(from, base + at, SEEK_SET) == 0 &&
           std::fread(out.data(), 1, out.size(), from) == out.size();
}

struct Header {
    const ImageSource& image;
    std::int64_t end;
};

bool read_sector(const Header& header, std::int64_t lba, Bytes& out)
{
    return read_bytes(header.image, lba * sector_size, sector_size, header.end, out);
}

// What the volume descriptors say about the one partition.
struct UdfVolume {
    std::uint32_t partition_number = 0;
    std::uint32_t partition_start = 0;
    std::uint32_t partition_length = 0;
    std::vector<std::int64_t> partition_descriptors; // their sectors, main sequence first
    std::uint32_t file_set_block = 0;
    std::uint32_t integrity_start = 0, integrity_length = 0;
    std::int64_t integrity_lba = -1; // the prevailing integrity descriptor; -1: none recorded
};

struct Sequence {
    std::int64_t partition_lba = -1, logical_volume_lba = -1;
};

// Walks one volume descriptor sequence to its terminator or its extent's end.
bool read_sequence(const Header& header, std::span<const std::uint8_t> extent, Sequence& found)
{
    const std::uint32_t length = get_le32(extent, 0), first = get_le32(extent, 4);
    if (length < std::uint32_t(sector_size))
        return false;
    Bytes sector;
    for (std::uint32_t i = 0; i < length / sector_size; ++i) {
        const std::int64_t lba = std::int64_t(first) + i;
        if (!read_sector(header, lba, sector))
            return false;
        const std::uint16_t id = get_le16(sector, udf_tag::identifier);
        if (!is_sound_tag(sector, id, std::uint32_t(lba)))
            return false;
        if (id == tag_id::terminating)
            break;
        // A pointer continues the sequence elsewhere, and a second partition or volume
        // descriptor would have to be weighed against the first: neither is on these discs.
        if (id == tag_id::pointer)
            return false;
        std::int64_t* slot = id == tag_id::partition        ? &found.partition_lba
                             : id == tag_id::logical_volume ? &found.logical_volume_lba
                                                            : nullptr;
        if (slot && *slot >= 0)
            return false;
        if (slot)
            *slot = lba;
    }
    return found.partition_lba >= 0 && found.logical_volume_lba >= 0;
}

UdfRefusal read_volume(const Header& header, UdfVolume& volume)
{
    Bytes anchor_sector;
    if (!read_sector(header, anchor_lba, anchor_sector) ||
        get_le16(anchor_sector, udf_tag::identifier) != tag_id::anchor)
        return UdfRefusal::no_udf;
    if (!is_sound_tag(anchor_sector, tag_id::anchor, anchor_lba))
        return UdfRefusal::unreadable;

    Sequence main, reserve;
    if (!read_sequence(header, std::span(anchor_sector).subspan(anchor::main_sequence, 8), main) ||
        !read_sequence(header, std::span(anchor_sector).subspan(anchor::reserve_sequence, 8),
                       reserve))
        return UdfRefusal::unreadable;

    Bytes pd, reserve_pd, lvd;
    if (!read_sector(header, main.partition_lba, pd) ||
        !read_sector(header, reserve.partition_lba, reserve_pd) ||
        !read_sector(header, main.logical_volume_lba, lvd))
        return UdfRefusal::unreadable;
    volume.partition_number = get_le16(pd, partition_descriptor::number);
    volume.partition_start = get_le32(pd, partition_descriptor::start);
    volume.partition_length = get_le32(pd, partition_descriptor::length);
    // The two copies move together; copies that disagree leave no way to tell which is meant.
    if (get_le16(reserve_pd, partition_descriptor::number) != volume.partition_number ||
        get_le32(reserve_pd, partition_descriptor::start) != volume.partition_start ||
        get_le32(reserve_pd, partition_descriptor::length) != volume.partition_length)
        return UdfRefusal::unreadable;
    volume.partition_descriptors.push_back(main.partition_lba);
    if (reserve.partition_lba != main.partition_lba)
        volume.partition_descriptors.push_back(reserve.partition_lba);

    // One type 1 map of this partition, so every partition reference must be 0.
    if (get_le32(lvd, logical_volume::block_size) != std::uint32_t(sector_size) ||
        get_le32(lvd, logical_volume::map_count) != 1 || lvd[logical_volume::first_map] != 1 ||
        lvd[logical_volume::first_map + 1] != 6 ||
        get_le16(lvd, logical_volume::first_map + 4) != volume.partition_number ||
        get_le16(lvd, logical_volume::file_set + long_ad::partition) != 0)
        return UdfRefusal::unreadable;
    volume.file_set_block = get_le32(lvd, logical_volume::file_set + long_ad::block);
    volume.integrity_length = get_le32(lvd, logical_volume::integrity_sequence);
    volume.integrity_start = get_le32(lvd, logical_volume::integrity_sequence + 4);

    // The last integrity descriptor recorded is the one that counts.
    Bytes sector;
    for (std::uint32_t i = 0; i < volume.integrity_length / sector_size; ++i) {
        const std::int64_t lba = std::int64_t(volume.integrity_start) + i;
        if (!read_sector(header, lba, sector))
            return UdfRefusal::unreadable;
        if (is_sound_tag(sector, tag_id::terminating, std::uint32_t(lba)))
            break;
        if (!is_sound_tag(sector, tag_id::integrity, std::uint32_t(lba)))
            return UdfRefusal::unreadable;
        volume.integrity_lba = lba;
    }
    if (volume.integrity_length >= std::uint32_t(sector_size) && volume.integrity_lba < 0)
        return UdfRefusal::unreadable;
    if (volume.integrity_lba >= 0) {
        if (!read_sector(header, volume.integrity_lba, sector))
            return UdfRefusal::unreadable;
        const std::uint32_t partitions = get_le32(sector, integrity::partition_count);
        // A further extent would hold a later descriptor, which this one does not know of.
        if (get_le32(sector, integrity::next_extent) != 0 || partitions != 1)
            return UdfRefusal::unreadable;
    }
    return UdfRefusal::none;
}

// A file identifier that names a file or a directory (not the parent, not a deleted one).
struct Identifier {
    std::u16string name;
    bool directory = false;
    std::uint32_t block = 0; // its entry's block
};

// Reads the bytes of the data an entry describes, which must lie in the header region.
bool read_entry_data(const Header& header, const UdfVolume& volume,
                     std::span<const std::uint8_t> entry, const FileEntryLayout& layout,
                     Bytes& data)
{
    data.clear();
    if (layout.information_length > std::uint64_t(header.end))
        return false;
    if (layout.form == AdForm::embedded) {
        data.assign(entry.begin() + std::ptrdiff_t(layout.ad_start),
                    entry.begin() +
                        std::ptrdiff_t(layout.ad_start + std::size_t(layout.information_length)));
        return true;
    }
    Bytes piece;
    for (const EntryExtent& extent : entry_extents(entry, layout)) {
        if (data.size() >= layout.information_length)
            break;
        if (extent.partition != 0)
            return false;
        // Only what the information length still wants is read: a damaged entry's extents
        // cannot make this hold more than that.
        const std::uint64_t wanted =
            std::min<std::uint64_t>(extent.length, layout.information_length - data.size());
        if (!extent.recorded) {
            data.insert(data.end(), std::size_t(wanted), 0);
        } else if (!read_bytes(header.image,
                               (std::int64_t(volume.partition_start) + extent.block) * sector_size,
                               wanted, header.end, piece)) {
            return false;
        } else {
            data.insert(data.end(), piece.begin(), piece.end());
        }
    }
    if (data.size() < layout.information_length)
        return false;
    data.resize(std::size_t(layout.information_length));
    return true;
}

// The identifiers of a directory's stream; false on a damaged one. The stream is as long as
// the directory's information length says, and no descriptor is read past its end: a
// descriptor's fixed part, implementation use and name must lie in it. Only the last one's
// padding to four bytes may reach past the end (a directory whose length was recorded short of
// that padding): it holds no byte that is read. Bytes behind the last descriptor that
// are too few for a descriptor are damage, like a descriptor cut short.
bool read_identifiers(std::span<const std::uint8_t> stream, std::vector<Identifier>& found)
{
    found.clear();
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::span<const std::uint8_t> fid = stream.subspan(at);
        if (fid.size() < std::size_t(identifier::fixed_part))
            return false;
        // The tag's location depends on where the stream's blocks lie; the CRC is left to the
        // readers. The identifier and checksum tell a descriptor from stray bytes.
        if (get_le16(fid, udf_tag::identifier) != tag_id::file_identifier ||
            fid[udf_tag::checksum] != tag_checksum(fid))
            return false;
        const std::size_t name_at =
            identifier::fixed_part + get_le16(fid, identifier::implementation_use_length);
        const std::size_t name_length = fid[identifier::name_length];
        if (name_at + name_length > fid.size())
            return false;
        const std::uint8_t characteristics = fid[identifier::characteristics];
        if (get_le16(fid, identifier::icb + long_ad::partition) != 0)
            return false;
        Identifier entry;
        // A name that is not CS0 matches no ISO 9660 name; it is left out.
        if ((characteristics & (identifier::deleted | identifier::parent)) == 0 &&
            decode_cs0(fid.subspan(name_at, name_length), entry.name)) {
            entry.directory = (characteristics & identifier::directory) != 0;
            entry.block = get_le32(fid, identifier::icb + long_ad::block);
            found.push_back(entry);
        }
        // Past the stream's end only after its last descriptor, which ends the loop.
        at += (name_at + name_length + 3) & ~std::size_t(3);
    }
    return true;
}

// Reads a directory's entry and its identifiers.
bool read_directory(const Header& header, const UdfVolume& volume, std::uint32_t block,
                    std::vector<Identifier>& found)
{
    Bytes entry, stream;
    FileEntryLayout layout;
    return read_sector(header, std::int64_t(volume.partition_start) + block, entry) &&
           read_file_entry(entry, block, layout) && layout.file_type == file_type_directory &&
           read_entry_data(header, volume, entry, layout, stream) &&
           read_identifiers(stream, found);
}

// A directory's identifiers by kind (directory or not) and name, as spelled and raised; each
// name leads to the blocks of the entries of the identifiers that carry it.
struct NamedBlock {
    std::size_t hash = 0; // of the name: most comparisons end on it
    bool directory = false;
    std::u16string name;
    std::uint32_t block = 0;
};
// Ordered by the names' hashes, kind and name: a folder of 40,000 files is indexed with one
// sort, not 80,000 nodes, and its names, which share long beginnings, are seldom compared.
struct NameIndex {
    std::vector<NamedBlock> exact, blind;
};

bool named_before(const NamedBlock& a, const NamedBlock& b)
{
    if (a.hash != b.hash)
        return a.hash < b.hash;
    return a.directory != b.directory ? a.directory < b.directory : a.name < b.name;
}

NamedBlock named(bool directory, std::u16string name, std::uint32_t block)
{
    const std::size_t hash = std::hash<std::u16string>{}(name);
    return {hash, directory, std::move(name), block};
}

NameIndex index_names(const std::vector<Identifier>& identifiers)
{
    NameIndex index;
    index.exact.reserve(identifiers.size());
    index.blind.reserve(identifiers.size());
    for (const Identifier& id : identifiers) {
        index.exact.push_back(named(id.directory, id.name, id.block));
        index.blind.push_back(named(id.directory, raised_name(id.name), id.block));
    }
    std::sort(index.exact.begin(), index.exact.end(), named_before);
    std::sort(index.blind.begin(), index.blind.end(), named_before);
    return index;
}

// How many identifiers of names carry this kind and name, and the block of the first.
std::size_t count_named(const std::vector<NamedBlock>& names, bool directory,
                        const std::u16string& name, std::uint32_t& block)
{
    const NamedBlock wanted = named(directory, name, 0);
    const auto [first, last] = std::equal_range(names.begin(), names.end(), wanted, named_before);
    if (first != last)
        block = first->block;
    return std::size_t(last - first);
}

// The block of the one identifier of this kind that carries one of names (iso_twin_names): the
// exact spellings first, in their order, else the only one that matches letter case aside. -1
// when there is none or no single one.
std::int64_t find_twin(const NameIndex& index, const std::vector<std::u16string>& names,
                       bool directory)
{
    std::uint32_t block = 0;
    for (const std::u16string& name : names) {
        const std::size_t exact = count_named(index.exact, directory, name, block);
        if (exact > 0)
            return exact == 1 ? block : -1;
    }
    for (const std::u16string& name : names) {
        const std::size_t blind = count_named(index.blind, directory, raised_name(name), block);
        if (blind > 0)
            return blind == 1 ? block : -1;
    }
    return -1;
}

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
    plan.refusal = read_volume(header, volume);
    if (plan.refusal != UdfRefusal::none)
        return plan;
    Bytes file_set;
    if (!read_sector(header, std::int64_t(volume.partition_start) + volume.file_set_block,
                     file_set) ||
        !is_sound_tag(file_set, tag_id::file_set, volume.file_set_block) ||
        get_le16(file_set, file_set_root + long_ad::partition) != 0)
        return refused(UdfRefusal::unreadable);
    const std::vector<std::int64_t> blocks =
        match_entries(header, volume, get_le32(file_set, file_set_root + long_ad::block), table);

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
