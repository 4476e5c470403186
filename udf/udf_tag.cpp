// The UDF descriptor tag: the CRC and checksum that strict readers verify on every descriptor.
#include "udf/udf_tag.h"

#include <array>

#include "image/bytes.h"

// The CRC of each byte value, the polynomial's eight steps done once, and of each byte value
// followed by one to seven zero bytes: eight bytes then take eight lookups and no step that
// waits on the one before. Every file entry of a disc is checked and sealed again, a hundred
// thousand of them on a large one.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;
static constexpr CrcTables crc_tables = [] {
    CrcTables tables{};
    for (unsigned value = 0; value < 256; ++value) {
        std::uint16_t crc = std::uint16_t(value << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
        tables[0][value] = crc;
    }
    for (std::size_t zeros = 1; zeros < tables.size(); ++zeros)
        for (unsigned value = 0; value < 256; ++value) {
            const std::uint16_t before = tables[zeros - 1][value];
            tables[zeros][value] = std::uint16_t((before << 8) ^ tables[0][before >> 8]);
        }
    return tables;
}();

std::uint16_t udf_crc(std::span<const std::uint8_t> bytes)
{
    const CrcTables& t = crc_tables;
    unsigned crc = 0;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        const std::uint8_t* b = bytes.data() + at;
        crc = t[7][(crc >> 8) ^ b[0]] ^ t[6][(crc & 0xff) ^ b[1]] ^ t[5][b[2]] ^ t[4][b[3]] ^
              t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; at < bytes.size(); ++at)
        crc = ((crc << 8) ^ t[0][(crc >> 8) ^ bytes[at]]) & 0xffff;
    return std::uint16_t(crc);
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
