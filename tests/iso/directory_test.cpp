// Reading a directory record by record: where it opens, where it ends, and what is no record.
#include "iso/directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace {

// A "." record of 48 bytes for the directory at sector lba, its data length size.
std::vector<std::uint8_t> dot_record(std::uint32_t lba, std::uint32_t size)
{
    return directory_record(std::string(1, '\0'), lba, size, 0x02);
}

} // namespace

TEST(OpenDirectory, StartsBehindDotAndDotDotAndEndsAtTheDotsDataLength)
{
    std::vector<std::uint8_t> other_identifier = dot_record(300, 4096);
    other_identifier[33] = 1;
    std::vector<std::uint8_t> short_length = dot_record(300, 4096);
    short_length[0] = 33;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> dot;
        int parent_length;
        std::int64_t lba;
        bool opened;
        std::int64_t next, end;
    };
    const Case cases[] = {
        {"a directory of two sectors", dot_record(300, 4096), 48, 300, true, 300 * 2048 + 96,
         302 * 2048},
        {"a \"..\" of the shortest length", dot_record(300, 2048), 34, 300, true, 300 * 2048 + 82,
         301 * 2048},
        // The cursor then stands at the end at once: the directory holds no records.
        {"a data length that ends inside \"..\"", dot_record(300, 60), 48, 300, true,
         300 * 2048 + 96, 300 * 2048 + 60},
        {"a \".\" pointing elsewhere", dot_record(301, 2048), 48, 300, false, 0, 0},
        {"an identifier 01", other_identifier, 48, 300, false, 0, 0},
        {"a \".\" length below any record's", short_length, 48, 300, false, 0, 0},
        {"a \"..\" length below any record's", dot_record(300, 2048), 33, 300, false, 0, 0},
        {"no \"..\" in the image", dot_record(300, 2048), -1, 300, false, 0, 0},
        {"too few bytes to tell", slice(dot_record(300, 2048), 0, 33), 48, 300, false, 0, 0},
        {"a negative sector", dot_record(0xFFFFFFFF, 2048), 48, -1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectoryCursor cursor;
        ASSERT_EQ(open_directory(c.dot, c.parent_length, c.lba, cursor), c.opened);
        EXPECT_EQ(is_own_dot_record(c.dot, c.lba), c.opened || c.parent_length < 34);
        if (!c.opened)
            continue;
        EXPECT_EQ(cursor.next, c.next);
        EXPECT_EQ(cursor.end, c.end);
        EXPECT_EQ(at_directory_end(cursor), c.next >= c.end);
    }
}

TEST(StepRecord, TellsRecordsFromFillAndFromBytesThatAreNone)
{
    // A directory of two sectors from byte 4096 on.
    const std::int64_t first = 4096, end = 4096 + 4096;
    struct Case {
        const char* what;
        std::int64_t next;
        int length;
        RecordStep step;
        std::int64_t moved_to;
    };
    const Case cases[] = {
        {"a record of 48 bytes", first + 96, 48, RecordStep::record, first + 144},
        {"a record of the shortest length", first + 96, 34, RecordStep::record, first + 130},
        {"a record of 255 bytes", first + 96, 255, RecordStep::record, first + 351},
        {"a record ending on the sector's end", first + 2000, 48, RecordStep::record, first + 2048},
        {"a record ending on the directory's end", end - 48, 48, RecordStep::record, end},
        {"a zero byte inside the first sector", first + 2000, 0, RecordStep::fill, first + 2048},
        {"a zero byte at a sector's start", first + 2048, 0, RecordStep::fill, end},
        {"a length below any record's", first + 96, 33, RecordStep::damaged, first + 96},
        {"a length of one byte", first + 96, 1, RecordStep::damaged, first + 96},
        {"a record crossing the sector's end", first + 2001, 48, RecordStep::damaged, first + 2001},
        {"the image ending inside the directory", first + 96, -1, RecordStep::end, end},
        {"the cursor at the directory's end", end, 48, RecordStep::end, end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectoryCursor cursor{c.next, end};
        EXPECT_EQ(step_record(cursor, c.length), c.step);
        EXPECT_EQ(cursor.next, c.moved_to);
        EXPECT_EQ(cursor.end, end);
    }

    // A directory whose data length ends inside a sector: no record crosses that end.
    DirectoryCursor short_directory{first + 96, first + 120};
    EXPECT_EQ(step_record(short_directory, 48), RecordStep::damaged);
    EXPECT_EQ(short_directory.next, first + 96);
}
