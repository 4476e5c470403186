// Finding where a layer's header region ends.
#include "data_area/header_end.h"

#include <algorithm>
#include <cstring>

#include "files_log/files_log.h"
#include "image/bytes.h"
#include "image/layout.h"
#include "iso/descriptor.h"
#include "platform/files.h"
#include "udf/udf_entry.h"
#include "udf/udf_tag.h"
#include "udf/udf_tree.h"

// Counts on the marks that lie wholly in bytes[0, length); when the count reaches wanted, gives
// that mark's offset within bytes, otherwise -1.
static std::int64_t count_marks(const std::uint8_t* bytes, std::size_t length, std::int64_t wanted,
                                std::int64_t& counted)
{
    if (length < cgms_mark_length)
        return -1;
    const std::uint8_t* end = bytes + length - cgms_mark_length + 1;
    for (const std::uint8_t* at = bytes; at < end; ++at) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, cgms_mark[0], std::size_t(end - at)));
        if (!at)
            return -1;
        if (std::memcmp(at, cgms_mark, cgms_mark_length) == 0 && ++counted == wanted)
            return at - bytes;
    }
    return -1;
}

// As many of count bytes as the volume holds from at on; 0 when the read fails.
static std::size_t read_held_bytes(const Volume& image, std::int64_t at, std::uint8_t* out,
                                   std::size_t count, bool& read_failed)
{
    const std::int64_t held = std::clamp<std::int64_t>(image.size - at, 0, std::int64_t(count));
    if (read_volume_at(image, at, out, std::size_t(held)))
        return std::size_t(held);
    read_failed = true;
    return 0;
}

HeaderSearch search_header_region(const Volume& image, std::int32_t entry_count,
                                  std::size_t buffer_size, std::size_t block_size)
{
    HeaderSearch search;
    // A second layer's first sectors are the first layer's, read as zeros: a mark in the first
    // layer's data is not one of this layer's entries.
    search.start.resize(buffer_size);
    search.start.resize(
        read_held_bytes(image, 0, search.start.data(), buffer_size, search.read_failed));

    if (entry_count < 0) {
        search.negative_count = true;
        return search;
    }

    // The root directory has a file entry of its own besides the entry count's.
    const std::int64_t wanted = std::int64_t(entry_count) + 1;
    std::int64_t counted = 0;
    std::int64_t at = count_marks(search.start.data(), search.start.size(), wanted, counted);
    if (at >= 0) {
        search.found = true;
        search.header_end = at + mark_to_header_end;
        return search;
    }
    if (search.start.size() < buffer_size)
        return search; // the whole image was in the buffer

    // Go on past the buffer. The last 17 bytes already searched are carried in front of each
    // block: a mark that starts there ends in the block, so it was not counted before.
    const std::size_t carry = cgms_mark_length - 1;
    std::vector<std::uint8_t> block(carry + block_size);
    std::size_t held = std::min(carry, search.start.size());
    std::copy(search.start.end() - std::ptrdiff_t(held), search.start.end(), block.begin());
    std::int64_t block_start = std::int64_t(search.start.size()) - std::int64_t(held);
    for (std::int64_t read_at = std::int64_t(search.start.size());;) {
        std::size_t got =
            read_held_bytes(image, read_at, block.data() + held, block_size, search.read_failed);
        read_at += std::int64_t(got);
        if (got == 0)
            return search;
        at = count_marks(block.data(), held + got, wanted, counted);
        if (at >= 0) {
            search.found = true;
            search.header_end = block_start + at + mark_to_header_end;
            return search;
        }
        std::size_t total = held + got;
        std::size_t keep = std::min(carry, total);
        std::copy(block.begin() + std::ptrdiff_t(total - keep),
                  block.begin() + std::ptrdiff_t(total), block.begin());
        block_start += std::int64_t(total - keep);
        held = keep;
    }
}

static std::uint32_t read_u32_at(ImageReader& image, std::int64_t at, bool big_endian)
{
    std::uint8_t bytes[4] = {};
    seek_image(image, at);
    read_image_bytes(image, bytes, sizeof bytes);
    return big_endian ? get_be32(bytes, 0) : get_le32(bytes, 0);
}

// The sectors where the path tables start, 0 for a table that is not there; type M's fields are
// big-endian.
constexpr int path_table_fields[] = {descriptor::path_table_l, descriptor::path_table_l_copy,
                                     descriptor::path_table_m, descriptor::path_table_m_copy};

