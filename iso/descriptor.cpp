// Recognising a volume descriptor of the kind every image of these discs starts with.
#include "iso/descriptor.h"

#include <cstring>

#include "image/bytes.h"
#include "image/layout.h"

bool is_primary_descriptor(std::span<const std::uint8_t> head)
{
    return head.size() >= std::size_t(descriptor::head_length) &&
           head[descriptor::type] == descriptor::primary_type &&
           std::memcmp(head.data() + descriptor::standard_id, "CD001", 5) == 0;
}

std::int64_t type_l_path_table_at(ImageReader& image)
{
    std::uint8_t head[descriptor::path_table_l + 4];
    seek_image(image, primary_descriptor_at);
    if (read_image_bytes(image, head, sizeof head) != sizeof head || !is_primary_descriptor(head))
        return 0;
    return std::int64_t(get_le32(head, descriptor::path_table_l)) * sector_size;
}

namespace {

constexpr int terminator_type = 255;
// The escape sequences of a Joliet supplementary descriptor (levels 1, 2 and 3), at byte 88.
constexpr int escape_sequences = 88;
constexpr const char* joliet_escapes[] = {"%/@", "%/C", "%/E"};
// A boot record's boot system identifier, at byte 7.
constexpr int boot_system_id = 7;
constexpr char el_torito_id[] = "EL TORITO SPECIFICATION";
// No image holds more descriptors than this before its terminator; a set without one ends here.
constexpr int most_descriptors = 64;

} // namespace

OtherDescriptor find_other_descriptor(ImageReader& image)
{
    OtherDescriptor found;
    std::uint8_t head[escape_sequences + 3];
    for (int i = 0; i < most_descriptors; ++i) {
        const std::int64_t sector = primary_descriptor_at / sector_size + i;
        seek_image(image, sector * sector_size);
        if (read_image_bytes(image, head, sizeof head) != sizeof head ||
            std::memcmp(head + descriptor::standard_id, "CD001", 5) != 0)
            break;
        const int type = head[descriptor::type];
        if (type == terminator_type)
            break;
        if (type == descriptor::primary_type)
            continue;
        found.type = type;
        found.sector = sector;
        for (const char* escape : joliet_escapes)
            found.joliet |= type == 2 && std::memcmp(head + escape_sequences, escape, 3) == 0;
        found.el_torito = type == 0 && std::memcmp(head + boot_system_id, el_torito_id,
                                                   sizeof el_torito_id - 1) == 0;
        break;
    }
    return found;
}
