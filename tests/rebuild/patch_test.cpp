// The patched bytes: directory records, the volume space size and the anchor.
#include "rebuild/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/rebuild/tiny_image.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "udf/udf_tag.h"

namespace {

// The header region goes out in pieces; a patch must land the same whichever way it is cut.
std::vector<std::uint8_t> patched_in_pieces(std::vector<std::uint8_t> bytes,
                                            const FieldPatches& patches, std::size_t piece)
{
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::span<std::uint8_t> part(bytes.data() + at, std::min(piece, bytes.size() - at));
        apply_patches(part, std::int64_t(at), patches);
    }
    return bytes;
}

} // namespace

TEST(RecordPatches, WriteLbaAndLowSizeBothEndianAtRecordOffsetPlusTwo)
{
    const std::vector<std::uint8_t> before(4096, 0xAA);
    // Out of offset order, and one record twice: the later line wins.
    const PlacementTable table = {{9, 1, 2000}, {300, 5000, 100}, {7, 0x1'0000'0010ull, 2000}};
    const FieldPatches patches = record_patches(table);
    for (std::size_t piece :
         {std::size_t(4096), std::size_t(2048), std::size_t(7), std::size_t(1)}) {
        SCOPED_TRACE(piece);
        const std::vector<std::uint8_t> after = patched_in_pieces(before, patches, piece);
        EXPECT_EQ(slice(after, 102, 16),
                  (std::vector<std::uint8_t>{0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x2C, 0x88,
                                             0x13, 0x00, 0x00, 0x00, 0x00, 0x13, 0x88}));
        EXPECT_EQ(slice(after, 2002, 16),
                  (std::vector<std::uint8_t>{0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x10,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}));
        // Nothing else moves: the record's length byte and what follows the data length stay.
        for (std::size_t i = 0; i < after.size(); ++i)
            if (!(i >= 102 && i < 118) && !(i >= 2002 && i < 2018)) {
                ASSERT_EQ(after[i], 0xAA) << "byte " << i;
            }
    }
    EXPECT_TRUE(record_patches({}).empty());
}

TEST(VolumeEnd, CountsEverySectorAndLocatesTheAnchorInTheLast)
{
    const std::int64_t image_size = 327680; // 160 sectors
    const std::vector<std::uint8_t> volume =
        patched_in_pieces(std::vector<std::uint8_t>(40000, 0), {volume_size_patch(image_size)}, 5);
    EXPECT_EQ(slice(volume, 32848, 8),
              (std::vector<std::uint8_t>{0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0}));
    EXPECT_EQ(std::count(volume.begin(), volume.end(), 0), 40000 - 2);

    std::vector<std::uint8_t> anchor = counting_bytes(2048, 9);
    anchor[4] = 0;
    const std::vector<std::uint8_t> last = anchor_for(anchor, image_size);
    ASSERT_EQ(last.size(), 2048u);
    EXPECT_EQ(slice(last, 12, 4), (std::vector<std::uint8_t>{0x9F, 0x00, 0x00, 0x00}));
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16; ++i)
        if (i != 4)
            sum += last[i];
    EXPECT_EQ(last[4], std::uint8_t(sum));
    EXPECT_NE(last[4], 0); // this tag's bytes do not happen to sum to 0
    // The rest of the anchor is the old last sector's, CRC and body included.
    EXPECT_EQ(slice(last, 0, 4), slice(anchor, 0, 4));
    EXPECT_EQ(slice(last, 5, 7), slice(anchor, 5, 7));
    EXPECT_EQ(slice(last, 16, 2032), slice(anchor, 16, 2032));
}

TEST(SetAnchorLocation, GivesTheChecksumOfAKnownTag)
{
    // A terminating descriptor at sector 37: the checksum of these bytes is 0x21.
    std::vector<std::uint8_t> tag = {0x08, 0x00, 0x02, 0x00, 0x77, 0x00, 0x01, 0x00,
                                     0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00, 0x00};
    set_anchor_location(tag, 37);
    EXPECT_EQ(tag, (std::vector<std::uint8_t>{0x08, 0x00, 0x02, 0x00, 0x21, 0x00, 0x01, 0x00, 0x00,
                                              0x00, 0xF0, 0x01, 0x25, 0x00, 0x00, 0x00}));
}

// An image of 258 sectors: an anchor at 256 that points at the volume descriptor sequences at
// 32 and 48, and a last sector of its own bytes.
static std::vector<std::uint8_t> image_with_anchors()
{
    std::vector<std::uint8_t> image(258 * 2048, 0);
    std::span<std::uint8_t> anchor(image.data() + 256 * 2048, 2048);
    anchor[0] = 2;                        // tag identifier
    anchor[2] = 2;                        // descriptor version
    anchor[12] = 0x00, anchor[13] = 0x01; // tag location 256
    anchor[17] = 0x80, anchor[20] = 32;   // main sequence: 32768 bytes at 32
    anchor[25] = 0x80, anchor[28] = 48;   // reserve sequence at 48
    reseal_tag(anchor, 496);
    std::fill(image.end() - 2048, image.end(), std::uint8_t(0x77));
    return image;
}

