// The check a rebuild runs over the image it wrote, before the image takes its name: what the
// check is given, and what a problem it reports does to the rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fake/fake_console.h"
#include "platform/files.h"
#include "rebuild/rebuild_mode.h"
#include "report/image_check.h"
#include "tests/support/bytes.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/sample_trees.h"
#include "udf/udf_tag.h"

namespace fs = std::filesystem;

namespace {

// What the check was given, written to a file that the test reads once the rebuild is over.
void note_check(std::FILE* image, const char* image_name, const std::array<bool, 2>& udf)
{
    std::fseek(image, 0, SEEK_END);
    std::FILE* note = std::fopen("check-note.txt", "wb");
    std::fprintf(note, "%s %ld %d %d", image_name, std::ftell(image), int(udf[0]), int(udf[1]));
    std::fclose(note);
}

std::vector<CheckedProblem> sound_check(std::FILE* image, const char* image_name,
                                        const std::array<bool, 2>& udf)
{
    note_check(image, image_name, udf);
    return {};
}

// The image check itself, noted.
std::vector<CheckedProblem> noted_check(std::FILE* image, const char* image_name,
                                        const std::array<bool, 2>& udf)
{
    note_check(image, image_name, udf);
    return check_rebuilt_image(image, image_name, udf);
}

bool is_old_image(const char* image_name)
{
    return std::string(image_name) == "GAME.ISO";
}

// Sound on the old image, two problems in the new one.
std::vector<CheckedProblem> faulty_check(std::FILE* image, const char* image_name,
                                         const std::array<bool, 2>& udf)
{
    note_check(image, image_name, udf);
    if (is_old_image(image_name))
        return {};
    return {{std::string(image_name) + ": the record of @GAME.ISO/SYSTEM.CNF is wrong\n", "record"},
            {"a second problem without its line end", "second"}};
}

// A problem in the old image and the new alike, at other bytes: the old image's own.
std::vector<CheckedProblem> inherited_check(std::FILE* image, const char* image_name,
                                            const std::array<bool, 2>& udf)
{
    note_check(image, image_name, udf);
    return {{std::string(image_name) + ": the path table at byte " +
                 (is_old_image(image_name) ? "526336" : "530432") + " is odd\n",
             "path table"}};
}

// The old image's own problem in the new one too, and one that the old image does not have.
std::vector<CheckedProblem> own_and_new_check(std::FILE* image, const char* image_name,
                                              const std::array<bool, 2>& udf)
{
    std::vector<CheckedProblem> problems = inherited_check(image, image_name, udf);
    if (!is_old_image(image_name))
        problems.push_back({std::string(image_name) + ": the anchor is odd\n", "anchor"});
    return problems;
}

std::string rebuild_checked(NewImageCheck check, RebuildLayout layout = RebuildLayout::packed)
{
    const ModeRun run = run_mode_in_transcript(Mode::rebuild, "k", [check, layout] {
        return run_rebuild_mode(open_checked("GAME.ISO", "rb"), "GAME.ISO-FILELIST-LSN.TXT",
                                "GAME.ISO", "GAME.ISO", layout, check);
    });
    EXPECT_EQ(run.status, 1);
    return run.shown;
}

} // namespace

// The check reads the whole image as written, before it has its name, with the UDF views the
// rebuild brought up to date; a sound image goes on to its name and the completion. One layout a
// test: a death test's child on Windows runs its test again from the start.
static void expect_check_sees_whole_image(RebuildLayout layout)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree = iso_builder::dual_layer_tree();
    tree.second_layer_udf = true;
    tree.sparse = false;
    build_test_image(tree, "GAME.ISO");
    dump_with_tool("GAME.ISO");
    EXPECT_TRUE(completed_without_warning(rebuild_checked(sound_check, layout)));
    EXPECT_EQ(read_text_file("check-note.txt"),
              "NEW_GAME.ISO " + std::to_string(fs::file_size("NEW_GAME.ISO")) + " 1 1");
    EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == read_whole_file("GAME.ISO"));
}

