// Builder images dumped, edited and rebuilt, read back by independent ISO 9660 and UDF readers.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "rebuild/rebuild_mode.h"
#include "tests/support/bytes.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tests/tools/readers.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"
#include "udf/udf_tag.h"

namespace fs = std::filesystem;
using iso_builder::BuiltFile;
using iso_builder::BuiltImage;

namespace {

const std::string complete_message = "\x1b[32;1m\nRebuild complete!\n\x1b[0m";

// The system's readers, and the libudfread reader of the UDF view built beside the tests.
testing::AssertionResult all_readers_installed()
{
    testing::AssertionResult system_readers = readers_installed();
    if (!system_readers)
        return system_readers;
    if (!fs::exists(build_folder() / "udf_read"))
        return testing::AssertionFailure()
               << "udf_read was not built: install libudfread-dev (tools/setup.sh test does)";
    return testing::AssertionSuccess();
}

std::string udf_read()
{
    return (build_folder() / "udf_read").string();
}

// Compares what a command writes on its standard output with a file, a piece at a time, so
// that files past 1 GiB need no room in memory.
testing::AssertionResult output_equals_file(const std::string& command, const std::string& path)
{
    std::FILE* pipe = popen((command + " 2> /dev/null").c_str(), "r");
    std::ifstream expected(path, std::ios::binary);
    if (!pipe || !expected)
        return testing::AssertionFailure() << "cannot run " << command << " or read " << path;
    std::vector<char> got(1 << 20), want(1 << 20);
    std::uint64_t offset = 0;
    bool same = true;
    for (;;) {
        const std::size_t read = std::fread(got.data(), 1, got.size(), pipe);
        expected.read(want.data(), std::streamsize(read == 0 ? 1 : read));
        const std::size_t wanted = std::size_t(expected.gcount());
        if (read == 0) {
            same = same && wanted == 0;
            break;
        }
        if (wanted != read ||
            !std::equal(got.begin(), got.begin() + std::ptrdiff_t(read), want.begin())) {
            same = false;
            break;
        }
        offset += read;
    }
    const int status = pclose(pipe);
    if (!same)
        return testing::AssertionFailure()
               << command << ": differs from " << path << " within bytes from " << offset;
    if (status != 0)
        return testing::AssertionFailure() << command << ": status " << status;
    return testing::AssertionSuccess();
}

// The file sizes the UDF view shows, through libudfread.
std::map<std::string, std::uint64_t> udf_read_sizes(const std::string& image)
{
    std::map<std::string, std::uint64_t> sizes;
    std::istringstream lines(run_command(udf_read() + " " + image).out);
    std::uint64_t size = 0;
    std::string path;
    while (lines >> size >> path)
        sizes[path] = size;
    return sizes;
}

// Every file of the image, read through both views by every reader, is its copy in the files
// directory; udfinfo finds nothing to warn about and a partition that ends just before the
// last sector's anchor. extract: 7zz extracts the whole UDF view into a folder, else it
// streams file by file (for files past 1 GiB).
void expect_both_views_hold_the_copies(const BuiltImage& built, bool extract)
{
    ASSERT_TRUE(all_readers_installed());
    const std::string image = "NEW_GAME.ISO";
    const std::uint64_t sectors = fs::file_size(image) / 2048;

    std::map<std::string, std::uint64_t> sizes;
    for (const BuiltFile& file : built.files)
        sizes["/" + file.path] = fs::file_size("@GAME.ISO/" + file.path);
    EXPECT_EQ(udf_read_sizes(image), sizes) << "libudfread's listing";

    if (extract) {
        const CommandResult x = run_command("7zz x -tudf -oby_7zz " + image);
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        EXPECT_EQ(x.out.find("ERROR"), std::string::npos) << x.out;
        EXPECT_EQ(x.out.find("WARNING"), std::string::npos) << x.out;
        std::vector<std::string> listed;
        for (const BuiltFile& file : built.files)
            listed.push_back(file.path);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(files_below("by_7zz"), listed);
    }
    for (const BuiltFile& file : built.files) {
        SCOPED_TRACE(file.path);
        const std::string copy = "@GAME.ISO/" + file.path;
        EXPECT_TRUE(output_equals_file("isoinfo -i " + image + " -x '/" + file.path + ";1'", copy));
        EXPECT_TRUE(output_equals_file(udf_read() + " " + image + " '/" + file.path + "'", copy));
        if (extract) {
            EXPECT_TRUE(read_whole_file("by_7zz/" + file.path) == read_whole_file(copy)) << "7zz";
        } else {
            EXPECT_TRUE(
                output_equals_file("7zz e -so -tudf " + image + " '" + file.path + "'", copy));
        }
    }

    // pycdlib reads only a partition that starts at the file set descriptor, as the source's
    // does wherever its UDF structures lie before the data; bytes embedded in an entry are
    // the other readers' to judge.
    if (built.partition_start == built.file_set_lba) {
        for (const char* view : {"iso", "udf"}) {
            SCOPED_TRACE(std::string("pycdlib's view ") + view);
            const PycdlibListing listing = pycdlib_listing(image, view);
            ASSERT_TRUE(listing.read) << listing.refusal;
            std::map<std::string, std::uint64_t> listed;
            for (const auto& [path, placement] : listing.files)
                listed[path] = placement.size;
            EXPECT_EQ(listed, sizes);
            const std::string folder = std::string("by_pycdlib_") + view;
            if (extract) {
                const CommandResult x = pycdlib_extract(image, view, folder);
                ASSERT_EQ(x.status, 0) << x.err;
            }
            for (const BuiltFile& file : built.files) {
                SCOPED_TRACE(file.path);
                if (std::string(view) == "udf" && udf_entry_embeds_data(image, file.entry_lba))
                    continue;
                const std::string copy = "@GAME.ISO/" + file.path;
                if (extract) {
                    EXPECT_TRUE(read_whole_file(folder + "/" + file.path) == read_whole_file(copy));
                } else {
                    EXPECT_TRUE(
                        output_equals_file(pycdlib_cat(image, view, "/" + file.path), copy));
                }
            }
        }
    }

    const CommandResult info = run_command("udfinfo " + image);
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "") << "udfinfo warns";
    EXPECT_NE(info.out.find("\nnumfiles=" + std::to_string(built.files.size()) + "\n"),
              std::string::npos)
        << info.out;
    // The partition starts where the source's did and ends before the anchor's copy.
    const std::uint32_t start = built.partition_start;
    EXPECT_NE(info.out.find("\nstart=" + std::to_string(start) +
                            ", blocks=" + std::to_string(sectors - 1 - start) + ", type=PSPACE\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("\nstart=" + std::to_string(sectors - 1) + ", blocks=1, type=ANCHOR\n"),
              std::string::npos)
        << info.out;
}

// The sample disc, written tightly and dumped, in the working directory.
struct DumpedGame {
    BuiltImage built;
    std::vector<std::uint8_t> original;
};

DumpedGame dump_game(iso_builder::UdfPlacement udf = iso_builder::UdfPlacement::before_data)
{
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    tree.udf = udf;
    DumpedGame game{build_test_image(tree, "GAME.ISO"), read_whole_file("GAME.ISO")};
    dump_with_tool("GAME.ISO");
    return game;
}

void grow_by(const std::string& path, std::size_t bytes)
{
    std::vector<std::uint8_t> grown = read_whole_file(path);
    for (std::size_t i = 0; i < bytes; ++i)
        grown.push_back(std::uint8_t(i * 13));
    write_whole_file(path, grown);
}

} // namespace

