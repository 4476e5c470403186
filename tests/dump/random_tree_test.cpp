// The dump walk against the image builder on seeded random trees: every file, the order the
// walk prints them in and the files log, compared with what the builder says it wrote, and on
// a sample of the trees with what 7zz extracts. Some trees have a second layer: both are dumped,
// edited and rebuilt packed and keeping LBAs, and each layer of the new images read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dump/extract.h"
#include "files_log/files_log.h"
#include "iso/dir_count.h"
#include "iso/walk.h"
#include "platform/fake/fake_console.h"
#include "platform/files.h"
#include "tests/dump/dual_layer.h"
#include "tests/dump/tree_fill.h"
#include "tests/support/bytes.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"
#if !defined(_WIN32)
#include "tests/tools/readers.h"
#endif

namespace fs = std::filesystem;

namespace {

// Name characters: capitals, digits, '_', a space inside a name, and capitals of a Western code
// page (0xC0 to 0xDE).
std::uint8_t name_character(std::mt19937& random, bool inside)
{
    const int pick = int(random() % 100);
    if (pick < 8)
        return std::uint8_t(0xC0 + random() % 31);
    if (pick < 14 && inside)
        return ' ';
    if (pick < 18)
        return '_';
    if (pick < 35)
        return std::uint8_t('0' + random() % 10);
    return std::uint8_t('A' + random() % 26);
}

std::string random_part(std::mt19937& random, std::size_t length)
{
    std::string part;
    for (std::size_t i = 0; i < length; ++i)
        part += char(name_character(random, i > 0 && i + 1 < length));
    return part;
}

// A name not yet taken in its folder: 1 to 8 characters, a file's with an extension of 1 to 3
// most of the time.
std::string random_name(std::mt19937& random, bool directory, std::set<std::string>& taken)
{
    for (;;) {
        std::string name = random_part(random, 1 + random() % 8);
        if (!directory && random() % 5 != 0)
            name += "." + random_part(random, 1 + random() % 3);
        if (taken.insert(name).second)
            return name;
    }
}

std::vector<std::uint8_t> random_content(std::mt19937& random)
{
    const int pick = int(random() % 100);
    std::size_t size = pick < 15 ? 0 : pick < 90 ? 1 + random() % 3000 : 2048 * (1 + random() % 3);
    std::vector<std::uint8_t> content(size);
    for (std::uint8_t& byte : content)
        byte = std::uint8_t(random());
    return content;
}

// Folders of 0 to 80 entries, nesting to 8 levels (the root is level 1); a quarter of the
// folders whose records fit one sector get files that make them end exactly on its end.
void add_folder(std::mt19937& random, iso_builder::TreeSpec& tree, const std::string& folder,
                int level, int& budget)
{
    const int pick = int(random() % 100);
    int entries = pick < 10   ? 0
                  : pick < 70 ? 1 + int(random() % 10)
                  : pick < 92 ? 10 + int(random() % 30)
                              : 40 + int(random() % 41);
    entries = std::min(entries, std::max(budget, 0));
    budget -= entries;
    const std::string prefix = folder.empty() ? "" : folder + "/";
    if (!folder.empty())
        tree.directories.push_back(folder);

    std::set<std::string> taken;
    std::vector<std::string> subfolders;
    std::size_t record_bytes = 96;
    for (int i = 0; i < entries; ++i) {
        const bool directory = level < 8 && random() % 100 < 18;
        const std::string name = random_name(random, directory, taken);
        record_bytes += record_length_for(name.size() + (directory ? 0 : 2));
        if (directory) {
            subfolders.push_back(prefix + name);
        } else {
            iso_builder::FileSpec file;
            file.path = prefix + name;
            file.content = random_content(random);
            tree.files.push_back(file);
        }
    }
    if (record_bytes < 2048 && random() % 4 == 0) {
        std::vector<std::string> filling = filling_names(2048 - record_bytes, 'Q');
        bool free = !filling.empty();
        for (const std::string& name : filling)
            free = free && !taken.count(name);
        for (const std::string& name : free ? filling : std::vector<std::string>{}) {
            iso_builder::FileSpec file;
            file.path = prefix + name;
            file.content = random_content(random);
            tree.files.push_back(file);
        }
    }
    for (const std::string& subfolder : subfolders)
        add_folder(random, tree, subfolder, level + 1, budget);
}

// One tree in this many has a second layer.
constexpr std::uint32_t dual_layer_every = 25;

// A second layer's files, random like a first layer's, from a generator of its own so that the
// first layers stay the trees they are. A second layer has no folder that holds no file.
std::vector<iso_builder::FileSpec> random_second_layer(std::uint32_t seed)
{
    std::mt19937 random(seed ^ 0x5EC0D1u);
    iso_builder::TreeSpec layer;
    int budget = 10 + int(random() % 120);
    add_folder(random, layer, "", 1, budget);
    if (layer.files.empty())
        layer.files.push_back(iso_builder::text_file("ONLY.BIN", "the only file"));
    return layer.files;
}

iso_builder::TreeSpec random_tree(std::uint32_t seed)
{
    std::mt19937 random(seed);
    iso_builder::TreeSpec tree;
    int budget = 40 + int(random() % 200);
    add_folder(random, tree, "", 1, budget);
    const iso_builder::DataOrder orders[] = {iso_builder::DataOrder::depth_first,
                                             iso_builder::DataOrder::breadth_first,
                                             iso_builder::DataOrder::reverse_depth_first};
    tree.data_order = orders[random() % 3];
    tree.zero_size_shares_next = random() % 4 != 0;
    if (seed % dual_layer_every == 0)
        tree.second_layer = random_second_layer(seed);
    return tree;
}

// The files log of the built image as dump must write it: the files in ascending LBA, those
// of one LBA in tree order, then the trailer.
std::string expected_files_log(const iso_builder::BuiltImage& built, const std::string& top)
{
    std::vector<iso_builder::BuiltFile> files = built.files;
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.lba < b.lba; });
    std::string log;
    for (const iso_builder::BuiltFile& file : files)
        log += "|" + std::to_string(file.record_offset) + "||" + top + "/" + file.path + "|\r\n";
    return log + "//" + std::to_string(built.directories.size() - 1 + built.files.size());
}

