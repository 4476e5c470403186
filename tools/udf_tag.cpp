// Writing UDF descriptor tags, with a CRC and checksum of the builder's own.
#include "tools/udf_tag.h"

#include "image/bytes.h"

namespace iso_builder {

namespace {

// Where the tag's fields sit, from the descriptor's first byte.
namespace tag_field {
constexpr std::size_t identifier = 0, version = 2, checksum = 4, reserved = 5, serial = 6, crc = 8,
                      crc_length = 10, location = 12;
}

constexpr std::uint16_t descriptor_version = 2;
constexpr std::uint16_t serial_number = 1;

} // namespace

std::uint16_t descriptor_crc(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= std::uint16_t(byte << 8);
        for (int step = 0; step < 8; ++step)
            crc = (crc & 0x8000) != 0 ? std::uint16_t(crc << 1 ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

std::uint8_t tag_byte_sum(std::span<const std::uint8_t> tag)
{
    std::uint8_t sum = 0;
    for (std::size_t at = 0; at < tag_length; ++at)
        if (at != tag_field::checksum)
            sum = std::uint8_t(sum + tag[at]);
    return sum;
}

void finish_tag(std::span<std::uint8_t> descriptor, std::uint16_t identifier,
                std::uint32_t location, std::size_t descriptor_length)
{
    const std::size_t covered = descriptor_length - tag_length;
    put_le16(descriptor, tag_field::identifier, identifier);
    put_le16(descriptor, tag_field::version, descriptor_version);
    descriptor[tag_field::reserved] = 0;
    put_le16(descriptor, tag_field::serial, serial_number);
    put_le32(descriptor, tag_field::location, location);
    put_le16(descriptor, tag_field::crc_length, std::uint16_t(covered));
    put_le16(descriptor, tag_field::crc, descriptor_crc(descriptor.subspan(tag_length, covered)));
    descriptor[tag_field::checksum] = tag_byte_sum(descriptor);
}

} // namespace iso_builder