TEST(RebuildEndToEnd, EditedFilesReadBackThroughBothViewsOfEveryIndependentReader)
{
    // The UDF file structures before the file data, as on pressed discs, or behind it.
    for (iso_builder::UdfPlacement udf :
         {iso_builder::UdfPlacement::before_data, iso_builder::UdfPlacement::after_data}) {
        SCOPED_TRACE(udf == iso_builder::UdfPlacement::before_data ? "before" : "after");
        ScratchDir scratch;
        const DumpedGame game = dump_game(udf);
        const BuiltImage& built = game.built;
        const std::vector<std::uint8_t>& original = game.original;

        // Grown across several sectors so that every later file moves, shrunk, emptied, and a
        // zero-byte file grown; everything else as dumped.
        grow_by("@GAME.ISO/DATA/MAIN.BIN", 5 * 2048 + 7);
        std::vector<std::uint8_t> shrunk = read_whole_file("@GAME.ISO/SLUS_123.45");
        shrunk.resize(1000);
        write_whole_file("@GAME.ISO/SLUS_123.45", shrunk);
        write_whole_file("@GAME.ISO/README.TXT", {});
        write_whole_file("@GAME.ISO/DATA/EMPTY.DAT", std::vector<std::uint8_t>(5000, 0x5A));
        EXPECT_TRUE(completed_without_warning(rebuild_with_tool("GAME.ISO")));

        const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
        ASSERT_EQ(rebuilt.size() % 32768, 0u);
        // Every byte of the header region is the old image's but for the fields that describe the
        // layout: each file's record (extent and length), the volume size, and on the UDF side the
        // tag checksum, CRC and CRC length of the descriptors changed, each file entry's lengths,
        // L_AD and allocation descriptors, both partition lengths and the integrity descriptor's
        // partition size.
        std::vector<bool> patched(std::size_t(built.header_end), false);
        auto allow = [&patched](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                patched[i] = true;
        };
        auto allow_tag = [&allow](std::size_t sector) {
            allow(sector * 2048 + 4, sector * 2048 + 5);
            allow(sector * 2048 + 8, sector * 2048 + 12);
        };
        for (const BuiltFile& file : built.files) {
            allow(std::size_t(file.record_offset) + 2, std::size_t(file.record_offset) + 18);
            allow_tag(file.entry_lba);
            allow(file.entry_lba * 2048 + 56, file.entry_lba * 2048 + 72);
            allow(file.entry_lba * 2048 + 172, file.entry_lba * 2048 + 176);
            allow(file.entry_lba * 2048 + 308, file.entry_lba * 2048 + 2048);
        }
        allow(32848, 32856);
        for (std::size_t partition : {34, 50}) {
            allow_tag(partition);
            allow(partition * 2048 + 192, partition * 2048 + 196);
        }
        allow_tag(64);
        allow(64 * 2048 + 84, 64 * 2048 + 88);
        for (std::size_t i = 0; i < patched.size(); ++i)
            if (!patched[i]) {
                ASSERT_EQ(rebuilt[i], original[i]) << "header byte " << i;
            }

        expect_both_views_hold_the_copies(built, true);
        const CommandResult xorriso =
            run_command("xorriso -osirrox on -indev NEW_GAME.ISO -extract / by_xorriso");
        EXPECT_EQ(xorriso.status, 0) << xorriso.err;
        for (const BuiltFile& file : built.files)
            EXPECT_TRUE(read_whole_file("by_xorriso/" + file.path) ==
                        read_whole_file("@GAME.ISO/" + file.path))
                << file.path;
    }
}

// Data embedded in an entry stays there while it fits and becomes an extent when it does not;
// long_ad stays long_ad.
TEST(RebuildEndToEnd, EntriesOfEveryFormDescribeTheirEditedFiles)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree = iso_builder::udf_forms_tree();
    tree.sparse = false;
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    dump_with_tool("GAME.ISO");
    grow_by("@GAME.ISO/LONG.BIN", 3 * 2048);
    write_text_file("@GAME.ISO/INLINE.TXT", std::string(100, 'i'));
    write_text_file("@GAME.ISO/FULL.BIN", std::string(1741, 'f'));
    write_text_file("@GAME.ISO/EMPTY.BIN", std::string(5000, 'e'));
    write_text_file("@GAME.ISO/SHORT.BIN", "abc");
    EXPECT_TRUE(completed_without_warning(rebuild_with_tool("GAME.ISO")));

    // The allocation descriptor type, bits 0-2 of the ICB flags at byte 34 of each entry.
    const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
    const std::map<std::string, int> forms = {
        {"LONG.BIN", 1}, {"INLINE.TXT", 3}, {"FULL.BIN", 0}, {"EMPTY.BIN", 0}, {"SHORT.BIN", 0}};
    for (const BuiltFile& file : built.files)
        EXPECT_EQ(rebuilt[std::size_t(file.entry_lba) * 2048 + 34] & 7, forms.at(file.path))
            << file.path;
    expect_both_views_hold_the_copies(built, true);
}

// 2^30 - 2048 bytes is the most one allocation descriptor holds: a file that grows past it
// needs two, one that shrinks below it needs one. The old image is sparse; the new one holds
// the grown file's 1 GiB of zeros.
TEST(RebuildEndToEnd, FilesAcrossTheLargestExtentReadBackThroughTheUdfView)
{
    ScratchDir scratch;
    ASSERT_TRUE(all_readers_installed());
    iso_builder::TreeSpec tree;
    tree.files = {iso_builder::pattern_file("BIG.BIN", (std::uint64_t(5) << 28) + 123, 21),
                  iso_builder::text_file("GROW.BIN", "grows past one extent"),
                  iso_builder::text_file("LAST.TXT", "behind both")};
    tree.files[1].udf_form = iso_builder::UdfForm::long_ad;
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    dump_with_tool("GAME.ISO");
    write_text_file("@GAME.ISO/BIG.BIN", std::string(3000, 'b'));
    const std::uint64_t grown = (std::uint64_t(1) << 30) + 5000;
    fs::resize_file("@GAME.ISO/GROW.BIN", grown);
    EXPECT_EQ(rebuild_with_tool("GAME.ISO"),
              "@GAME.ISO/BIG.BIN\n@GAME.ISO/GROW.BIN\n@GAME.ISO/LAST.TXT\n" + complete_message +
                  "<sound>");

    // L_AD of each file entry: 8 bytes per short_ad, 16 per long_ad.
    std::ifstream rebuilt("NEW_GAME.ISO", std::ios::binary);
    const std::map<std::string, std::uint32_t> descriptor_bytes = {
        {"BIG.BIN", 8}, {"GROW.BIN", 32}, {"LAST.TXT", 8}};
    for (const BuiltFile& file : built.files) {
        std::uint8_t field[4] = {};
        rebuilt.seekg(std::streamoff(file.entry_lba) * 2048 + 172);
        rebuilt.read(reinterpret_cast<char*>(field), 4);
        EXPECT_EQ(field[0] | field[1] << 8 | field[2] << 16 | field[3] << 24,
                  descriptor_bytes.at(file.path))
            << file.path;
    }
    expect_both_views_hold_the_copies(built, false);
}

