// A UDF file entry or extended file entry, as rebuild reads it and rewrites it for a new extent.
#include "udf/udf_entry.h"

#include <algorithm>

#include "image/bytes.h"
#include "udf/udf_tag.h"

namespace {

// Both kinds share the tag and the ICB tag; the rest sits at different places.
constexpr int icb_strategy = 16 + 4;
constexpr int icb_file_type = 16 + 11;
constexpr int icb_flags = 16 + 18;
constexpr std::uint16_t direct_strategy = 4;
constexpr std::uint16_t ad_type_bits = 0x0007;
constexpr int information_length = 56;

struct EntryFields {
    int object_size; // -1: a plain file entry has none
    int blocks_recorded;
    int ea_length;
    int ad_length;
    std::size_t fixed_part;
};
constexpr EntryFields plain_fields{-1, 64, 168, 172, 176};
constexpr EntryFields extended_fields{64, 72, 208, 212, 216};

const EntryFields& fields_of(const FileEntryLayout& layout)
{
    return layout.extended ? extended_fields : plain_fields;
}

// An allocation descriptor's length field: bytes in the low 30 bits, the extent type above.
constexpr std::uint32_t extent_length_mask = 0x3FFFFFFF;
constexpr int extent_type_shift = 30;
constexpr std::uint32_t type_recorded = 0, type_continued = 3;

constexpr std::size_t short_ad_size = 8, long_ad_size = 16;
constexpr int long_ad_partition = 8;
constexpr int long_ad_implementation_use = 10;

// The largest piece one descriptor may describe: below 2^30 and a whole number of blocks.
constexpr std::uint64_t block_size = 2048;
constexpr std::uint64_t largest_extent = (std::uint64_t(1) << 30) - block_size;

std::size_t descriptor_size(AdForm form)
{
    return form == AdForm::long_ad ? long_ad_size : short_ad_size;
}

} // namespace

bool read_file_entry(std::span<const std::uint8_t> entry, std::uint32_t block,
                     FileEntryLayout& layout)
{
    layout = FileEntryLayout{};
    if (entry.size() < extended_fields.fixed_part)
        return false;
    if (is_sound_tag(entry, tag_id::extended_file_entry, block))
        layout.extended = true;
    else if (!is_sound_tag(entry, tag_id::file_entry, block))
        return false;
    const EntryFields& fields = fields_of(layout);
    // Other strategies chain entries across blocks; rewriting only this one would mislead.
    if (get_le16(entry, icb_strategy) != direct_strategy)
        return false;
    switch (get_le16(entry, icb_flags) & ad_type_bits) {
    case 0:
        layout.form = AdForm::short_ad;
        break;
    case 1:
        layout.form = AdForm::long_ad;
        break;
    case 3:
        layout.form = AdForm::embedded;
        break;
    default:
        return false; // extended allocation descriptors, or a reserved type
    }
    layout.file_type = entry[icb_file_type];
    const std::uint64_t ea_length = get_le32(entry, fields.ea_length);
    const std::uint64_t ad_length = get_le32(entry, fields.ad_length);
    if (fields.fixed_part + ea_length + ad_length > entry.size())
        return false;
    layout.ad_start = fields.fixed_part + std::size_t(ea_length);
    layout.ad_length = std::size_t(ad_length);
    layout.information_length = get_le64(entry, information_length);
    if (layout.form == AdForm::embedded)
        return layout.information_length <= ad_length;
    if (ad_length % descriptor_size(layout.form) != 0)
        return false;
    // A continued list lies in another block, which a rewrite here would leave stale.
    for (std::size_t at = layout.ad_start; at < layout.ad_start + layout.ad_length;
         at += descriptor_size(layout.form))
        if (get_le32(entry, at) >> extent_type_shift == type_continued)
            return false;
    return true;
}

