// Dual-layer images dumped, edited and rebuilt: each layer read back by independent ISO 9660
// readers, the layer break checked as the console and its emulators find it, and the failures
// of the second layer's inputs.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_console.h"
#include "rebuild/rebuild_mode.h"
#include "tests/support/bytes.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tests/tools/readers.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using iso_builder::BuiltFile;
using iso_builder::BuiltImage;

namespace {

constexpr std::uint64_t sector = 2048;
// The little-endian copy of the volume space size in a primary volume descriptor; the
// big-endian one follows it.
constexpr std::uint64_t volume_size_field = 80;
const std::string complete_message = "\x1b[32;1m\nRebuild complete!\n\x1b[0m";
const std::string layer0_directory = "@GAME.ISO";
const std::string layer1_directory = "@GAME.ISO-LAYER1";
const std::string layer1_log = "GAME.ISO-LAYER1-FILELIST-LSN.TXT";

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

std::uint64_t sectors_for(std::uint64_t size)
{
    return (size + sector - 1) / sector;
}

// Where a layer ends once its data ends at sector data_end: the next multiple of 16 sectors
// (32 KiB), 16 more when the data ends on one, so that the last sector is free for the anchor.
std::uint64_t filled_end(std::uint64_t data_end)
{
    return (data_end / 16 + 1) * 16;
}

// The image's layers as the console and its emulators find them: the volume space size L of the
// primary volume descriptor at sector 16 (both byte orders agreeing) is smaller than the image,
// sector L holds a primary volume descriptor, and the image has L + V1 - 16 sectors, V1 being
// the second volume's size. L is a multiple of 16: the layer break of a DVD-9 falls on an ECC
// block. Gives L and V1.
testing::AssertionResult has_two_layers(const std::vector<std::uint8_t>& image,
                                        std::uint64_t* layer_break, std::uint64_t* second_size)
{
    if (image.size() % sector != 0 || image.size() < 17 * sector)
        return testing::AssertionFailure() << "the image holds " << image.size() << " bytes";
    const std::uint64_t sectors = image.size() / sector;
    auto is_primary = [&image](std::uint64_t lba) {
        const std::size_t at = std::size_t(lba * sector);
        return image[at] == 1 &&
               std::string(image.begin() + std::ptrdiff_t(at + 1),
                           image.begin() + std::ptrdiff_t(at + 6)) == "CD001" &&
               image[at + 6] == 1;
    };
    if (!is_primary(16))
        return testing::AssertionFailure() << "no primary volume descriptor at sector 16";
    const std::size_t l_at = std::size_t(16 * sector + volume_size_field);
    const std::uint64_t l = le32(image, l_at);
    if (be32(image, l_at + 4) != l)
        return testing::AssertionFailure()
               << "L is " << l << " little-endian, " << be32(image, l_at + 4) << " big-endian";
    if (l % 16 != 0)
        return testing::AssertionFailure() << "L = " << l << " is no multiple of 16";
    if (l <= 16 || l >= sectors)
        return testing::AssertionFailure() << "L = " << l << " in an image of " << sectors;
    if (!is_primary(l))
        return testing::AssertionFailure() << "no primary volume descriptor at sector L = " << l;
    const std::size_t v1_at = std::size_t(l * sector + volume_size_field);
    const std::uint64_t v1 = le32(image, v1_at);
    if (be32(image, v1_at + 4) != v1)
        return testing::AssertionFailure()
               << "V1 is " << v1 << " little-endian, " << be32(image, v1_at + 4) << " big-endian";
    if (sectors != l + v1 - 16)
        return testing::AssertionFailure() << "the image has " << sectors << " sectors, not L + V1 "
                                           << "- 16 = " << l + v1 - 16 << " (L " << l << ")";
    *layer_break = l;
    *second_size = v1;
    return testing::AssertionSuccess();
}

// The files a reader extracted into a folder are those of a files directory, byte for byte.
testing::AssertionResult holds_the_files_of(const std::string& extracted,
                                            const std::string& files_directory)
{
    const std::vector<std::string> got = files_below(extracted);
    const std::vector<std::string> wanted = files_below(files_directory);
    if (got != wanted) {
        testing::AssertionResult failure = testing::AssertionFailure();
        failure << extracted << " holds";
        for (const std::string& path : got)
            failure << " " << path;
        failure << "; " << files_directory << " holds";
        for (const std::string& path : wanted)
            failure << " " << path;
        return failure;
    }
    for (const std::string& path : wanted)
        if (read_whole_file(fs::path(extracted) / path) !=
            read_whole_file(fs::path(files_directory) / path))
            return testing::AssertionFailure()
                   << extracted << "/" << path << " differs from its copy in " << files_directory;
    return testing::AssertionSuccess();
}

// xorriso, isoinfo and 7zz each extract the ISO 9660 tree of the volume file (the whole image
// for the first layer, the second layer cut out), which must hold the files directory's files.
void expect_readers_give(const std::string& volume, const std::string& files_directory)
{
    SCOPED_TRACE(volume + " read for " + files_directory);
    ASSERT_TRUE(readers_installed());
    const CommandResult by_xorriso =
        run_command("xorriso -osirrox on -indev " + ::quoted(volume) + " -extract / by_xorriso");
    EXPECT_EQ(by_xorriso.status, 0) << by_xorriso.err;
    // xorriso gives the folders the disc's read-only modes, which the scratch folder's removal
    // needs to write.
    run_command("chmod -R u+rwX by_xorriso");
    EXPECT_TRUE(holds_the_files_of("by_xorriso", files_directory));

    const CommandResult listing = run_command("isoinfo -i " + ::quoted(volume) + " -f");
    EXPECT_EQ(listing.status, 0) << listing.err;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t version = line.rfind(";1");
        if (version == std::string::npos || version + 2 != line.size())
            continue; // a folder
        const fs::path copy = "by_isoinfo" + line.substr(0, version);
        fs::create_directories(copy.parent_path());
        const CommandResult x = run_command("isoinfo -i " + ::quoted(volume) + " -x " +
                                            ::quoted(line) + " > " + ::quoted(copy.string()));
        EXPECT_EQ(x.status, 0) << line << ": " << x.err;
    }
    EXPECT_TRUE(holds_the_files_of("by_isoinfo", files_directory));

