// A UDF file entry rewritten for a file's new place and size, in each form the entry can take.
#include "udf/udf_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/bytes.h"
#include "udf/udf_tag.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t le64(const Bytes& b, std::size_t at)
{
    return le32(b, at) | std::uint64_t(le32(b, at + 4)) << 32;
}

void put64(Bytes& b, std::size_t at, std::uint64_t v)
{
    put32(b, at, v);
    put32(b, at + 4, v >> 32);
}

const std::uint32_t entry_block = 40;

// Offsets differ between a file entry (tag 261) and an extended one (tag 266).
struct Shape {
    bool extended;
    std::size_t blocks_recorded, ea_length, ad_length, fixed;
};
const Shape plain{false, 64, 168, 172, 176};
const Shape extended{true, 72, 208, 212, 216};

// One block holding an entry of block 40: strategy 4, AD type in the ICB flags, L_EA bytes of
// attributes filled with 0xEA, the descriptors, and 0xCC behind the descriptor in the block.
Bytes make_entry(const Shape& shape, int ad_type, std::uint32_t ea, const Bytes& descriptors,
                 std::uint64_t information_length)
{
    Bytes e(2048, 0xCC);
    std::fill(e.begin(), e.begin() + std::ptrdiff_t(shape.fixed + ea + descriptors.size()), 0);
    e[0] = shape.extended ? 0x0A : 0x05; // tag identifier 266 or 261
    e[1] = 0x01;
    e[2] = 2; // version
    put32(e, 12, entry_block);
    e[16 + 4] = 4;  // strategy type 4
    e[16 + 11] = 5; // a file
    e[16 + 18] = std::uint8_t(ad_type);
    put64(e, 56, information_length);
    put64(e, shape.blocks_recorded, (information_length + 2047) / 2048);
    if (shape.extended)
        put64(e, 64, information_length + 50); // object size: 50 bytes of named streams too
    put32(e, shape.ea_length, ea);
    put32(e, shape.ad_length, descriptors.size());
    for (std::uint32_t i = 0; i < ea; ++i)
        e[shape.fixed + i] = 0xEA;
    std::copy(descriptors.begin(), descriptors.end(), e.begin() + std::ptrdiff_t(shape.fixed + ea));
    reseal_tag(e, shape.fixed + ea + descriptors.size() - 16);
    return e;
}

Bytes short_ad(std::uint32_t length, std::uint32_t block)
{
    Bytes d(8);
    put32(d, 0, length);
    put32(d, 4, block);
    return d;
}

Bytes long_ad(std::uint32_t length, std::uint32_t block, std::uint16_t partition,
              std::uint8_t implementation_use)
{
    Bytes d(16, implementation_use);
    put32(d, 0, length);
    put32(d, 4, block);
    d[8] = std::uint8_t(partition);
    d[9] = std::uint8_t(partition >> 8);
    return d;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::uint64_t largest = 0x3FFFF800; // 2^30 - 2048

} // namespace

