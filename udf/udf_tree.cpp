// Reading a UDF 1.02 bridge's structures: the volume descriptors, the partition, the file set,
// directories and their identifiers, and the name matching that pairs them with ISO 9660 records.
#include "udf/udf_tree.h"

#include <algorithm>
#include <functional>

#include "image/bytes.h"
#include "image/layout.h"
#include "image/volume.h"
#include "platform/files.h"
#include "udf/udf_names.h"
#include "udf/udf_tag.h"

namespace udf_tree {

// 256 KiB: 128 entries a read, and small enough to stay in the processor's cache.
constexpr std::int64_t source_block_size = 256 * 1024;

// Fills out from position of from, through block: a read that the block does not hold loads
// the block from the 64 KiB boundary below it. A stream that ends early gives false, as a
// short read of the stream itself does.
static bool read_through_block(ImageSource::Block& block, std::FILE* from, std::int64_t position,
                               Bytes& out)
{
    const Volume stream{from, 0, 0, 0};
    const auto held = [&] {
        return block.file == from && position >= block.at &&
               position + std::int64_t(out.size()) <= block.at + std::int64_t(block.bytes.size());
    };
    if (!held()) {
        const std::int64_t start = position - position % 65536;
        if (position + std::int64_t(out.size()) > start + source_block_size) {
            // Larger than a block: straight from the stream.
            return read_volume_at(stream, position, out.data(), out.size());
        }
        block.bytes.resize(std::size_t(source_block_size));
        block.bytes.resize(
            read_volume_bytes(stream, start, block.bytes.data(), block.bytes.size()));
        block.file = from;
        block.at = start;
        if (!held())
            return false;
    }
    std::copy_n(block.bytes.begin() + std::ptrdiff_t(position - block.at), out.size(), out.begin());
    return true;
}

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
    const std::int64_t position = (in_header ? image.header_base : image.file_base) + at;
    if (!image.header_file || in_header)
        return read_through_block(image.block, from, position, out);
    return read_volume_at(Volume{from, 0, 0, 0}, position, out.data(), out.size());
}

bool read_sector(const Header& header, std::int64_t lba, Bytes& out)
{
    return read_bytes(header.image, lba * sector_size, sector_size, header.end, out);
}

namespace {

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

} // namespace

// The partition descriptor of both sequences: the two copies move together, and copies that
// disagree leave no way to tell which is meant.
static bool read_partition(const Header& header, const Sequence& main, const Sequence& reserve,
                           UdfVolume& volume)
{
    Bytes pd, reserve_pd;
    if (!read_sector(header, main.partition_lba, pd) ||
        !read_sector(header, reserve.partition_lba, reserve_pd))
        return false;
    volume.partition_number = get_le16(pd, partition_descriptor::number);
    volume.partition_start = get_le32(pd, partition_descriptor::start);
    volume.partition_length = get_le32(pd, partition_descriptor::length);
    if (get_le16(reserve_pd, partition_descriptor::number) != volume.partition_number ||
        get_le32(reserve_pd, partition_descriptor::start) != volume.partition_start ||
        get_le32(reserve_pd, partition_descriptor::length) != volume.partition_length)
        return false;
    volume.partition_descriptors.push_back(main.partition_lba);
    if (reserve.partition_lba != main.partition_lba)
        volume.partition_descriptors.push_back(reserve.partition_lba);
    return true;
}

// The logical volume descriptor: one type 1 map of this partition, so every partition
// reference must be 0.
static bool read_logical_volume(const Header& header, const Sequence& main, UdfVolume& volume)
{
    Bytes lvd;
    if (!read_sector(header, main.logical_volume_lba, lvd) ||
        get_le32(lvd, logical_volume::block_size) != std::uint32_t(sector_size) ||
        get_le32(lvd, logical_volume::map_count) != 1 || lvd[logical_volume::first_map] != 1 ||
        lvd[logical_volume::first_map + 1] != 6 ||
        get_le16(lvd, logical_volume::first_map + 4) != volume.partition_number ||
        get_le16(lvd, logical_volume::file_set + long_ad::partition) != 0)
        return false;
    volume.file_set_block = get_le32(lvd, logical_volume::file_set + long_ad::block);
    volume.integrity_length = get_le32(lvd, logical_volume::integrity_sequence);
    volume.integrity_start = get_le32(lvd, logical_volume::integrity_sequence + 4);
    return true;
}

// The integrity sequence: the last integrity descriptor recorded is the one that counts.
static bool read_integrity(const Header& header, UdfVolume& volume)
{
    Bytes sector;
    for (std::uint32_t i = 0; i < volume.integrity_length / sector_size; ++i) {
        const std::int64_t lba = std::int64_t(volume.integrity_start) + i;
        if (!read_sector(header, lba, sector))
            return false;
        if (is_sound_tag(sector, tag_id::terminating, std::uint32_t(lba)))
            break;
        if (!is_sound_tag(sector, tag_id::integrity, std::uint32_t(lba)))
            return false;
        volume.integrity_lba = lba;
    }
    if (volume.integrity_length >= std::uint32_t(sector_size) && volume.integrity_lba < 0)
        return false;
    if (volume.integrity_lba < 0)
        return true;
    if (!read_sector(header, volume.integrity_lba, sector))
        return false;
    // A further extent would hold a later descriptor, which this one does not know of.
    return get_le32(sector, integrity::next_extent) == 0 &&
           get_le32(sector, integrity::partition_count) == 1;
}

