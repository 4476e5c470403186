// The VisitedList's answers and the test whether every entry of a directory is done.
#include "image/visited.h"

#include <gtest/gtest.h>

#include "tests/image/image_fixture.h"

TEST(VisitedList, AnswersForWrittenSlotsOnly)
{
    VisitedList visited;
    // Nothing written yet: not even LBA 0 counts as visited.
    EXPECT_EQ(is_visited(0, visited), '0');
    EXPECT_EQ(is_visited(264, visited), '0');

    mark_visited(264, visited, 0);
    mark_visited(264, visited, 3); // slots 1 and 2 are passed over
    mark_visited(0, visited, 4);
    EXPECT_EQ(is_visited(264, visited), '1');
    EXPECT_EQ(is_visited(0, visited), '1');
    EXPECT_EQ(is_visited(265, visited), '0');

    // Rewriting a slot: the LBA it held stays visited while another slot holds it.
    mark_visited(5, visited, 0);
    EXPECT_EQ(is_visited(264, visited), '1');
    mark_visited(6, visited, 3);
    EXPECT_EQ(is_visited(264, visited), '0');
    EXPECT_EQ(is_visited(5, visited), '1');
    EXPECT_EQ(is_visited(6, visited), '1');

    // Far beyond 6000 slots.
    mark_visited(4000000000u, visited, 25000);
    EXPECT_EQ(is_visited(4000000000u, visited), '1');
    ASSERT_GT(visited.slots.size(), 25000u);
    EXPECT_EQ(visited.slots[25000], 4000000000u);
    EXPECT_EQ(visited.slots[4], 0u);
}

TEST(VisitedList, FilesAreDoneByTheirRecordNotTheirLba)
{
    VisitedList visited;
    mark_visited(20, visited, 0);
    EXPECT_EQ(is_file_visited(6240, visited), '0');
    mark_file_visited(6240, visited);
    EXPECT_EQ(is_file_visited(6240, visited), '1');
    EXPECT_EQ(is_file_visited(6294, visited), '0');
    EXPECT_EQ(is_visited(6240, visited), '0');
}

// A small tree, sectors of 2048 bytes:
//   0-1  not directories (byte 33 is never 0)
//   2    root R: ".", "..", P (LBA 3), E (LBA 6); data length 192
//   3    P: ".", ".." (R), A.BIN;1 (LBA 20, 0 bytes) at 6240, B.BIN;1 (LBA 20) at 6294,
//        C (LBA 4) at 6348; data length 252
//   4-5  C: ".", ".." (P), X.BIN;1 at 8288, fill, Y.BIN;1 at 10240; data length 2102
//   6    E: ".", ".." (R) only; data length 96
//   7    not a directory
struct SmallTree {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(8 * 2048, 0);
    SmallTree()
    {
        std::fill(bytes.begin(), bytes.begin() + 2 * 2048, 0x5A);
        std::fill(bytes.begin() + 7 * 2048, bytes.end(), 0x5A);
        directory(2, 192, 2);
        put_record(bytes, 2 * 2048 + 96, full_record("P", 3));
        put_record(bytes, 2 * 2048 + 144, full_record("E", 6));
        directory(3, 252, 2);
        put_record(bytes, 6240, full_record("A.BIN;1", 20, 0));
        put_record(bytes, 6294, full_record("B.BIN;1", 20, 10));
        put_record(bytes, 6348, full_record("C", 4));
        directory(4, 2102, 3);
        put_record(bytes, 8288, full_record("X.BIN;1", 21, 10));
        put_record(bytes, 10240, full_record("Y.BIN;1", 22, 10));
        directory(6, 96, 2);
    }
    void directory(std::uint32_t lba, std::uint32_t data_length, std::uint32_t parent)
    {
        put_record(bytes, lba * 2048, full_record(std::string(1, '\0'), lba, data_length));
        put_record(bytes, lba * 2048 + 48, full_record(std::string(1, '\1'), parent));
    }
};

TEST(CheckDirectoryDone, StoresTheDirectoryItselfWhenEveryEntryIsDone)
{
    ImageOnDisk disk(SmallTree().bytes);
    VisitedList visited;
    mark_file_visited(8288, visited); // X only: Y is missing
    seek_image(disk.image, 10294);    // the end of C, in its second sector
    EXPECT_EQ(check_directory_done(disk.image, visited, 7, '1'), 7u);
    EXPECT_EQ(is_visited(4, visited), '0');

    mark_file_visited(10240, visited);
    seek_image(disk.image, 10294);
    check_directory_done(disk.image, visited, 7, '1');
    ASSERT_GT(visited.slots.size(), 7u);
    EXPECT_EQ(visited.slots[7], 4u);
    EXPECT_TRUE(image_position(disk.image) == 10294 || image_position(disk.image) == 10295);
}