    const CommandResult by_7zz = run_command("7zz x -tiso -oby_7zz " + ::quoted(volume));
    EXPECT_EQ(by_7zz.status, 0) << by_7zz.out << by_7zz.err;
    EXPECT_TRUE(holds_the_files_of("by_7zz", files_directory));
    for (const char* folder : {"by_xorriso", "by_isoinfo", "by_7zz"})
        fs::remove_all(folder);
}

// A volume with UDF structures (an anchor at its sector 256) reads back through its UDF view
// too: 7zz's, udfinfo's without a warning, and libudfread's, every file of the files directory
// with its size and bytes.
void expect_udf_readers_give(const std::string& volume, const std::string& files_directory)
{
    SCOPED_TRACE(volume + " read through UDF for " + files_directory);
    const CommandResult by_7zz = run_command("7zz x -tudf -oby_7zz_udf " + ::quoted(volume));
    EXPECT_EQ(by_7zz.status, 0) << by_7zz.out << by_7zz.err;
    EXPECT_TRUE(holds_the_files_of("by_7zz_udf", files_directory));
    fs::remove_all("by_7zz_udf");
    const CommandResult by_udfinfo = run_command("udfinfo " + ::quoted(volume));
    EXPECT_EQ(by_udfinfo.status, 0) << by_udfinfo.err;
    EXPECT_EQ(by_udfinfo.err.find("Warning"), std::string::npos) << by_udfinfo.err;

    const std::string udf_read = (build_folder() / "udf_read").string();
    ASSERT_TRUE(fs::exists(udf_read)) << "udf_read was not built: install libudfread-dev";
    std::map<std::string, std::uint64_t> listed, wanted;
    std::istringstream lines(run_command(udf_read + " " + ::quoted(volume)).out);
    std::uint64_t size = 0;
    for (std::string path; lines >> size >> path;)
        listed[path] = size;
    for (const std::string& path : files_below(files_directory)) {
        wanted["/" + path] = fs::file_size(fs::path(files_directory) / path);
        const CommandResult read = run_command(udf_read + " " + ::quoted(volume) + " " +
                                               ::quoted("/" + path) + " > by_udfread.bin");
        EXPECT_EQ(read.status, 0) << path << ": " << read.err;
        EXPECT_TRUE(read_whole_file("by_udfread.bin") ==
                    read_whole_file(fs::path(files_directory) / path))
            << "libudfread's copy of " << path;
    }
    EXPECT_EQ(listed, wanted) << "libudfread's listing of " << volume;
    fs::remove("by_udfread.bin");
}

