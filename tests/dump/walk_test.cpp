// The dump walk on built images: the worked example, the layout test, images whose records
// or directories are none, a failing read, and the cost in reading of a large folder.
#include "dump/extract.h"
#include "iso/walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/dump/failing_stream.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace {

struct Walked {
    WalkResult result;
    FileTable table;
    std::int64_t bytes_served = 0;
};

Walked walk_stream(std::FILE* stream, const std::string& files_directory_name)
{
    Walked walked;
    ImageReader image = open_image_reader(stream);
    walked.result = walk_tree(image, files_directory_name, walked.table);
    walked.bytes_served = image.bytes_served;
    close_image_reader(image);
    return walked;
}

Walked walk(const std::string& name, const std::string& files_directory_name)
{
    return walk_stream(open_checked(name.c_str(), "rb"), files_directory_name);
}

} // namespace

TEST(WalkTree, ExtractsTheWorkedExampleDepthFirstInRecordOrder)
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
        // The table is where the descriptor says: 258 holds the built copy of the type L table,
        // 17 the descriptor set's terminator, sector 0 no table at all.
        {"type L path table named at its copy at 258", 32768 + 140, {2, 1, 0, 0}, true},
        {"type L path table named at 17", 32768 + 140, {17, 0, 0, 0}, false},
        {"type L path table named at 0", 32768 + 140, {0, 0, 0, 0}, false},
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
        ImageReader image = open_image_reader(open_checked("CASE.ISO", "rb"));
        EXPECT_EQ(has_dump_layout(image), c.accepted);
        close_image_reader(image);
    }
    // Too short to hold sector 16, and empty.
    write_whole_file("SHORT.ISO", std::vector<std::uint8_t>(20000, 0));
    write_whole_file("EMPTY.ISO", {});
    for (const char* name : {"SHORT.ISO", "EMPTY.ISO"}) {
        ImageReader image = open_image_reader(open_checked(name, "rb"));
        EXPECT_FALSE(has_dump_layout(image)) << name;
        close_image_reader(image);
    }
}

TEST(WalkTree, StopsAtRecordsAndDirectoriesThatAreNoneAndNeverGoesRound)
{
    // Each image passes the layout test; then a record or directory is patched. The walk must
    // return, enter no directory twice, and say where the tree is damaged.
    ScratchDir scratch;
    build_test_image(iso_builder::demo_example_tree(), "DEMO.ISO");
    const std::vector<std::uint8_t> demo = read_whole_file("DEMO.ISO");
    const std::int64_t root = 261 * 2048, sub = 262 * 2048;
    const std::int64_t b_bin = 534678, sub_record = 534732, deep_record = 536726;
    struct Case {
        const char* what;
        std::int64_t at;
        std::vector<std::uint8_t> bytes;
        WalkEnd end;
        std::int64_t stopped_at; // for the ends other than done
        std::size_t files;       // extracted: none unless the whole tree passed
    };
    const Case cases[] = {
        // Directories met before are not entered again: the tree cannot lead in circles.
        {"DEEP is SUB again", deep_record + 2, {6, 1, 0, 0}, WalkEnd::done, 0, 3},
        {"SUB is the root again", sub_record + 2, {5, 1, 0, 0}, WalkEnd::done, 0, 2},
        {"SUB lies past the end of the image",
         sub_record + 2,
         {0xF0, 0xFF, 0xFF, 0x7F},
         WalkEnd::damaged,
         sub_record,
         0},
        {"SUB's extent holds no \".\" of its own",
         sub + 2,
         {7, 1, 0, 0},
         WalkEnd::damaged,
         sub_record,
         0},
        // Read on past the records, the walk meets SUB's "." record, no name to write.
        {"the root's data length runs to 4 GiB",
         root + 10,
         {0xFF, 0xFF, 0xFF, 0xFF},
         WalkEnd::unsafe_name,
         sub,
         0},
        {"SUB's data length runs to 4 GiB",
         sub + 10,
         {0xFF, 0xFF, 0xFF, 0xFF},
         WalkEnd::unsafe_name,
         263 * 2048,
         0},
        {"a record length below any record's", b_bin, {20}, WalkEnd::damaged, b_bin, 0},
        {"a record crossing the end of its directory",
         sub_record,
         {60},
         WalkEnd::damaged,
         sub_record,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file("CASE.ISO", demo);
        patch("CASE.ISO", c.at, c.bytes);
        Walked walked = walk("CASE.ISO", "@CASE.ISO");
        EXPECT_EQ(walked.result.end, c.end);
        if (c.end != WalkEnd::done) {
            EXPECT_EQ(walked.result.at, c.stopped_at);
        }
        EXPECT_EQ(walked.table.size(), c.files);
    }

    // 40 records of 56 bytes: 34 fit the root's first sector, ending at byte 2000, and the
    // zeros behind them fill it. A length byte in that fill would reach into the next sector.
    iso_builder::TreeSpec full;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.BIN", i);
        full.files.push_back(iso_builder::text_file(name, "f"));
    }
    iso_builder::BuiltImage built = build_test_image(full, "FULL.ISO");
    const std::int64_t fill = std::int64_t(built.directories[0].lba) * 2048 + 2000;
    ASSERT_EQ(built.files[33].record_offset + 56, fill);
    patch("FULL.ISO", fill, {100});
    Walked walked = walk("FULL.ISO", "@FULL.ISO");
    EXPECT_EQ(walked.result.end, WalkEnd::damaged);
    EXPECT_EQ(walked.result.at, fill);
    EXPECT_TRUE(walked.table.empty());
}

