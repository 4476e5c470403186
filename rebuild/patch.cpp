// Making the new image's ISO 9660 view and UDF anchor describe the new layout.
#include "rebuild/patch.h"

#include <array>

#include "image/bytes.h"
#include "image/layout.h"
#include "platform/files.h"

// A directory record's flags byte; bit 1 marks a directory.
constexpr int record_file_flags = 25;
constexpr std::uint8_t directory_flag = 0x02;
// Bytes of a record up to and including its flags byte.
constexpr std::size_t record_fixed_part = 33;

bool patch_records(std::FILE* image, const PlacementTable& table)
{
    for (const PlacementEntry& entry : table) {
        // The extent and the data length, both-endian, are record bytes 2 to 17.
        std::array<std::uint8_t, 16> patch;
        static_assert(sizeof patch == 16);
        put_both32(patch, 0, std::uint32_t(entry.lba));
        // A record holds 32 bits of length; larger files are refused before placement.
        put_both32(patch, 8, std::uint32_t(entry.size));
        if (seek_file(image, std::int64_t(entry.record_offset) + record::extent_lba, SEEK_SET) !=
                0 ||
            std::fwrite(patch.data(), 1, patch.size(), image) != patch.size())
            return false;
    }
    return true;
}

bool is_file_record(std::span<const std::uint8_t> bytes, std::int64_t record_offset,
                    std::int64_t header_end)
{
    if (record_offset < 0 || bytes.size() < record_fixed_part)
        return false;
    std::int64_t length = bytes[record::length];
    if (length < record::shortest_length || record_offset + length > header_end)
        return false;
    if (record_offset % sector_size + length > sector_size)
        return false;
    if (record_fixed_part + bytes[record::name_length] > std::size_t(length))
        return false;
    // The big-endian copies of extent and length are not compared: dump and the console read
    // the little-endian ones, and the patch writes both.
    return (bytes[record_file_flags] & directory_flag) == 0;
}

void set_anchor_location(std::span<std::uint8_t> anchor, std::uint32_t location)
{
    put_le32(anchor, anchor_tag_location, location);
    unsigned sum = 0;
    for (int i = 0; i < anchor_tag_length; ++i)
        if (i != anchor_tag_checksum)
            sum += anchor[std::size_t(i)];
    anchor[anchor_tag_checksum] = std::uint8_t(sum);
}

bool patch_volume_end(std::FILE* image, std::int64_t image_size,
                      std::span<const std::uint8_t> anchor)
{
    // Images of 2^32 sectors or more are refused before this, so the count fits.
    const std::uint32_t sector_count = std::uint32_t(image_size / sector_size);
    std::array<std::uint8_t, 8> volume_size;
    put_both32(volume_size, 0, sector_count);
    if (seek_file(image, volume_space_size_at, SEEK_SET) != 0 ||
        std::fwrite(volume_size.data(), 1, volume_size.size(), image) != volume_size.size())
        return false;

    // The anchor's body and descriptor CRC stay the old image's: the CRC covers only the bytes
    // after the tag, which do not change.
    std::vector<std::uint8_t> last_sector(anchor.begin(), anchor.end());
    set_anchor_location(last_sector, sector_count - 1);
    return seek_file(image, image_size - sector_size, SEEK_SET) == 0 &&
           std::fwrite(last_sector.data(), 1, last_sector.size(), image) == last_sector.size();
}
