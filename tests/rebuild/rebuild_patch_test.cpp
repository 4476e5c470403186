// rebuild --patch run by the real executable on builder images: each patch decoded by Debian's
// xdelta3 to the new image, at a size beside what xdelta3 itself makes of the same images.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/random_files.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tests/support/tool_process.h"
#include "tests/tools/readers.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Files of random bytes, which no patch can carry for less than they hold: what a patch costs
// is then what it copies well. BIG.BIN comes first and LAST.BIN last in the data.
iso_builder::TreeSpec game_tree()
{
    iso_builder::TreeSpec tree;
    tree.sparse = false;
    tree.data_order = iso_builder::DataOrder::listed;
    tree.files = {iso_builder::text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"),
                  random_file("DATA/BIG.BIN", 2 << 20, 1),
                  random_file("DATA/SCRIPT.TXT", 200000, 2),
                  random_file("DATA/MIDDLE.BIN", 300000, 3), random_file("LAST.BIN", 100000, 4)};
    return tree;
}

iso_builder::TreeSpec dual_layer_game_tree()
{
    iso_builder::TreeSpec tree = game_tree();
    tree.second_layer = {random_file("MOVIE/ENDING.PSS", 1 << 20, 5),
                         random_file("MOVIE/CREDITS.TXT", 50000, 6)};
    return tree;
}

CommandResult run_tool(const std::string& arguments)
{
    return run_command(quoted(tool_path()) + " " + arguments);
}

std::int64_t size_of(const std::string& path)
{
    return std::int64_t(fs::file_size(path));
}

// The smaller of xdelta3's own patches from GAME.ISO to NEW_GAME.ISO, with its default source
// window and with one as large as the image.
std::int64_t best_xdelta3_size()
{
    const std::string window = std::to_string(std::max<std::int64_t>(size_of("GAME.ISO"), 1 << 20));
    std::int64_t best = -1;
    for (const std::string& options : {std::string(), "-B " + window}) {
        const CommandResult encoded =
            run_command("xdelta3 -e -9 -S none -f " + options + " -s GAME.ISO NEW_GAME.ISO X.VCD");
        EXPECT_EQ(encoded.status, 0) << encoded.err;
        const std::int64_t size = size_of("X.VCD");
        best = best < 0 ? size : std::min(best, size);
    }
    return best;
}

testing::AssertionResult patch_decodes_to_new_image(const std::string& source)
{
    fs::remove("OUT.ISO");
    const CommandResult decoded =
        run_command("xdelta3 -d -s " + source + " NEW_GAME.ISO.xdelta OUT.ISO");
    if (decoded.status != 0)
        return testing::AssertionFailure() << "xdelta3 refused the patch: " << decoded.err;
    if (read_whole_file("OUT.ISO") != read_whole_file("NEW_GAME.ISO"))
        return testing::AssertionFailure() << "xdelta3 decoded another image";
    return testing::AssertionSuccess();
}

} // namespace

