// The image builder, held to the system's ISO 9660 and UDF readers and to the layout rebuild needs.
#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "tests/tools/readers.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"
#include "tools/udf_tag.h"
#include "udf/udf_tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

using namespace iso_builder;
namespace fs = std::filesystem;

namespace {

// Sizes built from this, such as 1024 * mib + 4097, are worked out in 64 bits and so may pass 4
// GiB without wrapping.
const std::uint64_t mib = 1024 * 1024;

// A refusal is recorded with EXPECT, so the test fails but goes on with whatever the builder left
// in built; callers that index into the result check its sizes with ASSERT first. A relative image
// name lands in the working directory, so a ScratchDir has to be alive at the call.
BuiltImage build_or_fail(const TreeSpec& tree, const std::string& image)
{
    BuiltImage built;
    std::string error;
    EXPECT_TRUE(build_image(tree, image, &built, &error)) << error;
    return built;
}

// One tree for the readers to agree on; name labels its failures through SCOPED_TRACE.
struct TreeCase {
    const char* name;
    TreeSpec tree;
    bool stream_only = false; // files too large to extract into folders
};

TreeSpec flat_root()
{
    TreeSpec tree;
    tree.files = {text_file("README.TXT", "read me\r\n"), text_file("A.BIN", "a"),
                  pattern_file("B.DAT", 5000, 3), text_file("Z", "no extension"),
                  text_file("SECTOR.BIN", std::string(2048, 'S'))};
    return tree;
}

// The root counts as level 1, so path grows from L2/ to L2/L3/L4/L5/L6/L7/L8/ and each level holds
// one file beside the next folder. L2/SIDE gives one parent two subfolders, so a parent cannot be
// taken to be simply the folder before.
TreeSpec eight_levels()
{
    TreeSpec tree;
    std::string path;
    for (int level = 2; level <= 8; ++level) {
        path += "L" + std::to_string(level) + "/";
        tree.files.push_back(text_file(path + "AT" + std::to_string(level) + ".TXT",
                                       "level " + std::to_string(level)));
    }
    tree.files.push_back(text_file("L2/SIDE/SIDE.TXT", "a side branch"));
    return tree;
}

// GAME ends with the folder ZZZ, and ZZZ in turn with YYY, so the last record of a directory is a
// folder's at several depths.
TreeSpec last_entry_subdirectory()
{
    TreeSpec tree;
    tree.files = {text_file("GAME/A.DAT", "first"), text_file("GAME/ZZZ/B.DAT", "second"),
                  text_file("GAME/ZZZ/YYY/C.DAT", "third"), text_file("ROOT.TXT", "root")};
    tree.directories = {"ZEND/ONLY"}; // the root's last entry too, and a folder of no files
    return tree;
}

// Covers an empty file in each position: before all data, two in a row between files with data,
// and last with no data behind it. share decides whether an empty file takes the LBA of the data
// that follows or a sector of its own.
TreeSpec zero_byte_files(bool share)
{
    TreeSpec tree;
    tree.zero_size_shares_next = share;
    tree.files = {text_file("AAA.DAT", ""),      text_file("MID/ONE.BIN", "one"),
                  text_file("MID/TWO.BIN", ""),  text_file("MID/TWP.BIN", ""),
                  text_file("MID/UNO.BIN", "1"), text_file("ZZZ.DAT", "")};
    return tree;
}

TreeSpec eight_mib_edges()
{
    TreeSpec tree;
    tree.files = {pattern_file("MOVIE/EXACT.PSS", 8 * mib, 5),
                  pattern_file("MOVIE/OVER.PSS", 8 * mib + 1, 6),
                  text_file("MOVIE/TAIL.TXT", "behind the large files")};
    return tree;
}

// A UDF allocation descriptor keeps its length in 30 bits, so a file of more than 1 GiB cannot be
// described by a single one. The 4097 bytes beyond that end one byte into a third sector.
TreeSpec above_one_gib()
{
    TreeSpec tree;
    tree.files = {pattern_file("BIG/HUGE.BIN", 1024 * mib + 4097, 7),
                  text_file("BIG/TAIL.TXT", "behind a file of more than 1 GiB")};
    return tree;
}

// Several of these go beyond the strict ISO 9660 set of capitals, digits and underscore. The
// semicolon is the awkward one, since it also separates a name from its version: the identifier
// then holds two of them.
TreeSpec every_name_class()
{
    TreeSpec tree;
    tree.files = {text_file("ABCXYZ.TXT", "upper"),
                  text_file("low/abcxyz.txt", "lower"),
                  text_file("D0189/N0189.9", "digits"),
                  text_file("AT@_#~/AT@_#~.@#", "at, underscore, hash, tilde"),
                  text_file("P(A)R+,-/(X)+,-.()", "brackets, plus, comma, minus"),
                  text_file("DOT.DIR/DOTS.A.B", "dots"),
                  text_file("SEMI;COLON.TXT", "a semicolon in the name")};
    return tree;
}

// A folder of several sectors of records, and enough folders for a path table of two sectors.
TreeSpec directory_across_sectors()
{
    TreeSpec tree;
    for (int i = 0; i < 70; ++i) {
        // At the record sizes seen in the sample trees below (33 bytes, the name with its version,
        // a pad byte after an even name, 14 more) each of these takes 78 bytes, and 70 of them run
        // into a third sector. A record may not cross a sector's end, so the builder has to leave
        // a gap there.
        char name[40];
        std::snprintf(name, sizeof name, "MANY/LONG_FILE_NAME_NUMBER_%02d.DAT", i);
        tree.files.push_back(text_file(name, "file " + std::to_string(i)));
    }
    // Numbers from 100 on have three digits, so name lengths differ, and by name FOLDER100 comes
    // before FOLDER11: the sorted order is not the order of this loop.
    for (int i = 0; i < 250; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "TABLE/FOLDER%02d/F.TXT", i);
        tree.files.push_back(text_file(name, std::to_string(i)));
    }
    return tree;
}

// Pins B.DAT, files[2] of flat_root, at sector 2000, far behind the header, which leaves a long
// hole in the image besides the three-sector gaps.
TreeSpec explicit_gaps()
{
    TreeSpec tree = flat_root();
    tree.gap_sectors = 3;
    tree.data_order = iso_builder::DataOrder::listed;
    tree.files[2].lba = 2000;
    return tree;
}

// The demo and game trees are copied so that each runs with its UDF structures both before and
// behind the data. Add a tree here to have every reader check it.
std::vector<TreeCase> reader_cases()
{
    TreeSpec demo_before = demo_example_tree();
    demo_before.udf = UdfPlacement::before_data;
    TreeSpec game_after = game_sample_tree();
    game_after.udf = UdfPlacement::after_data;
    return {
        {"flat root", flat_root()},
        {"eight levels", eight_levels()},
        {"last entry a subdirectory", last_entry_subdirectory()},
        {"zero-byte files sharing the next sector", zero_byte_files(true)},
        {"zero-byte files with sectors of their own", zero_byte_files(false)},
        {"8 MiB and 8 MiB + 1", eight_mib_edges()},
        {"above 1 GiB", above_one_gib(), true},
        {"every name class", every_name_class()},
        {"directory across sectors", directory_across_sectors()},
        {"demo, udf after data", demo_example_tree()},
        {"demo, udf before data", demo_before},
        {"files log example, explicit LBAs", files_log_example_tree()},
        {"explicit LBA, gaps, order of files", explicit_gaps()},
        {"game sample", game_sample_tree()},
        {"game sample, udf after data", game_after},
        {"long_ad and embedded data", udf_forms_tree()},
    };
}

} // namespace

