// The dump walk against the image builder on seeded random trees: every file, the order the
// walk prints them in and the files log, compared with what the builder says it wrote, and on
// a sample of the trees with what 7zz extracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dump/dir_count.h"
#include "dump/files_log.h"
#include "dump/walk.h"
#include "platform/fake/fake_console.h"
#include "platform/files.h"
#include "tests/dump/tree_fill.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"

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
#else
constexpr std::uint32_t tree_count = 300;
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
