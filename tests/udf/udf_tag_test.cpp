// The descriptor tag: its CRC, computed eight bytes at a time, against known values and its
// definition bit by bit; the checks of a tag and its sealing against a descriptor written by hand.
#include "udf/udf_tag.h"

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

// An anchor at sector 256, written out by hand: sequences at sectors 32 and 48 of 16 sectors
// each, CRC 0xD701 over the 496 bytes behind the tag, checksum
// 02+02+01+01+D7+F0+01+01 = 0x1CF, then zeros to the sector's end.
std::vector<std::uint8_t> anchor_at_256()
{
    std::vector<std::uint8_t> anchor = {0x02, 0x00, 0x02, 0x00, 0xCF, 0x00, 0x01, 0x00,
                                        0x01, 0xD7, 0xF0, 0x01, 0x00, 0x01, 0x00, 0x00,
                                        0x00, 0x80, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                                        0x00, 0x80, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00};
    anchor.resize(2048, 0);
    return anchor;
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

TEST(SoundTag, HoldsOnlyForTheTagAsWritten)
{
    struct Case {
        const char* what;
        std::size_t changed; // a byte flipped, or 0 for none
        std::size_t length;  // of the descriptor given
        std::uint16_t identifier;
        std::uint32_t location;
        bool sound;
    };
    const Case cases[] = {
        {"as written", 0, 2048, 2, 256, true},
        {"just the bytes the CRC covers", 0, 512, 2, 256, true},
        {"a byte behind the CRC's length", 600, 2048, 2, 256, true},
        {"another identifier asked for", 0, 2048, 3, 256, false},
        {"another location asked for", 0, 2048, 2, 257, false},
        {"the checksum", 4, 2048, 2, 256, false},
        {"the serial number", 6, 2048, 2, 256, false},
        {"the CRC", 8, 2048, 2, 256, false},
        {"the first byte the CRC covers", 16, 2048, 2, 256, false},
        {"the last byte the CRC covers", 511, 2048, 2, 256, false},
        {"a CRC length past the descriptor's end", 0, 511, 2, 256, false},
        {"no room for the tag", 0, 15, 2, 256, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> descriptor = anchor_at_256();
        if (c.changed != 0)
            descriptor[c.changed] ^= 0x01;
        descriptor.resize(c.length);
        EXPECT_EQ(is_sound_tag(descriptor, c.identifier, c.location), c.sound) << c.what;
    }
}

TEST(ResealTag, WritesTheCrcLengthTheCrcAndTheChecksum)
{
    std::vector<std::uint8_t> descriptor = anchor_at_256();
    for (std::size_t at : {4, 8, 9, 10, 11})
        descriptor[at] = 0x5A;
    reseal_tag(descriptor, 496);
    EXPECT_EQ(descriptor, anchor_at_256());
    EXPECT_EQ(tag_checksum(descriptor), 0xCF);
}