TEST(CheckDirectoryDone, AFileSharingItsLbaIsNotDoneUntilItsOwnRecordIs)
{
    ImageOnDisk disk(SmallTree().bytes);
    VisitedList visited;
    // The zero-byte A is extracted; B shares its LBA 20 but is not.
    mark_visited(20, visited, 0);
    mark_file_visited(6240, visited);
    mark_visited(4, visited, 1); // C
    seek_image(disk.image, 10294);
    check_directory_done(disk.image, visited, 2, '0');
    EXPECT_EQ(is_visited(3, visited), '0');

    mark_file_visited(6294, visited);
    seek_image(disk.image, 10294);
    check_directory_done(disk.image, visited, 2, '0');
    EXPECT_EQ(is_visited(3, visited), '1');
    EXPECT_EQ(visited.slots[2], 3u);
}

TEST(CheckDirectoryDone, TwoParentTestsInARowClimbTwoLevels)
{
    ImageOnDisk disk(SmallTree().bytes);
    VisitedList visited;
    for (std::int64_t record_offset : {6240, 6294})
        mark_file_visited(record_offset, visited);
    mark_visited(4, visited, 0); // C
    mark_visited(6, visited, 1); // E
    seek_image(disk.image, 10294);
    check_directory_done(disk.image, visited, 2, '0'); // C's parent: P
    EXPECT_TRUE(image_position(disk.image) == 6396 || image_position(disk.image) == 6397);
    check_directory_done(disk.image, visited, 3, '0'); // P's parent: R, now that P is done
    EXPECT_EQ(visited.slots[2], 3u);
    EXPECT_EQ(visited.slots[3], 2u);
}

TEST(CheckDirectoryDone, FindsTheDirectoryThatHoldsTheByteBeforeThePosition)
{
    SmallTree tree;
    ImageOnDisk disk(tree.bytes);
    VisitedList visited;
    for (std::int64_t record_offset : {6240, 6294})
        mark_file_visited(record_offset, visited);
    mark_visited(4, visited, 0);

    // At the very start of C's extent the byte before belongs to P's sector: P is tested.
    seek_image(disk.image, 4 * 2048);
    check_directory_done(disk.image, visited, 1, '1');
    EXPECT_EQ(visited.slots[1], 3u);

    // Only "." and "..": nothing to read, complete.
    seek_image(disk.image, 6 * 2048 + 96);
    check_directory_done(disk.image, visited, 2, '1');
    EXPECT_EQ(visited.slots[2], 6u);

    // No directory start between the position and the image start: nothing stored.
    seek_image(disk.image, 2048 + 100);
    EXPECT_EQ(check_directory_done(disk.image, visited, 3, '1'), 3u);
    EXPECT_EQ(visited.slots.size(), 3u);
    seek_image(disk.image, 0);
    check_directory_done(disk.image, visited, 3, '1');
    EXPECT_EQ(visited.slots.size(), 3u);
}

TEST(CheckDirectoryDone, ADataLengthPastTheRecordsOrTheImageEndsTheWalk)
{
    // E claims 500 bytes but holds none past ".." : zero fill where a record should start.
    SmallTree tree;
    put_le32_at(tree.bytes, 6 * 2048 + 10, 500);
    // C claims to run 1 GiB on, past the end of the image.
    put_le32_at(tree.bytes, 4 * 2048 + 10, 1u << 30);
    ImageOnDisk disk(tree.bytes);
    VisitedList visited;
    seek_image(disk.image, 6 * 2048 + 96);
    check_directory_done(disk.image, visited, 0, '1');
    EXPECT_EQ(is_visited(6, visited), '1');

    seek_image(disk.image, 10294);
    check_directory_done(disk.image, visited, 1, '1');
    EXPECT_EQ(is_visited(4, visited), '0'); // X and Y are not done
    mark_file_visited(8288, visited);
    mark_file_visited(10240, visited);
    seek_image(disk.image, 10294);
    check_directory_done(disk.image, visited, 1, '1');
    EXPECT_EQ(is_visited(4, visited), '1');
    EXPECT_LE(image_position(disk.image), std::int64_t(tree.bytes.size()));
}