// An anchor's tag identifier (2) at sector 256 of the volume file.
bool has_udf_anchor(const std::vector<std::uint8_t>& volume, std::uint64_t origin)
{
    const std::size_t at = std::size_t(origin + 256 * sector);
    return volume.size() > at + 1 && volume[at] == 2 && volume[at + 1] == 0;
}

// The new image passes the layer check and each layer reads back as its files directory: the
// first through the whole image, the second cut out at (L - 16) x 2048. Gives L and V1.
void expect_both_layers_read_back(std::uint64_t* layer_break, std::uint64_t* second_size)
{
    const std::vector<std::uint8_t> image = read_whole_file("NEW_GAME.ISO");
    ASSERT_TRUE(has_two_layers(image, layer_break, second_size));
    expect_readers_give("NEW_GAME.ISO", layer0_directory);
    const std::uint64_t origin = (*layer_break - 16) * sector;
    // The first layer's UDF view ends with its anchor at L - 1: its own sectors, cut out.
    write_whole_file("LAYER0.ISO",
                     std::vector<std::uint8_t>(
                         image.begin(), image.begin() + std::ptrdiff_t(origin + 16 * sector)));
    expect_udf_readers_give("LAYER0.ISO", layer0_directory);
    write_whole_file("LAYER1.ISO", std::vector<std::uint8_t>(image.begin() + std::ptrdiff_t(origin),
                                                             image.end()));
    expect_readers_give("LAYER1.ISO", layer1_directory);
    if (has_udf_anchor(image, origin))
        expect_udf_readers_give("LAYER1.ISO", layer1_directory);
    fs::remove("LAYER0.ISO");
    fs::remove("LAYER1.ISO");
}

// A file of the files directory replaced by size bytes that differ from the old ones.
struct Edit {
    std::string path; // below the working directory: "@GAME.ISO-LAYER1/SECOND.DAT"
    std::uint64_t size;
};

void apply(const std::vector<Edit>& edits)
{
    for (const Edit& edit : edits)
        write_whole_file(edit.path, counting_bytes(std::size_t(edit.size), 0x5a));
}

// The sectors the files of a files directory take when packed, each on fresh sectors.
std::uint64_t packed_sectors(const std::vector<BuiltFile>& files, const std::string& directory)
{
    std::uint64_t sectors = 0;
    for (const BuiltFile& file : files)
        sectors += sectors_for(fs::file_size(directory + "/" + file.path));
    return sectors;
}

// The lowest LBA of a file with data: where the layer's data area starts in a packed image.
std::uint64_t first_data_lba(const std::vector<BuiltFile>& files)
{
    std::uint64_t first = ~0ull;
    for (const BuiltFile& file : files)
        if (file.size > 0)
            first = std::min<std::uint64_t>(first, file.lba);
    return first;
}

iso_builder::TreeSpec dual_layer_for_bytes()
{
    iso_builder::TreeSpec tree = iso_builder::dual_layer_tree();
    tree.sparse = false;
    return tree;
}

