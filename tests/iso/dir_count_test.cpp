// The directory count: every directory below the root, whatever its name, and never more.
#include "iso/dir_count.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

#include "tools/iso_builder.h"

namespace {

// One type L path table record: identifier length, extended attribute length 0, extent
// location little-endian, parent number little-endian, identifier, a zero after an odd one.
std::vector<std::uint8_t> path_record(const std::string& name, std::uint32_t lba,
                                      std::uint16_t parent)
{
    std::vector<std::uint8_t> bytes = {
        std::uint8_t(name.size()), 0,
        std::uint8_t(lba),         std::uint8_t(lba >> 8),
        std::uint8_t(lba >> 16),   std::uint8_t(lba >> 24),
        std::uint8_t(parent),      std::uint8_t(parent >> 8),
    };
    for (char c : name)
        bytes.push_back(std::uint8_t(c));
    if (name.size() % 2 == 1)
        bytes.push_back(0);
    return bytes;
}

std::vector<std::uint8_t> root_record()
{
    return path_record(std::string(1, '\0'), 261, 1);
}

std::vector<std::uint8_t> table_of(const std::vector<std::string>& names)
{
    std::vector<std::uint8_t> table = root_record();
    for (const std::string& name : names) {
        std::vector<std::uint8_t> record = path_record(name, 262, 1);
        table.insert(table.end(), record.begin(), record.end());
    }
    return table;
}

enum class Recorded { exact, none, no_descriptor };

// An image whose sector 16 is a primary volume descriptor giving the path table's size (or
// none), the table at sector 257, what follows it right behind, and sectors up to image_size.
void write_image(const std::vector<std::uint8_t>& table, Recorded recorded,
                 std::uint32_t recorded_size, const std::vector<std::uint8_t>& behind,
                 std::size_t image_size)
{
    std::vector<std::uint8_t> image(image_size, 0);
    if (recorded != Recorded::no_descriptor) {
        image[32768] = 1;
        const char* cd001 = "CD001";
        std::copy(cd001, cd001 + 5, image.begin() + 32769);
        image[32768 + 140] = 257 & 0xFF; // the type L path table's sector
        image[32768 + 141] = 257 >> 8;
    }
    if (recorded != Recorded::none) {
        for (int i = 0; i < 4; ++i) {
            image[32900 + i] = std::uint8_t(recorded_size >> (8 * i));
            image[32907 - i] = std::uint8_t(recorded_size >> (8 * i));
        }
    }
    std::vector<std::uint8_t> tail = table;
    tail.insert(tail.end(), behind.begin(), behind.end());
    for (std::size_t i = 0; i < tail.size() && 526336 + i < image.size(); ++i)
        image[526336 + i] = tail[i];
    write_whole_file("C.ISO", image);
}

std::int32_t count_in(const char* name)
{
    ImageReader image = open_image_reader(open_checked(name, "rb"));
    std::int32_t count = count_directories(image);
    close_image_reader(image);
    return count;
}

} // namespace

TEST(CountDirectories, CountsEveryRecordOfTheRecordedTable)
{
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i)
        many.push_back("DIR" + std::to_string(100 + i)); // 6 bytes: 14 per record, 4210 in all
    std::vector<std::uint8_t> next_sector(2048 - 34, 0); // the next table starts a sector
    std::vector<std::uint8_t> next_root = root_record();
    next_sector.insert(next_sector.end(), next_root.begin(), next_root.end());
    // Records past the recorded size are none of this table's, however much they look it.
    std::vector<std::uint8_t> lookalike = path_record("ZZZ", 300, 1);

    struct CountCase {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::uint8_t> behind;
        std::int32_t exact;      // with the table's size recorded
        std::int32_t unrecorded; // without it: until an identifier outside A-Z 0-9 space _
    };
    const CountCase cases[] = {
        {"root only", {}, {}, 0, 0},
        {"SUB and DEEP, then the next table", {"SUB", "DEEP"}, next_sector, 2, 2},
        {"names of every kind", {"DATA_01", "MY DIR", "data", "DATA.1", "MOVIE-2"}, {}, 5, 2},
        {"lookalike behind the table", {"SUB", "DEEP"}, lookalike, 2, 3},
        {"crossing the end of sector 257", many, {}, 300, 300},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::vector<std::uint8_t> table = table_of(c.names);
        const std::size_t image_size = 526336 + 4 * 2048;
        write_image(table, Recorded::exact, std::uint32_t(table.size()), c.behind, image_size);
        EXPECT_EQ(count_in("C.ISO"), c.exact);
        write_image(table, Recorded::none, 0, c.behind, image_size);
        EXPECT_EQ(count_in("C.ISO"), c.unrecorded);
        // Without a primary volume descriptor no table is named, whatever sector 257 holds.
        write_image(table, Recorded::no_descriptor, std::uint32_t(table.size()), c.behind,
                    image_size);
        EXPECT_EQ(count_in("C.ISO"), 0);
    }
}

TEST(CountDirectories, NeverReadsPastTheTableOrTheImage)
{
    ScratchDir scratch;
    std::vector<std::uint8_t> table = table_of({"A1", "B2", "C3", "D4", "E5", "F6"}); // 10 each
    // A recorded size that stops after two records: the four behind are not counted.
    write_image(table, Recorded::exact, 10 + 2 * 10, {}, 526336 + 2048);
    EXPECT_EQ(count_in("C.ISO"), 2);
    // A size that cuts the third record in half counts only the two whole ones.
    write_image(table, Recorded::exact, 10 + 2 * 10 + 5, {}, 526336 + 2048);
    EXPECT_EQ(count_in("C.ISO"), 2);
    // An image that ends inside the table: the whole records before its end are counted.
    write_image(table, Recorded::exact, std::uint32_t(table.size()), {}, 526336 + 10 + 35);
    EXPECT_EQ(count_in("C.ISO"), 3);
    write_image(table, Recorded::exact, 0xFFFFFFFFu, {}, 526336 + 10 + 35);
    EXPECT_EQ(count_in("C.ISO"), 3);
    write_image(table, Recorded::none, 0, {}, 526336 + 10 + 35);
    EXPECT_EQ(count_in("C.ISO"), 3);
    // An image that ends before the table: nothing to count.
    write_image(table, Recorded::exact, std::uint32_t(table.size()), {}, 40000);
    EXPECT_EQ(count_in("C.ISO"), 0);
    write_image(table, Recorded::none, 0, {}, 40000);
    EXPECT_EQ(count_in("C.ISO"), 0);
}

TEST(CountDirectories, MatchesTheDirectoriesOfABuiltImage)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree;
    tree.directories = {"EMPTY", "MOVIE-2/deep"};
    for (const char* path : {"SYSTEM.CNF", "data/MAIN.BIN", "DATA.1/X.BIN"}) {
        iso_builder::FileSpec file;
        file.path = path;
        file.content = {1, 2, 3};
        tree.files.push_back(file);
    }
    iso_builder::BuiltImage built;
    std::string error;
    ASSERT_TRUE(iso_builder::build_image(tree, "B.ISO", &built, &error)) << error;
    // The root is no directory below the root.
    EXPECT_EQ(count_in("B.ISO"), std::int32_t(built.directories.size()) - 1);
    EXPECT_EQ(built.directories.size(), 6u);
}