VolumeRead read_volume(const Header& header, UdfVolume& volume)
{
    Bytes anchor_sector;
    if (!read_sector(header, anchor_lba, anchor_sector) ||
        get_le16(anchor_sector, udf_tag::identifier) != tag_id::anchor)
        return VolumeRead::no_udf;
    if (!is_sound_tag(anchor_sector, tag_id::anchor, anchor_lba))
        return VolumeRead::damaged;
    Sequence main, reserve;
    if (!read_sequence(header, std::span(anchor_sector).subspan(anchor::main_sequence, 8), main) ||
        !read_sequence(header, std::span(anchor_sector).subspan(anchor::reserve_sequence, 8),
                       reserve) ||
        !read_partition(header, main, reserve, volume) ||
        !read_logical_volume(header, main, volume) || !read_integrity(header, volume))
        return VolumeRead::damaged;
    return VolumeRead::sound;
}

bool read_root_block(const Header& header, const UdfVolume& volume, std::uint32_t& root_block)
{
    Bytes file_set;
    if (!read_sector(header, std::int64_t(volume.partition_start) + volume.file_set_block,
                     file_set) ||
        !is_sound_tag(file_set, tag_id::file_set, volume.file_set_block) ||
        get_le16(file_set, file_set_root + long_ad::partition) != 0)
        return false;
    root_block = get_le32(file_set, file_set_root + long_ad::block);
    return true;
}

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

// The stream is as long as the directory's information length says, and no descriptor is read
// past its end: a descriptor's fixed part, implementation use and name must lie in it. Only the
// last one's padding to four bytes may reach past the end (a directory whose length was
// recorded short of that padding): it holds no byte that is read. Bytes behind the last
// descriptor that are too few for a descriptor are damage, like a descriptor cut short.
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

static bool named_before(const NamedBlock& a, const NamedBlock& b)
{
    if (a.hash != b.hash)
        return a.hash < b.hash;
    return a.directory != b.directory ? a.directory < b.directory : a.name < b.name;
}

static NamedBlock named(bool directory, std::u16string_view name, std::uint32_t block)
{
    const std::size_t hash = std::hash<std::u16string_view>{}(name);
    return {hash, directory, name, block};
}

// Sorts the names and finds where each run of hashes starts: as many runs as the power of two
// at or above the number of names, so that a run holds about one name.
static void order_names(NamedBlocks& names)
{
    std::sort(names.sorted.begin(), names.sorted.end(), named_before);
    int bits = 1;
    while ((std::size_t(1) << bits) < names.sorted.size() && bits < 31)
        ++bits;
    names.shift = 64 - bits;
    names.run_starts.assign((std::size_t(1) << bits) + 1, std::uint32_t(names.sorted.size()));
    for (std::size_t i = names.sorted.size(); i-- > 0;)
        names.run_starts[std::uint64_t(names.sorted[i].hash) >> names.shift] = std::uint32_t(i);
    for (std::size_t run = names.run_starts.size() - 1; run-- > 0;)
        names.run_starts[run] = std::min(names.run_starts[run], names.run_starts[run + 1]);
}

NameIndex index_names(const std::vector<Identifier>& identifiers)
{
    NameIndex index;
    index.exact.sorted.reserve(identifiers.size());
    index.blind.sorted.reserve(identifiers.size());
    // Never grown past this, so that no raised name moves once a view of it is taken.
    index.raised.reserve(identifiers.size());
    for (const Identifier& id : identifiers) {
        const NamedBlock exact = named(id.directory, id.name, id.block);
        index.exact.sorted.push_back(exact);
        if (std::none_of(id.name.begin(), id.name.end(), is_small_letter)) {
            index.blind.sorted.push_back(exact);
        } else {
            index.raised.push_back(raised_name(id.name));
            index.blind.sorted.push_back(named(id.directory, index.raised.back(), id.block));
        }
    }
    order_names(index.exact);
    order_names(index.blind);
    return index;
}

// How many identifiers of names carry this kind and name, and the block of the first.
static std::size_t count_named(const NamedBlocks& names, bool directory, std::u16string_view name,
                               std::uint32_t& block)
{
    const NamedBlock wanted = named(directory, name, 0);
    const std::size_t run = std::uint64_t(wanted.hash) >> names.shift;
    const auto begin = names.sorted.begin() + names.run_starts[run];
    const auto end = names.sorted.begin() + names.run_starts[run + 1];
    const auto [first, last] = std::equal_range(begin, end, wanted, named_before);
    if (first != last)
        block = first->block;
    return std::size_t(last - first);
}

Twin find_twin(const NameIndex& index, const std::vector<std::u16string>& names, bool directory)
{
    Twin twin;
    for (const std::u16string& name : names) {
        const std::size_t exact = count_named(index.exact, directory, name, twin.block);
        if (exact > 0) {
            twin.found = exact == 1 ? TwinFound::one : TwinFound::several;
            return twin;
        }
    }
    for (const std::u16string& name : names) {
        const std::size_t blind =
            count_named(index.blind, directory, raised_name(name), twin.block);
        if (blind > 0) {
            twin.found = blind == 1 ? TwinFound::one : TwinFound::several;
            return twin;
        }
    }
    return twin;
}

} // namespace udf_tree