TEST(PatchFileEntry, WritesTheNewExtentInTheEntrysOwnForm)
{
    struct Case {
        const char* what;
        Shape shape;
        int ad_type;
        std::uint32_t ea;
        Bytes old_descriptors;
        std::uint64_t old_size;
        std::uint64_t size;
        Bytes content; // for embedded data
        int new_ad_type;
        Bytes descriptors; // as they must be written
        std::uint64_t blocks_recorded;
    };
    const Bytes text(30, 't');
    // clang-format off
    const Case cases[] = {
        {"short_ad grown", plain, 0, 132, short_ad(100, 9), 100,
         5000, {}, 0, short_ad(5000, 300), 3},
        {"two short_ads shrunk to one", plain, 0, 132,
         joined({short_ad(largest, 9), short_ad(4096, 9 + 524287)}), largest + 4096,
         3000, {}, 0, short_ad(3000, 300), 2},
        {"short_ad grown past the largest extent", plain, 0, 132, short_ad(100, 9), 100,
         (std::uint64_t(1) << 30) + 5000, {}, 0,
         joined({short_ad(largest, 300), short_ad(7048, 300 + 524287)}), 524291},
        {"emptied: no descriptor", plain, 0, 132, short_ad(100, 9), 100,
         0, {}, 0, {}, 0},
        {"zero bytes grown", plain, 0, 132, {}, 0,
         5000, {}, 0, short_ad(5000, 300), 3},
        {"exactly the largest extent", plain, 0, 0, short_ad(100, 9), 100,
         largest, {}, 0, short_ad(largest, 300), 524287},
        {"long_ad keeps its partition and implementation use", plain, 1, 132,
         long_ad(100, 9, 0, 0x77), 100,
         (std::uint64_t(1) << 30) + 1, {}, 1,
         joined({long_ad(largest, 300, 0, 0x77), long_ad(2049, 300 + 524287, 0, 0)}), 524289},
        {"embedded data that still fits", plain, 3, 132, Bytes(20, 'e'), 20,
         30, text, 3, text, 0},
        {"embedded data too large becomes a short_ad", plain, 3, 132, Bytes(20, 'e'), 20,
         1741, Bytes(1741, 'x'), 0, short_ad(1741, 300), 1},
        {"embedded data that fills the block", plain, 3, 132, Bytes(20, 'e'), 20,
         1740, Bytes(1740, 'x'), 3, Bytes(1740, 'x'), 0},
        {"extended entry", extended, 0, 132, short_ad(100, 9), 100,
         5000, {}, 0, short_ad(5000, 300), 3},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = make_entry(c.shape, c.ad_type, c.ea, c.old_descriptors, c.old_size);
        Bytes entry = before;
        FileEntryLayout layout;
        ASSERT_TRUE(read_file_entry(entry, entry_block, layout));
        ASSERT_TRUE(patch_file_entry(entry, layout, 300, c.size, 0, c.content));

        const std::size_t ad_start = c.shape.fixed + c.ea;
        EXPECT_EQ(le64(entry, 56), c.size);
        EXPECT_EQ(le64(entry, c.shape.blocks_recorded), c.blocks_recorded);
        if (c.shape.extended) {
            EXPECT_EQ(le64(entry, 64), c.size + 50);
        }
        EXPECT_EQ(entry[16 + 18] & 7, c.new_ad_type);
        EXPECT_EQ(le32(entry, c.shape.ad_length), c.descriptors.size());
        EXPECT_EQ(Bytes(entry.begin() + std::ptrdiff_t(ad_start),
                        entry.begin() + std::ptrdiff_t(ad_start + c.descriptors.size())),
                  c.descriptors);
        // The tag covers exactly the descriptor and seals it.
        EXPECT_EQ(entry[10] | entry[11] << 8, int(ad_start + c.descriptors.size() - 16));
        EXPECT_TRUE(is_sound_tag(entry, c.shape.extended ? 266 : 261, entry_block));
        // Old descriptor bytes beyond the new ones are zero; everything else is as it was.
        const std::size_t old_end = ad_start + c.old_descriptors.size();
        for (std::size_t i = 0; i < entry.size(); ++i) {
            const bool field = (i == 4) || (i >= 8 && i < 12) || (i >= 56 && i < 64) ||
                               (i >= c.shape.blocks_recorded && i < c.shape.blocks_recorded + 8) ||
                               (c.shape.extended && i >= 64 && i < 72) || (i == 16 + 18) ||
                               (i >= c.shape.ad_length && i < c.shape.ad_length + 4) ||
                               (i >= ad_start && i < ad_start + c.descriptors.size());
            if (field)
                continue;
            if (i >= ad_start && i < old_end) {
                ASSERT_EQ(entry[i], 0) << "byte " << i;
            } else {
                ASSERT_EQ(entry[i], before[i]) << "byte " << i;
            }
        }
    }
}

