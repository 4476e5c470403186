// Making the new image's ISO 9660 view and UDF anchor describe the new layout.
#include "rebuild/patch.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "image/bytes.h"
#include "image/layout.h"
#include "platform/files.h"
#include "udf/udf_tag.h"

FieldPatches record_patches(const PlacementTable& table)
{
    FieldPatches patches;
    patches.reserve(table.size());
    for (const PlacementEntry& entry : table) {
        // The extent and the data length, both-endian, are record bytes 2 to 17.
        FieldPatch patch;
        patch.at = std::int64_t(entry.record_offset) + record::extent_lba;
        patch.length = 16;
        put_both32(patch.bytes, 0, std::uint32_t(entry.lba));
        // A record holds 32 bits of length; larger files are refused before placement.
        put_both32(patch.bytes, 8, std::uint32_t(entry.size));
        patches.push_back(patch);
    }
    // Stable: of two lines for one record, the later one's bytes are written last.
    std::stable_sort(patches.begin(), patches.end(),
                     [](const FieldPatch& a, const FieldPatch& b) { return a.at < b.at; });
    return patches;
}

FieldPatch volume_size_patch(std::int64_t image_size)
{
    // Images of 2^32 sectors or more are refused before this, so the count fits.
    FieldPatch patch;
    patch.at = volume_space_size_at;
    patch.length = 8;
    put_both32(patch.bytes, 0, std::uint32_t(image_size / sector_size));
    return patch;
}

void apply_patches(std::span<std::uint8_t> piece, std::int64_t piece_at,
                   const FieldPatches& patches)
{
    const std::int64_t piece_end = piece_at + std::int64_t(piece.size());
    // No patch is longer than its bytes, so none that starts this far before the piece reaches
    // into it.
    constexpr std::int64_t longest = std::tuple_size_v<decltype(FieldPatch::bytes)>;
    auto first =
        std::lower_bound(patches.begin(), patches.end(), piece_at - longest,
                         [](const FieldPatch& patch, std::int64_t at) { return patch.at < at; });
    for (auto patch = first; patch != patches.end() && patch->at < piece_end; ++patch) {
        const std::int64_t from = std::max(patch->at, piece_at);
        const std::int64_t to = std::min(patch->at + patch->length, piece_end);
        for (std::int64_t at = from; at < to; ++at)
            piece[std::size_t(at - piece_at)] = patch->bytes[std::size_t(at - patch->at)];
    }
}

void set_anchor_location(std::span<std::uint8_t> anchor, std::uint32_t location)
{
    put_le32(anchor, udf_tag::location, location);
    anchor[udf_tag::checksum] = tag_checksum(anchor);
}

// The volume space size of the primary volume descriptor, which may count fewer sectors than
// the file holds; 0 when it cannot be read.
static std::int64_t volume_space_sectors(const Volume& image)
{
    std::array<std::uint8_t, 4> count{};
    if (!read_volume_at(image, volume_space_size_at, count.data(), count.size()))
        return 0;
    return get_le32(count, 0);
}

// The sector at lba when it holds a sound anchor located there.
static bool read_sound_anchor(const Volume& image, std::int64_t lba,
                              std::vector<std::uint8_t>& sector)
{
    sector.assign(sector_size, 0);
    return (lba + 1) * sector_size <= image.size &&
           read_volume_at(image, lba * sector_size, sector.data(), sector.size()) &&
           is_sound_tag(sector, tag_id::anchor, std::uint32_t(lba));
}

EndAnchor read_end_anchor(const Volume& image, std::vector<std::uint8_t>& anchor,
                          std::int64_t& volume_end)
{
    const std::int64_t image_size = image.size;
    volume_end = image_size;
    const bool whole_sectors = image_size % sector_size == 0;
    std::vector<std::uint8_t> sector;
    if (whole_sectors) {
        const std::int64_t last_lba = image_size / sector_size - 1;
        anchor.assign(sector_size, 0);
        if (image_size < sector_size ||
            !read_volume_at(image, last_lba * sector_size, anchor.data(), anchor.size()))
            return EndAnchor::unreadable;
        if (is_sound_tag(anchor, tag_id::anchor, std::uint32_t(last_lba)))
            return EndAnchor::read;
        // Zero sectors behind the volume, as padding tools leave them: the volume's own last
        // sector holds the anchor, and ends the volume.
        const std::int64_t volume_sectors = volume_space_sectors(image);
        if (volume_sectors > std::int64_t(anchor_lba) + 1 && volume_sectors - 1 < last_lba &&
            read_sound_anchor(image, volume_sectors - 1, sector)) {
            anchor.swap(sector);
            volume_end = volume_sectors * sector_size;
            return EndAnchor::read;
        }
    }
    if (read_sound_anchor(image, anchor_lba, sector)) {
        anchor.swap(sector);
        return EndAnchor::read;
    }
    // Whole sectors and no sound anchor anywhere: the last sector is copied as it is.
    return whole_sectors ? EndAnchor::read : EndAnchor::unsound;
}

std::vector<std::uint8_t> anchor_for(std::span<const std::uint8_t> anchor, std::int64_t image_size)
{
    // The anchor's body and descriptor CRC stay the old image's: the CRC covers only the bytes
    // after the tag, which do not change.
    std::vector<std::uint8_t> last_sector(anchor.begin(), anchor.end());
    set_anchor_location(last_sector, std::uint32_t(image_size / sector_size) - 1);
    return last_sector;
}
