// Dumps and rebuilds on file systems that share blocks between files (XFS made with reflink,
// btrfs) and on one that cannot (tmpfs), each made by the test in a file of its own and mounted
// through a loop device: the dumped files, the new image and its patch hold the bytes that the
// same run writes on the system's own disc, and what can share the image's blocks does.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tests/support/random_files.h"
#include "tests/support/scratch.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/test_images.h"
#include "tests/support/tool_process.h"
#include "tests/tools/readers.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string test_name(const testing::TestParamInfo<FileSystem>& info)
{
    switch (info.param) {
    case FileSystem::xfs_reflink:
        return "XfsReflink";
    case FileSystem::btrfs:
        return "Btrfs";
    case FileSystem::tmpfs:
        return "Tmpfs";
    }
    return "";
}

// Random bytes, so that a block found in the new image is the file's and nobody else's. The
// sizes put files on even and odd sectors alike: BIG.BIN, SCRIPT.TXT and MIDDLE.BIN start on
// blocks of 4096 bytes, LAST.BIN does not.
iso_builder::TreeSpec game_tree(bool dual_layer)
{
    iso_builder::TreeSpec tree;
    tree.sparse = false;
    tree.data_order = iso_builder::DataOrder::listed;
    tree.files = {iso_builder::text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"),
                  random_file("DATA/OPENING.BIN", 2100, 7),
                  random_file("DATA/BIG.BIN", 2 << 20, 1),
                  random_file("DATA/SCRIPT.TXT", 200001, 2),
                  random_file("DATA/MIDDLE.BIN", 300000, 3),
                  random_file("LAST.BIN", 100000, 4)};
    if (dual_layer)
        tree.second_layer = {random_file("MOVIE/ENDING.PSS", 1 << 20, 5),
                             random_file("MOVIE/CREDITS.TXT", 50000, 6)};
    return tree;
}

CommandResult run_tool(const std::string& arguments)
{
    return run_command(quoted(tool_path()) + " " + arguments);
}

// What a rebuild left: the new image, its patch, the list of moved files, and the screen.
struct Rebuilt {
    Bytes image;
    Bytes patch;
    std::string moved;
    std::string out;
};

Rebuilt rebuild_here(const std::string& options)
{
    Rebuilt rebuilt;
    const CommandResult run = run_tool("rebuild " + options + "--patch GAME.ISO");
    EXPECT_EQ(run.status, 0) << run.err;
    rebuilt.out = run.out;
    rebuilt.image = read_whole_file("NEW_GAME.ISO");
    rebuilt.patch = read_whole_file("NEW_GAME.ISO.xdelta");
    if (fs::exists("NEW_GAME.ISO-MOVED.TXT"))
        rebuilt.moved = read_text_file("NEW_GAME.ISO-MOVED.TXT");
    const CommandResult decoded =
        run_command("xdelta3 -d -f -s GAME.ISO NEW_GAME.ISO.xdelta OUT.ISO");
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(read_whole_file("OUT.ISO") == rebuilt.image)
        << "the patch decodes to another image";
    return rebuilt;
}

// The bytes of path that FIEMAP reports in extents shared with another file, as [start, end)
// ranges of the file.
struct ByteRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
std::vector<ByteRange> shared_ranges(const std::string& path)
{
    std::vector<ByteRange> ranges;
    const int descriptor = open(path.c_str(), O_RDONLY);
    EXPECT_GE(descriptor, 0) << path;
    if (descriptor < 0)
        return ranges;
    constexpr unsigned extents_per_call = 256;
    std::vector<std::uint8_t> buffer(sizeof(fiemap) + extents_per_call * sizeof(fiemap_extent));
    std::uint64_t from = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        fiemap* map = reinterpret_cast<fiemap*>(buffer.data());
        map->fm_start = from;
        map->fm_length = FIEMAP_MAX_OFFSET - from;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = extents_per_call;
        if (ioctl(descriptor, FS_IOC_FIEMAP, map) != 0) {
            ADD_FAILURE() << "FIEMAP failed on " << path;
            break;
        }
        if (map->fm_mapped_extents == 0)
            break;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (extent.fe_flags & FIEMAP_EXTENT_SHARED)
                ranges.push_back({std::int64_t(extent.fe_logical),
                                  std::int64_t(extent.fe_logical + extent.fe_length)});
            from = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last)
            break;
    }
    close(descriptor);
    return ranges;
}

// Where the bytes of file lie in image, found by their first 4096 (random, so found once).
std::int64_t find_in_image(const Bytes& image, const Bytes& file)
{
    const auto found = std::search(image.begin(), image.end(), file.begin(), file.begin() + 4096);
    EXPECT_NE(found, image.end());
    return found - image.begin();
}