// The second layer with a UDF bridge of its own, every sector counted from L - 16.
iso_builder::TreeSpec dual_layer_with_udf()
{
    iso_builder::TreeSpec tree = iso_builder::dual_layer_tree();
    tree.second_layer_udf = true;
    return tree;
}

iso_builder::TreeSpec dual_layer_with_udf_for_bytes()
{
    iso_builder::TreeSpec tree = dual_layer_with_udf();
    tree.sparse = false;
    return tree;
}

} // namespace

// The layer check takes the builder's dual-layer image and refuses each fault of the layer
// break that an emulator would trip on, so that a rebuild passing it is read as two layers.
TEST(DualLayerRebuild, TheLayerCheckRefusesEachFaultOfTheLayerBreak)
{
    const struct CheckCase {
        const char* what;
        std::uint64_t at; // the image's byte patched with bytes
        std::vector<std::uint8_t> bytes;
        std::int64_t size_change; // bytes of zeros added at the end, or taken off
        bool accepted;
    } cases[] = {
        {"the builder's image as it is", 0, {}, 0, true},
        {"L's big-endian copy other than its little-endian one",
         16 * sector + 84 + 3,
         {0x41},
         0,
         false},
        {"L no multiple of 16", 16 * sector + 80, {0x3f, 0x01, 0, 0, 0, 0, 0x01, 0x3f}, 0, false},
        {"no primary volume descriptor at sector L", 320 * sector, {2}, 0, false},
        {"a second descriptor with another identifier",
         320 * sector + 1,
         {'B', 'E', 'A'},
         0,
         false},
        {"V1's big-endian copy other than its little-endian one", 320 * sector + 84, {1}, 0, false},
        {"an image longer than L + V1 - 16 sectors", 0, {}, 16 * std::int64_t(sector), false},
        {"an image shorter than L + V1 - 16 sectors", 0, {}, -std::int64_t(sector), false},
        {"an image not a whole number of sectors", 0, {}, 1, false},
    };
    ScratchDir scratch;
    const BuiltImage built = build_test_image(dual_layer_for_bytes(), "GAME.ISO");
    ASSERT_EQ(built.second_layer_start, 320u);
    const std::vector<std::uint8_t> built_image = read_whole_file("GAME.ISO");
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image = built_image;
        std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + std::ptrdiff_t(c.at));
        image.resize(std::size_t(std::int64_t(image.size()) + c.size_change), 0);
        std::uint64_t layer_break = 0, second_size = 0;
        EXPECT_EQ(bool(has_two_layers(image, &layer_break, &second_size)), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(layer_break, 320u);
            EXPECT_EQ(second_size, image.size() / sector - 304);
        }
    }
}

