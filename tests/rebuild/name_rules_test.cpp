// Names, record kinds and damaged images through dump and then rebuild: what dump writes,
// rebuild accepts; what dump refuses stops before anything is written, and rebuild refuses it
// too, before anything is created.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/rebuild/tiny_image.h"
#include "tests/support/bytes.h"
#include "tests/support/mode_runs.h"
#include "tests/support/on_windows.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using iso_builder::BuiltImage;
using iso_builder::text_file;

namespace {

const std::string complete_line = "Rebuild complete!";

std::set<std::string> working_directory_entries()
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

std::int64_t file_record(const BuiltImage& built, const std::string& path)
{
    for (const iso_builder::BuiltFile& file : built.files)
        if (file.path == path)
            return file.record_offset;
    ADD_FAILURE() << "no file " << path;
    return 0;
}

std::int64_t folder_record(const BuiltImage& built, const std::string& path)
{
    for (const iso_builder::BuiltDirectory& directory : built.directories)
        if (directory.path == path)
            return directory.record_offset;
    ADD_FAILURE() << "no folder " << path;
    return 0;
}

// A record's identifier (length byte at +32, the identifier at +33) overwritten by one of the
// same length, so that the record keeps its length.
void rename_record(std::int64_t record, const std::string& identifier)
{
    const std::vector<std::uint8_t> image = read_whole_file("CASE.ISO");
    ASSERT_EQ(image[std::size_t(record) + 32], identifier.size()) << identifier;
    patch("CASE.ISO", record + 33, identifier);
}

// shown: the refused name's path, which ends in the identifier as the disc holds it.
std::string unsafe_name(std::int64_t record, const std::string& shown)
{
    return "The 'CASE.ISO' ISO file holds '" + shown +
           "', a name that cannot be written below the files directory (record at byte " +
           std::to_string(record) + ")!\n";
}

std::string same_name(const std::string& path, std::int64_t first, std::int64_t second)
{
    return "The 'CASE.ISO' ISO file holds '" + path + "' twice (records at bytes " +
           std::to_string(first) + " and " + std::to_string(second) +
           "); the dump stopped before one could overwrite the other!\n";
}

// A files log as dump writes it, naming every file of the tree as built, and those files in the
// files directory: what a rebuild would need if the image's own names were not in its way.
void write_log_of_built_tree(const BuiltImage& built, const iso_builder::TreeSpec& tree)
{
    std::string log;
    for (const iso_builder::BuiltFile& file : built.files)
        log += "|" + std::to_string(file.record_offset) + "||@CASE.ISO/" + file.path + "|\r\n";
    log += "//" + std::to_string(built.directories.size() - 1 + built.files.size());
    write_text_file("CASE.ISO-FILELIST-LSN.TXT", log);
    for (const iso_builder::FileSpec& file : tree.files) {
        fs::create_directories(fs::path("@CASE.ISO/" + file.path).parent_path());
        write_whole_file("@CASE.ISO/" + file.path, expected_content(file));
    }
}

// Rebuilds image_name as rebuild_with_tool does, for a rebuild that stops before it creates the
// new image and returns to the main loop, and gives what it showed.
std::string rebuild_stopping_early(const std::string& image_name)
{
    const ModeRun run = run_mode_in_transcript(Mode::rebuild, "k", [&image_name] {
        const std::string files_log_name = image_name + files_log_suffix;
        return run_rebuild_mode(std::fopen(image_name.c_str(), "rb"), files_log_name.c_str(),
                                image_name.c_str(), image_name.c_str(), RebuildLayout::packed);
    });
    EXPECT_EQ(run.status, returned_to_menu);
    return run.shown;
}

} // namespace

