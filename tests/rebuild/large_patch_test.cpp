// rebuild --patch of images past 4 GiB, single- and dual-layer, dumped and rebuilt on XFS with
// reflink, where the images' holes and shared blocks cost next to no disc space: each patch is
// applied by Debian's xdelta3 into cmp, which compares it with the new image.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/random_files.h"
#include "tests/support/scratch.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/test_images.h"
#include "tests/support/tool_process.h"
#include "tests/tools/readers.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = std::uint64_t(1) << 20;

// How an image's GiBs are had at next to no disc space.
enum class Fill {
    far_apart,     // small files far behind the others, holes between
    pattern_files, // pattern files of GiBs, their bytes mostly zeros, written as holes
    padded,        // the first layer's zeros before its last sector (its anchor), GiBs of them
};

// SYSTEM.CNF and EARLY.BIN lie at the start of the first layer, OPENING.PSS at the start of the
// second, each of the two followed by a small file (it fills the room they could grow into);
// the files behind them, or the padding, make the image 4.6 GB or more. Sizes of whole blocks
// of 4096 bytes from even sectors keep every file on a block, so that the rebuilds share the
// files' blocks instead of writing them.
iso_builder::TreeSpec large_tree(bool dual_layer, Fill fill)
{
    iso_builder::TreeSpec tree;
    tree.data_order = iso_builder::DataOrder::listed;
    std::string boot = "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n";
    // The header region of one layer ends on an even sector, that of two on an odd one.
    boot.resize(dual_layer ? 2048 : 4096, ' ');
    tree.files = {iso_builder::text_file("SYSTEM.CNF", boot),
                  random_file("DATA/EARLY.BIN", 300 * 4096, 1),
                  random_file("DATA/NEXT.BIN", 25 * 4096, 3)};
    if (dual_layer)
        tree.second_layer = {random_file("MOVIE/README.TXT", 2048, 8),
                             random_file("MOVIE/OPENING.PSS", 200 * 4096, 4),
                             random_file("MOVIE/NEXT.PSS", 25 * 4096, 7)};
    const auto large = [&](std::vector<iso_builder::FileSpec>& files, const std::string& path,
                           std::uint64_t size, unsigned seed, std::int64_t lba) {
        if (fill == Fill::pattern_files) {
            files.push_back(iso_builder::pattern_file(path, size, seed));
        } else if (fill == Fill::far_apart) {
            files.push_back(random_file(path, 25 * 4096, seed));
            files.back().lba = lba;
        }
    };
    large(tree.files, "DATA/HUGE.BIN", 2400 * mib, 2, 1200000);
    if (!dual_layer)
        large(tree.files, "DATA/HUGE2.BIN", 2000 * mib, 6, 2250000);
    if (dual_layer)
        large(tree.second_layer, "MOVIE/ENDING.PSS", 2300 * mib, 5, 1180000);
    if (fill == Fill::padded)
        tree.first_layer_sectors = 2250000;
    return tree;
}

CommandResult run_tool(const std::string& arguments)
{
    return run_command(quoted(tool_path()) + " " + arguments);
}

} // namespace

// Each case of an image past 4 GiB: a keep-LBA rebuild whose grown file moved to the end of its
// layer (its window copies from both ends of the old image), and an unedited packed one, of
// large files or of a first layer padded with zeros (which the new image lacks). The
// rebuild completes, and xdelta3 turns the old image into the new one with the patch.
TEST(LargePatch, ImagesPast4GiBGetPatchesThatXdelta3Applies)
{
    struct LargeCase {
        const char* what;
        bool dual_layer;
        Fill fill;
        const char* options;
        std::function<void()> edit;
    } cases[] = {
        {"single layer, keep-LBA, a file moved to the end", false, Fill::far_apart, "--keep-lba ",
         [] { insert_bytes("@GAME.ISO/DATA/EARLY.BIN", 1000, 3 * 4096, 11); }},
        {"single layer, packed, nothing edited", false, Fill::pattern_files, "", [] {}},
        // The new image is small: its first sectors and its anchor come from GiBs apart.
        {"single layer padded, packed, nothing edited", false, Fill::padded, "", [] {}},
        {"dual layer, keep-LBA, a file moved to the end of each layer", true, Fill::far_apart,
         "--keep-lba ",
         [] {
             insert_bytes("@GAME.ISO/DATA/EARLY.BIN", 1000, 3 * 4096, 12);
             insert_bytes("@GAME.ISO-LAYER1/MOVIE/OPENING.PSS", 5000, 3 * 4096, 13);
         }},
        {"dual layer padded, packed, nothing edited", true, Fill::padded, "", [] {}},
    };
    ASSERT_TRUE(readers_installed());
    // Sparse: the images hold at most 300 MiB of blocks, shared between the old image, the
    // dumped files and the new image. allocsize=4k: XFS would otherwise allocate ahead of each
    // small write of a sparse image, and fill its holes.
    ScratchMount mount(FileSystem::xfs_reflink, 8192, "allocsize=4k");
    if (!mount.mounted)
        GTEST_SKIP() << mount.reason;
    for (const LargeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = mount.mount_point / "game";
        fs::create_directory(folder);
        {
            InFolder in_folder(folder);
            build_test_image(large_tree(c.dual_layer, c.fill), "GAME.ISO");
            EXPECT_GE(fs::file_size("GAME.ISO"), std::uintmax_t(4500000000));
            const CommandResult dumped = run_tool("dump GAME.ISO");
            ASSERT_EQ(dumped.status, 0) << dumped.err;
            c.edit();
            const CommandResult rebuilt =
                run_tool(std::string("rebuild ") + c.options + "--patch GAME.ISO");
            EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
            EXPECT_NE(rebuilt.out.find("Rebuild complete!"), std::string::npos) << rebuilt.out;
            if (c.fill != Fill::padded) {
                EXPECT_GE(fs::file_size("NEW_GAME.ISO"), std::uintmax_t(4500000000));
            }
            if (*c.options != '\0') {
                const std::string moved = read_text_file("NEW_GAME.ISO-MOVED.TXT");
                EXPECT_NE(moved.find("EARLY.BIN"), std::string::npos) << moved;
                if (c.dual_layer) {
                    EXPECT_NE(moved.find("OPENING.PSS"), std::string::npos) << moved;
                }
            }
            // Through a pipe: the decoded image is never written.
            const CommandResult applied =
                run_command("xdelta3 -d -c -s GAME.ISO NEW_GAME.ISO.xdelta | cmp - NEW_GAME.ISO");
            EXPECT_EQ(applied.status, 0) << applied.out << applied.err;
            EXPECT_EQ(applied.err, "");
        }
        fs::remove_all(folder);
    }
}

#endif
