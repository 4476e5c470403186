// The UDF descriptor tag: the CRC and checksum that strict readers verify on every descriptor.
#include "tools/udf_tag.h"

#include "image/bytes.h"

namespace iso_builder {

namespace tag {
constexpr int identifier = 0;
constexpr int version = 2;
constexpr int checksum = 4;
constexpr int reserved = 5; // must stay 0: some readers refuse the descriptor otherwise
constexpr int serial = 6;
constexpr int crc = 8;
constexpr int crc_length = 10;
constexpr int location = 12;
constexpr int size = 16;
} // namespace tag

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
    for (int i = 0; i < tag::size; ++i)
        if (i != tag::checksum)
            sum += tag_bytes[i];
    return std::uint8_t(sum);
}

void finish_tag(std::span<std::uint8_t> descriptor, std::uint16_t identifier,
                std::uint32_t location, std::size_t descriptor_length)
{
    put_le16(descriptor, tag::identifier, identifier);
    put_le16(descriptor, tag::version, 2);
    descriptor[tag::reserved] = 0;
    put_le16(descriptor, tag::serial, 1);
    const std::size_t covered = descriptor_length - tag::size;
    put_le16(descriptor, tag::crc_length, std::uint16_t(covered));
    put_le32(descriptor, tag::location, location);
    put_le16(descriptor, tag::crc, udf_crc(descriptor.subspan(tag::size, covered)));
    descriptor[tag::checksum] = tag_checksum(descriptor);
}

} // namespace iso_builder