// Each row is the base tree with one record patched (or a folder made beforehand). Where the
// row is refused on this platform, the dump stops with the message naming the records and
// writes nothing, and a rebuild from a log naming every file creates nothing; otherwise the dump
// writes the files where the row says, and the rebuild of the untouched dump is the image again.
TEST(NameRules, DumpAndRebuildAgreeOnEveryName)
{
    iso_builder::TreeSpec tree;
    tree.sparse = false;
    tree.files = {text_file("A.BIN", "a"), text_file("B.BIN", "b"), text_file("DATA/X.BIN", "x"),
                  text_file("DIRB/Y.BIN", "y")};
    struct Case {
        std::string what;
        void (*prepare)(const BuiltImage& built);
        bool refused_on_windows, refused_on_posix;
        std::function<std::string(const BuiltImage& built)> message; // the dump's, where refused
        std::vector<std::string> dumped;                             // below @CASE.ISO, where not
    };
    const std::vector<std::string> base = {"A.BIN", "B.BIN", "DATA/X.BIN", "DIRB/Y.BIN"};
    std::vector<Case> cases = {
        // Windows folds the accented letters of the ANSI code page as it folds a-z.
        {"E acute, capital and small",
         [](const BuiltImage& b) {
             rename_record(file_record(b, "A.BIN"), "\xC9X.BI;1");
             rename_record(file_record(b, "B.BIN"), "\xE9X.BI;1");
         },
         true,
         false,
         [](const BuiltImage&) {
             return std::string("The 'CASE.ISO' ISO file holds '@CASE.ISO/\xC9X.BI' and "
                                "'@CASE.ISO/\xE9X.BI', names that differ only in letter case; "
                                "the dump stopped before one could overwrite the other!\n");
         },
         {"DATA/X.BIN", "DIRB/Y.BIN", "\xC9X.BI", "\xE9X.BI"}},
        {"one file name twice",
         [](const BuiltImage& b) { rename_record(file_record(b, "B.BIN"), "A.BIN;1"); },
         true,
         true,
         [](const BuiltImage& b) {
             return same_name("@CASE.ISO/A.BIN", file_record(b, "A.BIN"), file_record(b, "B.BIN"));
         },
         {}},
        {"one folder name twice",
         [](const BuiltImage& b) { rename_record(folder_record(b, "DIRB"), "DATA"); },
         true,
         true,
         [](const BuiltImage& b) {
             return same_name("@CASE.ISO/DATA", folder_record(b, "DATA"), folder_record(b, "DIRB"));
         },
         {}},
        // Windows would write an alternate data stream of a file B.
        {"a colon",
         [](const BuiltImage& b) { rename_record(file_record(b, "B.BIN"), "B:BIN;1"); },
         true,
         false,
         [](const BuiltImage& b) {
             return unsafe_name(file_record(b, "B.BIN"), "@CASE.ISO/B:BIN;1");
         },
         {"A.BIN", "B:BIN", "DATA/X.BIN", "DIRB/Y.BIN"}},
        {"dots and spaces, a file",
         [](const BuiltImage& b) { rename_record(file_record(b, "B.BIN"), ". . .;1"); },
         true,
         true,
         [](const BuiltImage& b) {
             return unsafe_name(file_record(b, "B.BIN"), "@CASE.ISO/. . .;1");
         },
         {}},
        {"spaces alone, a file",
         [](const BuiltImage& b) { rename_record(file_record(b, "B.BIN"), "     ;1"); },
         true,
         true,
         [](const BuiltImage& b) {
             return unsafe_name(file_record(b, "B.BIN"), "@CASE.ISO/     ;1");
         },
         {}},
        {"dots and spaces, a folder",
         [](const BuiltImage& b) { rename_record(folder_record(b, "DIRB"), ". .."); },
         true,
         true,
         [](const BuiltImage& b) {
             return unsafe_name(folder_record(b, "DIRB"), "@CASE.ISO/. ..");
         },
         {}},
        // The folder that the lookup finds letter case aside is the folder written into.
        {"a folder present in another letter case",
         [](const BuiltImage&) { fs::create_directories("@CASE.ISO/data"); },
         false,
         false,
         nullptr,
         {"A.BIN", "B.BIN", "DIRB/Y.BIN", "data/X.BIN"}},
        // The flags byte says what a record is, whatever its name holds.
        {"a ';' in a folder's name",
         [](const BuiltImage& b) { rename_record(folder_record(b, "DIRB"), "DI;1"); },
         false,
         false,
         nullptr,
         {"A.BIN", "B.BIN", "DATA/X.BIN", "DI;1/Y.BIN"}},
        {"a file's name without a ';'",
         [](const BuiltImage& b) { rename_record(file_record(b, "B.BIN"), "B.BIN.X"); },
         false,
         false,
         nullptr,
         {"A.BIN", "B.BIN.X", "DATA/X.BIN", "DIRB/Y.BIN"}},
        {"a multi-extent file",
         [](const BuiltImage& b) {
             const std::int64_t record = file_record(b, "B.BIN");
             patch("CASE.ISO", record + 25, std::vector<std::uint8_t>{0x80});
         },
         true,
         true,
         [](const BuiltImage& b) {
             return "The 'CASE.ISO' ISO file holds '@CASE.ISO/B.BIN' in several extents (record "
                    "at byte " +
                    std::to_string(file_record(b, "B.BIN")) +
                    "), which the files log cannot list; the dump stopped!\n";
         },
         {}},
    };
    // The characters Windows keeps out of names, and a control character.
    for (const char reserved : std::string("<>\"|?*\x01")) {
        // One function for every character: the character travels in the file's name. The
        // message shows a control character as \xNN.
        std::string name = std::string("B") + reserved + "BIN";
        const std::string shown =
            "@CASE.ISO/" + (reserved == '\x01' ? std::string("B\\x01BIN") : name) + ";1";
        Case c{std::string("the reserved character 0x") + "0123456789ABCDEF"[reserved >> 4] +
                   "0123456789ABCDEF"[reserved & 15],
               nullptr,
               true,
               false,
               [shown](const BuiltImage& b) { return unsafe_name(file_record(b, "B.BIN"), shown); },
               {}};
        c.dumped = {"A.BIN", name, "DATA/X.BIN", "DIRB/Y.BIN"};
        // A name that POSIX takes, but whose bar would end the files log's path field.
        if (reserved == '|') {
            c.refused_on_posix = true;
            c.message = [shown](const BuiltImage& b) {
                return on_windows ? unsafe_name(file_record(b, "B.BIN"), shown)
                                  : "The path '@CASE.ISO/B|BIN' cannot be listed in the files "
                                    "log!\n";
            };
        }
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const BuiltImage built = build_test_image(tree, "CASE.ISO");
        if (c.prepare) {
            c.prepare(built);
        } else {
            rename_record(file_record(built, "B.BIN"), c.dumped[1] + ";1");
        }
        const std::set<std::string> before = working_directory_entries();
        const std::vector<std::uint8_t> image = read_whole_file("CASE.ISO");
        const std::string dumped = dump_with_tool("CASE.ISO");
        const bool refused = on_windows ? c.refused_on_windows : c.refused_on_posix;
        if (refused) {
            EXPECT_EQ(dumped, c.message(built));
            std::set<std::string> after = working_directory_entries();
            after.erase("transcript.txt");
            EXPECT_EQ(after, before) << "the refused dump wrote something";

            write_log_of_built_tree(built, tree);
            const std::string rebuilt = rebuild_stopping_early("CASE.ISO");
            EXPECT_EQ(rebuilt.find(complete_line), std::string::npos) << rebuilt;
            EXPECT_FALSE(fs::exists("NEW_CASE.ISO"));
            EXPECT_TRUE(unfinished_images().empty());
            continue;
        }
        EXPECT_NE(dumped.find("\n4 files has been dumped\n"), std::string::npos) << dumped;
        std::vector<std::string> below = files_below("@CASE.ISO");
        std::vector<std::string> expected = c.dumped;
        std::sort(below.begin(), below.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(below, expected);
        const std::string rebuilt = rebuild_with_tool("CASE.ISO");
        EXPECT_NE(rebuilt.find(complete_line), std::string::npos) << rebuilt;
        EXPECT_TRUE(read_whole_file("NEW_CASE.ISO") == image) << "the rebuild changed the image";
    }
}

// An image cut short, or a record pointing past its end: the file's bytes are not there. Dump
// stops before it writes anything and writes no files log; a rebuild from the dump of the sound
// image creates nothing.
TEST(NameRules, AFileExtentPastTheImageEndStopsDumpAndRebuild)
{
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    struct Case {
        const char* what;
        // The image's new size, or the record's new LBA: both as far as the last file lets.
        bool cut;
        std::int64_t (*where)(const iso_builder::BuiltFile& last);
    };
    const Case cases[] = {
        {"cut inside the last file", true,
         [](const iso_builder::BuiltFile& last) {
             return std::int64_t(last.lba) * 2048 + std::int64_t(last.size) / 2;
         }},
        {"cut just before its last byte", true,
         [](const iso_builder::BuiltFile& last) {
             return std::int64_t(last.lba) * 2048 + std::int64_t(last.size) - 1;
         }},
        {"a record naming a sector past the end", false,
         [](const iso_builder::BuiltFile&) { return std::int64_t(0x00FFFFFF); }},
        {"a negative LBA", false, [](const iso_builder::BuiltFile&) { return std::int64_t(-5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool rebuild : {false, true}) {
            SCOPED_TRACE(rebuild ? "rebuild" : "dump");
            ScratchDir scratch;
            const BuiltImage built = build_test_image(tree, "GAME.ISO");
            const iso_builder::BuiltFile* last = &built.files[0];
            for (const iso_builder::BuiltFile& file : built.files)
                if (std::int64_t(file.lba) * 2048 + std::int64_t(file.size) >
                    std::int64_t(last->lba) * 2048 + std::int64_t(last->size))
                    last = &file;
            ASSERT_GT(last->size, 1u);
            if (rebuild)
                dump_with_tool("GAME.ISO");
            std::set<std::string> before = working_directory_entries();
            before.erase("transcript.txt");
            if (c.cut) {
                fs::resize_file("GAME.ISO", std::uintmax_t(c.where(*last)));
            } else {
                std::vector<std::uint8_t> lba(4);
                put32(lba, 0, std::uint32_t(c.where(*last)));
                patch("GAME.ISO", last->record_offset + 2, lba);
            }
            const std::string shown =
                rebuild ? rebuild_stopping_early("GAME.ISO") : dump_with_tool("GAME.ISO");
            EXPECT_EQ(shown, "The 'GAME.ISO' ISO file ends before the data of '@GAME.ISO/" +
                                 last->path + "' (record at byte " +
                                 std::to_string(last->record_offset) +
                                 "): the image is cut short!\n");
            std::set<std::string> after = working_directory_entries();
            after.erase("transcript.txt");
            EXPECT_EQ(after, before) << "something was written";
            EXPECT_TRUE(unfinished_images().empty());
        }
    }
}

// A files log with list lines removed by hand: the records they named would keep their old
// LBAs, which the new image fills with other files' bytes. The rebuild names how many are
// missing and the first of them, and creates nothing.
TEST(NameRules, ARebuildRefusesALogThatLeavesOutAFileRecord)
{
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    struct Case {
        const char* what;
        std::vector<std::size_t> removed; // line numbers from 0, ascending
    };
    const Case cases[] = {
        {"the first line", {0}},
        {"a middle line", {3}},
        {"the last line", {~std::size_t(0)}},
        {"two lines", {2, 5}},
    };
    // One dump serves every case. A death test's child on Windows runs this again and finds
    // the log edited already: each edit starts from the log as dumped, kept aside.
    ScratchDir scratch;
    build_test_image(tree, "GAME.ISO");
    dump_with_tool("GAME.ISO");
    if (!fs::exists("DUMPED-LOG.TXT"))
        fs::copy_file("GAME.ISO-FILELIST-LSN.TXT", "DUMPED-LOG.TXT");
    const std::string log = read_text_file("DUMPED-LOG.TXT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(log.substr(at, end + 2 - at));
        const std::string trailer = log.substr(at);
        ASSERT_GT(lines.size(), 6u);
        std::vector<std::size_t> removed = c.removed;
        for (std::size_t& line : removed)
            line = std::min(line, lines.size() - 1);
        // The log is in LBA order, and the sample's data lies in the order the walk meets it,
        // so the first line removed names the first record missing.
        const std::string first_line = lines[removed[0]];
        const std::string first_path = first_line.substr(
            first_line.find("||") + 2, first_line.size() - 3 - (first_line.find("||") + 2));
        std::string edited;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (std::find(removed.begin(), removed.end(), i) == removed.end())
                edited += lines[i];
        write_text_file("GAME.ISO-FILELIST-LSN.TXT", edited + trailer);

        EXPECT_EQ(rebuild_stopping_early("GAME.ISO"),
                  "The 'GAME.ISO-FILELIST-LSN.TXT' files log does not list " +
                      std::to_string(removed.size()) +
                      " files of the ISO file, the first of them '" + first_path + "'!\n");
        EXPECT_FALSE(fs::exists("NEW_GAME.ISO"));
        EXPECT_TRUE(unfinished_images().empty());
    }
}
