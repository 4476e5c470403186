// The dump walk on built images: the worked example's passes, the layout test, and images
// that would keep the walk going forever.
#include "dump/walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace {

void patch(const std::string& name, std::int64_t at, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(name.c_str(), "rb+");
    ASSERT_NE(file, nullptr);
    std::fseek(file, long(at), SEEK_SET);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

void patch_le32(const std::string& name, std::int64_t at, std::uint32_t value)
{
    patch(name, at,
          {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
           std::uint8_t(value >> 24)});
}

struct Walked {
    WalkResult result;
    VisitedList visited;
    FileTable table;
};

Walked walk(const std::string& name, const std::string& files_directory_name)
{
    Walked walked;
    ImageReader image = open_image_reader(std::fopen(name.c_str(), "rb"));
    walked.result = walk_tree(image, files_directory_name, walked.visited, walked.table);
    close_image_reader(image);
    return walked;
}

} // namespace

TEST(WalkTree, RunsTheWorkedExampleInFivePasses)
{
    ScratchDir scratch;
    build_test_image(iso_builder::demo_example_tree(), "DEMO.ISO");
    Walked walked = walk("DEMO.ISO", "@DEMO.ISO");
    EXPECT_EQ(walked.result.end, WalkEnd::done);

    struct Entry {
        std::string path;
        std::int32_t lba, record_offset;
    };
    const Entry expected[] = {
        {"@DEMO.ISO/A.TXT", 264, 534624},
        {"@DEMO.ISO/B.BIN", 265, 534678},
        {"@DEMO.ISO/SUB/C.DAT", 266, 536672},
        {"@DEMO.ISO/SUB/DEEP/E.DAT", 267, 538720},
    };
    ASSERT_EQ(walked.table.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(walked.table[i].path, expected[i].path);
        EXPECT_EQ(walked.table[i].lba, expected[i].lba);
        EXPECT_EQ(walked.table[i].record_offset, expected[i].record_offset);
    }
    // The last pass enters SUB's ".." record and writes the root into slot 5.
    EXPECT_EQ(walked.visited.slots, (std::vector<std::uint32_t>{264, 265, 266, 267, 262, 261}));
    EXPECT_EQ(read_text_file("@DEMO.ISO/SUB/DEEP/E.DAT"), "E.DAT lies two folders down.\r\n");
}

TEST(HasDumpLayout, RefusesImagesWithoutTheTreeTheWalkReadsAndAcceptsTheBuiltOnes)
{
    ScratchDir scratch;
    build_test_image(iso_builder::demo_example_tree(), "DEMO.ISO");
    const std::vector<std::uint8_t> demo = read_whole_file("DEMO.ISO");
    const std::int64_t root = 261 * 2048;
    struct Case {
        const char* what;
        std::int64_t at;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"as built", 0, {}, true},
        {"descriptor type 2", 32768, {2}, false},
        {"no CD001", 32769, {'C', 'D', '0', '0', '2'}, false},
        {"type L path table at 258", 32768 + 140, {2, 1, 0, 0}, false},
        {"path table's first record not the root's", 257 * 2048, {3}, false},
        {"root \".\" identifier 01", root + 33, {1}, false},
        {"root \".\" pointing elsewhere", root + 2, {6, 1, 0, 0}, false},
        {"root beyond the image", 257 * 2048 + 2, {0, 0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file("CASE.ISO", demo);
        if (!c.bytes.empty())
            patch("CASE.ISO", c.at, c.bytes);
        ImageReader image = open_image_reader(std::fopen("CASE.ISO", "rb"));
        EXPECT_EQ(has_dump_layout(image), c.accepted);
        close_image_reader(image);
    }
    // Too short to hold sector 16, and empty.
    write_whole_file("SHORT.ISO", std::vector<std::uint8_t>(20000, 0));
    write_whole_file("EMPTY.ISO", {});
    for (const char* name : {"SHORT.ISO", "EMPTY.ISO"}) {
        ImageReader image = open_image_reader(std::fopen(name, "rb"));
        EXPECT_FALSE(has_dump_layout(image)) << name;
        close_image_reader(image);
    }
}

TEST(WalkTree, StopsOnImagesThatWouldKeepItGoingForever)
{
    // Each image passes the layout test; its tree then leads the walk in circles or off the
    // image. The walk must return, and say that the tree is damaged where it cannot finish.
    ScratchDir scratch;
    build_test_image(iso_builder::demo_example_tree(), "DEMO.ISO");
    const std::vector<std::uint8_t> demo = read_whole_file("DEMO.ISO");
    const std::int64_t sub_record = 534732, deep_record = 536726;
    struct Case {
        const char* what;
        std::int64_t at;
        std::uint32_t value;
        WalkEnd end;
    };
    const Case cases[] = {
        {"DEEP is SUB again", deep_record + 2, 262, WalkEnd::damaged},
        {"SUB is the root again", sub_record + 2, 261, WalkEnd::damaged},
        {"SUB lies past the end of the image", sub_record + 2, 0x7FFFFFF0, WalkEnd::damaged},
        {"the root's data length runs to 4 GiB", 261 * 2048 + 10, 0xFFFFFFFF, WalkEnd::damaged},
        // SUB's own "." claims 4 GiB: the scans run on, but every file is still found.
        {"SUB's data length runs to 4 GiB", 536576 + 10, 0xFFFFFFFF, WalkEnd::done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file("CASE.ISO", demo);
        patch_le32("CASE.ISO", c.at, c.value);
        Walked walked = walk("CASE.ISO", "@CASE.ISO");
        EXPECT_EQ(walked.result.end, c.end);
        if (c.end == WalkEnd::done) {
            EXPECT_EQ(walked.table.size(), 4u);
        }
    }
}