// A UDF identifier that keeps the dot of "TRAIL.;1" names the file's twin: its entry describes
// the edited file, which every reader shows under that name.
TEST(RebuildEndToEnd, ANameWithATrailingDotReadsBackThroughTheUdfView)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    tree.files.push_back(iso_builder::text_file("TRAIL.", "no extension"));
    tree.files.push_back(iso_builder::text_file("DATA/LATE.", "no extension either"));
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    dump_with_tool("GAME.ISO");
    // Grown across sectors, so that the files behind them move too.
    grow_by("@GAME.ISO/TRAIL.", 3 * 2048 + 1);
    grow_by("@GAME.ISO/DATA/LATE.", 2048);
    EXPECT_TRUE(completed_without_warning(rebuild_with_tool("GAME.ISO")));
    expect_both_views_hold_the_copies(built, true);
}

// An image that is not a whole number of sectors, with a few bytes appended or its last
// sector's zero tail cut short: its last 2048 bytes are no sector, and the new image's end
// anchor is the anchor of sector 256, located in the new last sector. Every reader accepts it
// and shows the edited files through the UDF view.
TEST(RebuildEndToEnd, AnImageOfPartSectorsGetsASoundEndAnchor)
{
    const struct {
        const char* what;
        int size_change;
    } cases[] = {{"five bytes appended", 5}, {"five bytes cut off", -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        ASSERT_TRUE(all_readers_installed());
        iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
        tree.sparse = false;
        const BuiltImage built = build_test_image(tree, "GAME.ISO");
        std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
        const std::vector<std::uint8_t> first_anchor(image.begin() + 256 * 2048,
                                                     image.begin() + 257 * 2048);
        // The builder ends the image with its anchor, whose body is zeros past byte 512.
        ASSERT_TRUE(std::all_of(image.end() - 2048 + 512, image.end(),
                                [](std::uint8_t b) { return b == 0; }));
        image.resize(std::size_t(std::int64_t(image.size()) + c.size_change), 0xA5);
        write_whole_file("GAME.ISO", image);
        dump_with_tool("GAME.ISO");
        grow_by("@GAME.ISO/DATA/MAIN.BIN", 3 * 2048);
        EXPECT_TRUE(completed_without_warning(rebuild_with_tool("GAME.ISO")));

        const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
        ASSERT_EQ(rebuilt.size() % 32768, 0u);
        const std::size_t last = rebuilt.size() / 2048 - 1;
        // The first anchor but for the tag's location and checksum.
        std::vector<std::uint8_t> expected = first_anchor;
        put32(expected, 12, last);
        unsigned sum = 0;
        for (std::size_t i = 0; i < 16; ++i)
            sum += i == 4 ? 0 : expected[i];
        expected[4] = std::uint8_t(sum);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               rebuilt.begin() + std::ptrdiff_t(last * 2048)))
            << "the end anchor";

        const CommandResult info = run_command("udfinfo NEW_GAME.ISO");
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.err, "") << "udfinfo warns";
        EXPECT_NE(info.out.find("\nstart=" + std::to_string(last) + ", blocks=1, type=ANCHOR\n"),
                  std::string::npos)
            << info.out;
        const CommandResult x = run_command("7zz x -tudf -oby_7zz NEW_GAME.ISO");
        EXPECT_EQ(x.status, 0) << x.out << x.err;
        EXPECT_EQ(x.out.find("ERROR"), std::string::npos) << x.out;
        EXPECT_EQ(x.out.find("WARNING"), std::string::npos) << x.out;
        for (const BuiltFile& file : built.files) {
            SCOPED_TRACE(file.path);
            const std::string copy = "@GAME.ISO/" + file.path;
            EXPECT_TRUE(read_whole_file("by_7zz/" + file.path) == read_whole_file(copy)) << "7zz";
            EXPECT_TRUE(
                output_equals_file(udf_read() + " NEW_GAME.ISO '/" + file.path + "'", copy));
        }
    }
}