std::vector<EntryExtent> entry_extents(std::span<const std::uint8_t> entry,
                                       const FileEntryLayout& layout)
{
    std::vector<EntryExtent> extents;
    if (layout.form == AdForm::embedded)
        return extents;
    const std::size_t step = descriptor_size(layout.form);
    for (std::size_t at = layout.ad_start; at < layout.ad_start + layout.ad_length; at += step) {
        EntryExtent extent;
        const std::uint32_t length_field = get_le32(entry, at);
        extent.length = length_field & extent_length_mask;
        // A descriptor of length 0 ends the list.
        if (extent.length == 0)
            break;
        extent.recorded = length_field >> extent_type_shift == type_recorded;
        extent.block = get_le32(entry, at + 4);
        if (layout.form == AdForm::long_ad)
            extent.partition = get_le16(entry, at + long_ad_partition);
        extents.push_back(extent);
    }
    return extents;
}

bool fits_embedded(const FileEntryLayout& layout, std::size_t entry_size, std::uint64_t size)
{
    return layout.form == AdForm::embedded && layout.ad_start + size <= entry_size;
}

bool patch_file_entry(std::span<std::uint8_t> entry, const FileEntryLayout& layout,
                      std::uint32_t first_block, std::uint64_t size, std::uint16_t partition,
                      std::span<const std::uint8_t> content)
{
    const EntryFields& fields = fields_of(layout);
    const bool embedded = fits_embedded(layout, entry.size(), size);
    AdForm form = layout.form;
    std::vector<std::uint8_t> descriptors;
    if (embedded) {
        descriptors.assign(content.begin(), content.begin() + std::ptrdiff_t(size));
    } else {
        if (form == AdForm::embedded)
            form = AdForm::short_ad; // the data no longer fits: it becomes an extent
        const std::size_t step = descriptor_size(form);
        const std::uint64_t count = (size + largest_extent - 1) / largest_extent;
        if (layout.ad_start + count * step > entry.size())
            return false;
        descriptors.assign(std::size_t(count) * step, 0);
        std::uint64_t left = size;
        std::uint32_t block = first_block;
        for (std::size_t at = 0; left > 0; at += step) {
            // Every piece but the last is a whole number of blocks, so the next starts on one.
            const std::uint64_t piece = std::min(left, largest_extent);
            put_le32(descriptors, at, std::uint32_t(piece)); // extent type 0: recorded
            put_le32(descriptors, at + 4, block);
            if (form == AdForm::long_ad) {
                put_le16(descriptors, at + long_ad_partition, partition);
                // The implementation use of a descriptor that was there before is kept.
                const std::size_t old_at = layout.ad_start + at;
                if (layout.form == AdForm::long_ad && at + step <= layout.ad_length)
                    std::copy_n(entry.begin() + std::ptrdiff_t(old_at + long_ad_implementation_use),
                                step - long_ad_implementation_use,
                                descriptors.begin() +
                                    std::ptrdiff_t(at + long_ad_implementation_use));
            }
            block += std::uint32_t(piece / block_size);
            left -= piece;
        }
    }

    // Whatever the old descriptors took beyond the new ones is zeroed.
    std::fill(entry.begin() + std::ptrdiff_t(layout.ad_start),
              entry.begin() + std::ptrdiff_t(layout.ad_start + layout.ad_length), 0);
    std::copy(descriptors.begin(), descriptors.end(),
              entry.begin() + std::ptrdiff_t(layout.ad_start));
    put_le32(entry, fields.ad_length, std::uint32_t(descriptors.size()));
    // Embedded data that became an extent: the type bits say short_ad, which is 0.
    if (form != layout.form)
        put_le16(entry, icb_flags, std::uint16_t(get_le16(entry, icb_flags) & ~ad_type_bits));
    // An extended entry's object size also counts its named streams, which do not change.
    if (fields.object_size >= 0)
        put_le64(entry, std::size_t(fields.object_size),
                 get_le64(entry, std::size_t(fields.object_size)) - layout.information_length +
                     size);
    put_le64(entry, information_length, size);
    put_le64(entry, std::size_t(fields.blocks_recorded),
             embedded ? 0 : (size + block_size - 1) / block_size);
    reseal_tag(entry, layout.ad_start + descriptors.size() - udf_tag::size);
    return true;
}
