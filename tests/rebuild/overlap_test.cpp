// Files whose extents overlap, as an archive's members listed one by one lie inside the
// archive's: a keep-LBA rebuild writes an edit of either in place only when both files agree on
// every byte they share; a packed one gives each its own sectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/formatted.h"
#include "rebuild/rebuild_mode.h"
#include "tests/support/bytes.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "text/messages.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t sector = 2048;
const std::string arc = "@GAME.ISO/ARC.BIN";
const std::string after = "@GAME.ISO/AFTER.BIN";
const std::string inner = "@GAME.ISO/PACK/INNER.DAT";
const std::string span = "@GAME.ISO/PACK/SPAN.DAT";
const std::string earlier_image = "an earlier rebuild";

// ARC.BIN on 8 sectors and AFTER.BIN on the 3 behind it; INNER.DAT lies inside ARC.BIN, 3000
// bytes from its sector 2 on; SPAN.DAT runs over ARC.BIN's last 2 sectors and AFTER.BIN's
// first 2.
struct OverlapImage {
    std::vector<std::uint8_t> bytes;
    std::size_t arc_at = 0; // bytes of the image where each file's data starts
    std::size_t after_at = 0;
    std::size_t inner_at = 0;
    std::size_t span_at = 0;
};

std::vector<iso_builder::FileSpec> overlap_files()
{
    auto inside_arc = [](const char* path, std::uint64_t offset, std::uint64_t size) {
        iso_builder::FileSpec file;
        file.path = path;
        file.within = "ARC.BIN";
        file.within_offset = offset;
        file.within_size = size;
        return file;
    };
    std::vector<iso_builder::FileSpec> files = {
        iso_builder::FileSpec(), iso_builder::FileSpec(),
        inside_arc("PACK/INNER.DAT", 2 * sector, 3000),
        inside_arc("PACK/SPAN.DAT", 6 * sector, 4 * sector)};
    files[0].path = "ARC.BIN";
    files[0].content = counting_bytes(8 * sector, 1);
    files[1].path = "AFTER.BIN";
    files[1].content = counting_bytes(3 * sector, 90);
    return files;
}

OverlapImage build_overlap_image()
{
    iso_builder::TreeSpec tree;
    tree.sparse = false;
    tree.data_order = iso_builder::DataOrder::listed;
    tree.files = overlap_files();
    const iso_builder::BuiltImage built = build_test_image(tree, "GAME.ISO");
    OverlapImage image;
    image.bytes = read_whole_file("GAME.ISO");
    for (const iso_builder::BuiltFile& file : built.files) {
        const std::size_t at = std::size_t(file.lba) * sector;
        if (file.path == "ARC.BIN")
            image.arc_at = at;
        else if (file.path == "AFTER.BIN")
            image.after_at = at;
        else if (file.path == "PACK/INNER.DAT")
            image.inner_at = at;
        else
            image.span_at = at;
    }
    EXPECT_EQ(image.inner_at, image.arc_at + 2 * sector);
    EXPECT_EQ(image.span_at, image.arc_at + 6 * sector);
    EXPECT_EQ(image.after_at, image.arc_at + 8 * sector);
    return image;
}

// One byte of a file of the files directory set to value, its size kept.
void edit_byte(const std::string& path, std::size_t at, std::uint8_t value)
{
    std::vector<std::uint8_t> bytes = read_whole_file(path);
    ASSERT_LT(at, bytes.size()) << path;
    bytes[at] = value;
    write_whole_file(path, bytes);
}

void grow_by_a_byte(const std::string& path)
{
    std::vector<std::uint8_t> bytes = read_whole_file(path);
    bytes.push_back(0xEE);
    write_whole_file(path, bytes);
}

void cut_file(const std::string& path, std::size_t size)
{
    std::vector<std::uint8_t> bytes = read_whole_file(path);
    bytes.resize(size);
    write_whole_file(path, bytes);
}

// Every file of the files directory, as a dump of the new image gives it back.
void expect_every_file_reads_back()
{
    dump_with_tool("NEW_GAME.ISO");
    for (const std::string& path : {arc, after, inner, span}) {
        SCOPED_TRACE(path);
        const std::string rebuilt = "@NEW_GAME.ISO" + path.substr(path.find('/'));
        EXPECT_TRUE(read_whole_file(rebuilt) == read_whole_file(path));
    }
}

std::string refusal(const std::string& first, const std::string& second, std::size_t first_at,
                    std::size_t second_at, std::size_t image_at)
{
    return formatted(msg_kept_files_disagree, first.c_str(), second.c_str(),
                     static_cast<long long>(first_at), static_cast<long long>(second_at),
                     static_cast<long long>(image_at));
}

} // namespace