// A zero sector behind the volume, as padding tools leave it, is no anchor: the volume's own last
// sector holds it. An unedited keep-LBA rebuild gives the image back byte for byte, the zero
// sector included; a packed one, or one whose file moved, ends with a sound anchor of its own,
// passes the image check and reads back through every reader.
TEST(RebuildEndToEnd, AZeroSectorBehindTheVolumeIsNoAnchor)
{
    const struct {
        const char* what;
        bool dual_layer;
        RebuildLayout layout;
        const char* grown; // a file grown by three sectors, past its room; nullptr: no edit
    } cases[] = {
        {"keep-LBA, unedited", false, RebuildLayout::keep_lba, nullptr},
        {"keep-LBA, a file moved", false, RebuildLayout::keep_lba, "@GAME.ISO/DATA/MAIN.BIN"},
        {"packed, unedited", false, RebuildLayout::packed, nullptr},
        {"packed, edited", false, RebuildLayout::packed, "@GAME.ISO/DATA/MAIN.BIN"},
        {"dual layer, keep-LBA, unedited", true, RebuildLayout::keep_lba, nullptr},
        {"dual layer, keep-LBA, a file moved", true, RebuildLayout::keep_lba,
         "@GAME.ISO-LAYER1/MOVIE/ENDING.PSS"},
        {"dual layer, packed, edited", true, RebuildLayout::packed,
         "@GAME.ISO-LAYER1/MOVIE/ENDING.PSS"},
    };
    ASSERT_TRUE(all_readers_installed());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree =
            c.dual_layer ? iso_builder::dual_layer_tree() : iso_builder::game_sample_tree();
        tree.sparse = false;
        tree.second_layer_udf = c.dual_layer;
        tree.trailing_sectors = 1;
        const BuiltImage built = build_test_image(tree, "GAME.ISO");
        const std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
        ASSERT_EQ(image.size(), (std::size_t(built.total_sectors) + 1) * 2048);
        ASSERT_TRUE(
            std::all_of(image.end() - 2048, image.end(), [](std::uint8_t b) { return b == 0; }));
        dump_with_tool("GAME.ISO");
        if (c.grown)
            grow_by(c.grown, 3 * 2048);
        EXPECT_TRUE(completed_without_warning(rebuild_with_tool("GAME.ISO", c.layout)));
        const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
        if (c.layout == RebuildLayout::keep_lba && !c.grown) {
            EXPECT_TRUE(rebuilt == image) << "the old image byte for byte";
            continue;
        }
        ASSERT_GE(rebuilt.size(), 258u * 2048);
        const std::size_t last = rebuilt.size() / 2048 - 1;
        const std::vector<std::uint8_t> last_sector(rebuilt.end() - 2048, rebuilt.end());
        // The second layer counts its sectors from its own start; only its files were edited,
        // so the layer break stays.
        const std::size_t layer_start = c.dual_layer ? built.second_layer_start - 16 : 0;
        EXPECT_TRUE(is_sound_tag(last_sector, 2, std::uint32_t(last - layer_start)))
            << "the end anchor";
        std::FILE* file = std::fopen("NEW_GAME.ISO", "rb");
        ASSERT_NE(file, nullptr);
        const std::vector<CheckedProblem> problems =
            check_rebuilt_image(file, "NEW_GAME.ISO", {true, true});
        EXPECT_TRUE(problems.empty()) << problems.front().line;
        std::fclose(file);
        if (c.layout == RebuildLayout::keep_lba && !c.dual_layer) {
            // The moved file takes the volume's old last sector, as it takes the anchor's sector
            // of an image without sectors behind its volume.
            const std::string list = read_text_file("NEW_GAME.ISO-MOVED.TXT");
            const std::string end = " " + std::to_string(built.total_sectors - 1) + "\r\n";
            EXPECT_TRUE(list.size() > end.size() &&
                        list.compare(list.size() - end.size(), end.size(), end) == 0)
                << list;
        }
        if (!c.dual_layer) {
            EXPECT_EQ(le32(rebuilt, 16 * 2048 + 80), last + 1) << "the volume space size";
            expect_both_views_hold_the_copies(built, true);
        }
    }
}

// A file whose UDF identifier no longer carries its ISO 9660 name has no twin: the new image's
// ISO 9660 view is right, its UDF view is the old image's to the byte, and one line says so.
TEST(RebuildEndToEnd, AViewThatCannotBeUpdatedIsLeftWholeWithAWarning)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
    // The root's identifiers follow its entry; "README.TXT" becomes "README.TXX" there.
    const std::size_t stream = (built.directories[0].entry_lba + 1) * 2048;
    const std::string name = "README.TXT";
    const auto found =
        std::search(image.begin() + std::ptrdiff_t(stream),
                    image.begin() + std::ptrdiff_t(stream + 2048), name.begin(), name.end());
    ASSERT_NE(found, image.begin() + std::ptrdiff_t(stream + 2048));
    found[9] = 'X';
    write_whole_file("GAME.ISO", image);
    dump_with_tool("GAME.ISO");
    grow_by("@GAME.ISO/DATA/MAIN.BIN", 3 * 2048);

    const std::string shown = rebuild_with_tool("GAME.ISO");
    const std::string warning =
        "The UDF view of the 'NEW_GAME.ISO' ISO file could not be brought up to date (a listed "
        "file has no UDF file entry); read it through ISO 9660!\n";
    ASSERT_GE(shown.size(), warning.size() + complete_message.size());
    EXPECT_EQ(shown.substr(shown.size() - warning.size() - complete_message.size() - 7),
              warning + complete_message + "<sound>");

    const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
    std::vector<std::size_t> udf_sectors = {34, 50, 64};
    for (const BuiltFile& file : built.files)
        udf_sectors.push_back(file.entry_lba);
    for (std::size_t sector : udf_sectors)
        EXPECT_TRUE(std::equal(rebuilt.begin() + std::ptrdiff_t(sector * 2048),
                               rebuilt.begin() + std::ptrdiff_t(sector * 2048 + 2048),
                               image.begin() + std::ptrdiff_t(sector * 2048)))
            << "sector " << sector << " changed";
    ASSERT_TRUE(all_readers_installed());
    for (const BuiltFile& file : built.files)
        EXPECT_TRUE(output_equals_file("isoinfo -i NEW_GAME.ISO -x '/" + file.path + ";1'",
                                       "@GAME.ISO/" + file.path))
            << file.path;
}