#if defined(_WIN32)
constexpr std::uint32_t tree_count = 40; // file creation under wine is slow
// Each run of a mode there is a process that runs the test again up to that run.
constexpr std::uint32_t dual_tree_count = 2;
#else
constexpr std::uint32_t tree_count = 300;
constexpr std::uint32_t dual_tree_count = tree_count / dual_layer_every;
#endif
// One tree in this many is extracted by 7zz too.
constexpr std::uint32_t reference_every = 25;

} // namespace

TEST(RandomTrees, DumpEveryFileInTreeOrderWithTheLogTheBuilderPredicts)
{
    ScratchDir scratch;
    std::size_t files_seen = 0, sector_end_folders = 0, empty_folders = 0;
    for (std::uint32_t seed = 1; seed <= tree_count && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const iso_builder::TreeSpec tree = random_tree(seed);
        const iso_builder::BuiltImage built = build_test_image(tree, "T.ISO");
        for (const iso_builder::BuiltDirectory& directory : built.directories) {
            sector_end_folders += directory.data_length % 2048 == 0 ? 1 : 0;
            empty_folders += directory.data_length == 96 ? 1 : 0;
        }

        clear_fake_output();
        ImageReader image = open_image_reader(open_checked("T.ISO", "rb"));
        ASSERT_TRUE(has_dump_layout(image));
        make_folder("@T.ISO");
        const std::int32_t directory_count = count_directories(image);
        FileTable table;
        const WalkResult result = walk_tree(image, "@T.ISO", table);
        close_image_reader(image);
        ASSERT_EQ(result.end, WalkEnd::done) << "at " << result.at << " " << result.path;

        std::vector<std::string> in_tree_order;
        for (const iso_builder::BuiltFile& file : built.files)
            in_tree_order.push_back("@T.ISO/" + file.path);
        std::vector<std::string> walked;
        for (const FileTableEntry& entry : table)
            walked.push_back(entry.path);
        EXPECT_EQ(walked, in_tree_order);
        EXPECT_EQ(lines_of(fake_output()), in_tree_order);

        std::vector<std::string> paths;
        for (const iso_builder::FileSpec& file : tree.files) {
            // As the C++ library lists it: on Windows its names come in UTF-8.
            paths.push_back(fs::path(file.path).generic_string());
            EXPECT_TRUE(read_whole_file("@T.ISO/" + file.path) == file.content) << file.path;
        }
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(files_below("@T.ISO"), paths);
        files_seen += paths.size();

        sort_file_table(table);
        ASSERT_TRUE(write_files_log("T.ISO-FILELIST-LSN.TXT", table, directory_count));
        EXPECT_EQ(read_text_file("T.ISO-FILELIST-LSN.TXT"), expected_files_log(built, "@T.ISO"));

#if !defined(_WIN32)
        if (seed % reference_every == 0) {
            ASSERT_EQ(std::system("7zz x -tiso -y -oREF T.ISO > /dev/null"), 0);
            EXPECT_EQ(files_below("REF"), paths);
            for (const std::string& path : paths)
                EXPECT_TRUE(read_whole_file("REF/" + path) == read_whole_file("@T.ISO/" + path))
                    << path;
            fs::remove_all("REF");
        }
#endif
        fs::remove_all("@T.ISO");
    }
    // The trees hold what they are made for.
    EXPECT_GT(files_seen, tree_count * 20);
    EXPECT_GT(sector_end_folders, tree_count / 4);
    EXPECT_GT(empty_folders, tree_count / 4);
}

