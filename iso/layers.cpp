// Dual-layer (DVD9) images: a second ISO 9660 volume behind the first.
#include "iso/layers.h"

#include <algorithm>
#include <array>

#include "image/bytes.h"
#include "image/layout.h"
#include "iso/descriptor.h"
#include "platform/files.h"

// The first bytes of sector lba, or false when the image does not hold them.
static bool read_descriptor_head(std::FILE* image, std::int64_t lba,
                                 std::array<std::uint8_t, descriptor::head_length>& head)
{
    return read_volume_at(Volume{image, 0, 0, 0}, lba * sector_size, head.data(), head.size());
}

std::int64_t second_layer_sector(std::FILE* image)
{
    if (seek_file(image, 0, SEEK_END) != 0)
        return 0;
    const std::int64_t sectors = tell_file(image) / sector_size;
    std::array<std::uint8_t, 4> volume_size{};
    if (!read_volume_at(Volume{image, 0, 0, 0}, volume_space_size_at, volume_size.data(),
                        volume_size.size()))
        return 0;
    // The little-endian copy, as the console reads it.
    const std::int64_t v0 = get_le32(volume_size, 0);
    // A second volume starting at or before the first one's descriptor is no second layer.
    if (v0 <= primary_descriptor_at / sector_size || v0 >= sectors)
        return 0;
    std::array<std::uint8_t, descriptor::head_length> head{};
    if (!read_descriptor_head(image, v0, head) || !is_primary_descriptor(head))
        return 0;
    return v0;
}

Volume first_layer_volume(std::FILE* image, std::int64_t image_size, std::int64_t v0)
{
    Volume volume;
    volume.file = image;
    volume.size = v0 == 0 ? image_size : std::min(image_size, v0 * sector_size);
    return volume;
}

Volume second_layer_volume(std::FILE* image, std::int64_t image_size, std::int64_t v0)
{
    Volume volume;
    volume.file = image;
    volume.base = (v0 - second_layer_system_sectors) * sector_size;
    volume.size = std::max<std::int64_t>(image_size - volume.base, 0);
    volume.own_from = second_layer_system_sectors * sector_size;
    return volume;
}
