// A builder image dumped, edited and rebuilt, read back by independent ISO 9660 readers.
#include <gtest/gtest.h>

#if defined(TESSALUNE_HAVE_ISO_BUILDER) && !defined(_WIN32)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "rebuild/rebuild_mode.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using iso_builder::BuiltFile;
using iso_builder::BuiltImage;

namespace {

// Copies every file out of the image and writes the files log as a dump does: lines in
// ascending order of the old LBA, files of equal LBA in the order of the tree.
void dump_by_hand(const BuiltImage& built, const std::vector<std::uint8_t>& image)
{
    std::vector<BuiltFile> files = built.files;
    std::stable_sort(files.begin(), files.end(),
                     [](const BuiltFile& a, const BuiltFile& b) { return a.lba < b.lba; });
    std::string log;
    for (const BuiltFile& file : files) {
        const std::string path = "@GAME.ISO/" + file.path;
        fs::create_directories(fs::path(path).parent_path());
        const auto start = image.begin() + std::ptrdiff_t(std::size_t(file.lba) * 2048);
        write_whole_file(path, std::vector<std::uint8_t>(start, start + std::ptrdiff_t(file.size)));
        log += "|" + std::to_string(file.record_offset) + "||" + path + "|\r\n";
    }
    log += "//" + std::to_string(built.directories.size() - 1 + built.files.size());
    write_text_file("GAME.ISO-FILELIST-LSN.TXT", log);
}

void rebuild_game()
{
    EXPECT_EXIT(
        {
            set_fake_input("k");
            std::FILE* image = std::fopen("GAME.ISO", "rb");
            run_rebuild_mode(image, "GAME.ISO-FILELIST-LSN.TXT", "GAME.ISO", "GAME.ISO");
            std::exit(7);
        },
        testing::ExitedWithCode(1), "");
}

// Runs a shell command with its messages silenced; output a command redirects itself is kept.
bool run(const std::string& command)
{
    return std::system(("{ " + command + "; } 2> /dev/null > /dev/null").c_str()) == 0;
}

// The sample disc, written tightly and dumped, in the working directory.
struct DumpedGame {
    BuiltImage built;
    std::vector<std::uint8_t> original;
};

DumpedGame dump_game()
{
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    DumpedGame game{build_test_image(tree, "GAME.ISO"), read_whole_file("GAME.ISO")};
    dump_by_hand(game.built, game.original);
    return game;
}

} // namespace

TEST(RebuildEndToEnd, AnUneditedDumpRebuildsTheImageByteForByte)
{
    ScratchDir scratch;
    const DumpedGame game = dump_game();
    rebuild_game();
    EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == game.original);
}

TEST(RebuildEndToEnd, EditedFilesReadBackThroughEveryIndependentReader)
{
    ScratchDir scratch;
    const DumpedGame game = dump_game();
    const BuiltImage& built = game.built;
    const std::vector<std::uint8_t>& original = game.original;

    // Grown across several sectors, shrunk, emptied; everything else as dumped.
    std::vector<std::uint8_t> grown = read_whole_file("@GAME.ISO/DATA/MAIN.BIN");
    for (int i = 0; i < 5 * 2048 + 7; ++i)
        grown.push_back(std::uint8_t(i * 13));
    write_whole_file("@GAME.ISO/DATA/MAIN.BIN", grown);
    std::vector<std::uint8_t> shrunk = read_whole_file("@GAME.ISO/SLUS_123.45");
    shrunk.resize(1000);
    write_whole_file("@GAME.ISO/SLUS_123.45", shrunk);
    write_whole_file("@GAME.ISO/README.TXT", {});
    rebuild_game();

    const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
    ASSERT_EQ(rebuilt.size() % 32768, 0u);
    // Every byte of the header region but the patched fields is the old image's.
    std::vector<bool> patched(std::size_t(built.header_end), false);
    for (const BuiltFile& file : built.files)
        for (std::size_t i = 2; i < 18; ++i)
            patched[std::size_t(file.record_offset) + i] = true;
    for (std::size_t i = 32848; i < 32856; ++i)
        patched[i] = true;
    for (std::size_t i = 0; i < patched.size(); ++i)
        if (!patched[i]) {
            ASSERT_EQ(rebuilt[i], original[i]) << "header byte " << i;
        }

    const bool have_isoinfo = run("command -v isoinfo"), have_xorriso = run("command -v xorriso"),
               have_7zz = run("command -v 7zz");
    if (have_xorriso) {
        ASSERT_TRUE(run("xorriso -osirrox on -indev NEW_GAME.ISO -extract / by_xorriso"));
    }
    if (have_7zz) {
        ASSERT_TRUE(run("7zz x -tiso -oby_7zz NEW_GAME.ISO"));
    }
    for (const BuiltFile& file : built.files) {
        SCOPED_TRACE(file.path);
        const std::vector<std::uint8_t> expected = read_whole_file("@GAME.ISO/" + file.path);
        if (have_isoinfo) {
            ASSERT_TRUE(run("isoinfo -i NEW_GAME.ISO -x '/" + file.path + ";1' > by_isoinfo"));
            EXPECT_TRUE(read_whole_file("by_isoinfo") == expected) << "isoinfo";
        }
        if (have_xorriso) {
            EXPECT_TRUE(read_whole_file("by_xorriso/" + file.path) == expected) << "xorriso";
        }
        if (have_7zz) {
            EXPECT_TRUE(read_whole_file("by_7zz/" + file.path) == expected) << "7zz";
        }
    }
    if (!have_isoinfo || !have_xorriso || !have_7zz)
        GTEST_SKIP() << "not every independent reader is installed";
}

// A rebuilt image would hold the first layer's tree alone and lose the second layer, so a
// dual-layer image is refused before anything is created. Zeros where the second volume's
// descriptor was make an image of one layer with fill behind its volume, which rebuilds.
TEST(RebuildEndToEnd, RefusesADualLayerImageBeforeCreatingAnything)
{
    const struct {
        const char* what;
        bool second_descriptor;
    } cases[] = {{"dual layer", true}, {"no descriptor at V0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree = iso_builder::dual_layer_tree();
        tree.sparse = false;
        const BuiltImage built = build_test_image(tree, "GAME.ISO");
        std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
        ASSERT_EQ(built.second_layer_start, 320u) << "the message below names this sector";
        if (!c.second_descriptor) {
            std::fill_n(image.begin() + 320 * 2048, 2048, 0);
            write_whole_file("GAME.ISO", image);
        }
        dump_by_hand(built, image);
        const std::vector<std::string> before = files_below(".");
        if (!c.second_descriptor) {
            rebuild_game();
            EXPECT_TRUE(fs::exists("NEW_GAME.ISO"));
            continue;
        }
        clear_fake_output();
        set_fake_input("kX");
        run_rebuild_mode(std::fopen("GAME.ISO", "rb"), "GAME.ISO-FILELIST-LSN.TXT", "GAME.ISO",
                         "GAME.ISO");
        EXPECT_EQ(read_key(), 'X') << "one key wait after the message";
        EXPECT_EQ(fake_output(), "The 'GAME.ISO' ISO file is a dual-layer disc: rebuilding it "
                                 "would lose its second layer (from sector 320)!\n");
        EXPECT_EQ(files_below("."), before);
        EXPECT_TRUE(read_whole_file("GAME.ISO") == image);
    }
}

#endif