// Each row edits a fresh dump, rebuilt packed and keeping LBAs. The patch holds about the bytes
// that are new (new_bytes) and never much more than xdelta3's best patch.
TEST(RebuildPatch, EveryEditGivesAPatchThatXdelta3DecodesToTheNewImage)
{
    struct PatchCase {
        const char* what;
        bool dual_layer;
        std::function<void()> edit;
        std::int64_t new_bytes;
    } cases[] = {
        {"nothing edited", false, [] {}, 0},
        {"4 KiB changed inside a large file", false,
         [] { change_bytes("@GAME.ISO/DATA/BIG.BIN", 1000000, 4096, 10); }, 4096},
        {"a file grown past its room", false,
         [] { insert_bytes("@GAME.ISO/DATA/SCRIPT.TXT", 200000, 10000, 11); }, 10000},
        {"100 bytes inserted in a file's middle", false,
         [] { insert_bytes("@GAME.ISO/DATA/MIDDLE.BIN", 150000, 100, 12); }, 100},
        {"strings of a script changed, longer and shorter", false,
         [] {
             insert_bytes("@GAME.ISO/DATA/SCRIPT.TXT", 150000, 7, 13);
             change_bytes("@GAME.ISO/DATA/SCRIPT.TXT", 100000, 20, 14);
             Bytes script = read_whole_file("@GAME.ISO/DATA/SCRIPT.TXT");
             script.erase(script.begin() + 50000, script.begin() + 50011);
             write_whole_file("@GAME.ISO/DATA/SCRIPT.TXT", script);
         },
         27},
        {"a file replaced by new random bytes", false,
         [] { write_whole_file("@GAME.ISO/LAST.BIN", random_bytes(100000, 15)); }, 100000},
        {"an edit on each layer", true,
         [] {
             change_bytes("@GAME.ISO/DATA/BIG.BIN", 500000, 4096, 16);
             insert_bytes("@GAME.ISO-LAYER1/MOVIE/ENDING.PSS", 300000, 100, 17);
         },
         4096 + 100},
    };
    ASSERT_TRUE(readers_installed());
    for (const PatchCase& c : cases)
        for (const char* layout : {"", "--keep-lba "}) {
            SCOPED_TRACE(std::string(c.what) + (*layout ? ", keep-LBA" : ", packed"));
            ScratchDir scratch;
            build_test_image(c.dual_layer ? dual_layer_game_tree() : game_tree(), "GAME.ISO");
            const CommandResult dumped = run_tool("dump GAME.ISO");
            ASSERT_EQ(dumped.status, 0) << dumped.err;
            c.edit();
            const CommandResult rebuilt =
                run_tool(std::string("rebuild ") + layout + "--patch GAME.ISO");
            ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
            EXPECT_TRUE(patch_decodes_to_new_image("GAME.ISO"));
            const std::int64_t patch = size_of("NEW_GAME.ISO.xdelta");
            EXPECT_LE(patch, c.new_bytes + 4096);
            const std::int64_t best = best_xdelta3_size();
            EXPECT_LE(patch, best + best / 4 + 4096) << "xdelta3's best: " << best;
            // Beside the rebuild without --patch: the same image, the same lines, and one more
            // for the patch of the rebuild before, which it removes.
            fs::rename("NEW_GAME.ISO", "WITH_PATCH.ISO");
            const CommandResult plain = run_tool(std::string("rebuild ") + layout + "GAME.ISO");
            ASSERT_EQ(plain.status, 0) << plain.err;
            std::string lines = rebuilt.out;
            lines.insert(lines.rfind("\nRebuild complete!"),
                         "removed 'NEW_GAME.ISO.xdelta', the patch of an earlier rebuild\n");
            EXPECT_EQ(plain.out, lines);
            EXPECT_FALSE(fs::exists("NEW_GAME.ISO.xdelta"));
            EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == read_whole_file("WITH_PATCH.ISO"));
            for (const std::string& name : files_below("."))
                EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
        }
}

TEST(RebuildPatch, Xdelta3RefusesADamagedPatchAndAnotherImage)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    build_test_image(game_tree(), "GAME.ISO");
    ASSERT_EQ(run_tool("dump GAME.ISO").status, 0);
    change_bytes("@GAME.ISO/DATA/BIG.BIN", 1000000, 4096, 20);
    insert_bytes("@GAME.ISO/DATA/MIDDLE.BIN", 1000, 100, 21);
    ASSERT_EQ(run_tool("rebuild --patch GAME.ISO").status, 0);
    ASSERT_TRUE(patch_decodes_to_new_image("GAME.ISO"));
    const Bytes patch = read_whole_file("NEW_GAME.ISO.xdelta");

    // One byte flipped, at places spread over the whole patch past its file header.
    for (std::size_t at = 5; at < patch.size(); at += patch.size() / 29 + 1) {
        SCOPED_TRACE(at);
        Bytes damaged = patch;
        damaged[at] ^= 0x10;
        write_whole_file("NEW_GAME.ISO.xdelta", damaged);
        EXPECT_FALSE(patch_decodes_to_new_image("GAME.ISO"));
    }
    write_whole_file("NEW_GAME.ISO.xdelta", patch);
    // Another image: the same tree with one file's bytes otherwise, and the image of another
    // tree.
    iso_builder::TreeSpec other = game_tree();
    other.files[3] = random_file("DATA/MIDDLE.BIN", 300000, 22);
    build_test_image(other, "OTHER.ISO");
    EXPECT_FALSE(patch_decodes_to_new_image("OTHER.ISO"));
    build_test_image(iso_builder::game_sample_tree(), "SAMPLE.ISO");
    EXPECT_FALSE(patch_decodes_to_new_image("SAMPLE.ISO"));
}