// An unedited rebuild of a dual-layer image, packed or keeping LBAs, gives the old image back byte
// for byte: both layers, the layer break and the first layer's anchor in its last sector. Zeros
// where the second volume's descriptor was make an image of one layer with fill behind its
// volume, which rebuilds as one.
TEST(RebuildEndToEnd, GivesAnUneditedDualLayerImageBackByteForByte)
{
    const struct {
        const char* what;
        bool second_descriptor;
        bool second_layer_udf;
        RebuildLayout layout;
    } cases[] = {{"dual layer, packed", true, false, RebuildLayout::packed},
                 {"dual layer, keep-LBA", true, false, RebuildLayout::keep_lba},
                 {"UDF on the second layer, packed", true, true, RebuildLayout::packed},
                 {"UDF on the second layer, keep-LBA", true, true, RebuildLayout::keep_lba},
                 {"no descriptor at V0", false, false, RebuildLayout::packed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree = iso_builder::dual_layer_tree();
        tree.sparse = false;
        tree.second_layer_udf = c.second_layer_udf;
        const BuiltImage built = build_test_image(tree, "GAME.ISO");
        std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
        ASSERT_EQ(built.second_layer_start, 320u);
        if (!c.second_descriptor) {
            std::fill_n(image.begin() + 320 * 2048, 2048, 0);
            write_whole_file("GAME.ISO", image);
        }
        dump_with_tool("GAME.ISO");
        EXPECT_EQ(fs::exists("GAME.ISO-LAYER1-FILELIST-LSN.TXT"), c.second_descriptor);
        const std::string shown = rebuild_with_tool("GAME.ISO", c.layout);
        const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
        if (c.second_descriptor) {
            EXPECT_TRUE(completed_without_warning(shown));
            EXPECT_TRUE(rebuilt == image);
        } else {
            // The UDF partition ends with the old volume, short of the bytes behind it that the
            // rebuild drops: the view is left as it was, and said so.
            EXPECT_NE(shown.find("Rebuild complete!"), std::string::npos) << shown;
            EXPECT_EQ(le32(rebuilt, 16 * 2048 + 80), rebuilt.size() / 2048);
        }
    }
}

// A layer without files ends its header region with a directory's entry, whose identifiers
// follow it: they are part of the region, and an unedited rebuild gives the image back byte
// for byte, its UDF view whole.
TEST(RebuildEndToEnd, KeepsTheIdentifiersOfTheLastFolderOfALayerWithoutFiles)
{
    const struct {
        const char* what;
        bool dual_layer;
        RebuildLayout layout;
    } cases[] = {{"folders alone, packed", false, RebuildLayout::packed},
                 {"folders alone, keep-LBA", false, RebuildLayout::keep_lba},
                 {"a first layer of folders alone, packed", true, RebuildLayout::packed},
                 {"a first layer of folders alone, keep-LBA", true, RebuildLayout::keep_lba}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree;
        tree.sparse = false;
        tree.directories = {"DATA", "MOVIE/EXTRA", "SOUND"};
        if (c.dual_layer) {
            tree.second_layer = iso_builder::dual_layer_tree().second_layer;
            tree.second_layer_udf = true;
        }
        build_test_image(tree, "GAME.ISO");
        dump_with_tool("GAME.ISO");
        // No path line before the completion where the first layer has no files.
        const std::string shown = rebuild_with_tool("GAME.ISO", c.layout);
        EXPECT_NE(shown.find("\x1b[32;1m\nRebuild complete!\n"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("UDF"), std::string::npos) << shown;
        EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == read_whole_file("GAME.ISO"));
    }
}

// --- rebuild --keep-lba ----------------------------------------------------------------------

namespace {

// Two sectors of slack behind every file, data in the order listed: SYSTEM.CNF, A.BIN (3000
// bytes, long_ad), B.BIN (5000), EMPTY.DAT (0 bytes, sharing C.BIN's LBA), C.BIN (4096),
// INLINE.TXT (embedded in its UDF entry), LAST.BIN, whose room runs up to the anchor's sector.
iso_builder::TreeSpec slack_tree()
{
    iso_builder::TreeSpec tree;
    tree.sparse = false;
    tree.gap_sectors = 2;
    tree.data_order = iso_builder::DataOrder::listed;
    tree.files = {iso_builder::text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"),
                  iso_builder::pattern_file("DATA/A.BIN", 3000, 1),
                  iso_builder::pattern_file("DATA/B.BIN", 5000, 2),
                  iso_builder::text_file("DATA/EMPTY.DAT", ""),
                  iso_builder::pattern_file("DATA/C.BIN", 4096, 3),
                  iso_builder::text_file("INLINE.TXT", "embedded in its UDF entry"),
                  iso_builder::pattern_file("LAST.BIN", 10000, 4)};
    tree.files[1].udf_form = iso_builder::UdfForm::long_ad;
    tree.files[5].udf_form = iso_builder::UdfForm::embedded;
    return tree;
}

// The files in the order of the files log: ascending old LBA, the tree's order among equals.
std::vector<BuiltFile> in_log_order(const BuiltImage& built)
{
    std::vector<BuiltFile> files = built.files;
    std::stable_sort(files.begin(), files.end(),
                     [](const BuiltFile& a, const BuiltFile& b) { return a.lba < b.lba; });
    return files;
}

// Where each file's room ends: at the next sector where another file's data starts, or at the
// old image's last sector.
std::map<std::string, std::uint32_t> room_ends(const BuiltImage& built, std::uint32_t last)
{
    std::map<std::string, std::uint32_t> ends;
    for (const BuiltFile& file : built.files) {
        std::uint32_t end = last;
        for (const BuiltFile& other : built.files)
            if (other.size > 0 && other.lba > file.lba)
                end = std::min(end, other.lba);
        ends[file.path] = end;
    }
    return ends;
}

bool sectors_are_zero(const std::vector<std::uint8_t>& bytes, std::uint64_t first,
                      std::uint64_t count)
{
    return std::all_of(bytes.begin() + std::ptrdiff_t(first * 2048),
                       bytes.begin() + std::ptrdiff_t((first + count) * 2048),
                       [](std::uint8_t b) { return b == 0; });
}

std::uint64_t sectors_for(std::uint64_t size)
{
    return (size + 2047) / 2048;
}

// Every file read back through 7zz's ISO 9660 view as well.
void expect_iso_view_of_7zz_holds_the_copies(const BuiltImage& built)
{
    const CommandResult x = run_command("7zz x -tiso -oby_7zz_iso NEW_GAME.ISO");
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    for (const BuiltFile& file : built.files)
        EXPECT_TRUE(read_whole_file("by_7zz_iso/" + file.path) ==
                    read_whole_file("@GAME.ISO/" + file.path))
            << file.path;
}

} // namespace

// Each row edits a fresh dump of the slack tree. A size of room_bytes + n (relative) is n bytes
// past what the file's room holds; moved lists the files that no longer fit, in log order.
TEST(KeepLbaRebuild, KeepsEveryFileThatFitsAndMovesTheRestToTheEndInLogOrder)
{
    struct Edit {
        const char* path;
        std::int64_t size;
        bool relative; // to the bytes the file's room holds
    };
    struct KeepCase {
        const char* what;
        std::vector<Edit> edits;
        std::vector<std::string> moved;
    } cases[] = {
        {"shrunk", {{"DATA/A.BIN", 100, false}}, {}},
        {"grown into the slack, to the last byte of the room",
         {{"DATA/A.BIN", 0, true}, {"LAST.BIN", 0, true}},
         {}},
        {"grown one byte past the slack", {{"DATA/B.BIN", 1, true}}, {"DATA/B.BIN"}},
        {"emptied", {{"DATA/C.BIN", 0, false}, {"INLINE.TXT", 0, false}}, {}},
        {"several grown past their rooms, and a zero-byte file given bytes",
         {{"LAST.BIN", 1, true},
          {"DATA/A.BIN", 20000, false},
          {"DATA/EMPTY.DAT", 5000, false},
          {"INLINE.TXT", 7000, false}},
         {"DATA/A.BIN", "DATA/EMPTY.DAT", "INLINE.TXT", "LAST.BIN"}},
    };
    ASSERT_TRUE(all_readers_installed());
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const BuiltImage built = build_test_image(slack_tree(), "GAME.ISO");
        const std::vector<std::uint8_t> original = read_whole_file("GAME.ISO");
        dump_with_tool("GAME.ISO");
        const std::uint32_t last = std::uint32_t(original.size() / 2048 - 1);
        const std::map<std::string, std::uint32_t> ends = room_ends(built, last);
        std::map<std::string, bool> edited;
        for (const Edit& edit : c.edits) {
            const BuiltFile& file =
                *std::find_if(built.files.begin(), built.files.end(),
                              [&edit](const BuiltFile& f) { return f.path == edit.path; });
            const std::int64_t room = std::int64_t(ends.at(file.path) - file.lba) * 2048;
            std::vector<std::uint8_t> bytes(
                std::size_t(edit.relative ? room + edit.size : edit.size));
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = std::uint8_t(i * 7 + 1);
            write_whole_file("@GAME.ISO/" + file.path, bytes);
            edited[file.path] = true;
        }
        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);

        // Moved files from the old last sector on, in log order, each on fresh sectors.
        std::string path_lines, moved_lines, moved_list;
        std::map<std::string, std::uint32_t> lba;
        std::uint64_t next = last;
        std::size_t moved_seen = 0;
        for (const BuiltFile& file : in_log_order(built)) {
            const std::string path = "@GAME.ISO/" + file.path;
            path_lines += path + "\n";
            lba[file.path] = file.lba;
            const std::uint64_t size = fs::file_size(path);
            if (moved_seen < c.moved.size() && c.moved[moved_seen] == file.path) {
                ++moved_seen;
                lba[file.path] = std::uint32_t(next);
                moved_lines += path + " moved from LBA " + std::to_string(file.lba) + " to LBA " +
                               std::to_string(next) + "\n";
                moved_list +=
                    path + " " + std::to_string(file.lba) + " " + std::to_string(next) + "\r\n";
                next += sectors_for(size);
            }
        }
        ASSERT_EQ(moved_seen, c.moved.size()) << "the moved files in log order";
        EXPECT_EQ(shown, path_lines + (c.moved.empty() ? "no file moved\n" : moved_lines) +
                             complete_message + "<sound>");
        EXPECT_EQ(read_text_file("NEW_GAME.ISO-MOVED.TXT"), moved_list);

        const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
        std::uint64_t size = original.size();
        if (!c.moved.empty()) {
            size = (next * 2048 + 32767) / 32768 * 32768;
            if (size == next * 2048)
                size += 32768;
        }
        EXPECT_EQ(rebuilt.size(), size);
        for (const BuiltFile& file : built.files) {
            SCOPED_TRACE(file.path);
            const std::uint64_t now = fs::file_size("@GAME.ISO/" + file.path);
            EXPECT_EQ(le32(rebuilt, std::size_t(file.record_offset) + 2), lba[file.path]);
            EXPECT_EQ(le32(rebuilt, std::size_t(file.record_offset) + 10), now);
            // A room left behind holds zeros, and so does a kept file's room behind its bytes.
            if (lba[file.path] != file.lba) {
                EXPECT_TRUE(sectors_are_zero(rebuilt, file.lba, sectors_for(file.size)));
            } else if (file.size > 0 && edited[file.path]) {
                EXPECT_TRUE(std::all_of(
                    rebuilt.begin() + std::ptrdiff_t(std::uint64_t(file.lba) * 2048 + now),
                    rebuilt.begin() + std::ptrdiff_t(std::uint64_t(ends.at(file.path)) * 2048),
                    [](std::uint8_t b) { return b == 0; }));
            }
        }
        // Behind the header region, only the rooms of edited files and the moved data differ.
        for (std::uint64_t sector = std::uint64_t(built.header_end) / 2048; sector < last;
             ++sector) {
            if (std::equal(original.begin() + std::ptrdiff_t(sector * 2048),
                           original.begin() + std::ptrdiff_t(sector * 2048 + 2048),
                           rebuilt.begin() + std::ptrdiff_t(sector * 2048)))
                continue;
            bool in_edited_room = false;
            for (const BuiltFile& file : built.files)
                in_edited_room =
                    in_edited_room || (edited[file.path] && file.size > 0 && sector >= file.lba &&
                                       sector < ends.at(file.path));
            EXPECT_TRUE(in_edited_room) << "sector " << sector << " changed";
        }
        expect_both_views_hold_the_copies(built, true);
        expect_iso_view_of_7zz_holds_the_copies(built);
    }
}

