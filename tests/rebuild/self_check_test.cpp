// The check a rebuild runs over the image it wrote, before the image takes its name: what the
// check is given, and what a problem it reports does to the rebuild.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/fake_console.h"
#include "platform/files.h"
#include "rebuild/rebuild_mode.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/sample_trees.h"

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

std::vector<std::string> sound_check(std::FILE* image, const char* image_name,
                                     const std::array<bool, 2>& udf)
{
    note_check(image, image_name, udf);
    return {};
}

// Sound on the old image, two problems in the new one.
std::vector<std::string> faulty_check(std::FILE* image, const char* image_name,
                                      const std::array<bool, 2>& udf)
{
    note_check(image, image_name, udf);
    if (std::string(image_name) == "GAME.ISO")
        return {};
    return {std::string(image_name) + ": the record of @GAME.ISO/SYSTEM.CNF is wrong\n",
            "a second problem without its line end"};
}

// A problem in the old image and the new alike: the old image's own.
std::vector<std::string> inherited_check(std::FILE* image, const char* image_name,
                                         const std::array<bool, 2>& udf)
{
    note_check(image, image_name, udf);
    return {std::string(image_name) + ": the path table is odd\n"};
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

// A layer whose UDF view the rebuild left as it was is not compared: the check is told so.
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
    const std::string shown = rebuild_checked(sound_check);
    EXPECT_NE(shown.find("Rebuild complete!"), std::string::npos) << shown;
    EXPECT_NE(shown.find("a listed file has no UDF file entry"), std::string::npos) << shown;
    const std::string note = read_text_file("check-note.txt");
    EXPECT_EQ(note.substr(0, note.find(' ')), "NEW_GAME.ISO");
    EXPECT_EQ(note.substr(note.size() - 4), " 1 0");
}

// A problem the old image has itself is not held against its rebuild: the rebuild is not
// checked, and completes.
TEST(RebuildSelfCheck, RebuildsAnImageThatFailsTheCheckItselfUnchecked)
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
static void expect_problem_leaves_nothing(RebuildLayout layout)
{
    ScratchDir scratch;
    build_test_image(iso_builder::dual_layer_tree(), "GAME.ISO");
    dump_with_tool("GAME.ISO");
    write_whole_file("NEW_GAME.ISO", {'o', 'l', 'd'});
    write_whole_file("NEW_GAME.ISO-MOVED.TXT", {'l', 'i', 's', 't'});
    const std::vector<std::string> before = files_below(".");
    const std::string shown = rebuild_checked(faulty_check, layout);
    const std::string end =
        "NEW_GAME.ISO: the record of @GAME.ISO/SYSTEM.CNF is wrong\n"
        "a second problem without its line end\n"
        "The 'NEW_GAME.ISO' ISO file as written fails its own check (the lines above); this "
        "is a fault of Tessalune: the new image was removed, and an earlier one keeps its "
        "name!\n";
    ASSERT_GE(shown.size(), end.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
    EXPECT_EQ(shown.find("Rebuild complete!"), std::string::npos) << shown;
    fs::remove("check-note.txt");
    fs::remove("transcript.txt");
    std::vector<std::string> expected = before;
    std::erase(expected, "transcript.txt");
    EXPECT_EQ(files_below("."), expected);
    EXPECT_EQ(read_text_file("NEW_GAME.ISO"), "old");
    EXPECT_EQ(read_text_file("NEW_GAME.ISO-MOVED.TXT"), "list");
}

TEST(RebuildSelfCheck, AProblemFoundInAPackedImageLeavesNoImageAndNoSuccess)
{
    expect_problem_leaves_nothing(RebuildLayout::packed);
}

TEST(RebuildSelfCheck, AProblemFoundInAKeptImageLeavesNoImageAndNoSuccess)
{
    expect_problem_leaves_nothing(RebuildLayout::keep_lba);
}