// An edit of shared bytes in one file alone, whichever holds them, is refused before anything is
// written: the earlier image keeps its name and bytes, nothing is left aside, and the message
// names both files and their first differing byte.
TEST(OverlappingExtents, AnEditThatTheOtherFileDoesNotShareIsRefusedNamingBothAndTheByte)
{
    struct RefusedCase {
        const char* what;
        std::string edited;
        std::vector<std::size_t> bytes; // of the edited file
        std::string first, second;      // as the message names them
        std::size_t first_at, second_at;
    };
    // ARC.BIN holds INNER.DAT from its byte 4096 on, SPAN.DAT from its byte 12288 on; SPAN.DAT
    // holds AFTER.BIN from its byte 4096 on.
    const RefusedCase cases[] = {
        {"the outer, twice in the inner's bytes", arc, {4796, 4146}, arc, inner, 4146, 50},
        {"the inner", inner, {2999, 10}, arc, inner, 4096 + 10, 10},
        {"the outer, in a file running on past it", arc, {12288 + 5}, arc, span, 12288 + 5, 5},
        {"a file running on, in the outer's bytes", span, {4095}, arc, span, 16383, 4095},
        {"a file running on, in the next's bytes", span, {4096 + 3}, span, after, 4096 + 3, 3},
        {"the next file, in its first sectors", after, {4095}, span, after, 8191, 4095},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const OverlapImage image = build_overlap_image();
        dump_with_tool("GAME.ISO");
        for (std::size_t at : c.bytes)
            edit_byte(c.edited, at, 0xEE);
        write_text_file("NEW_GAME.ISO", earlier_image);
        const std::size_t first_start = c.first == arc ? image.arc_at : image.span_at;
        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
        EXPECT_NE(shown.find(refusal(c.first, c.second, c.first_at, c.second_at,
                                     first_start + c.first_at)),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("Rebuild complete"), std::string::npos) << shown;
        EXPECT_TRUE(read_text_file("NEW_GAME.ISO") == earlier_image) << "the earlier image";
        for (const fs::directory_entry& entry : fs::directory_iterator("."))
            EXPECT_TRUE(entry.path().filename().string().rfind("NEW_GAME.ISO", 0) != 0 ||
                        entry.path().filename() == "NEW_GAME.ISO")
                << entry.path();
    }
}

// Every layer's files are placed before the new image is started: a refusal in the second
// layer comes before the first layer is written (no path line of it shown), and nothing is left.
TEST(OverlappingExtents, ARefusalInTheSecondLayerComesBeforeAnythingIsWritten)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree;
    tree.sparse = false;
    tree.data_order = iso_builder::DataOrder::listed;
    tree.files = {iso_builder::FileSpec()};
    tree.files[0].path = "FIRST.BIN";
    tree.files[0].content = counting_bytes(5000, 7);
    tree.second_layer = overlap_files();
    const iso_builder::BuiltImage built = build_test_image(tree, "GAME.ISO");
    dump_with_tool("GAME.ISO");
    const std::string layer1 = "@GAME.ISO-LAYER1";
    edit_byte(layer1 + "/PACK/INNER.DAT", 10, 0xEE);
    std::size_t arc_at = 0;
    for (const iso_builder::BuiltFile& file : built.second_layer_files)
        if (file.path == "ARC.BIN")
            arc_at = (std::size_t(built.second_layer_start) - 16 + file.lba) * sector;
    const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
    EXPECT_NE(shown.find(formatted(msg_in_second_layer, "GAME.ISO",
                                   static_cast<long long>(built.second_layer_start)) +
                         refusal(layer1 + "/ARC.BIN", layer1 + "/PACK/INNER.DAT", 4096 + 10, 10,
                                 arc_at + 4096 + 10)),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("FIRST.BIN"), std::string::npos) << shown;
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        EXPECT_NE(entry.path().filename().string().rfind("NEW_GAME.ISO", 0), 0u) << entry.path();
}