// Whatever the old layout, a rebuild of an unedited dump that keeps LBAs gives the old image.
TEST(KeepLbaRebuild, AnUneditedDumpGivesTheOldImageByteForByteWhateverItsLayout)
{
    struct LayoutCase {
        const char* what;
        iso_builder::TreeSpec tree;
    };
    std::vector<LayoutCase> cases = {
        {"tight", iso_builder::game_sample_tree()},
        {"gaps", iso_builder::game_sample_tree()},
        {"zero-byte files on sectors of their own", iso_builder::game_sample_tree()},
        {"data in reverse order", iso_builder::game_sample_tree()},
        {"UDF file entries behind the data", iso_builder::game_sample_tree()},
        {"a dummy file and padding", iso_builder::game_sample_tree()}};
    cases[1].tree.gap_sectors = 5;
    cases[2].tree.zero_size_shares_next = false;
    cases[3].tree.data_order = iso_builder::DataOrder::reverse_depth_first;
    cases[4].tree.udf = iso_builder::UdfPlacement::after_data;
    // A megabyte of zeros far behind the other files, as discs pad themselves out.
    cases[5].tree.files.push_back(
        iso_builder::text_file("DUMMY.DAT", std::string(std::size_t(1) << 20, '\0')));
    cases[5].tree.files.back().lba = 20000;
    for (LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        c.tree.sparse = false;
        const BuiltImage built = build_test_image(c.tree, "GAME.ISO");
        const std::vector<std::uint8_t> original = read_whole_file("GAME.ISO");
        dump_with_tool("GAME.ISO");
        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
        EXPECT_NE(shown.find("\nno file moved\n" + complete_message), std::string::npos) << shown;
        EXPECT_EQ(shown.find("UDF"), std::string::npos) << shown;
        EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == original);
        EXPECT_EQ(read_text_file("NEW_GAME.ISO-MOVED.TXT"), "");
    }
}