std::int64_t find_directories_end(ImageReader& image)
{
    std::uint8_t head[descriptor::head_length] = {};
    seek_image(image, primary_descriptor_at);
    if (read_image_bytes(image, head, sizeof head) != sizeof head || !is_primary_descriptor(head))
        return 0;
    const std::int64_t table_size = read_u32_at(image, path_table_size_at, false);
    std::int64_t end = primary_descriptor_at + sector_size;
    for (int field : path_table_fields) {
        const std::int64_t lba =
            read_u32_at(image, primary_descriptor_at + field, field >= descriptor::path_table_m);
        if (lba != 0)
            end = std::max(end, lba * sector_size + table_size);
    }
    // Each directory of the type L table, by the data length of its own "." record. A table
    // said to run past the volume's end ends there.
    const std::int64_t table_at = type_l_path_table_at(image);
    const std::int64_t table_end = std::min(table_at + table_size, image.size);
    for (std::int64_t at = table_at; at + path_record::name < table_end;) {
        seek_image(image, at);
        const int name_length = read_image_byte(image);
        if (name_length <= 0) {
            ++at; // padding between records
            continue;
        }
        const std::int64_t lba = read_u32_at(image, at + path_record::extent_lba, false);
        const std::int64_t length =
            read_u32_at(image, lba * sector_size + record::data_length, false);
        end = std::max(end, lba * sector_size + length);
        at += path_record::name + name_length + (name_length & 1);
    }
    return sectors_for(std::uint64_t(end)) * sector_size;
}

// A layer with an anchor's tag identifier at its sector 256 or in its last whole sector has UDF
// structures, damaged or not: a view to bring up to date and an anchor to end with. A second
// layer may have none at all.
static bool has_udf_anchor(const Volume& volume)
{
    std::vector<std::uint8_t> sector(sector_size);
    const std::int64_t last_at = (volume.size / sector_size - 1) * sector_size;
    for (const std::int64_t at : {std::int64_t(anchor_lba) * sector_size, last_at})
        if (at >= 0 && read_volume_at(volume, at, sector.data(), sector.size()) &&
            get_le16(sector, udf_tag::identifier) == tag_id::anchor)
            return true;
    return false;
}

// The primary volume descriptor, which is patched, must lie in the header region.
constexpr std::int64_t descriptors_end = primary_descriptor_at + sector_size;

// The header region ends with the last file entry's sector while files have entries, which
// the file data follows. An image without files ends it with a directory's entry, and that
// directory's identifiers follow it: they belong to the region too, or a rebuild would lose
// them to the fill. The entry names its own block; the sector it lies in less that block is
// where its partition starts. Gives header_end, or the end of the identifiers behind it.
static std::int64_t past_directory_identifiers(const Volume& layer, std::int64_t header_end)
{
    std::vector<std::uint8_t> entry(sector_size);
    const std::int64_t entry_lba = header_end / sector_size - 1;
    if (entry_lba < 0 ||
        !read_volume_at(layer, entry_lba * sector_size, entry.data(), entry.size()))
        return header_end;
    const std::uint32_t block = get_le32(entry, udf_tag::location);
    FileEntryLayout layout;
    if (!read_file_entry(entry, block, layout) ||
        layout.file_type != udf_tree::file_type_directory || layout.form == AdForm::embedded ||
        block > entry_lba)
        return header_end;
    const std::int64_t partition_start = entry_lba - block;
    std::int64_t end = header_end;
    for (const EntryExtent& extent : entry_extents(entry, layout))
        if (extent.partition == 0 && extent.length > 0)
            end = std::max(end, (partition_start + extent.block + sectors_for(extent.length)) *
                                    sector_size);
    return end;
}

LayerHeaderRegion find_layer_header_region(const Volume& layer, std::int32_t entry_count,
                                           std::int64_t first_file_sector)
{
    LayerHeaderRegion region;
    region.search = search_header_region(layer, entry_count);
    if (region.search.found && region.search.header_end % sector_size == 0)
        region.search.header_end = past_directory_identifiers(layer, region.search.header_end);
    region.has_udf = has_udf_anchor(layer);
    if (region.search.negative_count) {
        region.end = HeaderRegionEnd::negative_count;
        return region;
    }
    if (!region.search.found && !region.has_udf) {
        ImageReader reader = open_volume_reader(layer);
        region.search.header_end = find_directories_end(reader);
        region.search.found = region.search.header_end > 0 && !reader.read_failed;
        region.search.header_end =
            std::max(region.search.header_end, first_file_sector * sector_size);
        close_image_reader(reader);
    }
    const std::int64_t header_end = region.search.header_end;
    if (!region.search.found)
        region.end = HeaderRegionEnd::too_few_entries;
    else if (header_end % sector_size != 0)
        region.end = HeaderRegionEnd::off_sector;
    else if (header_end < descriptors_end)
        region.end = HeaderRegionEnd::without_descriptors;
    else if (header_end > layer.size)
        region.end = HeaderRegionEnd::cut_short;
    else
        region.end = HeaderRegionEnd::found;
    return region;
}

bool find_walked_header_region(const LayerWalk& walk, LayerHeaderRegion& region)
{
    const std::int64_t entry_count = log_entry_count(walk.directory_count, walk.records.size());
    if (entry_count > max_entry_count)
        return false;
    region = find_layer_header_region(walk.volume, std::int32_t(entry_count),
                                      first_data_sector(walk.records));
    return true;
}