TEST(RebuildSelfCheck, SeesTheWholePackedImageBeforeItTakesItsName)
{
    expect_check_sees_whole_image(RebuildLayout::packed);
}

TEST(RebuildSelfCheck, SeesTheWholeKeptImageBeforeItTakesItsName)
{
    expect_check_sees_whole_image(RebuildLayout::keep_lba);
}

// A layer whose UDF view the rebuild left as it was (the old one had a problem already) is not
// compared: the check is told so.
TEST(RebuildSelfCheck, LeavesOutTheUdfViewTheRebuildLeftAsItWas)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree = iso_builder::dual_layer_tree();
    tree.second_layer_udf = true;
    // The second layer's SECOND.DAT has a UDF identifier of another name: no twin.
    for (iso_builder::FileSpec& file : tree.second_layer)
        if (file.path == "SECOND.DAT")
            file.udf_name = "OTHER.DAT";
    build_test_image(tree, "GAME.ISO");
    dump_with_tool("GAME.ISO");
    const std::string shown = rebuild_checked(noted_check);
    EXPECT_NE(shown.find("Rebuild complete!"), std::string::npos) << shown;
    EXPECT_NE(shown.find("a listed file has no UDF file entry"), std::string::npos) << shown;
    const std::string note = read_text_file("check-note.txt");
    EXPECT_EQ(note.substr(0, note.find(' ')), "NEW_GAME.ISO");
    EXPECT_EQ(note.substr(note.size() - 4), " 1 0");
}

// A problem the old image has itself is not held against its rebuild, wherever its line puts it:
// the rebuild completes.
TEST(RebuildSelfCheck, LetsTheNewImageInheritTheOldImagesOwnProblems)
{
    ScratchDir scratch;
    build_test_image(iso_builder::dual_layer_tree(), "GAME.ISO");
    dump_with_tool("GAME.ISO");
    EXPECT_TRUE(completed_without_warning(rebuild_checked(inherited_check)));
    // The old image was checked once the new one showed the problem, and last.
    EXPECT_EQ(read_text_file("check-note.txt"),
              "GAME.ISO " + std::to_string(fs::file_size("GAME.ISO")) + " 1 1");
}

// A problem the check finds in the image of a sound one is the tool's own fault: it is shown
// with the rest, the unfinished image is removed, an earlier new image and its moved list keep
// their names and bytes, and the rebuild is no success.
// Runs the rebuild over the image in GAME.ISO, dumped, beside an earlier new image and its moved
// list: the rebuild must fail, its failure the end of what it showed, with nothing left behind
// and the earlier files as they were. Gives what it showed.
static std::string expect_failure_leaves_nothing(NewImageCheck check, RebuildLayout layout,
                                                 const std::string& end)
{
    write_whole_file("NEW_GAME.ISO", {'o', 'l', 'd'});
    write_whole_file("NEW_GAME.ISO-MOVED.TXT", {'l', 'i', 's', 't'});
    const std::vector<std::string> before = files_below(".");
    const std::string shown = rebuild_checked(check, layout);
    EXPECT_GE(shown.size(), end.size()) << shown;
    if (shown.size() >= end.size()) {
        EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
    }
    EXPECT_EQ(shown.find("Rebuild complete!"), std::string::npos) << shown;
    fs::remove("check-note.txt");
    fs::remove("transcript.txt");
    std::vector<std::string> expected = before;
    std::erase(expected, "transcript.txt");
    EXPECT_EQ(files_below("."), expected);
    EXPECT_EQ(read_text_file("NEW_GAME.ISO"), "old");
    EXPECT_EQ(read_text_file("NEW_GAME.ISO-MOVED.TXT"), "list");
    return shown;
}

const std::string check_failed =
    "The 'NEW_GAME.ISO' ISO file as written fails its own check (the lines above); this is a "
    "fault of Tessalune: the new image was removed, and an earlier one keeps its name!\n";