// A packed rebuild moves the layer break where the first layer's data now ends; the second layer
// follows it with its own volume. Rows that share the tree; a second layer with UDF structures
// is one more row of its own tree.
TEST(DualLayerRebuild, PackedRebuildsPutTheLayerBreakWhereTheFirstLayerNowEnds)
{
    enum class Break { grows, shrinks, stays };
    const struct PackedCase {
        const char* what;
        iso_builder::TreeSpec (*tree)();
        std::vector<Edit> edits;
        Break layer_break;
    } cases[] = {
        {"a first-layer file grown past the fill",
         iso_builder::dual_layer_tree,
         {{"@GAME.ISO/SLUS_123.45", 70000 + 100000}},
         Break::grows},
        {"a first-layer file shrunk by more than the fill",
         iso_builder::dual_layer_tree,
         {{"@GAME.ISO/SLUS_123.45", 1000}},
         Break::shrinks},
        {"second-layer files edited, their sizes kept",
         iso_builder::dual_layer_tree,
         {{"@GAME.ISO-LAYER1/MOVIE/ENDING.PSS", 100000},
          {"@GAME.ISO-LAYER1/MOVIE/CREDITS.TXT", 22}},
         Break::stays},
        {"a second-layer file grown, another emptied",
         iso_builder::dual_layer_tree,
         {{"@GAME.ISO-LAYER1/MOVIE/ENDING.PSS", 300000}, {"@GAME.ISO-LAYER1/SECOND.DAT", 0}},
         Break::stays},
        {"files of both layers grown",
         iso_builder::dual_layer_tree,
         {{"@GAME.ISO/DATA/FIRST.DAT", 90000}, {"@GAME.ISO-LAYER1/MOVIE/CREDITS.TXT", 50000}},
         Break::grows},
        {"files of both layers grown, UDF on the second",
         dual_layer_with_udf,
         {{"@GAME.ISO/DATA/FIRST.DAT", 90000}, {"@GAME.ISO-LAYER1/MOVIE/CREDITS.TXT", 50000}},
         Break::grows},
        {"a second-layer file grown, another emptied, UDF on the second",
         dual_layer_with_udf,
         {{"@GAME.ISO-LAYER1/MOVIE/ENDING.PSS", 300000}, {"@GAME.ISO-LAYER1/SECOND.DAT", 0}},
         Break::stays},
    };
    ASSERT_TRUE(readers_installed());
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const BuiltImage built = build_test_image(c.tree(), "GAME.ISO");
        const std::uint64_t old_break = built.second_layer_start;
        ASSERT_GT(old_break, 0u);
        dump_with_tool("GAME.ISO");
        apply(c.edits);
        EXPECT_TRUE(completed_without_warning(rebuild_with_tool("GAME.ISO")));

        std::uint64_t layer_break = 0, second_size = 0;
        expect_both_layers_read_back(&layer_break, &second_size);
        // The first layer's files packed behind its header region; the second layer's behind
        // its own, which ends where its first file's data started.
        EXPECT_EQ(layer_break, filled_end(std::uint64_t(built.header_end) / sector +
                                          packed_sectors(built.files, layer0_directory)));
        EXPECT_EQ(second_size,
                  filled_end(first_data_lba(built.second_layer_files) +
                             packed_sectors(built.second_layer_files, layer1_directory)));
        if (c.layer_break == Break::grows) {
            EXPECT_GT(layer_break, old_break);
        } else if (c.layer_break == Break::shrinks) {
            EXPECT_LT(layer_break, old_break);
        } else {
            EXPECT_EQ(layer_break, old_break);
        }
    }
}