// Two records of one extent (two names for one data) share it while their files hold the same
// bytes; once they differ, the first in log order keeps the room and the other moves.
TEST(KeepLbaRebuild, TwoNamesForOneDataShareItWhileTheirBytesAgree)
{
    struct ShareCase {
        const char* what;
        std::size_t first_size, second_size; // 0: as dumped
        bool same_bytes;
        std::vector<std::string> moved;
    } cases[] = {
        {"unedited", 0, 0, true, {}},
        {"the second edited", 0, 3000, false, {"TWIN2.BIN"}},
        {"both grown alike past the room", 30000, 30000, true, {"TWIN1.BIN", "TWIN2.BIN"}},
    };
    ASSERT_TRUE(all_readers_installed());
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree;
        tree.sparse = false;
        tree.data_order = iso_builder::DataOrder::listed;
        tree.files = {iso_builder::text_file("TWIN1.BIN", std::string(5000, 't')),
                      iso_builder::text_file("TWIN2.BIN", std::string(5000, 't')),
                      iso_builder::text_file("AFTER.BIN", "behind the twins")};
        BuiltImage built = build_test_image(tree, "GAME.ISO");
        auto named = [&built](const char* path) {
            return std::find_if(built.files.begin(), built.files.end(),
                                [path](const BuiltFile& f) { return f.path == path; });
        };
        const auto twin1 = named("TWIN1.BIN"), twin2 = named("TWIN2.BIN");
        // TWIN2's record is made to name TWIN1's data; its own sectors become a gap.
        std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
        const std::uint32_t shared = twin1->lba;
        for (int i = 0; i < 4; ++i) {
            image[std::size_t(twin2->record_offset) + 2 + std::size_t(i)] =
                std::uint8_t(shared >> (8 * i));
            image[std::size_t(twin2->record_offset) + 9 - std::size_t(i)] =
                std::uint8_t(shared >> (8 * i));
        }
        write_whole_file("GAME.ISO", image);
        twin2->lba = shared;
        dump_with_tool("GAME.ISO");
        std::vector<std::uint8_t> first(c.first_size, 'x'), second(c.second_size, 'x');
        if (!c.same_bytes)
            second.assign(c.second_size, 'y');
        if (c.first_size > 0)
            write_whole_file("@GAME.ISO/TWIN1.BIN", first);
        if (c.second_size > 0)
            write_whole_file("@GAME.ISO/TWIN2.BIN", second);
        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
        EXPECT_EQ(shown.find("UDF"), std::string::npos) << shown;

        const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
        const std::uint32_t last = std::uint32_t(image.size() / 2048 - 1);
        const std::uint32_t twin1_lba = le32(rebuilt, std::size_t(twin1->record_offset) + 2);
        const std::uint32_t twin2_lba = le32(rebuilt, std::size_t(twin2->record_offset) + 2);
        std::string moved_list;
        for (const std::string& path : c.moved)
            moved_list += "@GAME.ISO/" + path + " " + std::to_string(shared) + " " +
                          std::to_string(last) + "\r\n";
        EXPECT_EQ(read_text_file("NEW_GAME.ISO-MOVED.TXT"), moved_list);
        EXPECT_EQ(twin1_lba, c.moved.size() == 2 ? last : shared);
        EXPECT_EQ(twin2_lba, c.moved.empty() ? shared : last);
        // TWIN2's UDF entry still names its old sectors, which the rebuild puts right; those
        // sectors are no record's now and keep their bytes, so TWIN1 cannot grow into them.
        // One copy of shared bytes behind the old data, then the fill and the anchor's sector.
        const std::uint64_t moved_end = last + sectors_for(c.moved.empty() ? 0 : c.second_size);
        EXPECT_EQ(rebuilt.size(),
                  c.moved.empty() ? image.size() : (moved_end / 16 + 1) * 16 * 2048);
        expect_both_views_hold_the_copies(built, true);
    }
}

namespace {

// The first byte from which a and b differ between from and to, or -1.
std::int64_t first_difference(const std::vector<std::uint8_t>& a,
                              const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to)
{
    const auto [in_a, in_b] =
        std::mismatch(a.begin() + std::ptrdiff_t(from), a.begin() + std::ptrdiff_t(to),
                      b.begin() + std::ptrdiff_t(from));
    return in_a == a.begin() + std::ptrdiff_t(to) ? -1 : std::int64_t(in_a - a.begin());
}

void put_text(std::vector<std::uint8_t>& image, std::uint64_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), image.begin() + std::ptrdiff_t(at));
}

} // namespace