namespace {

// Gives about one file in four of a layer new contents of any size, smaller, larger or none, in
// its files directory; returns the layer's files as they are now.
std::vector<iso_builder::FileSpec>
edit_some(std::mt19937& random, std::vector<iso_builder::FileSpec> files, const std::string& top)
{
    for (iso_builder::FileSpec& file : files) {
        if (random() % 4 != 0)
            continue;
        file.content = random_content(random);
        write_whole_file(top + "/" + file.path, file.content);
    }
    return files;
}

// The folder holds exactly these files with these bytes.
void expect_folder_holds(const std::string& folder, const std::vector<iso_builder::FileSpec>& files)
{
    SCOPED_TRACE(folder);
    std::vector<std::string> paths;
    for (const iso_builder::FileSpec& file : files) {
        // As the C++ library lists it: on Windows its names come in UTF-8.
        paths.push_back(fs::path(file.path).generic_string());
        EXPECT_TRUE(read_whole_file(folder + "/" + file.path) == file.content) << file.path;
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(files_below(folder), paths);
}

// The new image's layer break moves only when the rebuild said so, and only up: a rebuild that
// keeps LBAs moves the second layer whole when first-layer files moved behind the first layer's
// old data.
void expect_layer_break(const std::string& shown, std::int64_t old_break, std::int64_t new_break)
{
    const bool said =
        shown.find("the second layer now starts at sector " + std::to_string(new_break) + ", was " +
                   std::to_string(old_break) + ": ") != std::string::npos;
    EXPECT_EQ(said, new_break != old_break) << shown;
    EXPECT_GE(new_break, old_break);
}

#if !defined(_WIN32)
// What 7zz extracts from each layer of image, read as an image of its own, and what pycdlib
// extracts from layer 0, is what was asked.
void expect_readers_find(const std::string& image, const std::vector<iso_builder::FileSpec>& first,
                         const std::vector<iso_builder::FileSpec>& second)
{
    SCOPED_TRACE(image);
    ASSERT_EQ(std::system(("7zz x -tiso -y -oREF0 " + image + " > /dev/null").c_str()), 0);
    expect_folder_holds("REF0", first);
    // Stock pycdlib reads layer 0 through both views: its partition starts at the file set
    // descriptor, where the builder puts it by default.
    for (const char* view : {"iso", "udf"}) {
        const CommandResult pycdlib = pycdlib_extract(image, view, "REF0_PYCDLIB");
        EXPECT_EQ(pycdlib.status, 0) << view << ": " << pycdlib.err;
        expect_folder_holds("REF0_PYCDLIB", first);
        fs::remove_all("REF0_PYCDLIB");
    }
    cut_second_layer(image, "LAYER1.ISO");
    ASSERT_EQ(std::system("7zz x -tiso -y -oREF1 LAYER1.ISO > /dev/null"), 0);
    expect_folder_holds("REF1", second);
    fs::remove_all("REF0");
    fs::remove_all("REF1");
}

// xorriso's LBAs and sizes of a layer's files in a rebuild that kept LBAs: every file has its
// new size, and one that still fits the sectors it had keeps its LBA, counted in its layer.
// xorriso shows bytes of 0x80 and above as '_', so only paths without them are looked up; gives
// how many were.
std::size_t expect_kept_places(const std::string& image,
                               const std::vector<iso_builder::BuiltFile>& old,
                               const std::vector<iso_builder::FileSpec>& now)
{
    SCOPED_TRACE(image);
    const std::map<std::string, Placement> places = xorriso_placements(image);
    std::size_t looked_up = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const std::uint64_t size = now[i].content.size();
        const bool plain = std::all_of(now[i].path.begin(), now[i].path.end(),
                                       [](char c) { return std::uint8_t(c) < 0x80; });
        if (size == 0 || old[i].size == 0 || !plain)
            continue; // an empty file's LBA is the next file's, or none
        ++looked_up;
        const auto place = places.find("/" + now[i].path);
        if (place == places.end()) {
            ADD_FAILURE() << "xorriso does not list " << now[i].path;
            continue;
        }
        EXPECT_EQ(place->second.size, size) << now[i].path;
        if ((size + 2047) / 2048 <= (old[i].size + 2047) / 2048) {
            EXPECT_EQ(place->second.lba, old[i].lba) << now[i].path;
        }
    }
    return looked_up;
}
#endif

// A layer's files in the order the builder reports them (tree order), for comparing by index.
std::vector<iso_builder::FileSpec> in_built_order(const std::vector<iso_builder::FileSpec>& files,
                                                  const std::vector<iso_builder::BuiltFile>& built)
{
    std::map<std::string, iso_builder::FileSpec> by_path;
    for (const iso_builder::FileSpec& file : files)
        by_path[file.path] = file;
    std::vector<iso_builder::FileSpec> ordered;
    for (const iso_builder::BuiltFile& file : built)
        ordered.push_back(by_path[file.path]);
    return ordered;
}

} // namespace