// The patch takes its name with the new image, and only then replaces an earlier one; a
// rebuild that fails leaves the earlier patch as it was, and nothing written aside.
TEST(RebuildPatch, AnEarlierPatchIsReplacedOnlyBySuccess)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    build_test_image(game_tree(), "GAME.ISO");
    ASSERT_EQ(run_tool("dump GAME.ISO").status, 0);
    change_bytes("@GAME.ISO/LAST.BIN", 100, 1000, 30);
    write_text_file("NEW_GAME.ISO.xdelta", "an earlier patch");
    const auto no_file_aside = [] {
        for (const std::string& name : files_below("."))
            EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    };

    // The new image cannot take its name: no image, and the earlier patch stays.
    fs::create_directories("NEW_GAME.ISO/in the way");
    CommandResult rebuilt = run_tool("rebuild --patch GAME.ISO");
    EXPECT_EQ(rebuilt.status, 1);
    EXPECT_NE(rebuilt.err.find("NEW_GAME.ISO"), std::string::npos) << rebuilt.err;
    EXPECT_EQ(read_text_file("NEW_GAME.ISO.xdelta"), "an earlier patch");
    no_file_aside();
    fs::remove_all("NEW_GAME.ISO");

    // The patch cannot take its name: the rebuild says so and is no success.
    fs::remove("NEW_GAME.ISO.xdelta");
    fs::create_directories("NEW_GAME.ISO.xdelta/in the way");
    rebuilt = run_tool("rebuild --patch GAME.ISO");
    EXPECT_EQ(rebuilt.status, 1);
    EXPECT_EQ(rebuilt.err, "Could not write the 'NEW_GAME.ISO.xdelta' patch!\n");
    EXPECT_EQ(rebuilt.out.find("Rebuild complete!"), std::string::npos) << rebuilt.out;
    no_file_aside();
    fs::remove_all("NEW_GAME.ISO.xdelta");

    // Success replaces the earlier patch; a rebuild without --patch removes it, which would
    // give the earlier image, and says so.
    write_text_file("NEW_GAME.ISO.xdelta", "an earlier patch");
    rebuilt = run_tool("rebuild --patch GAME.ISO");
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_TRUE(patch_decodes_to_new_image("GAME.ISO"));
    EXPECT_EQ(rebuilt.out.find("removed"), std::string::npos) << rebuilt.out;
    change_bytes("@GAME.ISO/LAST.BIN", 100, 1000, 31);
    rebuilt = run_tool("rebuild GAME.ISO");
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_NE(rebuilt.out.find("\nremoved 'NEW_GAME.ISO.xdelta', the patch of an earlier "
                               "rebuild\n\nRebuild complete!\n"),
              std::string::npos)
        << rebuilt.out;
    EXPECT_FALSE(fs::exists("NEW_GAME.ISO.xdelta"));
    no_file_aside();
}

