// The UDF descriptor tag: the CRC and checksum that strict readers verify on every descriptor.
#include "rebuild/udf_tag.h"

#include "image/bytes.h"

std::uint16_t udf_crc(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes) {
        crc = std::uint16_t(crc ^ (std::uint16_t(byte) << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

std::uint8_t tag_checksum(std::span<const std::uint8_t> tag_bytes)
{
    unsigned sum = 0;
    for (int i = 0; i < udf_tag::size; ++i)
        if (i != udf_tag::checksum)
            sum += tag_bytes[std::size_t(i)];
    return std::uint8_t(sum);
}

bool is_sound_tag(std::span<const std::uint8_t> descriptor, std::uint16_t identifier,
                  std::uint32_t location)
{
    if (descriptor.size() < std::size_t(udf_tag::size))
        return false;
    if (get_le16(descriptor, udf_tag::identifier) != identifier ||
        descriptor[udf_tag::checksum] != tag_checksum(descriptor) ||
        get_le32(descriptor, udf_tag::location) != location)
        return false;
    const std::size_t covered = get_le16(descriptor, udf_tag::crc_length);
    if (covered > descriptor.size() - udf_tag::size)
        return false;
    return get_le16(descriptor, udf_tag::crc) ==
           udf_crc(descriptor.subspan(udf_tag::size, covered));
}

void reseal_tag(std::span<std::uint8_t> descriptor, std::size_t covered)
{
    put_le16(descriptor, udf_tag::crc_length, std::uint16_t(covered));
    put_le16(descriptor, udf_tag::crc, udf_crc(descriptor.subspan(udf_tag::size, covered)));
    descriptor[udf_tag::checksum] = tag_checksum(descriptor);
}