// Every whole block of 4096 bytes inside [start, end) lies in one of the shared ranges.
testing::AssertionResult blocks_shared(const std::vector<ByteRange>& shared, std::int64_t start,
                                       std::int64_t end)
{
    for (std::int64_t block = (start + 4095) / 4096 * 4096; block + 4096 <= end; block += 4096)
        if (std::none_of(shared.begin(), shared.end(), [&](const ByteRange& range) {
                return range.start <= block && block + 4096 <= range.end;
            }))
            return testing::AssertionFailure() << "the block at " << block << " is not shared";
    return testing::AssertionSuccess();
}

} // namespace

// Each edit of a fresh dump, rebuilt packed and keeping LBAs, with a patch: on the scratch file
// system the new image, the patch, the moved list and the screen are those of the same rebuild
// on the system's own disc, where every byte is written. The patch turns the old image into the
// new one there too.
class OnFileSystem : public testing::TestWithParam<FileSystem> {};

TEST_P(OnFileSystem, TheNewImageIsTheOneWrittenByHand)
{
    struct EditCase {
        const char* what;
        bool dual_layer;
        std::function<void()> edit;
    } edits[] = {
        {"nothing edited", false, [] {}},
        {"4 KiB changed inside a large file", false,
         [] { change_bytes("@GAME.ISO/DATA/BIG.BIN", 1000000, 4096, 10); }},
        {"a file grown past its room, the others behind it", false,
         [] { insert_bytes("@GAME.ISO/DATA/SCRIPT.TXT", 200000, 10000, 11); }},
        {"a file grown by a sector on the second layer, which moves the layer break", true,
         [] {
             change_bytes("@GAME.ISO/DATA/BIG.BIN", 500000, 100, 12);
             insert_bytes("@GAME.ISO/LAST.BIN", 50000, 2048, 13);
             insert_bytes("@GAME.ISO-LAYER1/MOVIE/ENDING.PSS", 300000, 2048, 14);
         }},
    };
    ASSERT_TRUE(readers_installed());
    ScratchMount mount(GetParam());
    if (!mount.mounted)
        GTEST_SKIP() << mount.reason;
    {
        // The dump of both layers, file for file and its logs, is the one written by hand.
        SCOPED_TRACE("dump");
        ScratchDir scratch;
        build_test_image(game_tree(true), "GAME.ISO");
        const fs::path copy = mount.mount_point / "game";
        fs::create_directory(copy);
        fs::copy_file("GAME.ISO", copy / "GAME.ISO");
        const CommandResult by_hand = run_tool("dump GAME.ISO");
        ASSERT_EQ(by_hand.status, 0) << by_hand.err;
        InFolder in_copy(copy);
        const CommandResult shared = run_tool("dump GAME.ISO");
        ASSERT_EQ(shared.status, 0) << shared.err;
        EXPECT_EQ(shared.out, by_hand.out);
        const std::vector<std::string> names = files_below(".");
        EXPECT_EQ(names, files_below(scratch.path));
        for (const std::string& name : names)
            EXPECT_TRUE(read_whole_file(name) == read_whole_file(scratch.path / name)) << name;
        fs::current_path(scratch.path);
        fs::remove_all(copy);
    }
    for (const EditCase& c : edits)
        for (const char* layout : {"", "--keep-lba "}) {
            SCOPED_TRACE(std::string(c.what) + (*layout ? ", keep-LBA" : ", packed"));
            ScratchDir scratch;
            build_test_image(game_tree(c.dual_layer), "GAME.ISO");
            const CommandResult dumped = run_tool("dump GAME.ISO");
            ASSERT_EQ(dumped.status, 0) << dumped.err;
            c.edit();
            const fs::path copy = mount.mount_point / "game";
            fs::remove_all(copy);
            fs::copy(scratch.path, copy, fs::copy_options::recursive);
            const Rebuilt by_hand = rebuild_here(layout);
            InFolder in_copy(copy);
            const Rebuilt shared = rebuild_here(layout);
            EXPECT_TRUE(shared.image == by_hand.image) << "the images differ";
            EXPECT_TRUE(shared.patch == by_hand.patch) << "the patches differ";
            EXPECT_EQ(shared.moved, by_hand.moved);
            EXPECT_EQ(shared.out, by_hand.out);
            for (const std::string& name : files_below("."))
                EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
        }
}

INSTANTIATE_TEST_SUITE_P(BlockSharing, OnFileSystem,
                         testing::Values(FileSystem::xfs_reflink, FileSystem::btrfs,
                                         FileSystem::tmpfs),
                         test_name);

// A dumped file that starts on a block of the image shares its whole blocks with it, an
// unedited keep-LBA rebuild every whole block of the files' data, and a packed one those of
// each file that starts on a block; after an edit written into shared blocks, the rebuild
// writes the edit and the files left as they were still share.
class SharingFileSystem : public testing::TestWithParam<FileSystem> {};