// Keep-LBA: a file that outgrows its room moves behind its own layer's old data. In the second
// layer that leaves the break where it was; in the first it moves the break, and the second
// layer moves whole behind it, its records' LBAs (counted from the break) unchanged. Each row
// grows the first file of a layer's data by one byte more than its room, which ends at the
// next file's data.
TEST(DualLayerRebuild, KeepLbaMovesAFileBehindItsOwnLayerAndTheSecondLayerWholeWithTheBreak)
{
    const struct KeepCase {
        const char* what;
        iso_builder::TreeSpec (*tree)();
        bool first_layer_grown, second_layer_grown;
    } cases[] = {
        {"a second-layer file grown past its room", dual_layer_for_bytes, false, true},
        {"a first-layer file grown past its room", dual_layer_for_bytes, true, false},
        {"a file of each layer grown past its room", dual_layer_for_bytes, true, true},
        {"a second-layer file grown past its room, UDF on the second",
         dual_layer_with_udf_for_bytes, false, true},
        {"a file of each layer grown past its room, UDF on the second",
         dual_layer_with_udf_for_bytes, true, true},
    };
    ASSERT_TRUE(readers_installed());
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const BuiltImage built = build_test_image(c.tree(), "GAME.ISO");
        const std::vector<std::uint8_t> old_image = read_whole_file("GAME.ISO");
        const std::uint64_t old_break = built.second_layer_start;
        const std::uint64_t old_second_size = old_image.size() / sector - (old_break - 16);
        dump_with_tool("GAME.ISO");

        // The file that grows in a layer, and where it lands: the layer's old last sector.
        struct Grown {
            const BuiltFile* file = nullptr;
            std::string path;
            std::uint64_t new_lba = 0, size = 0;
        };
        auto grow_first = [](const std::vector<BuiltFile>& files, const std::string& directory,
                             std::uint64_t last_sector) {
            Grown grown;
            for (const BuiltFile& file : files)
                if (file.size > 0 && (!grown.file || file.lba < grown.file->lba))
                    grown.file = &file;
            std::uint64_t room_end = ~0ull;
            for (const BuiltFile& file : files)
                if (file.size > 0 && file.lba > grown.file->lba)
                    room_end = std::min<std::uint64_t>(room_end, file.lba);
            EXPECT_NE(room_end, ~0ull) << "the first file has another file's data behind it";
            grown.path = directory + "/" + grown.file->path;
            grown.size = (room_end - grown.file->lba) * sector + 1;
            grown.new_lba = last_sector;
            write_whole_file(grown.path, counting_bytes(std::size_t(grown.size), 0xa5));
            return grown;
        };
        Grown first, second;
        if (c.first_layer_grown)
            first = grow_first(built.files, layer0_directory, old_break - 1);
        if (c.second_layer_grown)
            second = grow_first(built.second_layer_files, layer1_directory, old_second_size - 1);

        const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
        const std::vector<std::uint8_t> image = read_whole_file("NEW_GAME.ISO");
        std::uint64_t layer_break = 0, second_size = 0;
        expect_both_layers_read_back(&layer_break, &second_size);
        const std::uint64_t wanted_break =
            c.first_layer_grown ? filled_end(first.new_lba + sectors_for(first.size)) : old_break;
        const std::uint64_t wanted_second_size =
            c.second_layer_grown ? filled_end(second.new_lba + sectors_for(second.size))
                                 : old_second_size;
        EXPECT_EQ(layer_break, wanted_break);
        EXPECT_EQ(second_size, wanted_second_size);

        // Every record at its old LBA but the grown file's; the second layer's records lie
        // where its volume now starts.
        const std::uint64_t shift = (layer_break - old_break) * sector;
        for (const BuiltFile& file : built.files) {
            SCOPED_TRACE(file.path);
            const std::size_t at = std::size_t(file.record_offset);
            EXPECT_EQ(le32(image, at + 2), &file == first.file ? first.new_lba : file.lba);
            EXPECT_EQ(le32(image, at + 10), fs::file_size(layer0_directory + "/" + file.path));
        }
        for (const BuiltFile& file : built.second_layer_files) {
            SCOPED_TRACE(file.path);
            const std::size_t at = std::size_t(std::uint64_t(file.record_offset) + shift);
            EXPECT_EQ(le32(image, at + 2), &file == second.file ? second.new_lba : file.lba);
            EXPECT_EQ(le32(image, at + 10), fs::file_size(layer1_directory + "/" + file.path));
        }
        // A layer with nothing moved keeps its bytes: the first one in place, the second one
        // behind the new break.
        if (!c.first_layer_grown) {
            EXPECT_TRUE(std::equal(old_image.begin(),
                                   old_image.begin() + std::ptrdiff_t(old_break * sector),
                                   image.begin()))
                << "the first layer's bytes";
        }
        if (!c.second_layer_grown) {
            ASSERT_EQ(image.size() - layer_break * sector, old_image.size() - old_break * sector);
            EXPECT_TRUE(std::equal(old_image.begin() + std::ptrdiff_t(old_break * sector),
                                   old_image.end(),
                                   image.begin() + std::ptrdiff_t(layer_break * sector)))
                << "the second layer's own bytes";
        }

        // The moved list: layer by layer, the second layer's files by their own directory and
        // LBAs, then the line that says how far the second layer moved.
        std::string moved_list, layer_line;
        for (const Grown* grown : {&first, &second})
            if (grown->file) {
                const std::string line = grown->path + " moved from LBA " +
                                         std::to_string(grown->file->lba) + " to LBA " +
                                         std::to_string(grown->new_lba) + "\n";
                EXPECT_NE(shown.find(line), std::string::npos) << shown;
                moved_list += grown->path + " " + std::to_string(grown->file->lba) + " " +
                              std::to_string(grown->new_lba) + "\r\n";
            }
        if (c.first_layer_grown) {
            layer_line = "the second layer now starts at sector " + std::to_string(layer_break) +
                         ", was " + std::to_string(old_break) + ": its files moved by " +
                         std::to_string(layer_break - old_break) + " sectors as a game counts them";
            const std::string end = layer_line + "\n" + complete_message + "<sound>";
            EXPECT_TRUE(shown.size() >= end.size() &&
                        shown.compare(shown.size() - end.size(), end.size(), end) == 0)
                << shown;
            moved_list += layer_line + "\r\n";
        } else {
            EXPECT_EQ(shown.find("second layer now starts"), std::string::npos) << shown;
            EXPECT_NE(shown.find(complete_message), std::string::npos) << shown;
        }
        // The moved lines of both layers follow all the path lines, and a file moved on either
        // layer leaves no "no file moved" for the other.
        EXPECT_EQ(shown.find("no file moved"), std::string::npos) << shown;
        const std::size_t moved_lines = shown.rfind('\n', shown.find(" moved from LBA "));
        ASSERT_NE(moved_lines, std::string::npos) << shown;
        for (std::size_t at = moved_lines + 1; at < shown.size(); at = shown.find('\n', at) + 1) {
            const std::string line = shown.substr(at, shown.find('\n', at) - at);
            EXPECT_TRUE(line[0] != '@' || line.find(" moved from LBA ") != std::string::npos)
                << "a path line after the moved lines: " << line;
            if (shown.find('\n', at) == std::string::npos)
                break;
        }
        EXPECT_EQ(shown.find("UDF"), std::string::npos) << shown;
        EXPECT_EQ(read_text_file("NEW_GAME.ISO-MOVED.TXT"), moved_list);
    }
}