// Bytes that no edit needs stay the old image's: those behind a file's end in its last sector,
// and sectors that no record names (data a game reads by LBA). A.BIN (3000 bytes) has a sector
// of zeros behind its own two, then a hidden sector: its room is three sectors.
TEST(KeepLbaRebuild, KeepsLastSectorTailsAndSectorsNoRecordNames)
{
    struct HiddenCase {
        const char* what;
        std::int64_t size; // A.BIN now, -1: as dumped
        bool moves;
    } cases[] = {
        {"unedited", -1, false},
        {"edited, as long as before", 3000, false},
        {"edited shorter", 1000, false},
        {"edited longer, within its last sector", 3500, false},
        {"grown over the zeros behind it, to the hidden sector", 3 * 2048, false},
        {"grown one byte into the hidden sector: it moves", 3 * 2048 + 1, true},
    };
    ASSERT_TRUE(all_readers_installed());
    for (const HiddenCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree;
        tree.sparse = false;
        tree.gap_sectors = 2;
        tree.data_order = iso_builder::DataOrder::listed;
        tree.files = {iso_builder::text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"),
                      iso_builder::text_file("DATA/A.BIN", std::string(3000, 'a')),
                      iso_builder::text_file("DATA/B.BIN", std::string(5000, 'b')),
                      iso_builder::text_file("LAST.BIN", std::string(1000, 'l'))};
        const BuiltImage built = build_test_image(tree, "GAME.ISO");
        auto named = [&built](const char* path) {
            return *std::find_if(built.files.begin(), built.files.end(),
                                 [path](const BuiltFile& f) { return f.path == path; });
        };
        const BuiltFile a = named("DATA/A.BIN"), b = named("DATA/B.BIN"),
                        last_file = named("LAST.BIN");
        std::vector<std::uint8_t> original = read_whole_file("GAME.ISO");
        const std::uint32_t last = std::uint32_t(original.size() / 2048 - 1);
        ASSERT_EQ(b.lba, a.lba + 4) << "two sectors of A.BIN, two of gap";
        ASSERT_EQ(last_file.lba, b.lba + 5) << "three sectors of B.BIN, two of gap";
        // Tails: right behind a file's end, and at its last sector's end.
        put_text(original, std::uint64_t(a.lba) * 2048 + 3000, "tail");
        put_text(original, std::uint64_t(a.lba) * 2048 + 4092, "TAIL");
        put_text(original, std::uint64_t(b.lba) * 2048 + 5000, "b's tail");
        put_text(original, std::uint64_t(last_file.lba) * 2048 + 2040, "its tail");
        // Hidden sectors: the second of the gap behind A.BIN and that behind B.BIN.
        put_text(original, (std::uint64_t(a.lba) + 3) * 2048 + 100, "read by LBA");
        put_text(original, (std::uint64_t(b.lba) + 4) * 2048 + 2047, "!");
        write_whole_file("GAME.ISO", original);
        dump_with_tool("GAME.ISO");

        // What the old data area must hold: A.BIN's new bytes, zeros behind them up to its old
        // data length; or, once it moved, zeros over its old data alone.
        std::vector<std::uint8_t> expected = original;
        const std::uint64_t a_at = std::uint64_t(a.lba) * 2048;
        std::vector<std::uint8_t> bytes;
        if (c.size >= 0) {
            bytes.resize(std::size_t(c.size));
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = std::uint8_t(i * 7 + 1);
            write_whole_file("@GAME.ISO/DATA/A.BIN", bytes);
            if (!c.moves)
                std::copy(bytes.begin(), bytes.end(), expected.begin() + std::ptrdiff_t(a_at));
            const std::uint64_t zeros_from =
                c.moves ? 0 : std::min<std::uint64_t>(3000, bytes.size());
            std::fill(expected.begin() + std::ptrdiff_t(a_at + zeros_from),
                      expected.begin() + std::ptrdiff_t(a_at + 3000), std::uint8_t(0));
        }
        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
        const std::string moved_line = "@GAME.ISO/DATA/A.BIN moved from LBA " +
                                       std::to_string(a.lba) + " to LBA " + std::to_string(last) +
                                       "\n";
        EXPECT_NE(shown.find(c.moves ? moved_line : "no file moved\n"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("UDF"), std::string::npos) << shown;

        const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
        if (c.size < 0) {
            EXPECT_TRUE(rebuilt == original) << "the old image byte for byte";
            continue;
        }
        ASSERT_GE(rebuilt.size(), original.size());
        EXPECT_EQ(first_difference(rebuilt, expected, std::size_t(built.header_end),
                                   std::size_t(last) * 2048),
                  -1)
            << "the first byte behind the header region that differs";
        EXPECT_EQ(le32(rebuilt, std::size_t(a.record_offset) + 2), c.moves ? last : a.lba);
        EXPECT_EQ(le32(rebuilt, std::size_t(a.record_offset) + 10), bytes.size());
        // Moved: its bytes from the old last sector on, zeros behind them in their last sector.
        if (c.moves) {
            std::vector<std::uint8_t> moved = bytes;
            moved.resize(sectors_for(bytes.size()) * 2048);
            const std::size_t moved_at = std::size_t(last) * 2048;
            ASSERT_GE(rebuilt.size(), moved_at + moved.size());
            EXPECT_TRUE(
                std::equal(moved.begin(), moved.end(), rebuilt.begin() + std::ptrdiff_t(moved_at)));
        }
        expect_both_views_hold_the_copies(built, true);
    }
}

// A record that names data inside another file's extent (a file inside an archive): unedited,
// both stay; once the archive outgrows its room it moves, and its old sectors are zeroed but
// for the one the inner file still names.
TEST(KeepLbaRebuild, AFileInsideAnotherFilesDataKeepsItsBytesWhenTheOuterMoves)
{
    struct InnerCase {
        const char* what;
        std::size_t archive_size; // 0: as dumped
    } cases[] = {{"unedited", 0}, {"the archive grown past its room", 20000}};
    ASSERT_TRUE(all_readers_installed());
    for (const InnerCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree;
        tree.sparse = false;
        tree.data_order = iso_builder::DataOrder::listed;
        std::string archive(6000, 'x');
        std::fill(archive.begin() + 2048, archive.begin() + 4096, 'i');
        tree.files = {iso_builder::text_file("ARCHIVE.BIN", archive),
                      iso_builder::text_file("INNER.BIN", std::string(100, 'i')),
                      iso_builder::text_file("AFTER.BIN", "behind the archive")};
        BuiltImage built = build_test_image(tree, "GAME.ISO");
        auto named = [&built](const char* path) {
            return std::find_if(built.files.begin(), built.files.end(),
                                [path](const BuiltFile& f) { return f.path == path; });
        };
        const auto outer = named("ARCHIVE.BIN"), inner = named("INNER.BIN");
        // INNER's record is made to name the archive's second sector; its own sector becomes
        // data no record names.
        std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
        const std::uint32_t inside = outer->lba + 1;
        for (int i = 0; i < 4; ++i) {
            image[std::size_t(inner->record_offset) + 2 + std::size_t(i)] =
                std::uint8_t(inside >> (8 * i));
            image[std::size_t(inner->record_offset) + 9 - std::size_t(i)] =
                std::uint8_t(inside >> (8 * i));
        }
        write_whole_file("GAME.ISO", image);
        inner->lba = inside;
        dump_with_tool("GAME.ISO");
        if (c.archive_size > 0)
            write_whole_file("@GAME.ISO/ARCHIVE.BIN",
                             std::vector<std::uint8_t>(c.archive_size, 'y'));
        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
        EXPECT_EQ(shown.find("UDF"), std::string::npos) << shown;

        const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
        const std::uint32_t last = std::uint32_t(image.size() / 2048 - 1);
        if (c.archive_size == 0) {
            EXPECT_NE(shown.find("\nno file moved\n"), std::string::npos) << shown;
            // INNER's UDF entry still names its old sector, which the rebuild puts right.
            EXPECT_EQ(
                first_difference(rebuilt, image, std::size_t(built.header_end), rebuilt.size()),
                -1);
        } else {
            EXPECT_EQ(le32(rebuilt, std::size_t(outer->record_offset) + 2), last);
            EXPECT_EQ(le32(rebuilt, std::size_t(inner->record_offset) + 2), inside);
            const std::size_t at = std::size_t(outer->lba) * 2048;
            EXPECT_TRUE(sectors_are_zero(rebuilt, outer->lba, 1));
            EXPECT_TRUE(std::equal(image.begin() + std::ptrdiff_t(at + 2048),
                                   image.begin() + std::ptrdiff_t(at + 4096),
                                   rebuilt.begin() + std::ptrdiff_t(at + 2048)))
                << "the sector INNER.BIN names";
            EXPECT_TRUE(std::all_of(rebuilt.begin() + std::ptrdiff_t(at + 4096),
                                    rebuilt.begin() + std::ptrdiff_t(at + 6000),
                                    [](std::uint8_t b) { return b == 0; }));
        }
        expect_both_views_hold_the_copies(built, true);
    }
}

// Refused before any file is read: an image whose end is no whole sector leaves no LBA for the
// end of its data. A list of moved files that cannot take its name fails the rebuild, and no
// list of an earlier image is left beside the new one.
TEST(KeepLbaRebuild, FailuresSayWhatWentWrongAndLeaveNoStaleList)
{
    {
        ScratchDir scratch;
        const DumpedGame game = dump_game();
        std::vector<std::uint8_t> image = game.original;
        image.resize(image.size() + 100);
        write_whole_file("GAME.ISO", image);
        EXPECT_EQ(rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba),
                  "The 'GAME.ISO' ISO file does not end on a whole sector behind its header "
                  "region, so its files cannot keep their LBAs!\n");
        EXPECT_FALSE(fs::exists("NEW_GAME.ISO"));
        for (const std::string& name : files_below("."))
            EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    }
    {
        ScratchDir scratch;
        dump_game();
        fs::create_directories("NEW_GAME.ISO-MOVED.TXT/in the way");
        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
        const std::string failure =
            "Could not write the 'NEW_GAME.ISO-MOVED.TXT' list of moved files!\n";
        ASSERT_GE(shown.size(), failure.size());
        EXPECT_EQ(shown.substr(shown.size() - failure.size()), failure);
        EXPECT_EQ(shown.find("Rebuild complete!"), std::string::npos);
        for (const std::string& name : files_below("."))
            EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    }
}

#endif