static void expect_problem_leaves_nothing(RebuildLayout layout)
{
    ScratchDir scratch;
    build_test_image(iso_builder::dual_layer_tree(), "GAME.ISO");
    dump_with_tool("GAME.ISO");
    expect_failure_leaves_nothing(faulty_check, layout,
                                  "NEW_GAME.ISO: the record of @GAME.ISO/SYSTEM.CNF is wrong\n"
                                  "a second problem without its line end\n" +
                                      check_failed);
}

TEST(RebuildSelfCheck, AProblemFoundInAPackedImageLeavesNoImageAndNoSuccess)
{
    expect_problem_leaves_nothing(RebuildLayout::packed);
}

TEST(RebuildSelfCheck, AProblemFoundInAKeptImageLeavesNoImageAndNoSuccess)
{
    expect_problem_leaves_nothing(RebuildLayout::keep_lba);
}

// The old image's own problem excuses that problem and no other: the new one fails the rebuild,
// and only it is shown.
TEST(RebuildSelfCheck, AProblemTheOldImageLacksFailsBesideOneItHas)
{
    ScratchDir scratch;
    build_test_image(iso_builder::dual_layer_tree(), "GAME.ISO");
    dump_with_tool("GAME.ISO");
    const std::string shown =
        expect_failure_leaves_nothing(own_and_new_check, RebuildLayout::packed,
                                      "NEW_GAME.ISO: the anchor is odd\n" + check_failed);
    EXPECT_EQ(shown.find("the path table"), std::string::npos) << shown;
}

namespace {

// The image check, each line it gives noted in check-lines.txt.
std::vector<CheckedProblem> lines_noted_check(std::FILE* image, const char* image_name,
                                              const std::array<bool, 2>& udf)
{
    std::vector<CheckedProblem> problems = check_rebuilt_image(image, image_name, udf);
    std::FILE* note = std::fopen("check-lines.txt", "ab");
    for (const CheckedProblem& problem : problems)
        std::fputs(problem.line.c_str(), note);
    std::fclose(note);
    return problems;
}

// The image check over a new image that the rebuild wrote with a fault of its own: the
// big-endian copy of the first layer's volume space size one off.
std::vector<CheckedProblem> damaging_check(std::FILE* image, const char* image_name,
                                           const std::array<bool, 2>& udf)
{
    if (!is_old_image(image_name)) {
        std::uint8_t last = 0;
        const long at = 16 * 2048 + 84 + 3;
        std::fseek(image, at, SEEK_SET);
        EXPECT_EQ(std::fread(&last, 1, 1, image), 1u);
        last ^= 0x01;
        std::fseek(image, at, SEEK_SET);
        EXPECT_EQ(std::fwrite(&last, 1, 1, image), 1u);
        EXPECT_EQ(std::fflush(image), 0);
    }
    return check_rebuilt_image(image, image_name, udf);
}

// The dual-layer sample whose second layer's MOVIE folder has a big-endian extent of another
// value in its record: the old image's own problem, which its rebuild keeps, dumped.
void build_image_with_own_problem()
{
    const iso_builder::BuiltImage built =
        build_test_image(iso_builder::dual_layer_tree(), "GAME.ISO");
    std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
    std::int64_t movie = -1;
    for (const iso_builder::BuiltDirectory& directory : built.second_layer_directories)
        if (directory.path == "MOVIE")
            movie = directory.record_offset;
    ASSERT_GT(movie, 0);
    image[std::size_t(movie) + 9] ^= 0x01; // the big-endian extent's low byte
    write_whole_file("GAME.ISO", image);
    dump_with_tool("GAME.ISO");
}

} // namespace

// The old image's problem stands at other bytes in the new image once the first layer grew and
// the second moved: the same problem all the same, and the rebuild completes.
TEST(RebuildSelfCheck, KnowsAnInheritedProblemByItsFolderWhereverItsBytesMoved)
{
    ScratchDir scratch;
    build_image_with_own_problem();
    write_whole_file("@GAME.ISO/DATA/FIRST.DAT", std::vector<std::uint8_t>(40 * 2048, 'f'));
    EXPECT_TRUE(completed_without_warning(rebuild_checked(lines_noted_check)));
    const std::vector<std::string> lines = lines_of(read_text_file("check-lines.txt"));
    ASSERT_EQ(lines.size(), 2u) << read_text_file("check-lines.txt");
    const std::string tail = ": its big-endian extent or data length differs from the "
                             "little-endian one";
    EXPECT_EQ(lines[0].substr(0, 38), "@NEW_GAME.ISO-LAYER1/MOVIE (record at ");
    EXPECT_EQ(lines[1].substr(0, 34), "@GAME.ISO-LAYER1/MOVIE (record at ");
    EXPECT_NE(lines[0].substr(38), lines[1].substr(34)) << "the record's byte moved";
    for (const std::string& line : lines)
        EXPECT_NE(line.find(tail), std::string::npos) << line;
}