namespace {

// Every regular file below the working directory with its bytes, but the transcript.
std::map<std::string, std::vector<std::uint8_t>> folder_snapshot()
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const std::string& path : files_below("."))
        if (path != "transcript.txt")
            files[path] = read_whole_file(path);
    return files;
}

// Replaces the first occurrence of from in a text file; false when it is not there.
bool replace_in_file(const std::string& name, const std::string& from, const std::string& to)
{
    std::string text = read_text_file(name);
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    write_text_file(name, text);
    return true;
}

// The record offset that the files log gives for a path, as its text.
std::string offset_field(const std::string& log, const std::string& path)
{
    const std::string text = read_text_file(log);
    const std::size_t line_end = text.find("||" + path + "|");
    if (line_end == std::string::npos)
        return "";
    const std::size_t line_start = text.rfind('|', line_end - 1);
    return text.substr(line_start + 1, line_end - line_start - 1);
}

} // namespace

// What is wrong with the second layer's inputs stops the rebuild with the message about the
// second layer first. Found before the new image is started, nothing is created; a file missing
// when the rebuild reaches it leaves no new image behind, and an earlier one as it was.
TEST(DualLayerRebuild, FailuresOfTheSecondLayerLeaveEveryFileAsItWas)
{
    const std::string in_second_layer =
        "In the second layer of the 'GAME.ISO' ISO file (from sector 320):\n";
    const struct FailureCase {
        const char* what;
        RebuildLayout layout;
        bool before_the_start; // the rebuild returns to the main loop; else it ends the process
        bool earlier_new_image;
        // Edits the dump; gives the expected message, empty when the edit could not be made.
        std::string (*edit)(const BuiltImage& built);
    } cases[] = {
        {"a second-layer files log without its files directory", RebuildLayout::packed, true, false,
         [](const BuiltImage&) {
             fs::remove_all(layer1_directory);
             return std::string("Could not to find the '@GAME.ISO-LAYER1' files directory!\n");
         }},
        {"a second-layer files directory without its files log", RebuildLayout::keep_lba, true,
         false,
         [](const BuiltImage&) {
             fs::remove(layer1_log);
             return std::string(
                 "Could not to find the 'GAME.ISO-LAYER1-FILELIST-LSN.TXT' files log!\n");
         }},
        {"a malformed line in the second-layer files log", RebuildLayout::packed, true, false,
         [](const BuiltImage&) {
             // The second line's offset field loses its closing bar.
             const std::string field = offset_field(layer1_log, "@GAME.ISO-LAYER1/SECOND.DAT");
             if (field.empty() ||
                 !replace_in_file(layer1_log, "|" + field + "||@GAME.ISO-LAYER1/SECOND.DAT|",
                                  "|" + field + "x|@GAME.ISO-LAYER1/SECOND.DAT|"))
                 return std::string();
             const std::string text = read_text_file(layer1_log);
             const std::size_t at = text.find("x|@GAME.ISO-LAYER1/SECOND.DAT|");
             const int line =
                 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
             return "Line " + std::to_string(line) +
                    " of the 'GAME.ISO-LAYER1-FILELIST-LSN.TXT' files log cannot be read!\n";
         }},
        {"a second-layer files log line naming a record of the first layer",
         RebuildLayout::keep_lba, true, false,
         [](const BuiltImage& built) {
             const std::string field = offset_field(layer1_log, "@GAME.ISO-LAYER1/SECOND.DAT");
             const std::string first_layer = std::to_string(built.files[0].record_offset);
             if (field.empty() ||
                 !replace_in_file(layer1_log, "|" + field + "||", "|" + first_layer + "||"))
                 return std::string();
             return "The 'GAME.ISO-LAYER1-FILELIST-LSN.TXT' files log gives " + first_layer +
                    " for '@GAME.ISO-LAYER1/SECOND.DAT', which is no file record of the ISO "
                    "file!\n";
         }},
        {"a second-layer file missing when the packed rebuild reaches it", RebuildLayout::packed,
         false, true,
         [](const BuiltImage&) {
             fs::remove(layer1_directory + "/SECOND.DAT");
             return std::string("File '@GAME.ISO-LAYER1/SECOND.DAT' not found!\n");
         }},
        {"a second-layer file missing when the keep-LBA rebuild reaches it",
         RebuildLayout::keep_lba, false, true,
         [](const BuiltImage&) {
             fs::remove(layer1_directory + "/MOVIE/CREDITS.TXT");
             return std::string("File '@GAME.ISO-LAYER1/MOVIE/CREDITS.TXT' not found!\n");
         }},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const BuiltImage built = build_test_image(iso_builder::dual_layer_tree(), "GAME.ISO");
        ASSERT_EQ(built.second_layer_start, 320u);
        dump_with_tool("GAME.ISO");
        const std::string message = c.edit(built);
        ASSERT_NE(message, "") << "the row's edit";
        if (c.earlier_new_image) {
            write_text_file("NEW_GAME.ISO", "an earlier new image");
            write_text_file("NEW_GAME.ISO-MOVED.TXT", "an earlier list of moved files\r\n");
        }
        const auto before = folder_snapshot();

        const ModeRun run = run_mode_in_transcript(Mode::rebuild, "k", [&c] {
            return run_rebuild_mode(open_checked("GAME.ISO", "rb"), "GAME.ISO-FILELIST-LSN.TXT",
                                    "GAME.ISO", "GAME.ISO", c.layout);
        });
        EXPECT_EQ(run.status, c.before_the_start ? returned_to_menu : 1);
        const std::string& shown = run.shown;
        const std::string failure = in_second_layer + message;
        EXPECT_TRUE(shown.size() >= failure.size() &&
                    shown.compare(shown.size() - failure.size(), failure.size(), failure) == 0)
            << shown;
        if (c.before_the_start) {
            EXPECT_EQ(shown, failure);
        }
        EXPECT_TRUE(folder_snapshot() == before) << "a file was made, changed or removed";
    }
}

#endif