TEST_P(SharingFileSystem, DumpsAndRebuildsShareTheImagesBlocks)
{
    ScratchMount mount(GetParam());
    if (!mount.mounted)
        GTEST_SKIP() << mount.reason;
    InFolder in_mount(mount.mount_point);
    build_test_image(game_tree(false), "GAME.ISO");
    ASSERT_EQ(run_tool("dump GAME.ISO").status, 0);
    const auto data_of = [](const char* path) {
        return read_whole_file(std::string("@GAME.ISO/") + path);
    };
    const char* paths[] = {"DATA/BIG.BIN", "DATA/SCRIPT.TXT", "DATA/MIDDLE.BIN", "LAST.BIN"};

    // A dumped file that starts on a block of the image shares its whole blocks with it.
    const Bytes old_image = read_whole_file("GAME.ISO");
    int aligned = 0;
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const std::string dumped = std::string("@GAME.ISO/") + path;
        if (find_in_image(old_image, read_whole_file(dumped)) % 4096 != 0)
            continue;
        ++aligned;
        const std::int64_t size = std::int64_t(fs::file_size(dumped));
        EXPECT_TRUE(blocks_shared(shared_ranges(dumped), 0, size));
    }
    ASSERT_GT(aligned, 0) << "no file of the tree starts on a block";

    ASSERT_EQ(run_tool("rebuild --keep-lba GAME.ISO").status, 0);
    Bytes image = read_whole_file("NEW_GAME.ISO");
    EXPECT_TRUE(image == read_whole_file("GAME.ISO"));
    std::vector<ByteRange> shared = shared_ranges("NEW_GAME.ISO");
    std::vector<std::int64_t> places;
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const Bytes file = data_of(path);
        places.push_back(find_in_image(image, file));
        EXPECT_TRUE(
            blocks_shared(shared, places.back(), places.back() + std::int64_t(file.size())));
    }

    // The packed rebuild shares the whole blocks of each file that starts on a block there.
    ASSERT_EQ(run_tool("rebuild GAME.ISO").status, 0);
    const Bytes packed = read_whole_file("NEW_GAME.ISO");
    const std::vector<ByteRange> packed_shared = shared_ranges("NEW_GAME.ISO");
    int packed_aligned = 0;
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const Bytes file = data_of(path);
        const std::int64_t at = find_in_image(packed, file);
        if (at % 4096 != 0)
            continue;
        ++packed_aligned;
        EXPECT_TRUE(blocks_shared(packed_shared, at, at + std::int64_t(file.size())));
    }
    EXPECT_GT(packed_aligned, 0);
    ASSERT_EQ(run_tool("rebuild --keep-lba GAME.ISO").status, 0);

    // Each file in turn gets 4 KiB written into its shared blocks, in place and left to the
    // system to write back: the rebuild finds the change and writes the file at its place, and
    // every other byte is the old image's, the other files' blocks still shared.
    Bytes expected = image;
    for (std::size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(paths[i]);
        const std::string dumped = std::string("@GAME.ISO/") + paths[i];
        const Bytes written = random_bytes(4096, 20 + unsigned(i));
        std::FILE* in_place = open_checked(dumped, "r+b");
        ASSERT_EQ(std::fseek(in_place, 8192, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(written.data(), 1, written.size(), in_place), written.size());
        ASSERT_EQ(std::fclose(in_place), 0);
        std::copy(written.begin(), written.end(), expected.begin() + places[i] + 8192);

        const CommandResult rebuilt = run_tool("rebuild --keep-lba GAME.ISO");
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
        EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == expected) << "the edit is not in place";
        EXPECT_EQ(read_text_file("NEW_GAME.ISO-MOVED.TXT"), "");
        shared = shared_ranges("NEW_GAME.ISO");
        for (std::size_t k = i + 1; k < std::size(paths); ++k) {
            SCOPED_TRACE(paths[k]);
            const std::int64_t size = std::int64_t(data_of(paths[k]).size());
            EXPECT_TRUE(blocks_shared(shared, places[k], places[k] + size));
        }
    }

    // MIDDLE.BIN's whole blocks made to share the image's blocks of BIG.BIN: the same size, and
    // blocks shared with the image, but not those of its own place. A copy that shares every
    // block of the image keeps its old place's blocks shared too.
    ASSERT_EQ(places[2] % 4096, 0);
    ASSERT_EQ(run_command("cp --reflink=always GAME.ISO KEPT.ISO").status, 0);
    constexpr std::int64_t whole_blocks = 300000 / 4096 * 4096;
    const CommandResult relinked =
        run_command("xfs_io -c " +
                    quoted("reflink GAME.ISO " + std::to_string(places[0]) + " 0 " +
                           std::to_string(whole_blocks)) +
                    " @GAME.ISO/DATA/MIDDLE.BIN");
    ASSERT_EQ(relinked.status, 0) << relinked.err;
    std::copy(old_image.begin() + places[0], old_image.begin() + places[0] + whole_blocks,
              expected.begin() + places[2]);
    ASSERT_EQ(run_tool("rebuild --keep-lba GAME.ISO").status, 0);
    EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == expected) << "the blocks of another file";
}

INSTANTIATE_TEST_SUITE_P(BlockSharing, SharingFileSystem,
                         testing::Values(FileSystem::xfs_reflink, FileSystem::btrfs), test_name);

#endif
