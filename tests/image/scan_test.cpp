// Scanning for the next record across fill, the name test, and the last entry of a directory.
#include "image/scan.h"

#include <gtest/gtest.h>

#include "tests/image/image_fixture.h"

TEST(ScanRecord, StopsAtTheNextAcceptedRecordOrGivesUpAtTheLimit)
{
    // 100 bytes of fill, a record at 100 (54 bytes), fill up to 400.
    std::vector<std::uint8_t> bytes(400, 0);
    put_record(bytes, 100, full_record("A.TXT;1", 300));
    ImageOnDisk disk(bytes);
    ImageReader& image = disk.image;

    struct Case {
        std::int64_t from, limit;
        char result;
        std::int64_t after;
    };
    const Case cases[] = {
        {100, 400, '1', 100}, // at the length byte: stays there
        {0, 400, '1', 100},   // fill first, then the record
        {0, 101, '1', 100},   // the length byte lies just before the limit
        {0, 100, '0', 100},   // only fill before the limit: stands at the limit
        {154, 400, '0', 400}, // fill up to the limit
        {400, 400, '0', 400}, // at the limit: nothing read
        {390, 200, '0', 390}, // past the limit: nothing read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.limit);
        seek_image(image, c.from);
        EXPECT_EQ(scan_record(image, c.limit), c.result);
        EXPECT_EQ(image_position(image), c.after);
    }
}

TEST(ScanRecord, GuardedWithLimitZeroNeitherReadsNorMoves)
{
    std::vector<std::uint8_t> bytes(200, 0);
    put_record(bytes, 0, full_record("A.TXT;1", 300));
    ImageOnDisk disk(bytes);
    for (std::int64_t from : {0, 10, 150}) {
        seek_image(disk.image, from);
        EXPECT_EQ(scan_record_guarded(disk.image, 0), '0');
        EXPECT_EQ(image_position(disk.image), from);
    }
    seek_image(disk.image, 0);
    EXPECT_EQ(scan_record_guarded(disk.image, 200), '1');
}

TEST(ScanRecord, AcceptsOnlyNameCharactersAndStepsOverWhatItRejects)
{
    struct Case {
        std::string identifier;
        char result;
    };
    const Case cases[] = {
        {"FILE.BIN;1", '1'},
        {"MOVIE_01.PSS;1", '1'},
        {"ABC#1~2(3),+-@;1", '1'},
        {"data.bin;1", '1'},
        {"", '1'},
        {"FILE 1.BIN;1", '0'},
        {"A!.BIN;1", '0'},
        {"A=B;1", '0'},
        {std::string(1, '\0'), '0'},
        {std::string(1, 1), '0'},
        {"A/B;1", '0'},
        {"A\\B;1", '0'},
        {"\xC3\xA9T\xC3\xA9;1", '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "identifier '" << c.identifier << "'");
        std::vector<std::uint8_t> rec = full_record(c.identifier, 300);
        std::vector<std::uint8_t> bytes(8, 0);
        put_record(bytes, 8, rec);
        bytes.resize(1000, 0);
        ImageOnDisk disk(bytes);
        seek_image(disk.image, 0);
        EXPECT_EQ(scan_record(disk.image, 1000), c.result);
        // Accepted: at the length byte; rejected: just behind the record.
        std::int64_t expected = c.result == '1' ? 8 : 8 + std::int64_t(rec.size());
        EXPECT_EQ(image_position(disk.image), expected);
    }
}

TEST(ScanRecord, RejectsAnIdentifierThatRunsPastItsRecord)
{
    // "AB" claims 30 bytes, but the 48-byte record holds only 15 after its identifier start.
    std::vector<std::uint8_t> rec = full_record("AB", 300, 0, 13);
    rec[32] = 30;
    std::vector<std::uint8_t> bytes = rec;
    bytes.resize(500, 0);
    ImageOnDisk disk(bytes);
    EXPECT_EQ(scan_record(disk.image, 500), '0');
    EXPECT_EQ(image_position(disk.image), std::int64_t(rec.size()));
}

TEST(ScanRecord, TheEndOfTheImageEndsTheScan)
{
    // A limit far past the end; a record cut short by the end.
    std::vector<std::uint8_t> bytes(300, 0);
    ImageOnDisk disk(bytes);
    EXPECT_EQ(scan_record(disk.image, 1 << 30), '0');
    EXPECT_EQ(image_position(disk.image), 300);

    std::vector<std::uint8_t> cut = full_record("A.TXT;1", 5);
    cut.resize(30);
    ImageOnDisk short_disk(cut);
    EXPECT_EQ(scan_record(short_disk.image, 1 << 30), '0');
    EXPECT_EQ(image_position(short_disk.image), 30);

    // A position before the start of the image holds no byte either.
    seek_image(disk.image, -4096);
    EXPECT_EQ(scan_record(disk.image, 100), '0');
}

// A directory's entries from byte 96: three records ending exactly at 96 + 54 + 54 + 48 = 252.
static std::vector<std::uint8_t> directory_bytes(const std::string& last_identifier)
{
    std::vector<std::uint8_t> bytes(96, 0);
    put_record(bytes, 96, full_record("A.TXT;1", 264));
    put_record(bytes, 150, full_record("B.BIN;1", 265));
    put_record(bytes, 204, full_record(last_identifier, 266)); // 48 bytes for one character
    bytes.resize(4096, 0);
    // Whatever follows the directory: six bytes that read as a record head with LBA 999.
    put_bytes(bytes, 252, {0x30, 0x00, 0xE7, 0x03, 0x00, 0x00});
    return bytes;
}

TEST(LastEntryLba, GivesTheLbaOfTheRecordThatEndsAtTheLimit)
{
    ImageOnDisk disk(directory_bytes("S"));
    seek_image(disk.image, 96);
    EXPECT_EQ(last_entry_lba(disk.image, 252), 266u);
    EXPECT_EQ(image_position(disk.image), 252);

    seek_image(disk.image, 96);
    LastEntry last = find_last_entry(disk.image, 252);
    EXPECT_EQ(last.lba, 266u);
    EXPECT_EQ(last.record_offset, 204);
}

TEST(LastEntryLba, ARejectedLastRecordReadsWhatFollowsTheDirectory)
{
    ImageOnDisk disk(directory_bytes("!"));
    seek_image(disk.image, 96);
    EXPECT_EQ(last_entry_lba(disk.image, 252), 999u);
    EXPECT_GE(image_position(disk.image), 252);
}

TEST(LastEntryLba, NothingToWalkGivesZeroAndALimitPastTheEndReturns)
{
    ImageOnDisk disk(directory_bytes("S"));
    seek_image(disk.image, 252);
    EXPECT_EQ(last_entry_lba(disk.image, 252), 0u);
    EXPECT_EQ(image_position(disk.image), 252);

    // A limit beyond the image: the walk ends at the end instead of spinning there, and the
    // last six bytes it read were the image's end (read as zeros).
    seek_image(disk.image, 96);
    EXPECT_EQ(last_entry_lba(disk.image, std::int64_t(1) << 40), 0u);
    EXPECT_EQ(image_position(disk.image), 4096);

    seek_image(disk.image, -2048);
    EXPECT_EQ(last_entry_lba(disk.image, 100), 0u);
}