TEST(BuildImage, ReadersAgreeOnEveryTree)
{
    ASSERT_TRUE(readers_installed());
    for (const TreeCase& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        // Made anew for each tree: the folder is removed at the end of the pass, so every pass can
        // use the name TEST.ISO and the large images do not pile up.
        ScratchDir scratch;
        BuiltImage built = build_or_fail(c.tree, "TEST.ISO");
        expect_readers_agree(c.tree, built, "TEST.ISO", c.stream_only);
    }
}

// The builder's own CRC against values worked out apart from the project: the example of the
// UDF standard, the check value of CRC-16/CCITT with initial value 0 (XMODEM), one letter, and a
// descriptor body of zeros.
TEST(UdfTag, CrcMatchesKnownVectors)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint16_t crc;
    };
    const std::string digits = "123456789";
    const Case cases[] = {
        {"the standard's example", {0x70, 0x6A, 0x77}, 0x3299},
        {"\"123456789\"", {digits.begin(), digits.end()}, 0x31C3},
        {"\"A\"", {'A'}, 0x58E5},
        {"eight bytes 0xFF", std::vector<std::uint8_t>(8, 0xFF), 0xA6E1},
        {"496 zeros", std::vector<std::uint8_t>(496, 0), 0x0000},
        {"nothing", {}, 0x0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(descriptor_crc(c.bytes), c.crc) << c.what;
}

TEST(UdfTag, TerminatorAtSector37HasKnownTag)
{
    std::vector<std::uint8_t> descriptor(512, 0);
    finish_tag(descriptor, 8, 37, 512);
    // 08+02+01+F0+01+25 = 0x121: the checksum is 0x21; 496 zeros have CRC 0.
    const std::vector<std::uint8_t> expected = {0x08, 0x00, 0x02, 0x00, 0x21, 0x00, 0x01, 0x00,
                                                0x00, 0x00, 0xF0, 0x01, 0x25, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(descriptor.begin(), descriptor.begin() + 16), expected);
    EXPECT_EQ(tag_byte_sum(expected), 0x21);
    // The checksum leaves out its own byte, whatever it holds.
    std::vector<std::uint8_t> stale = expected;
    stale[4] = 0x99;
    EXPECT_EQ(tag_byte_sum(stale), 0x21);
}

// Both anchors of an image of 1024 sectors, written out in full: the main and reserve sequences
// at sectors 32 and 48, 16 sectors each; the CRC of that body is 0xD701. The checksums, by hand:
// 02+02+01+01+D7+F0+01+01 = 0x1CF and 02+02+01+01+D7+F0+01+FF+03 = 0x2D0.
TEST(BuildImage, AnchorsHoldTheseBytes)
{
    ScratchDir scratch;
    TreeSpec tree;
    tree.files = {text_file("A.TXT", "a")};
    tree.first_layer_sectors = 1024;
    const BuiltImage built = build_or_fail(tree, "TEST.ISO");
    const std::vector<std::uint8_t> image = read_whole_file("TEST.ISO");
    ASSERT_EQ(built.total_sectors, 1024u);
    ASSERT_EQ(image.size(), std::size_t(1024) * 2048);

    const std::vector<std::uint8_t> body = {0x00, 0x80, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                                            0x00, 0x80, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00};
    struct Case {
        std::size_t sector;
        std::vector<std::uint8_t> tag;
    } const cases[] = {
        {256,
         {0x02, 0x00, 0x02, 0x00, 0xCF, 0x00, 0x01, 0x00, 0x01, 0xD7, 0xF0, 0x01, 0x00, 0x01, 0x00,
          0x00}},
        {1023,
         {0x02, 0x00, 0x02, 0x00, 0xD0, 0x00, 0x01, 0x00, 0x01, 0xD7, 0xF0, 0x01, 0xFF, 0x03, 0x00,
          0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        std::vector<std::uint8_t> expected = c.tag;
        expected.insert(expected.end(), body.begin(), body.end());
        expected.resize(2048, 0);
        EXPECT_EQ(slice(image, c.sector * 2048, 2048), expected);
    }
}

// A directory record expected in an image: offset counts bytes from the image's start, and length
// is that of the whole record, padding and trailing bytes included.
struct RecordRow {
    std::int64_t offset;
    std::string identifier;
    int length;
    std::uint32_t lba;
};

// Checks the record's fields at their ISO 9660 places: length at byte 0, the little-endian copy of
// the extent at 2, identifier length at 32 and identifier from 33 on.
void expect_records(const std::vector<std::uint8_t>& image, const std::vector<RecordRow>& rows)
{
    for (const RecordRow& row : rows) {
        SCOPED_TRACE(row.identifier);
        // Keeps the reads below inside the image. A failed ASSERT leaves just this helper, and the
        // calling test continues.
        ASSERT_LT(std::size_t(row.offset) + row.length, image.size());
        EXPECT_EQ(image[row.offset], row.length);
        EXPECT_EQ(le32(image, row.offset + 2), row.lba);
        EXPECT_EQ(image[row.offset + 32], row.identifier.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[row.offset + 33]),
                              row.identifier.size()),
                  row.identifier);
    }
}

TEST(SampleTrees, DemoRecordsLieAtTheirOffsets)
{
    // The offsets follow from the layout: the root is sector 261, byte 534528, and its "." and
    // ".." take 48 bytes each, so A.TXT starts at 534624. Adding its 54 bytes gives B.BIN at
    // 534678, and so on.
    ScratchDir scratch;
    BuiltImage built = build_or_fail(demo_example_tree(), "DEMO.ISO");
    std::vector<std::uint8_t> image = read_whole_file("DEMO.ISO");
    expect_records(image, {{534624, "A.TXT;1", 54, 264},
                           {534678, "B.BIN;1", 54, 265},
                           {534732, "SUB", 50, 262},
                           {536672, "C.DAT;1", 54, 266},
                           {536726, "DEEP", 52, 263},
                           {538720, "E.DAT;1", 54, 267}});
    // Each directory's "." gives its extent and its exact data length; the PVD's root too.
    struct Extent {
        std::int64_t at;
        std::uint32_t length;
    };
    // The lengths are the sums of the records: 96 + 54 + 54 + 50 = 254 for the root, 96 + 54 + 52
    // = 202 for SUB and 96 + 54 = 150 for DEEP. Dividing at by 2048 gives the sectors 261, 262 and
    // 263.
    for (const Extent& e : {Extent{534528, 254}, Extent{536576, 202}, Extent{538624, 150}}) {
        EXPECT_EQ(le32(image, e.at + 2), e.at / 2048);
        EXPECT_EQ(le32(image, e.at + 10), e.length);
    }
    // The primary volume descriptor is sector 16 and holds a copy of the root's directory record
    // from byte 156 on; the extent is at 2 and the data length at 10 within a record.
    EXPECT_EQ(le32(image, 16 * 2048 + 156 + 2), 261u);
    EXPECT_EQ(le32(image, 16 * 2048 + 156 + 10), 254u);
    // The size is asserted before the last entry is used. Index 3 is the deepest file in tree
    // order, and the three directories include the root, so index 2 is DEEP.
    ASSERT_EQ(built.files.size(), 4u);
    EXPECT_EQ(built.files[3].path, "SUB/DEEP/E.DAT");
    EXPECT_EQ(built.files[3].record_offset, 538720);
    ASSERT_EQ(built.directories.size(), 3u);
    EXPECT_EQ(built.directories[2].record_offset, 536726);
}

TEST(SampleTrees, FilesLogExampleRecordsLieAtTheirOffsets)
{
    // SYSTEM.CNF and OPEN.PSS sit at round LBAs far apart, while MAIN.BIN gets 264, the first
    // sector after the three directories at 261 to 263.
    ScratchDir scratch;
    build_or_fail(files_log_example_tree(), "SAMPLE.ISO");
    std::vector<std::uint8_t> image = read_whole_file("SAMPLE.ISO");
    expect_records(image, {{534624, "DATA", 52, 262},
                           {534676, "MOVIE", 52, 263},
                           {534728, "SYSTEM.CNF;1", 60, 1000},
                           {536672, "MAIN.BIN;1", 58, 264},
                           {538720, "OPEN.PSS;1", 58, 5000}});
    // The path table of root, DATA and MOVIE, byte for byte.
    const std::uint8_t l_table[] = {1, 0, 5, 1, 0, 0, 1,   0,   0,   0,   4,   0,
                                    6, 1, 0, 0, 1, 0, 'D', 'A', 'T', 'A', 5,   0,
                                    7, 1, 0, 0, 1, 0, 'M', 'O', 'V', 'I', 'E', 0};
    // Byte 132 of the descriptor is the path table's size: 10 + 12 + 14 = 36 bytes, with a pad
    // byte after names of odd length. The extents 5, 1 and 6, 1 and 7, 1 are 261, 262 and 263 in
    // little-endian order, and every parent is number 1, the root.
    EXPECT_EQ(le32(image, 16 * 2048 + 132), sizeof l_table);
    EXPECT_EQ(std::memcmp(&image[257 * 2048], l_table, sizeof l_table), 0);
}

// What a dump followed by an unchanged rebuild writes behind the header region: each file in
// LBA order (zero-byte files first among equals, in tree order), padded to a sector, then zeros
// to a multiple of 16 sectors with at least one sector left for the anchor's copy.
std::vector<std::uint8_t> rebuilt_tail(const TreeSpec& tree, const BuiltImage& built)
{
    // Holds pointers into built.files, which are good only while built lives and its list is
    // unchanged.
    std::vector<const BuiltFile*> order;
    for (const BuiltFile& file : built.files)
        order.push_back(&file);
    // The sort has to be stable: built.files is in tree order, and an empty file shares its LBA
    // with the data behind it, so equal keys must keep their order.
    std::stable_sort(order.begin(), order.end(),
                     [](const BuiltFile* a, const BuiltFile* b) { return a->lba < b->lba; });
    std::vector<std::uint8_t> tail;
    for (const BuiltFile* file : order) {
        // The result is used without a check, so every built file's path must be one of
        // tree.files.
        auto wanted = std::find_if(tree.files.begin(), tree.files.end(),
                                   [&](const FileSpec& f) { return f.path == file->path; });
        std::vector<std::uint8_t> bytes = expected_content(*wanted);
        tail.insert(tail.end(), bytes.begin(), bytes.end());
        // Rounds up to whole sectors: 5000 bytes become 6144. An empty file adds no bytes and no
        // padding, so the next file starts at the same place.
        tail.resize((tail.size() + 2047) / 2048 * 2048);
    }
    // Counts the sectors from the image's start, since the fill aims at a multiple of 16 of the
    // whole image. With 1001 sectors in use it adds 7, up to 1008; with 1008 it adds a full 16, as
    // sectors / 16 + 1 always goes to the next multiple.
    std::size_t sectors = std::size_t(built.header_end / 2048) + tail.size() / 2048;
    tail.resize(tail.size() + ((sectors / 16 + 1) * 16 - sectors) * 2048);
    return tail;
}

// Compares the image with a model of what rebuild writes, so the cases need data packed without
// gaps directly behind the UDF file entries; a tree with gaps or UDF behind the data would not fit
// rebuilt_tail.
TEST(BuildImage, FileEntriesEndTheHeaderRegionAndOnlyDataFollows)
{
    TreeSpec exact = flat_root();
    exact.files = {text_file("ONE.BIN", std::string(2048 * 3, '1'))};
    struct Case {
        const char* name;
        TreeSpec tree;
    };
    const Case cases[] = {{"game sample", game_sample_tree()},
                          {"zero-byte files", zero_byte_files(true)},
                          {"one file", exact},
                          {"eight levels", eight_levels()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        BuiltImage built = build_or_fail(c.tree, "TEST.ISO");
        std::vector<std::uint8_t> image = read_whole_file("TEST.ISO");
        ASSERT_EQ(image.size(), std::size_t(built.total_sectors) * 2048);

        // One "*UDF DVD CGMS Info" per directory and file, each at byte 269 of its sector,
        // with the header checksums of both implementation use attributes.
        const std::string mark = "*UDF DVD CGMS Info";
        std::vector<std::size_t> marks;
        // Searches every byte, not just the expected place in each sector, so a mark that lies
        // elsewhere is counted and then fails the check of its position.
        for (std::size_t at = 0; at + mark.size() <= image.size(); ++at)
            if (image[at] == '*' && std::memcmp(&image[at], mark.data(), mark.size()) == 0)
                marks.push_back(at);
        ASSERT_EQ(marks.size(), built.directories.size() + built.files.size());
        for (std::size_t at : marks) {
            EXPECT_EQ(at % 2048, 269u);
            std::size_t entry = at - 269;
            EXPECT_EQ(image[entry + 248], 0x61);
            EXPECT_EQ(image[entry + 249], 0x05);
            EXPECT_EQ(image[entry + 300], 0x49);
            EXPECT_EQ(image[entry + 301], 0x05);
        }
        // 269 + 1779 = 2048, so the header region must end with the very sector of the last mark.
        EXPECT_EQ(std::int64_t(marks.back()) + 1779, built.header_end);

        std::vector<std::uint8_t> tail = rebuilt_tail(c.tree, built);
        // Equal sizes are asserted first because std::equal below takes its length from tail alone
        // and would read past a shorter image.
        ASSERT_EQ(std::size_t(built.header_end) + tail.size(), image.size());
        // The anchor's copy aside, the image behind the header region is what rebuild writes.
        EXPECT_TRUE(std::equal(tail.begin(), tail.end() - 2048, image.begin() + built.header_end));
        std::size_t last = image.size() - 2048;
        // An anchor's tag names the sector it lies in, so the copy in the last sector differs from
        // the one at 256 in its location and checksum. Hence the location is checked here and the
        // two are compared from byte 16 on.
        EXPECT_EQ(le32(image, last + 12), built.total_sectors - 1);
        EXPECT_TRUE(
            std::equal(image.begin() + last + 16, image.end(), image.begin() + 256 * 2048 + 16));
        EXPECT_EQ(le32(image, 16 * 2048 + 80), built.total_sectors);
    }
}

// The second layer is a volume of its own from sector V0 - 16 on: cut out there, it reads as a
// disc by itself, while the whole image reads as its first layer.
TEST(BuildImage, DualLayerImageHoldsASecondVolumeAtV0)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    const TreeSpec tree = dual_layer_tree();
    BuiltImage built = build_or_fail(tree, "DUAL.ISO");
    std::vector<std::uint8_t> image = read_whole_file("DUAL.ISO");
    ASSERT_EQ(image.size(), std::size_t(built.total_sectors) * 2048);
    const std::uint32_t v0 = built.second_layer_start;
    // Stops before the unsigned v0 - 16 and v0 - 1 could wrap.
    ASSERT_GT(v0, 300u);
    EXPECT_EQ(le32(image, 16 * 2048 + 80), v0);
    EXPECT_LT(v0, built.total_sectors);
    // The literal is split because C and D are hexadecimal digits: written in one piece,
    // "\x01CD001" would be a single escape.
    EXPECT_EQ(std::string(image.begin() + v0 * 2048, image.begin() + v0 * 2048 + 6),
              std::string("\x01"
                          "CD001"));
    // The first layer's anchor stays in its last sector, V0 - 1.
    EXPECT_EQ(image[(v0 - 1) * 2048], 2);
    EXPECT_EQ(le32(image, (v0 - 1) * 2048 + 12), v0 - 1);

    // Each second-layer record holds an LBA counted from V0 - 16.
    ASSERT_EQ(built.second_layer_files.size(), tree.second_layer.size());
    // The byte where layer 1's sector 0 would be. It lies within layer 0, 16 sectors before its
    // end, and so layer 1's own sector 16, with its volume descriptor, falls exactly on V0.
    const std::size_t origin = std::size_t(v0 - 16) * 2048;
    for (const BuiltFile& file : built.second_layer_files) {
        SCOPED_TRACE(file.path);
        // The two values count from different places: record_offset from the start of the whole
        // image, lba from origin.
        EXPECT_EQ(le32(image, std::size_t(file.record_offset) + 2), file.lba);
        auto wanted = std::find_if(tree.second_layer.begin(), tree.second_layer.end(),
                                   [&](const FileSpec& f) { return f.path == file.path; });
        ASSERT_NE(wanted, tree.second_layer.end());
        const std::vector<std::uint8_t> content = expected_content(*wanted);
        EXPECT_TRUE(std::equal(content.begin(), content.end(),
                               image.begin() + std::ptrdiff_t(origin + file.lba * 2048)));
    }

    // With the second layer's files taken out of the expectation, the extraction shows that a
    // reader of the whole image meets only the first layer.
    TreeSpec first_layer = tree;
    first_layer.second_layer.clear();
    CommandResult whole = run_command("xorriso -osirrox on -indev DUAL.ISO -extract / first");
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(folder_matches("first", first_layer));

    write_whole_file("LAYER1.ISO", std::vector<std::uint8_t>(image.begin() + std::ptrdiff_t(origin),
                                                             image.end()));
    TreeSpec second_layer;
    second_layer.files = tree.second_layer;
    CommandResult by_xorriso =
        run_command("xorriso -osirrox on -indev LAYER1.ISO -extract / second_by_xorriso");
    EXPECT_EQ(by_xorriso.status, 0) << by_xorriso.err;
    EXPECT_TRUE(folder_matches("second_by_xorriso", second_layer));
    CommandResult by_7zz = run_command("7zz x -tiso -osecond_by_7zz LAYER1.ISO");
    EXPECT_EQ(by_7zz.status, 0) << by_7zz.out << by_7zz.err;
    EXPECT_TRUE(folder_matches("second_by_7zz", second_layer));
    CommandResult by_isoinfo = run_command("isoinfo -i LAYER1.ISO -x '/SECOND.DAT;1'");
    EXPECT_EQ(by_isoinfo.out, "Read through cdrom1: only.\r\n");
}

namespace {

// A tree of one layer: the given layer's folders and files, every other setting as in tree.
TreeSpec one_layer(const TreeSpec& tree, bool second)
{
    // The copy keeps the data order, gaps, sparse setting and UDF placement. For layer 1 its
    // folders and files move into the first-layer lists, so build_image makes them an ordinary
    // single-layer image to compare with.
    TreeSpec layer = tree;
    if (second) {
        layer.directories = tree.second_layer_directories;
        layer.files = tree.second_layer;
    }
    layer.second_layer.clear();
    layer.second_layer_directories.clear();
    layer.second_layer_udf = false;
    // The floor applies to layer 0 alone; left in for layer 1, it would lengthen that image and
    // spoil the byte comparison.
    layer.first_layer_sectors = second ? 0 : tree.first_layer_sectors;
    return layer;
}

// The extracted folder holds the tree's files, and its empty folders as folders.
void expect_extracted(const std::string& folder, const TreeSpec& layer)
{
    EXPECT_TRUE(folder_matches(folder, layer));
    for (const std::string& directory : layer.directories)
        EXPECT_TRUE(fs::is_directory(fs::path(folder) / directory)) << folder << "/" << directory;
}

// Every ISO 9660 reader, and with udf every UDF reader, gives back the layer's tree from the
// image, which reads as that layer alone. udfinfo reads volume_alone, the layer's own sectors:
// on the whole image it misses layer 0's anchor copy, which is not the image's last sector.
void expect_layer_read(const std::string& image, const std::string& volume_alone,
                       const TreeSpec& layer, bool udf)
{
    // DUAL.ISO gives the prefix DUAL, so folders such as DUAL_xorriso and LAYER1_xorriso stay
    // apart when both images are read in one scratch folder.
    const std::string name = image.substr(0, image.find('.'));
    CommandResult xorriso =
        run_command("xorriso -osirrox on -indev " + image + " -extract / " + name + "_xorriso");
    EXPECT_EQ(xorriso.status, 0) << xorriso.err;
    expect_extracted(name + "_xorriso", layer);
    CommandResult iso = run_command("7zz x -tiso -o" + name + "_7zz_iso " + image);
    EXPECT_EQ(iso.status, 0) << iso.out << iso.err;
    expect_extracted(name + "_7zz_iso", layer);
    // isoinfo takes one file at a time by its full identifier, so the leading slash and the
    // version ";1" are added; the path is quoted for the shell.
    for (const FileSpec& file : layer.files)
        EXPECT_TRUE(
            output_matches("isoinfo -i " + image + " -x " + quoted("/" + file.path + ";1"), file));
    if (!udf)
        return;
    CommandResult by_udf = run_command("7zz x -tudf -o" + name + "_7zz_udf " + image);
    EXPECT_EQ(by_udf.status, 0) << by_udf.out << by_udf.err;
    expect_extracted(name + "_7zz_udf", layer);
    CommandResult udfinfo = run_command("udfinfo " + volume_alone);
    EXPECT_EQ(udfinfo.status, 0);
    // udfinfo can end with status 0 and still warn, so a warning is looked for separately.
    EXPECT_EQ(udfinfo.err.find("Warning"), std::string::npos) << udfinfo.err;
    // The line breaks on both sides make it a whole-line match: a count of 1 is not found in
    // "numfiles=12".
    EXPECT_NE(udfinfo.out.find("\nnumfiles=" + std::to_string(layer.files.size()) + "\n"),
              std::string::npos)
        << udfinfo.out;
}

} // namespace

// Each layer of a dual-layer image is a volume of its own: the whole image reads as layer 0,
// which is byte for byte the image of layer 0 alone; cut out at L - 16, the image reads as layer
// 1, which (with UDF) is byte for byte the image of layer 1 alone from its sector 16 on.
TEST(BuildImage, EachLayerOfADualLayerImageReadsAsAVolumeOfItsOwn)
{
    ASSERT_TRUE(readers_installed());
    struct Case {
        const char* name;
        TreeSpec tree;
    };
    // These cases count the blocks from a partition at sector 257; PressedLayout covers the
    // partition that starts at the file set descriptor.
    TreeSpec with_udf = dual_layer_tree();
    with_udf.second_layer_udf = true;
    with_udf.udf_partition = UdfPartition::at_path_tables;
    TreeSpec shuffled = dual_layer_tree();
    shuffled.second_layer_udf = true;
    shuffled.udf = UdfPlacement::after_data;
    shuffled.data_order = DataOrder::breadth_first;
    shuffled.gap_sectors = 2;
    shuffled.zero_size_shares_next = false;
    shuffled.sparse = false;
    shuffled.second_layer.push_back(text_file("MOVIE/ZERO.DAT", ""));
    shuffled.second_layer.push_back(pattern_file("BIG/LARGE.BIN", 3 * mib + 11, 23));
    TreeSpec roomy = dual_layer_tree();
    roomy.second_layer_udf = true;
    roomy.udf_partition = UdfPartition::at_path_tables;
    roomy.first_layer_sectors = 1024;
    roomy.second_layer[0].lba = 700; // counted from layer 1's sector 0
    TreeSpec roomy_iso = roomy;
    roomy_iso.second_layer_udf = false;
    TreeSpec folders_only = dual_layer_tree();
    folders_only.second_layer.clear();
    folders_only.second_layer_directories = {"EMPTY/DEEPER", "ALSO"};
    const Case cases[] = {
        {"ISO 9660 alone on layer 1", dual_layer_tree()},
        {"UDF on layer 1", with_udf},
        {"UDF behind the data, breadth first, gaps, zero-byte sectors, written holes", shuffled},
        {"layer 0 of at least 1024 sectors, an LBA given on layer 1", roomy},
        {"layer 0 of at least 1024 sectors, ISO 9660 alone on layer 1", roomy_iso},
        {"empty folders alone on layer 1", folders_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const bool udf = c.tree.second_layer_udf;
        BuiltImage built = build_or_fail(c.tree, "DUAL.ISO");
        std::vector<std::uint8_t> image = read_whole_file("DUAL.ISO");
        const std::uint32_t l = built.second_layer_start;
        const std::uint32_t v1 = built.second_layer_sectors;
        ASSERT_GT(l, 300u);
        ASSERT_GT(v1, 270u);
        EXPECT_EQ(l % 16, 0u);
        if (c.tree.first_layer_sectors > 0) {
            EXPECT_EQ(l, c.tree.first_layer_sectors);
        }
        ASSERT_EQ(image.size(), std::size_t(built.total_sectors) * 2048);
        EXPECT_EQ(built.total_sectors, l + v1 - 16);
        EXPECT_EQ(le32(image, 16 * 2048 + 80), l);
        EXPECT_EQ(le32(image, std::size_t(l) * 2048 + 80), v1);

        // Layer 0, its anchor at L - 1 and the 15 sectors before it included, is what the tree
        // of layer 0 alone gives: layer 1 wrote nothing into them.
        BuiltImage alone = build_or_fail(one_layer(c.tree, false), "LAYER0_ALONE.ISO");
        EXPECT_EQ(alone.total_sectors, l);
        std::vector<std::uint8_t> layer0_alone = read_whole_file("LAYER0_ALONE.ISO");
        ASSERT_EQ(layer0_alone.size(), std::size_t(l) * 2048);
        EXPECT_TRUE(std::equal(layer0_alone.begin(), layer0_alone.end(), image.begin()));
        EXPECT_TRUE(
            is_sound_tag(slice(image, std::size_t(l - 1) * 2048, 512), tag_id::anchor, l - 1));

        const std::size_t origin = std::size_t(l - 16) * 2048;
        std::vector<std::uint8_t> layer1(image.begin() + std::ptrdiff_t(origin), image.end());
        ASSERT_EQ(layer1.size(), std::size_t(v1) * 2048);
        write_whole_file("LAYER1.ISO", layer1);
        // The anchors of layer 1 name its own sectors 256 and V1 - 1; without UDF both are zeros.
        std::vector<std::uint8_t> anchor = slice(layer1, 256 * 2048, 512);
        std::vector<std::uint8_t> last = slice(layer1, std::size_t(v1 - 1) * 2048, 2048);
        if (udf) {
            EXPECT_TRUE(is_sound_tag(anchor, tag_id::anchor, 256));
            EXPECT_TRUE(is_sound_tag(last, tag_id::anchor, v1 - 1));
            EXPECT_EQ(le32(last, 20), 32u); // the main sequence at its sector 32
            EXPECT_EQ(le32(layer1, 34 * 2048 + 192), v1 - 258) << "its partition's length";
            BuiltImage layer1_alone = build_or_fail(one_layer(c.tree, true), "LAYER1_ALONE.ISO");
            std::vector<std::uint8_t> alone_bytes = read_whole_file("LAYER1_ALONE.ISO");
            ASSERT_EQ(alone_bytes.size(), layer1.size());
            EXPECT_TRUE(std::equal(alone_bytes.begin() + 16 * 2048, alone_bytes.end(),
                                   layer1.begin() + 16 * 2048));
            EXPECT_EQ(built.second_layer_header_end, layer1_alone.header_end);
            EXPECT_EQ(built.second_layer_data_start, layer1_alone.data_start);
            EXPECT_EQ(built.second_layer_file_set_lba, layer1_alone.file_set_lba);
        } else {
            EXPECT_EQ(anchor, std::vector<std::uint8_t>(512, 0));
            EXPECT_EQ(last, std::vector<std::uint8_t>(2048, 0));
            EXPECT_EQ(built.second_layer_file_set_lba, 0u);
        }

        // What the builder reports of layer 1: records in the whole image holding relative
        // LBAs, the data there, the UDF entries there; the header region and the data's start.
        ASSERT_EQ(built.second_layer_files.size(), c.tree.second_layer.size());
        std::uint32_t last_entry = 0;
        for (const BuiltFile& file : built.second_layer_files) {
            SCOPED_TRACE(file.path);
            ASSERT_GT(file.record_offset, std::int64_t(origin));
            EXPECT_EQ(le32(image, std::size_t(file.record_offset) + 2), file.lba);
            EXPECT_GE(file.lba, built.second_layer_data_start);
            auto wanted = std::find_if(c.tree.second_layer.begin(), c.tree.second_layer.end(),
                                       [&](const FileSpec& f) { return f.path == file.path; });
            ASSERT_NE(wanted, c.tree.second_layer.end());
            if (wanted->lba >= 0) {
                EXPECT_EQ(file.lba, std::uint32_t(wanted->lba));
            }
            const std::vector<std::uint8_t> content = expected_content(*wanted);
            EXPECT_TRUE(std::equal(content.begin(), content.end(),
                                   layer1.begin() + std::ptrdiff_t(file.lba) * 2048));
            if (udf) {
                EXPECT_TRUE(is_sound_tag(slice(layer1, std::size_t(file.entry_lba) * 2048, 2048),
                                         261, file.entry_lba - 257));
            } else {
                EXPECT_EQ(file.entry_lba, 0u);
            }
            last_entry = std::max(last_entry, file.entry_lba);
        }
        std::set<std::string> wanted_directories{""}, reported_directories;
        auto add_with_parents = [&](std::string path) {
            for (; !path.empty();
                 path = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/')))
                wanted_directories.insert(path);
        };
        for (const std::string& directory : c.tree.second_layer_directories)
            add_with_parents(directory);
        for (const FileSpec& file : c.tree.second_layer)
            if (file.path.find('/') != std::string::npos)
                add_with_parents(file.path.substr(0, file.path.rfind('/')));
        for (const BuiltDirectory& dir : built.second_layer_directories)
            reported_directories.insert(dir.path);
        EXPECT_EQ(reported_directories, wanted_directories);
        ASSERT_EQ(reported_directories.size(), built.second_layer_directories.size());
        EXPECT_EQ(built.second_layer_directories[0].path, "");
        EXPECT_EQ(le32(layer1, 16 * 2048 + 156 + 2), built.second_layer_directories[0].lba);
        std::int64_t directories_end = 0;
        for (const BuiltDirectory& dir : built.second_layer_directories) {
            SCOPED_TRACE(dir.path);
            EXPECT_EQ(le32(layer1, std::size_t(dir.lba) * 2048 + 2), dir.lba) << "its '.'";
            EXPECT_EQ(le32(layer1, std::size_t(dir.lba) * 2048 + 10), dir.data_length);
            if (!dir.path.empty()) {
                EXPECT_EQ(le32(image, std::size_t(dir.record_offset) + 2), dir.lba);
            }
            if (udf) {
                EXPECT_TRUE(is_sound_tag(slice(layer1, std::size_t(dir.entry_lba) * 2048, 2048),
                                         261, dir.entry_lba - 257));
            }
            directories_end = std::max<std::int64_t>(
                directories_end, (std::int64_t(dir.lba) + (dir.data_length + 2047) / 2048) * 2048);
        }
        if (!udf) {
            EXPECT_EQ(built.second_layer_header_end, directories_end);
            EXPECT_EQ(std::int64_t(built.second_layer_data_start) * 2048, directories_end);
        } else if (!built.second_layer_files.empty()) {
            EXPECT_EQ(built.second_layer_header_end, (std::int64_t(last_entry) + 1) * 2048);
        }

        TreeSpec layer0 = one_layer(c.tree, false);
        TreeSpec layer1_tree = one_layer(c.tree, true);
        {
            SCOPED_TRACE("layer 0 of the whole image");
            write_whole_file("LAYER0.ISO", std::vector<std::uint8_t>(
                                               image.begin(),
                                               image.begin() + std::ptrdiff_t(origin) + 16 * 2048));
            expect_layer_read("DUAL.ISO", "LAYER0.ISO", layer0, true);
        }
        {
            SCOPED_TRACE("layer 1 cut out at L - 16");
            expect_layer_read("LAYER1.ISO", "LAYER1.ISO", layer1_tree, udf);
        }
    }
}

// The files are listed in an order that none of the sorted layouts gives, so each case has a
// different answer. Depth first goes through the folders before the files beside them; breadth
// first finishes a level before the next.
TEST(BuildImage, LaysTheDataOutInTheOrderAsked)
{
    TreeSpec tree;
    tree.files = {text_file("R2.BIN", "r2"), text_file("C/C1.BIN", "c1"),
                  text_file("A/B/B1.BIN", "b1"), text_file("R1.BIN", "r1"),
                  text_file("A/A1.BIN", "a1")};
    struct Case {
        DataOrder order;
        std::vector<std::string> by_lba;
    };
    const Case cases[] = {
        {DataOrder::depth_first, {"A/A1.BIN", "A/B/B1.BIN", "C/C1.BIN", "R1.BIN", "R2.BIN"}},
        {DataOrder::breadth_first, {"R1.BIN", "R2.BIN", "A/A1.BIN", "C/C1.BIN", "A/B/B1.BIN"}},
        {DataOrder::reverse_depth_first,
         {"R2.BIN", "R1.BIN", "C/C1.BIN", "A/B/B1.BIN", "A/A1.BIN"}},
        {DataOrder::listed, {"R2.BIN", "C/C1.BIN", "A/B/B1.BIN", "R1.BIN", "A/A1.BIN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.order));
        ScratchDir scratch;
        tree.data_order = c.order;
        BuiltImage built = build_or_fail(tree, "ORDER.ISO");
        // Sorts a copy, because built.files has to stay in tree order for the last check. No file
        // is empty, so no two LBAs are equal.
        std::vector<BuiltFile> files = built.files;
        std::sort(files.begin(), files.end(),
                  [](const BuiltFile& a, const BuiltFile& b) { return a.lba < b.lba; });
        std::vector<std::string> by_lba;
        for (const BuiltFile& file : files)
            by_lba.push_back(file.path);
        EXPECT_EQ(by_lba, c.by_lba);
        // Tree order, whatever the data's.
        EXPECT_EQ(built.files.front().path, "A/A1.BIN");
    }
}

TEST(BuildImage, FillLeavesTheLastSectorToTheAnchor)
{
    struct Case {
        std::uint32_t lba;
        std::uint32_t sectors;
        std::uint32_t total;
    };
    // Data ending on a multiple of 16 sectors gets 16 more; otherwise fill up to the next one.
    const Case cases[] = {{1000, 1, 1008}, {1000, 8, 1024}, {1000, 7, 1008}, {1009, 15, 1040}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lba << " + " << c.sectors);
        ScratchDir scratch;
        TreeSpec tree;
        tree.files = {pattern_file("DATA.BIN", std::uint64_t(c.sectors) * 2048, 1)};
        tree.files[0].lba = c.lba;
        tree.udf_partition = UdfPartition::at_path_tables;
        BuiltImage built = build_or_fail(tree, "TEST.ISO");
        EXPECT_EQ(built.total_sectors, c.total);
        EXPECT_EQ(fs::file_size("TEST.ISO"), std::uint64_t(c.total) * 2048);
        std::vector<std::uint8_t> image = read_whole_file("TEST.ISO");
        EXPECT_EQ(le32(image, 16 * 2048 + 80), c.total);
        EXPECT_EQ(le32(image, (c.total - 1) * 2048 + 12), c.total - 1);
        // The UDF partition stops short of the anchor's copy.
        EXPECT_EQ(le32(image, 34 * 2048 + 188), 257u);
        EXPECT_EQ(le32(image, 34 * 2048 + 192), c.total - 258);
    }
}

TEST(BuildImage, ZeroByteFileTakesTheNextFilesSector)
{
    ScratchDir scratch;
    BuiltImage built = build_or_fail(zero_byte_files(true), "TEST.ISO");
    std::vector<std::uint32_t> lbas;
    for (const BuiltFile& file : built.files)
        lbas.push_back(file.lba);
    // AAA.DAT, MID/ONE.BIN, MID/TWO.BIN, MID/TWP.BIN, MID/UNO.BIN, ZZZ.DAT in tree order.
    ASSERT_EQ(lbas.size(), 6u);
    EXPECT_EQ(lbas[0], lbas[1]);
    EXPECT_EQ(lbas[2], lbas[1] + 1);
    EXPECT_EQ(lbas[3], lbas[4]);
    EXPECT_EQ(lbas[2], lbas[4]);
    EXPECT_EQ(lbas[5], lbas[4] + 1); // where the next data would start
    EXPECT_EQ(std::int64_t(lbas[0]) * 2048, built.header_end);
}

// The pinned file and the gaps leave holes that are skipped in one image and written as zeros in
// the other; LARGE.BIN adds the zeros between a pattern file's stamps.
TEST(BuildImage, SparseAndWrittenHolesGiveTheSameBytes)
{
    ScratchDir scratch;
    TreeSpec tree = explicit_gaps();
    tree.files.push_back(pattern_file("P/LARGE.BIN", 3 * mib + 77, 9));
    tree.sparse = true;
    build_or_fail(tree, "SPARSE.ISO");
    tree.sparse = false;
    build_or_fail(tree, "DENSE.ISO");
    EXPECT_EQ(read_whole_file("SPARSE.ISO"), read_whole_file("DENSE.ISO"));
}

TEST(BuildImage, ImageBeyond4GiBHoldsAFileBehindIt)
{
    ScratchDir scratch;
    TreeSpec tree;
    tree.udf = UdfPlacement::after_data;
    tree.files = {text_file("FIRST.TXT", "before the hole"),
                  pattern_file("FAR/BEHIND.BIN", 3 * mib + 5, 4)};
    // 2^32 / 2048 + 1000 = 2098152, so byte offsets to this file no longer fit in 32 bits. The
    // cast comes before the shift because 4 << 30 overflows an int.
    tree.files[1].lba = (std::int64_t(4) << 30) / 2048 + 1000;
    BuiltImage built = build_or_fail(tree, "BIG.ISO");
    EXPECT_GT(fs::file_size("BIG.ISO"), std::uint64_t(4) << 30);
    struct stat info;
    ASSERT_EQ(stat("BIG.ISO", &info), 0);
    // st_blocks counts allocated units of 512 bytes whatever the file system's block size. The
    // check needs a temporary folder whose file system keeps holes.
    EXPECT_LT(std::uint64_t(info.st_blocks) * 512, 64 * mib) << "the hole must not be written";
    expect_readers_agree(tree, built, "BIG.ISO", true);
}

TEST(BuildImage, TenThousandFilesInAHundredFolders)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    TreeSpec tree;
    for (int folder = 0; folder < 100; ++folder)
        for (int file = 0; file < 100; ++file) {
            char path[32];
            std::snprintf(path, sizeof path, "DIR%03d/FILE%03d.DAT", folder, file);
            // Each file holds its own path, so two files with swapped extents would be noticed
            // although their sizes are equal.
            tree.files.push_back(text_file(path, path));
        }
    BuiltImage built = build_or_fail(tree, "MANY.ISO");
    ASSERT_EQ(built.files.size(), 10000u);

    CommandResult udfinfo = run_command("udfinfo MANY.ISO");
    EXPECT_EQ(udfinfo.err, "");
    // 101 directories are the 100 folders and the root.
    EXPECT_NE(udfinfo.out.find("\nnumfiles=10000\nnumdirs=101\n"), std::string::npos);
    CommandResult udf = run_command("7zz x -tudf -oudf-view MANY.ISO");
    EXPECT_EQ(udf.status, 0) << udf.out;
    EXPECT_TRUE(folder_matches("udf-view", tree));
    CommandResult iso = run_command("xorriso -osirrox on -indev MANY.ISO -extract / iso-view");
    EXPECT_EQ(iso.status, 0) << iso.err;
    EXPECT_TRUE(folder_matches("iso-view", tree));
    std::map<std::string, Placement> placements = xorriso_placements("MANY.ISO");
    ASSERT_EQ(placements.size(), 10000u);
    for (const BuiltFile& file : built.files) {
        // xorriso's paths start with a slash, the builder's do not. Indexing adds an entry for a
        // path that is missing, so the count is asserted before this loop.
        const Placement& p = placements["/" + file.path];
        ASSERT_EQ(p.lba, file.lba) << file.path;
        ASSERT_EQ(p.size, file.size) << file.path;
    }
}

// A file laid inside another's data, as an archive's members are listed, and one running on
// from inside it over the next file: both views name those bytes, and the builder writes none.
TEST(BuildImage, AFileInsideAnotherReadsAsThatFilesBytesInBothViews)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    TreeSpec tree;
    tree.data_order = DataOrder::listed;
    tree.files = {text_file("ARC.BIN", ""), text_file("NEXT.BIN", "")};
    tree.files[0].content = counting_bytes(4 * 2048, 3);
    tree.files[1].content = counting_bytes(3000, 40);
    for (const auto& [path, offset, size] :
         {std::tuple<const char*, std::uint64_t, std::uint64_t>{"IN/MEMBER.DAT", 2048, 100},
          {"IN/ACROSS.DAT", 3 * 2048, 2048 + 1000}}) {
        FileSpec inner;
        inner.path = path;
        inner.within = "ARC.BIN";
        inner.within_offset = offset;
        inner.within_size = size;
        tree.files.push_back(inner);
    }
    const BuiltImage built = build_or_fail(tree, "INSIDE.ISO");
    std::map<std::string, const BuiltFile*> by_path;
    for (const BuiltFile& file : built.files)
        by_path[file.path] = &file;
    const std::uint32_t arc = by_path["ARC.BIN"]->lba;
    EXPECT_EQ(by_path["NEXT.BIN"]->lba, arc + 4);
    EXPECT_EQ(by_path["IN/MEMBER.DAT"]->lba, arc + 1);
    EXPECT_EQ(by_path["IN/ACROSS.DAT"]->lba, arc + 3);

    std::vector<std::uint8_t> across(tree.files[0].content.end() - 2048,
                                     tree.files[0].content.end());
    across.insert(across.end(), tree.files[1].content.begin(),
                  tree.files[1].content.begin() + 1000);
    const std::vector<std::uint8_t> member(tree.files[0].content.begin() + 2048,
                                           tree.files[0].content.begin() + 2048 + 100);
    ASSERT_EQ(run_command("xorriso -osirrox on -indev INSIDE.ISO -extract / iso-view").status, 0);
    ASSERT_EQ(run_command("7zz x -tudf -oudf-view INSIDE.ISO").status, 0);
    for (const char* view : {"iso-view", "udf-view"}) {
        SCOPED_TRACE(view);
        EXPECT_TRUE(read_whole_file(fs::path(view) / "IN/MEMBER.DAT") == member);
        EXPECT_TRUE(read_whole_file(fs::path(view) / "IN/ACROSS.DAT") == across);
        EXPECT_TRUE(read_whole_file(fs::path(view) / "ARC.BIN") == tree.files[0].content);
        EXPECT_TRUE(read_whole_file(fs::path(view) / "NEXT.BIN") == tree.files[1].content);
    }
}

TEST(BuildImage, RefusesTreesItCannotLayOut)
{
    struct Case {
        const char* name;
        TreeSpec tree;
        const char* named; // the message names what is wrong
    };
    TreeSpec overlap = flat_root();
    overlap.files[0].lba = 3000;
    overlap.files[1].lba = 3000;
    TreeSpec too_early = flat_root();
    too_early.files[2].lba = 270; // the UDF file entries still lie there
    TreeSpec both;
    both.files = {text_file("X/Y", "file"), text_file("X", "file too")};
    TreeSpec twice;
    twice.files = {text_file("A/B.TXT", "1"), text_file("A/B.TXT", "2")};
    TreeSpec huge;
    huge.files = {pattern_file("HUGE.BIN", std::uint64_t(4) << 30, 1)};
    TreeSpec long_name;
    long_name.files = {text_file(std::string(220, 'N'), "x")};
    TreeSpec bad_volume;
    bad_volume.volume_name = "bad name";
    TreeSpec empty_part;
    empty_part.files = {text_file("A//B.TXT", "x")};
    TreeSpec uneven_floor = flat_root();
    uneven_floor.first_layer_sectors = 1000;
    TreeSpec second_too_early = dual_layer_tree();
    second_too_early.second_layer[0].lba = 200; // before layer 1's path tables end
    TreeSpec second_twice = dual_layer_tree();
    second_twice.second_layer.push_back(text_file("SECOND.DAT", "again"));
    TreeSpec inside_nothing = flat_root();
    inside_nothing.files[0].within = "NONE.BIN";
    TreeSpec inside_an_inner = flat_root();
    inside_an_inner.files[0].within = "A.BIN";
    inside_an_inner.files[1].within = "B.DAT";
    TreeSpec inside_a_sector = flat_root();
    inside_a_sector.files[0].within = "B.DAT";
    inside_a_sector.files[0].within_offset = 100;
    TreeSpec inside_embedded = flat_root();
    inside_embedded.files[0].within = "B.DAT";
    inside_embedded.files[0].udf_form = UdfForm::embedded;
    const Case cases[] = {
        {"overlapping LBAs", overlap, "README.TXT"},
        {"inside no file", inside_nothing, "NONE.BIN"},
        {"inside a file that lies inside another", inside_an_inner, "'A.BIN'"},
        {"inside, from a byte that starts no sector", inside_a_sector, "README.TXT"},
        {"inside, embedded in its UDF entry", inside_embedded, "README.TXT"},
        {"LBA inside the header", too_early, "B.DAT"},
        {"file and directory", both, "'X'"},
        {"listed twice", twice, "A/B.TXT"},
        {"4 GiB file", huge, "HUGE.BIN"},
        {"name too long", long_name, "NNNN"},
        {"volume name", bad_volume, "bad name"},
        {"empty path part", empty_part, "A//B.TXT"},
        {"layer 0 floor not a multiple of 16", uneven_floor, "1000"},
        {"layer 1 LBA inside its header", second_too_early, "MOVIE/ENDING.PSS"},
        {"layer 1 file listed twice", second_twice, "SECOND.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        std::string error;
        EXPECT_FALSE(build_image(c.tree, "TEST.ISO", nullptr, &error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_FALSE(fs::exists("TEST.ISO")) << "refused before anything is written";
    }
}

// A stamp is 16 bytes without a zero among them, and the rest of its 64 KiB is zeros, so offset 16
// and offset 65535 both give 0 and 65536 opens the next stamp. Data read from a wrong place or
// file thus differs at the stamps.
TEST(PatternByte, StampsDependOnSeedAndPlace)
{
    // A stamp opens every 64 KiB; nothing of two stamps or two seeds is alike.
    std::vector<std::uint8_t> a, b, c;
    for (std::uint64_t i = 0; i < 16; ++i) {
        a.push_back(pattern_byte(1, i));
        b.push_back(pattern_byte(1, 65536 + i));
        c.push_back(pattern_byte(2, i));
    }
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    for (std::uint8_t byte : a)
        EXPECT_NE(byte, 0);
    EXPECT_EQ(pattern_byte(1, 16), 0);
    EXPECT_EQ(pattern_byte(1, 65535), 0);
}

// By default the UDF partition starts at the file set descriptor, its block 0, as on pressed
// discs: every file structure counts its blocks from there and stock pycdlib reads both views.
// Asked, or with the UDF structures behind the data it must hold, the partition starts at 257.
TEST(BuildImage, StartsTheUdfPartitionAtTheFileSetDescriptorUnlessAsked)
{
    ASSERT_TRUE(readers_installed());
    struct Case {
        const char* name;
        TreeSpec tree;
        bool pressed;
    };
    TreeSpec asked = game_sample_tree();
    asked.udf_partition = UdfPartition::at_path_tables;
    TreeSpec behind = game_sample_tree();
    behind.udf = UdfPlacement::after_data;
    TreeSpec dual = dual_layer_tree();
    dual.second_layer_udf = true;
    const Case cases[] = {{"game sample", game_sample_tree(), true},
                          {"long_ad and embedded data", udf_forms_tree(), true},
                          {"dual layer, UDF on both", dual, true},
                          {"asked for sector 257", asked, false},
                          {"UDF behind the data", behind, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const BuiltImage built = build_or_fail(c.tree, "TEST.ISO");
        const std::vector<std::uint8_t> image = read_whole_file("TEST.ISO");
        const std::uint32_t start = le32(image, 34 * 2048 + 188);
        EXPECT_EQ(start, built.partition_start);
        EXPECT_EQ(start, c.pressed ? built.file_set_lba : 257u);
        const std::uint32_t layer0_sectors =
            built.second_layer_start > 0 ? built.second_layer_start : built.total_sectors;
        EXPECT_EQ(le32(image, 34 * 2048 + 192), layer0_sectors - 1 - start)
            << "it ends before the anchor's copy";
        if (c.tree.second_layer.empty()) {
            EXPECT_EQ(le32(image, 50 * 2048 + 188), start) << "the reserve sequence's";
        }
        // The logical volume descriptor's file set, the file set's own tag, every entry's tag
        // and every extent count from the partition's start.
        const std::uint32_t file_set_block = built.file_set_lba - start;
        EXPECT_EQ(le32(image, 35 * 2048 + 248 + 4), file_set_block);
        EXPECT_TRUE(is_sound_tag(slice(image, std::size_t(built.file_set_lba) * 2048, 512),
                                 tag_id::file_set, file_set_block));
        for (const BuiltDirectory& dir : built.directories)
            EXPECT_TRUE(is_sound_tag(slice(image, std::size_t(dir.entry_lba) * 2048, 2048),
                                     tag_id::file_entry, dir.entry_lba - start))
                << dir.path;
        for (const BuiltFile& file : built.files) {
            const std::vector<std::uint8_t> entry =
                slice(image, std::size_t(file.entry_lba) * 2048, 2048);
            EXPECT_TRUE(is_sound_tag(entry, tag_id::file_entry, file.entry_lba - start))
                << file.path;
            if (file.size > 0 && (entry[34] & 7) == 0) {
                EXPECT_EQ(le32(entry, 176 + le32(entry, 168) + 4), file.lba - start) << file.path;
            }
        }
        if (built.second_layer_file_set_lba > 0) {
            const std::vector<std::uint8_t> layer1(
                image.begin() + std::ptrdiff_t(built.second_layer_start - 16) * 2048, image.end());
            EXPECT_EQ(le32(layer1, 34 * 2048 + 188), built.second_layer_partition_start);
            EXPECT_EQ(built.second_layer_partition_start, built.second_layer_file_set_lba);
            EXPECT_EQ(le32(layer1, 35 * 2048 + 248 + 4), 0u);
        }
        // What the builder reports holds pycdlib to a pressed layout; here, as told.
        EXPECT_EQ(built.partition_start == built.file_set_lba, c.pressed);
        if (c.pressed) {
            for (const char* view : {"iso", "udf"}) {
                const PycdlibListing listing = pycdlib_listing("TEST.ISO", view);
                EXPECT_TRUE(listing.read) << view << ": " << listing.refusal;
                EXPECT_EQ(listing.files.size(), built.files.size()) << view;
            }
        }
    }
}