TEST(PatchFileEntry, RefusesAFileWhoseDescriptorsDoNotFitAndLeavesTheEntryAlone)
{
    // 2048 - 176 - 1864 = 8 bytes: room for one short_ad, or for 8 bytes of embedded data.
    struct Case {
        const char* what;
        int ad_type;
        std::uint64_t size;
        bool fits;
    };
    const Case cases[] = {
        {"one short_ad", 0, largest, true},
        {"two short_ads", 0, largest + 1, false},
        {"a long_ad", 1, 100, false},
        {"embedded data that fits", 3, 8, true},
        {"embedded data that fits no short_ad either", 3, largest + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = make_entry(plain, c.ad_type, 1864, {}, 0);
        Bytes entry = before;
        FileEntryLayout layout;
        ASSERT_TRUE(read_file_entry(entry, entry_block, layout));
        EXPECT_EQ(patch_file_entry(entry, layout, 300, c.size, 0, Bytes(8, 'x')), c.fits);
        if (!c.fits) {
            EXPECT_EQ(entry, before);
        }
    }
}

TEST(ReadFileEntry, RefusesWhatItCannotRewriteFaithfully)
{
    struct Case {
        const char* what;
        Bytes entry;
        std::uint32_t block;
    };
    auto changed = [](Bytes e, std::size_t at, std::uint8_t value, bool reseal) {
        e[at] = value;
        if (reseal)
            reseal_tag(e, std::size_t(e[10] | e[11] << 8));
        return e;
    };
    const Bytes sound = make_entry(plain, 0, 132, short_ad(100, 9), 100);
    Bytes continued = make_entry(plain, 0, 132, short_ad(0xC0000800, 9), 100);
    Bytes overlong = sound;
    put32(overlong, 172, 2048 - 308 + 8);
    reseal_tag(overlong, 2048 - 16);
    const Case cases[] = {
        {"a checksum that does not hold", changed(sound, 4, sound[4] + 1, false), entry_block},
        {"a CRC that does not hold", changed(sound, 60, 1, false), entry_block},
        {"another block's entry", sound, entry_block + 1},
        {"not a file entry", changed(sound, 0, 0x04, true), entry_block},
        {"strategy 4096", changed(changed(sound, 20, 0x00, false), 21, 0x10, true), entry_block},
        {"extended allocation descriptors", changed(sound, 16 + 18, 2, true), entry_block},
        {"a list continued elsewhere", continued, entry_block},
        {"descriptors past the block", overlong, entry_block},
        {"embedded data longer than its descriptors", make_entry(plain, 3, 132, Bytes(20), 21),
         entry_block},
        {"a short_ad list of odd length", make_entry(plain, 0, 132, Bytes(12), 100), entry_block},
    };
    FileEntryLayout layout;
    ASSERT_TRUE(read_file_entry(sound, entry_block, layout));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_file_entry(c.entry, c.block, layout));
    }
}

TEST(EntryExtents, ListsTheRecordedPiecesUpToAZeroLength)
{
    const Bytes entry =
        make_entry(plain, 1, 132,
                   joined({long_ad(4096, 20, 0, 0), long_ad(0x40000000 | 2048, 30, 0, 0),
                           long_ad(0, 99, 0, 0), long_ad(100, 40, 0, 0)}),
                   6144);
    FileEntryLayout layout;
    ASSERT_TRUE(read_file_entry(entry, entry_block, layout));
    const std::vector<EntryExtent> extents = entry_extents(entry, layout);
    ASSERT_EQ(extents.size(), 2u);
    EXPECT_EQ(extents[0].length, 4096u);
    EXPECT_EQ(extents[0].block, 20u);
    EXPECT_TRUE(extents[0].recorded);
    EXPECT_EQ(extents[1].length, 2048u);
    EXPECT_EQ(extents[1].block, 30u);
    EXPECT_FALSE(extents[1].recorded) << "allocated, not recorded: it reads as zeros";
}
