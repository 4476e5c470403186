// Dual-layer (DVD9) images: a second ISO 9660 volume behind the first.
#include "image/layers.h"

#include <array>
#include <cstring>

#include "image/bytes.h"
#include "image/layout.h"
#include "platform/files.h"

// A volume descriptor's type byte and standard identifier.
constexpr std::uint8_t primary_descriptor_type = 1;
constexpr const char* standard_identifier = "CD001";
constexpr std::size_t descriptor_head = 6;

// The first bytes of sector lba, or false when the image does not hold them.
static bool read_descriptor_head(std::FILE* image, std::int64_t lba,
                                 std::array<std::uint8_t, descriptor_head>& head)
{
    return seek_file(image, lba * sector_size, SEEK_SET) == 0 &&
           std::fread(head.data(), 1, head.size(), image) == head.size();
}

std::int64_t second_layer_sector(std::FILE* image)
{
    if (seek_file(image, 0, SEEK_END) != 0)
        return 0;
    const std::int64_t sectors = tell_file(image) / sector_size;
    std::array<std::uint8_t, 4> volume_size{};
    if (seek_file(image, volume_space_size_at, SEEK_SET) != 0 ||
        std::fread(volume_size.data(), 1, volume_size.size(), image) != volume_size.size())
        return 0;
    // The little-endian copy, as the console reads it.
    const std::int64_t v0 = get_le32(volume_size, 0);
    // A second volume starting at or before the first one's descriptor is no second layer.
    if (v0 <= primary_descriptor_at / sector_size || v0 >= sectors)
        return 0;
    std::array<std::uint8_t, descriptor_head> head{};
    if (!read_descriptor_head(image, v0, head) || head[0] != primary_descriptor_type ||
        std::memcmp(head.data() + 1, standard_identifier, 5) != 0)
        return 0;
    return v0;
}
