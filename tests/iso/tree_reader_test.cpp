// Reading a directory of the tree from an image: the records it gives in order, and where it
// ends or finds damage, wherever the image ends.
#include "iso/tree_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/scratch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t sector = 2048;
constexpr std::uint32_t lba = 2;
constexpr std::size_t extent = lba * sector;

// A directory at sector 2 of two sectors by its "." (dot_length bytes): A.BIN behind "." and
// "..", zeros to the sector's end, B.BIN at the start of the next.
Bytes directory_image(std::uint32_t dot_length)
{
    Bytes image(4 * sector, 0);
    put_bytes(image, extent, directory_record(std::string(1, '\0'), lba, dot_length, 0x02));
    put_bytes(image, extent + 48, directory_record(std::string(1, '\1'), lba, 2 * sector, 0x02));
    put_bytes(image, extent + 96, directory_record("A.BIN;1", 10, 5));
    put_bytes(image, extent + sector, directory_record("B.BIN;1", 11, 6));
    return image;
}

// What read_directory_record gave, read by read, and where.
struct Read {
    DirectoryRead read;
    std::int64_t at; // the record, or the damage; nothing for the end
};

} // namespace

TEST(ReadDirectoryRecord, GivesTheRecordsUpToTheDotsLengthAndStopsAtBytesThatAreNone)
{
    ScratchDir scratch;
    const Bytes whole = directory_image(2 * sector);
    const std::size_t a = extent + 96, b = extent + sector;
    Bytes stray = whole;
    stray[a + 54] = 0x05; // A.BIN's record is 54 bytes long
    Bytes long_identifier = whole;
    long_identifier[a + 32] = 22; // past A.BIN's 54 bytes
    struct Case {
        const char* what;
        Bytes image;
        std::vector<Read> reads; // up to the last, which ends the directory
    };
    const Case cases[] = {
        {"two sectors",
         whole,
         {{DirectoryRead::record, std::int64_t(a)},
          {DirectoryRead::record, std::int64_t(b)},
          {DirectoryRead::end, 0}}},
        {"a \".\" of one sector",
         directory_image(sector),
         {{DirectoryRead::record, std::int64_t(a)}, {DirectoryRead::end, 0}}},
        {"a stray byte behind a sector's last record",
         stray,
         {{DirectoryRead::record, std::int64_t(a)},
          {DirectoryRead::damaged, std::int64_t(a + 54)}}},
        {"an identifier running past its record",
         long_identifier,
         {{DirectoryRead::damaged, std::int64_t(a)}}},
        // Where the image ends inside the directory, nothing more is recorded in it; a record
        // that the end cuts short is damage.
        {"the image ending at the second sector",
         slice(whole, 0, b),
         {{DirectoryRead::record, std::int64_t(a)}, {DirectoryRead::end, 0}}},
        {"the image ending inside a record",
         slice(whole, 0, b + 20),
         {{DirectoryRead::record, std::int64_t(a)}, {DirectoryRead::damaged, std::int64_t(b)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageReader image = open_image_reader(scratch_stream(c.image));
        DirectoryCursor cursor;
        ASSERT_TRUE(enter_directory(image, lba, cursor));
        EXPECT_EQ(own_length(cursor, lba), std::int64_t(le32(c.image, extent + 10)));
        DirectoryRecord record;
        for (const Read& expected : c.reads) {
            EXPECT_EQ(read_directory_record(image, cursor, record), expected.read);
            if (expected.read != DirectoryRead::end) {
                EXPECT_EQ(record.at, expected.at);
            }
            if (expected.read == DirectoryRead::record) {
                EXPECT_EQ(record.size + 1, std::size_t(c.image[std::size_t(record.at)]));
            }
        }
        // Once ended, the directory stays ended.
        if (c.reads.back().read == DirectoryRead::end) {
            EXPECT_EQ(read_directory_record(image, cursor, record), DirectoryRead::end);
        }
        EXPECT_FALSE(image.read_failed);
        close_image_reader(image);
    }
}

TEST(EnterDirectory, OpensOnlyAnExtentThatStartsWithItsOwnDot)
{
    ScratchDir scratch;
    Bytes elsewhere = directory_image(2 * sector);
    put_both(elsewhere, extent + 2, lba + 1);
    struct Case {
        const char* what;
        Bytes image;
        std::int64_t lba;
        bool opened;
    };
    const Case cases[] = {
        {"its own \".\"", directory_image(2 * sector), lba, true},
        {"a \".\" naming another extent", elsewhere, lba, false},
        {"a sector past the image's end", directory_image(2 * sector), 4, false},
        {"a negative sector", directory_image(2 * sector), -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageReader image = open_image_reader(scratch_stream(c.image));
        DirectoryCursor cursor;
        EXPECT_EQ(enter_directory(image, c.lba, cursor), c.opened);
        EXPECT_FALSE(image.read_failed);
        close_image_reader(image);
    }
}