// What lies in the image's last sector: bytes of its own (0x77), an anchor located there, or
// zeros padded behind a volume whose own last sector (counted by the volume space size at byte
// 32848) holds the anchor.
enum class LastSector { own_bytes, anchor, zeros_behind_the_volume };

TEST(ReadEndAnchor, TakesTheFirstSoundAnchorOfTheLastSectorTheVolumesLastSectorAnd256)
{
    enum class From { last_sector, volume_end, sector_256, nothing };
    struct Case {
        const char* what;
        LastSector last;
        int size_change;
        std::size_t flipped; // a byte of the anchor at 256 changed, 0 for none
        From from;
        std::uint32_t volume_sectors = 258; // the volume space size the descriptor gives
    };
    const Case cases[] = {
        {"an anchor in the last sector", LastSector::anchor, 0, 0, From::last_sector},
        {"an anchor in the last sector, whatever lies at 256", LastSector::anchor, 0, 20,
         From::last_sector},
        {"other bytes in the last sector", LastSector::own_bytes, 0, 0, From::sector_256},
        {"no sound anchor anywhere", LastSector::own_bytes, 0, 20, From::last_sector},
        {"a zero sector behind the volume", LastSector::zeros_behind_the_volume, 0, 0,
         From::volume_end},
        {"a zero sector behind the volume, whatever lies at 256",
         LastSector::zeros_behind_the_volume, 0, 20, From::volume_end},
        {"a volume size that names no anchor's sector", LastSector::zeros_behind_the_volume, 0, 0,
         From::sector_256, 250},
        {"a volume size past the image", LastSector::zeros_behind_the_volume, 0, 0,
         From::sector_256, 300},
        {"bytes appended", LastSector::own_bytes, 5, 0, From::sector_256},
        {"bytes appended behind zeros behind the volume", LastSector::zeros_behind_the_volume, 5, 0,
         From::sector_256},
        {"bytes cut off", LastSector::own_bytes, -5, 0, From::sector_256},
        {"a tag identifier of 3", LastSector::own_bytes, 5, 1, From::nothing}, // flips bit 0 of 2
        {"a wrong checksum", LastSector::own_bytes, 5, 4, From::nothing},
        {"a body that fails its CRC", LastSector::own_bytes, 5, 20, From::nothing},
        {"a location other than 256", LastSector::own_bytes, 5, 12, From::nothing},
        {"an image that ends before sector 257", LastSector::own_bytes, -2 * 2048 + 3, 0,
         From::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::vector<std::uint8_t> image = image_with_anchors();
        const std::vector<std::uint8_t> first(image.begin() + 256 * 2048,
                                              image.begin() + 257 * 2048);
        // The copy of the anchor at 256 that sector 257 holds, located there.
        std::vector<std::uint8_t> own = first;
        own[12] = 0x01, own[13] = 0x01;
        own[4] = tag_checksum(own);
        if (c.last != LastSector::own_bytes)
            std::copy(own.begin(), own.end(), image.end() - 2048);
        if (c.last == LastSector::zeros_behind_the_volume) {
            image.resize(image.size() + 2048, 0);
            put_bytes(image, 16 * 2048 + 80,
                      {std::uint8_t(c.volume_sectors), std::uint8_t(c.volume_sectors >> 8)});
        }
        const std::vector<std::uint8_t> last(image.end() - 2048, image.end());
        if (c.flipped == 1)
            image[256 * 2048] ^= 1;
        else if (c.flipped > 0)
            image[256 * 2048 + c.flipped] ^= 1;
        image.resize(std::size_t(std::int64_t(image.size()) + c.size_change), 0xA5);
        write_whole_file("GAME.ISO", image);
        std::FILE* file = std::fopen("GAME.ISO", "rb");
        ASSERT_NE(file, nullptr);
        std::vector<std::uint8_t> anchor;
        std::int64_t volume_end = 0;
        const EndAnchor got = read_end_anchor(whole_file_volume(file), anchor, volume_end);
        std::fclose(file);
        if (c.from == From::nothing) {
            EXPECT_EQ(got, EndAnchor::unsound);
            continue;
        }
        EXPECT_EQ(got, EndAnchor::read);
        const std::vector<std::uint8_t>& expected = c.from == From::last_sector  ? last
                                                    : c.from == From::volume_end ? own
                                                                                 : first;
        EXPECT_TRUE(anchor == expected);
        EXPECT_EQ(volume_end, c.from == From::volume_end ? 258 * 2048 : std::int64_t(image.size()));
    }
}
