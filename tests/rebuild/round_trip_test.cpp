// Dump, edit and rebuild with the tool's own modes, then dump the rebuilt image again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

using iso_builder::BuiltFile;
using iso_builder::BuiltImage;
using iso_builder::text_file;

namespace {

// Zero-byte files wherever they can share a sector with what follows them: first in a folder,
// last in a folder before a file in another, two in a row, and last of all.
iso_builder::TreeSpec tree_with_empty_files()
{
    iso_builder::TreeSpec tree;
    tree.sparse = false;
    tree.files = {
        text_file("A/EMPTY1.BIN", ""),     text_file("A/FIRST.BIN", "first file"),
        text_file("A/Z_EMPTY.BIN", ""),    text_file("B/EMPTY2.BIN", ""),
        text_file("B/EMPTY3.BIN", ""),     text_file("B/SECOND.BIN", std::string(5000, 's')),
        text_file("C/THIRD.BIN", "third"), text_file("Z_LAST.BIN", ""),
    };
    return tree;
}

} // namespace

TEST(RoundTrip, AnUneditedDumpAndRebuildReproduceTheImageByteForByte)
{
    iso_builder::TreeSpec game = iso_builder::game_sample_tree();
    game.sparse = false;
    iso_builder::TreeSpec forms = iso_builder::udf_forms_tree();
    forms.sparse = false;
    for (const iso_builder::TreeSpec& tree : {game, tree_with_empty_files(), forms}) {
        ScratchDir scratch;
        build_test_image(tree, "GAME.ISO");
        const std::vector<std::uint8_t> original = read_whole_file("GAME.ISO");
        dump_with_tool("GAME.ISO");
        EXPECT_TRUE(completed_without_warning(rebuild_with_tool("GAME.ISO")));
        EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == original)
            << "rebuilt image differs from the original";
    }
}

// An emptied file takes no sector: its record shares the LBA of the file behind it. Dumping the
// rebuilt image must still find both, and rebuilding that dump must change nothing.
TEST(RoundTrip, AFileEmptiedBeforeARebuildKeepsTheFileBehindIt)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    dump_with_tool("GAME.ISO");
    for (const char* emptied :
         {"@GAME.ISO/SYSTEM.CNF", "@GAME.ISO/DATA/MAIN.BIN", "@GAME.ISO/IOP/MODULES/PADMAN.IRX"})
        write_whole_file(emptied, {});
    rebuild_with_tool("GAME.ISO");

    dump_with_tool("NEW_GAME.ISO");
    for (const BuiltFile& file : built.files) {
        SCOPED_TRACE(file.path);
        EXPECT_TRUE(std::filesystem::exists("@NEW_GAME.ISO/" + file.path));
        EXPECT_TRUE(read_whole_file("@NEW_GAME.ISO/" + file.path) ==
                    read_whole_file("@GAME.ISO/" + file.path));
    }
    const std::string log = read_text_file("NEW_GAME.ISO-FILELIST-LSN.TXT");
    std::size_t lines = 0;
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(lines, built.files.size());

    rebuild_with_tool("NEW_GAME.ISO");
    EXPECT_TRUE(read_whole_file("NEW_NEW_GAME.ISO") == read_whole_file("NEW_GAME.ISO"))
        << "a rebuild of an unedited dump of a rebuilt image changed it";
}

// Sector 2,200,000 lies 4.5 GB into the image: dump reads it, and rebuild reads the old anchor
// from the last sector, only through 64-bit positions. The image is sparse, so this costs
// only the sectors written.
TEST(RoundTrip, AnImageBeyondFourGiBDumpsAndRebuilds)
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree;
    tree.files = {text_file("FAR/FAR.BIN", std::string(3000, 'f')),
                  text_file("NEAR.BIN", "behind the far one")};
    tree.files[0].lba = 2200000;
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    ASSERT_GT(std::uint64_t(built.total_sectors) * 2048, std::uint64_t(1) << 32);
    dump_with_tool("GAME.ISO");
    EXPECT_EQ(read_text_file("@GAME.ISO/FAR/FAR.BIN"), std::string(3000, 'f'));
    EXPECT_EQ(read_text_file("@GAME.ISO/NEAR.BIN"), "behind the far one");

    rebuild_with_tool("GAME.ISO");
    const std::vector<std::uint8_t> rebuilt = read_whole_file("NEW_GAME.ISO");
    ASSERT_GE(rebuilt.size(), 2048u);
    std::ifstream old_image("GAME.ISO", std::ios::binary);
    old_image.seekg(-2048, std::ios::end);
    std::vector<std::uint8_t> old_anchor(2048);
    old_image.read(reinterpret_cast<char*>(old_anchor.data()), 2048);
    ASSERT_TRUE(old_image.good());
    const std::vector<std::uint8_t> new_anchor(rebuilt.end() - 2048, rebuilt.end());
    // The anchor moves to the new last sector: all but its checksum and tag location stay.
    for (std::size_t i = 0; i < 2048; ++i)
        if (i != 4 && (i < 12 || i > 15)) {
            ASSERT_EQ(new_anchor[i], old_anchor[i]) << "anchor byte " << i;
        }
    EXPECT_NE(old_anchor[0] | old_anchor[1], 0) << "the old last sector holds the anchor";

    dump_with_tool("NEW_GAME.ISO");
    EXPECT_EQ(read_text_file("@NEW_GAME.ISO/FAR/FAR.BIN"), std::string(3000, 'f'));
    EXPECT_EQ(read_text_file("@NEW_GAME.ISO/NEAR.BIN"), "behind the far one");
}
