// The descriptor tag's CRC, computed eight bytes at a time: known values, and its definition bit
// by bit.
#include "image/udf_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace {

// ECMA-167 7.2.6: CRC-CCITT, polynomial 0x1021, no reflection, initial value 0.
std::uint16_t crc_bit_by_bit(const std::vector<std::uint8_t>& bytes)
{
    std::uint16_t crc = 0;
    for (std::uint8_t byte : bytes)
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = ((crc >> 15) ^ (byte >> bit)) & 1;
            crc = std::uint16_t(crc << 1);
            if (top)
                crc ^= 0x1021;
        }
    return crc;
}

} // namespace

TEST(UdfCrc, AgreesWithTheDefinitionForEveryLengthAroundTheEightBytePieces)
{
    for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 2032})
        for (std::uint8_t seed : {0, 1, 0x80, 0xff}) {
            const std::vector<std::uint8_t> bytes = counting_bytes(length, seed);
            EXPECT_EQ(udf_crc(bytes), crc_bit_by_bit(bytes)) << length << " bytes from " << +seed;
        }
}

TEST(UdfCrc, MatchesKnownVectors)
{
    const std::uint8_t standard_example[] = {0x70, 0x6A, 0x77};
    const std::string digits = "123456789";
    const std::vector<std::uint8_t> zeros(496, 0);
    EXPECT_EQ(udf_crc(standard_example), 0x3299);
    EXPECT_EQ(udf_crc({reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()}),
              0x31C3);
    EXPECT_EQ(udf_crc(zeros), 0);
}