// What may be written in place: edits both files agree on, edits outside the shared bytes, a
// file cut short to a part the other agrees with, and files that move (they no longer read the
// shared bytes, so the file that stays decides them). The image is the old one with exactly
// the edits that stayed, and every file reads back.
TEST(OverlappingExtents, EditsBothFilesAgreeOnOrThatMoveOutAreWritten)
{
    struct AcceptedCase {
        const char* what;
        void (*edit)();
        // The new image, from the old one's bytes; nullptr where files moved (the image grows).
        void (*expect)(const OverlapImage& image, std::vector<std::uint8_t>& bytes);
        bool sizes_kept; // else the header region differs in the records of the files resized
        std::vector<std::string> moved;
    };
    const AcceptedCase cases[] = {
        {"both edited alike in their shared bytes, the outer also outside them",
         [] {
             edit_byte(arc, 4096 + 10, 0xEE);
             edit_byte(inner, 10, 0xEE);
             edit_byte(arc, 0, 0xDD);
         },
         [](const OverlapImage& image, std::vector<std::uint8_t>& bytes) {
             bytes[image.arc_at + 4096 + 10] = 0xEE;
             bytes[image.arc_at] = 0xDD;
         },
         true,
         {}},
        {"all four edited alike over the bytes they share",
         [] {
             edit_byte(arc, 12288 + 1, 0xEE);
             edit_byte(span, 1, 0xEE);
             edit_byte(span, 4096 + 2, 0xEE);
             edit_byte(after, 2, 0xEE);
         },
         [](const OverlapImage& image, std::vector<std::uint8_t>& bytes) {
             bytes[image.span_at + 1] = 0xEE;
             bytes[image.span_at + 4096 + 2] = 0xEE;
         },
         true,
         {}},
        {"the outer edited outside what the others hold",
         [] {
             edit_byte(arc, 4095, 0xEE);
             edit_byte(arc, 4096 + 3000, 0xEE);
         },
         [](const OverlapImage& image, std::vector<std::uint8_t>& bytes) {
             bytes[image.arc_at + 4095] = 0xEE;
             bytes[image.arc_at + 4096 + 3000] = 0xEE;
         },
         true,
         {}},
        // Zeros behind its new end, but not on the sectors of the files kept unchanged there.
        {"the outer cut short before the inner",
         [] { cut_file(arc, 1000); },
         [](const OverlapImage& image, std::vector<std::uint8_t>& bytes) {
             std::fill(bytes.begin() + std::ptrdiff_t(image.arc_at + 1000),
                       bytes.begin() + std::ptrdiff_t(image.arc_at + 4096), 0);
             std::fill(bytes.begin() + std::ptrdiff_t(image.arc_at + 8192),
                       bytes.begin() + std::ptrdiff_t(image.arc_at + 12288), 0);
         },
         false,
         {}},
        {"the inner cut short to what the outer holds",
         [] { cut_file(inner, 100); },
         [](const OverlapImage&, std::vector<std::uint8_t>&) {},
         false,
         {}},
        // SPAN.DAT's zeros behind its new end fall on ARC.BIN's bytes, which ARC.BIN writes.
        {"the spanning file cut short to what the outer holds, the outer edited before it",
         [] {
             cut_file(span, 100);
             edit_byte(arc, 0, 0xDD);
         },
         [](const OverlapImage& image, std::vector<std::uint8_t>& bytes) {
             bytes[image.arc_at] = 0xDD;
         },
         false,
         {}},
        {"the outer grown past its room: it moves, the others stay",
         [] { grow_by_a_byte(arc); },
         nullptr,
         false,
         {arc}},
        {"the outer grown past its room, the inner edited in place",
         [] {
             grow_by_a_byte(arc);
             edit_byte(inner, 10, 0xEE);
         },
         nullptr,
         false,
         {arc}},
        {"the spanning file grown past its room, the next file edited in its bytes",
         [] {
             grow_by_a_byte(span);
             edit_byte(after, 0, 0xEE);
         },
         nullptr,
         false,
         {span}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const OverlapImage image = build_overlap_image();
        dump_with_tool("GAME.ISO");
        c.edit();
        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
        EXPECT_TRUE(completed_without_warning(shown));
        std::string moved_lines;
        for (const std::string& path : c.moved)
            moved_lines += path + " moved";
        if (c.moved.empty())
            EXPECT_NE(shown.find("\nno file moved\n"), std::string::npos) << shown;
        else
            EXPECT_NE(shown.find(moved_lines), std::string::npos) << shown;
        if (c.expect) {
            std::vector<std::uint8_t> expected = image.bytes;
            c.expect(image, expected);
            const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
            ASSERT_EQ(rebuilt.size(), expected.size());
            const std::ptrdiff_t from = c.sizes_kept ? 0 : std::ptrdiff_t(image.arc_at);
            EXPECT_TRUE(std::equal(rebuilt.begin() + from, rebuilt.end(), expected.begin() + from));
        }
        expect_every_file_reads_back();
    }
}

// A packed rebuild gives each file sectors of its own, however they overlapped and whatever
// the edits: an edit the others do not share is written, and no file's bytes change another's.
TEST(OverlappingExtents, APackedRebuildGivesEachFileItsOwnSectors)
{
    ScratchDir scratch;
    build_overlap_image();
    dump_with_tool("GAME.ISO");
    edit_byte(arc, 4096 + 50, 0xEE);
    edit_byte(span, 4096 + 3, 0xEE);
    const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::packed);
    EXPECT_TRUE(completed_without_warning(shown));
    // INNER.DAT and AFTER.BIN, unedited, read back their own bytes where ARC.BIN and SPAN.DAT
    // now differ from them.
    expect_every_file_reads_back();
}