TEST(RandomTrees, DumpEditAndRebuildBothLayersOfDualLayerTrees)
{
    std::size_t layer_breaks_moved = 0, second_layer_files = 0;
    [[maybe_unused]] std::size_t places_looked_up = 0; // the independent readers run on Linux
    std::uint32_t trees_done = 0;
    // Every tree, even after a failure: on Windows a run of a mode runs the test again up to that
    // run, where the checks of what earlier runs printed find nothing, and must not stop it there.
    for (std::uint32_t n = 1; n <= dual_tree_count; ++n) {
        const std::uint32_t seed = n * dual_layer_every;
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScratchDir scratch;
        const iso_builder::TreeSpec tree = random_tree(seed);
        ASSERT_FALSE(tree.second_layer.empty());
        const iso_builder::BuiltImage built = build_test_image(tree, "T.ISO");
        ASSERT_GT(built.second_layer_start, 0u);
        const std::vector<iso_builder::FileSpec> first = in_built_order(tree.files, built.files);
        const std::vector<iso_builder::FileSpec> second =
            in_built_order(tree.second_layer, built.second_layer_files);
        second_layer_files += second.size();
        ++trees_done;

        // Both layers dumped, each log as the builder predicts.
        const std::string dumped = dump_with_tool("T.ISO");
        EXPECT_NE(dumped.find("files has been dumped"), std::string::npos) << dumped;
        expect_folder_holds("@T.ISO", first);
        expect_folder_holds("@T.ISO-LAYER1", second);
        EXPECT_EQ(read_text_file("T.ISO-FILELIST-LSN.TXT"), expected_files_log(built, "@T.ISO"));
        EXPECT_EQ(
            read_text_file("T.ISO-LAYER1-FILELIST-LSN.TXT"),
            predicted_files_log(built.second_layer_files, "@T.ISO-LAYER1",
                                folders_of(tree.second_layer, tree.second_layer_directories)));

        // The edits go to the dump of a copy, E.ISO: T.ISO's dump stays as it was checked, which
        // on Windows each later run of a mode, running the test again, checks again.
        std::error_code error;
        fs::copy_file("T.ISO", "E.ISO", fs::copy_options::overwrite_existing, error);
        dump_with_tool("E.ISO");
        std::mt19937 random(seed * 7919u);
        const std::vector<iso_builder::FileSpec> first_now = edit_some(random, first, "@E.ISO");
        const std::vector<iso_builder::FileSpec> second_now =
            edit_some(random, second, "@E.ISO-LAYER1");

        // Each rebuild's new image is kept under a name of its own, its dump beside it.
        const struct {
            RebuildLayout layout;
            const char* kept_as;
        } rebuilds[] = {{RebuildLayout::packed, "PACKED.ISO"},
                        {RebuildLayout::keep_lba, "KEPT.ISO"}};
        for (const auto& rebuild : rebuilds) {
            SCOPED_TRACE(rebuild.kept_as);
            const std::string kept = rebuild.kept_as;
            const std::string shown = rebuild_with_tool("E.ISO", rebuild.layout);
            EXPECT_NE(shown.find("\nRebuild complete!\n"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("could not be brought up to date"), std::string::npos) << shown;
            fs::rename("NEW_E.ISO", kept, error);
            const std::int64_t new_break = layer_break_of(read_whole_file(kept));
            // The first layer ends, by its fill, on a multiple of 32 KiB.
            EXPECT_EQ(new_break % 16, 0);
            if (rebuild.layout == RebuildLayout::keep_lba) {
                expect_layer_break(shown, built.second_layer_start, new_break);
                layer_breaks_moved += new_break != built.second_layer_start ? 1 : 0;
            }

            dump_with_tool(kept);
            expect_folder_holds("@" + kept, first_now);
            expect_folder_holds("@" + kept + "-LAYER1", second_now);
#if !defined(_WIN32)
            expect_readers_find(kept, first_now, second_now);
            if (rebuild.layout == RebuildLayout::keep_lba) {
                places_looked_up += expect_kept_places(kept, built.files, first_now);
                cut_second_layer(kept, "LAYER1.ISO");
                places_looked_up +=
                    expect_kept_places("LAYER1.ISO", built.second_layer_files, second_now);
            }
#endif
        }
    }
    // The trees hold what they are made for.
    EXPECT_GT(second_layer_files, trees_done * 10);
#if !defined(_WIN32)
    EXPECT_GT(layer_breaks_moved, 0u);
    EXPECT_GT(places_looked_up, trees_done * 10);
#endif
}