#if !defined(_WIN32)
// BIG.BIN (200 KiB) in the root, then 40 folders D00 to D39 with one small file each: the
// later folders' extents lie in the image's second 64 KiB block of directories.
static iso_builder::TreeSpec reading_test_tree()
{
    iso_builder::TreeSpec tree;
    tree.files.push_back(iso_builder::pattern_file("BIG.BIN", 200 * 1024, 9));
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%02d/F.BIN", i);
        tree.files.push_back(iso_builder::text_file(name, "f"));
    }
    return tree;
}

TEST(WalkTree, StopsAtTheFirstReadOfTheImageThatFails)
{
    // A failed read is no end of the image: the walk stops wherever it meets one, in a
    // directory (before any file is extracted: the tree is read whole first) or in a file's
    // data, and the file being copied is not entered. The reader
    // reads 64 KiB blocks (32 sectors) and large files directly: the tree puts a directory, a
    // large file and a small one each where a read of its own fetches it.
    ScratchDir scratch;
    iso_builder::TreeSpec tree = reading_test_tree();
    iso_builder::BuiltImage built = build_test_image(tree, "READ.ISO");
    ASSERT_EQ(built.files[0].path, "BIG.BIN");
    const iso_builder::BuiltDirectory* in_next_block = nullptr;
    for (const iso_builder::BuiltDirectory& directory : built.directories)
        if (!in_next_block && directory.lba >= 288)
            in_next_block = &directory;
    ASSERT_NE(in_next_block, nullptr);
    struct Case {
        const char* what;
        std::int64_t failing_byte;
        std::size_t files;
    };
    const Case cases[] = {
        {"the first directory read in a block of its own", 288 * 2048, 0},
        {"the middle of a large file", std::int64_t(built.files[0].lba) * 2048 + 100000, 0},
        {"a small file", std::int64_t(built.files[1].lba) * 2048, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FailingStream failing;
        Walked walked =
            walk_stream(open_failing_stream("READ.ISO", c.failing_byte, failing), "@READ.ISO");
        EXPECT_EQ(failing.failures, 1);
        EXPECT_EQ(walked.result.end, WalkEnd::read_failed);
        EXPECT_EQ(walked.table.size(), c.files);
    }
}
#endif

TEST(WalkTree, ReadsEachDirectoryOnceHoweverManyFilesItHolds)
{
    // 3,000 files in one folder: the walk reads the folder's records once and each file's
    // data once, not the folder again for every file it extracts.
    ScratchDir scratch;
    iso_builder::TreeSpec tree;
    std::int64_t data_bytes = 0;
    for (int i = 0; i < 3000; ++i) {
        char name[20];
        std::snprintf(name, sizeof name, "MANY/F%04d.BIN", i);
        tree.files.push_back(iso_builder::text_file(name, std::string(std::size_t(i % 7), 'x')));
        data_bytes += i % 7;
    }
    iso_builder::BuiltImage built = build_test_image(tree, "MANY.ISO");
    Walked walked = walk("MANY.ISO", "@MANY.ISO");
    ASSERT_EQ(walked.result.end, WalkEnd::done);
    EXPECT_EQ(walked.table.size(), 3000u);
    std::int64_t directory_bytes = 0;
    for (const iso_builder::BuiltDirectory& directory : built.directories)
        directory_bytes += directory.data_length;
    // Each record once, plus the few bytes of each directory's "." and ".." looked at when it
    // is entered, and the path table's root record.
    EXPECT_LE(walked.bytes_served, directory_bytes + data_bytes + 4096);
    EXPECT_GE(walked.bytes_served, directory_bytes - 96 * std::int64_t(built.directories.size()));
}