// A fault of the new image beside the old image's own problem fails the rebuild, and only the
// fault is shown.
TEST(RebuildSelfCheck, FailsOnANewProblemBesideAnInheritedOne)
{
    ScratchDir scratch;
    build_image_with_own_problem();
    const std::string shown = expect_failure_leaves_nothing(
        damaging_check, RebuildLayout::packed,
        "@GAME.ISO-LAYER1/SECOND.DAT\n"
        "NEW_GAME.ISO: the volume space size at byte 32848 is 320 sectors little-endian, 321 "
        "big-endian\n" +
            check_failed);
    EXPECT_EQ(shown.find("MOVIE (record"), std::string::npos) << shown;
}

namespace {

// The byte where the UDF file identifier of this 8-bit CS0 name starts among a root's, whose
// entry is at image sector root_entry: in the sector behind it, a fixed part of 38 bytes before
// the name, no implementation use.
std::size_t root_identifier(const std::vector<std::uint8_t>& image, std::size_t root_entry,
                            const std::string& name)
{
    const std::size_t sector = (root_entry + 1) * 2048;
    const std::string text(image.begin() + std::ptrdiff_t(sector),
                           image.begin() + std::ptrdiff_t(sector + 2048));
    const std::size_t at = text.find(std::string(1, char(8)) + name);
    EXPECT_NE(at, std::string::npos) << name;
    return sector + at - 38;
}

const iso_builder::BuiltFile& built_file(const std::vector<iso_builder::BuiltFile>& files,
                                         const std::string& path)
{
    for (const iso_builder::BuiltFile& file : files)
        if (file.path == path)
            return file;
    throw std::runtime_error("no file " + path);
}

// A.BIN and B.BIN, one file under two names in both views: B.BIN's record names A.BIN's extent,
// and its UDF identifier A.BIN's file entry (ECMA-167 4/14.4: the ICB at byte 20 of the
// identifier). The check finds such an image sound; its rebuild gives each name sectors of its
// own, which one file entry cannot describe. With second_layer, the two are the second layer's
// (the first holds SYSTEM.CNF); with other_udf_name, C.TXT's UDF identifier beside them carries
// another name, a problem of the old UDF view. Dumped.
void build_one_file_under_two_names(bool second_layer, bool other_udf_name)
{
    iso_builder::TreeSpec tree;
    tree.sparse = false;
    std::vector<iso_builder::FileSpec> files = {iso_builder::pattern_file("A.BIN", 5000, 1),
                                                iso_builder::pattern_file("B.BIN", 5000, 2),
                                                iso_builder::text_file("C.TXT", "third")};
    if (other_udf_name)
        files[2].udf_name = "OTHER.TXT";
    if (second_layer) {
        tree.files = {iso_builder::text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\A.BIN;1\r\n")};
        tree.second_layer = files;
        tree.second_layer_udf = true;
    } else {
        tree.files = files;
    }
    const iso_builder::BuiltImage built = build_test_image(tree, "GAME.ISO");
    // The second layer's LBAs count from its sector 0, the image's sector L - 16.
    const std::size_t base = second_layer ? built.second_layer_start - 16 : 0;
    const std::vector<iso_builder::BuiltFile>& built_files =
        second_layer ? built.second_layer_files : built.files;
    const std::size_t root_entry =
        base + (second_layer ? built.second_layer_directories : built.directories)[0].entry_lba;
    std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
    put_both(image, std::size_t(built_file(built_files, "B.BIN").record_offset) + 2,
             built_file(built_files, "A.BIN").lba);
    const std::size_t a = root_identifier(image, root_entry, "A.BIN");
    const std::size_t b = root_identifier(image, root_entry, "B.BIN");
    std::copy_n(image.begin() + std::ptrdiff_t(a + 20), 16, image.begin() + std::ptrdiff_t(b + 20));
    const std::size_t crc_length = image[b + 10] | image[b + 11] << 8;
    reseal_tag(std::span(image).subspan(b, 16 + crc_length), crc_length);
    write_whole_file("GAME.ISO", image);
    std::FILE* old = open_checked("GAME.ISO", "rb");
    const std::vector<CheckedProblem> problems = check_rebuilt_image(old, "GAME.ISO", {true, true});
    std::fclose(old);
    EXPECT_EQ(problems.empty(), !other_udf_name) << (problems.empty() ? "" : problems[0].line);
    dump_with_tool("GAME.ISO");
}

} // namespace

// A UDF view that the check finds sound in the old image and that the rebuild cannot bring up
// to date would show UDF readers the old layout: the rebuild fails with the reason, and leaves
// nothing.
TEST(RebuildSelfCheck, FailsRatherThanLeaveASoundUdfViewStale)
{
    ScratchDir scratch;
    build_one_file_under_two_names(false, false);
    expect_failure_leaves_nothing(
        check_rebuilt_image, RebuildLayout::packed,
        "@GAME.ISO/C.TXT\n"
        "The UDF view of the 'NEW_GAME.ISO' ISO file could not be brought up to date (two listed "
        "files share one UDF file entry), though the one of the 'GAME.ISO' ISO file is sound: "
        "the new image was removed, and an earlier one keeps its name!\n");
}

// The second layer's own view alike, the failure said to be the second layer's.
TEST(RebuildSelfCheck, FailsRatherThanLeaveASoundUdfViewOfTheSecondLayerStale)
{
    ScratchDir scratch;
    build_one_file_under_two_names(true, false);
    const std::string shown = expect_failure_leaves_nothing(
        check_rebuilt_image, RebuildLayout::keep_lba,
        "The UDF view of the 'NEW_GAME.ISO' ISO file could not be brought up to date (two listed "
        "files share one UDF file entry), though the one of the 'GAME.ISO' ISO file is sound: "
        "the new image was removed, and an earlier one keeps its name!\n");
    const std::string layer = "\nIn the second layer of the 'GAME.ISO' ISO file (from sector ";
    EXPECT_NE(shown.find(layer), std::string::npos) << shown;
}

// A UDF view that had a problem in the old image already is left as it was, with the warning.
TEST(RebuildSelfCheck, LeavesAnUnsoundUdfViewAsItWasWithTheWarning)
{
    ScratchDir scratch;
    build_one_file_under_two_names(false, true);
    const std::string shown = rebuild_checked(check_rebuilt_image);
    const std::string end =
        "The UDF view of the 'NEW_GAME.ISO' ISO file could not be brought up to date (a listed "
        "file has no UDF file entry); read it through ISO 9660!\n"
        "\x1b[32;1m\nRebuild complete!\n\x1b[0m<sound>";
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
    EXPECT_TRUE(fs::exists("NEW_GAME.ISO"));
}

// A layer without UDF structures has no view to bring up to date, and gets no line for it:
// here the first layer, its anchors gone.
TEST(RebuildSelfCheck, SaysNothingOfTheUdfViewOfALayerWithoutOne)
{
    ScratchDir scratch;
    const iso_builder::BuiltImage built =
        build_test_image(iso_builder::game_sample_tree(), "GAME.ISO");
    std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
    for (std::size_t anchor : {std::size_t(256), std::size_t(built.total_sectors - 1)})
        std::fill_n(image.begin() + std::ptrdiff_t(anchor * 2048), 2048, 0);
    write_whole_file("GAME.ISO", image);
    dump_with_tool("GAME.ISO");
    EXPECT_TRUE(completed_without_warning(rebuild_checked(check_rebuilt_image)));
}