// A keep-LBA rebuild with --patch leaves a list of moved files and a patch, which describe its
// image only. A later rebuild whose image cannot take its name puts both back byte for byte; a
// packed one that succeeds removes both and says so; one whose own list cannot take its name
// after the image has its name leaves no patch of the earlier image either.
TEST(RebuildPatch, NoCompanionOfAnEarlierImageStandsBesideANewOne)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    build_test_image(game_tree(), "GAME.ISO");
    ASSERT_EQ(run_tool("dump GAME.ISO").status, 0);
    insert_bytes("@GAME.ISO/DATA/SCRIPT.TXT", 200000, 10000, 40);
    CommandResult rebuilt = run_tool("rebuild --keep-lba --patch GAME.ISO");
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    const Bytes list = read_whole_file("NEW_GAME.ISO-MOVED.TXT");
    const Bytes patch = read_whole_file("NEW_GAME.ISO.xdelta");
    EXPECT_NE(std::string(list.begin(), list.end()).find("@GAME.ISO/DATA/SCRIPT.TXT "),
              std::string::npos);
    const std::vector<std::string> earlier = {"GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT",
                                              "NEW_GAME.ISO", "NEW_GAME.ISO-MOVED.TXT",
                                              "NEW_GAME.ISO.xdelta"};
    const auto companions_of_the_earlier_image = [&] {
        EXPECT_TRUE(read_whole_file("NEW_GAME.ISO-MOVED.TXT") == list);
        EXPECT_TRUE(read_whole_file("NEW_GAME.ISO.xdelta") == patch);
    };

    for (const char* layout : {"", "--keep-lba "}) {
        SCOPED_TRACE(*layout ? "keep-LBA" : "packed");
        fs::rename("NEW_GAME.ISO", "EARLIER.ISO");
        fs::create_directories("NEW_GAME.ISO/in the way");
        rebuilt = run_tool(std::string("rebuild ") + layout + "GAME.ISO");
        EXPECT_EQ(rebuilt.status, 1);
        EXPECT_EQ(rebuilt.err, "Could not create the 'NEW_GAME.ISO' ISO file!\n");
        companions_of_the_earlier_image();
        fs::remove_all("NEW_GAME.ISO");
        fs::rename("EARLIER.ISO", "NEW_GAME.ISO");
        std::vector<std::string> files = files_below(".");
        std::erase_if(files, [](const std::string& name) { return name[0] == '@'; });
        EXPECT_EQ(files, earlier);
    }

    // The image has its name, its own list cannot take its own: no success, and the earlier
    // patch is gone all the same.
    fs::rename("NEW_GAME.ISO-MOVED.TXT", "EARLIER-MOVED.TXT");
    fs::create_directories("NEW_GAME.ISO-MOVED.TXT/in the way");
    rebuilt = run_tool("rebuild --keep-lba GAME.ISO");
    EXPECT_EQ(rebuilt.status, 1);
    EXPECT_EQ(rebuilt.err, "Could not write the 'NEW_GAME.ISO-MOVED.TXT' list of moved files!\n");
    EXPECT_FALSE(fs::exists("NEW_GAME.ISO.xdelta"));
    fs::remove_all("NEW_GAME.ISO-MOVED.TXT");
    fs::rename("EARLIER-MOVED.TXT", "NEW_GAME.ISO-MOVED.TXT");
    write_whole_file("NEW_GAME.ISO.xdelta", patch);

    rebuilt = run_tool("rebuild GAME.ISO");
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_NE(rebuilt.out.find("\nremoved 'NEW_GAME.ISO-MOVED.TXT', the list of moved files of "
                               "an earlier rebuild\nremoved 'NEW_GAME.ISO.xdelta', the patch of "
                               "an earlier rebuild\n\nRebuild complete!\n"),
              std::string::npos)
        << rebuilt.out;
    std::vector<std::string> files = files_below(".");
    std::erase_if(files, [](const std::string& name) { return name[0] == '@'; });
    EXPECT_EQ(files,
              (std::vector<std::string>{"GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT", "NEW_GAME.ISO"}));
}

#endif
