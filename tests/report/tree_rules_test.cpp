// Dump, list and check on one table of crafted trees: the three read a directory by the same
// rules, so each takes a crafted tree for the sound one's, or refuses it as damaged at the same
// byte; a folder whose record disagrees with its own "." is read by the "." in all three, and
// check names the disagreement once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dump/dump_mode.h"
#include "platform/console.h"
#include "report/check_mode.h"
#include "report/image_check.h"
#include "report/list_mode.h"
#include "tests/support/bytes.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "text/messages.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using iso_builder::BuiltDirectory;
constexpr std::size_t sector = 2048;

// DATA's records run on into a second sector: 40 files of 62-byte records fill its first sector
// to 30 bytes before its end, and the rest, SUB among them, lie in the next. The folders behind
// DATA's extent (SUB's) and its files let a reader that takes another length meet other records
// or miss its own.
iso_builder::TreeSpec crafted_tree()
{
    iso_builder::TreeSpec tree;
    for (int i = 0; i < 40; ++i)
        tree.files.push_back(iso_builder::text_file(
            "DATA/FILE00" + std::string(1, char('0' + i / 10)) + char('0' + i % 10) + ".BIN",
            std::string(std::size_t(i + 1), 'x')));
    tree.files.push_back(iso_builder::text_file("DATA/SUB/DEEP.BIN", "deep"));
    tree.files.push_back(iso_builder::text_file("README.TXT", "read me\r\n"));
    return tree;
}

// What the three modes made of an image.
struct Seen {
    ModeRun dump;
    std::string files_log;
    std::vector<std::string> dumped; // the files below the files directory
    ModeRun list;
    ModeRun check;
    std::vector<ImageProblem> problems;
};

// Runs dump, list and check on image as GAME.ISO in the working directory, each as a script runs
// it, from a working directory that holds nothing of an earlier run.
Seen run_modes(const Bytes& image)
{
    std::filesystem::remove_all("@GAME.ISO");
    std::filesystem::remove(std::string("GAME.ISO") + files_log_suffix);
    write_whole_file("GAME.ISO", image);
    set_run_style(RunStyle::script);
    Seen seen;
    seen.dump = run_mode_in_transcript(Mode::dump, "", [] {
        char files_log_name[name_buffer_size];
        std::snprintf(files_log_name, sizeof files_log_name, "GAME.ISO%s", files_log_suffix);
        return run_dump_mode(open_checked("GAME.ISO", "rb"), files_log_name, "GAME.ISO");
    });
    if (std::filesystem::exists(std::string("GAME.ISO") + files_log_suffix))
        seen.files_log = read_text_file(std::string("GAME.ISO") + files_log_suffix);
    seen.dumped = files_below("@GAME.ISO");
    seen.list = run_mode_in_transcript(
        Mode::list, "", [] { return run_list_mode(open_checked("GAME.ISO", "rb"), "GAME.ISO"); });
    seen.check = run_mode_in_transcript(
        Mode::check, "", [] { return run_check_mode(open_checked("GAME.ISO", "rb"), "GAME.ISO"); });
    set_run_style(RunStyle::dialogue);
    std::FILE* file = open_checked("GAME.ISO", "rb");
    seen.problems = check_image(file, "GAME.ISO", ImageCheckScope{});
    std::fclose(file);
    return seen;
}

// Where the zeros behind the last record of a directory's first sector start.
std::size_t first_sector_fill(const Bytes& image, const BuiltDirectory& directory)
{
    const std::size_t start = std::size_t(directory.lba) * sector;
    std::size_t at = 0;
    while (at < sector && image[start + at] != 0)
        at += image[start + at];
    return start + at;
}

enum class Verdict {
    same_tree,        // dump, list and check as on the sound image
    length_disagrees, // the same tree; check adds the one problem of DATA's length
    damaged,          // dump and list refuse the tree at the byte; check names DATA's damage there
};

struct Crafted {
    const char* what;
    // Patches the image; gives the byte where the tree is damaged, or 0.
    std::function<std::int64_t(Bytes&, const BuiltDirectory& data)> patch;
    Verdict verdict;
};

const Crafted crafted_trees[] = {
    {"the sound tree", [](Bytes&, const BuiltDirectory&) { return std::int64_t(0); },
     Verdict::same_tree},
    // DATA's extent, by its record and its ".", runs on to its sector's end, as a mastering
    // tool writes it; a byte that is no zero stands behind its last record there.
    {"a stray byte after the last record of a directory",
     [](Bytes& b, const BuiltDirectory& data) {
         const auto whole = std::uint32_t((data.data_length + sector - 1) / sector * sector);
         put_both(b, std::size_t(data.record_offset) + 10, whole);
         put_both(b, std::size_t(data.lba) * sector + 10, whole);
         const std::size_t stray = std::size_t(data.lba) * sector + data.data_length;
         b[stray] = 0x05;
         return std::int64_t(stray);
     },
     Verdict::damaged},
    {"a parent record longer than the \".\"",
     [](Bytes& b, const BuiltDirectory& data) {
         put_both(b, std::size_t(data.record_offset) + 10, data.data_length + sector);
         return std::int64_t(0);
     },
     Verdict::length_disagrees},
    {"a parent record shorter than the \".\"",
     [](Bytes& b, const BuiltDirectory& data) {
         put_both(b, std::size_t(data.record_offset) + 10, data.data_length - sector);
         return std::int64_t(0);
     },
     Verdict::length_disagrees},
    {"a record crossing a sector end",
     [](Bytes& b, const BuiltDirectory& data) {
         const std::size_t fill = first_sector_fill(b, data);
         b[fill] = std::uint8_t(std::size_t(data.lba + 1) * sector - fill + 34);
         return std::int64_t(fill);
     },
     Verdict::damaged},
    {"a record whose identifier runs past its end",
     [](Bytes& b, const BuiltDirectory& data) {
         const std::size_t first = std::size_t(data.lba) * sector + 96; // behind "." and ".."
         b[first + 32] = 200;
         return std::int64_t(first);
     },
     Verdict::damaged},
};

std::string formatted(const char* format, long long at)
{
    char line[512];
    std::snprintf(line, sizeof line, format, "GAME.ISO", at);
    return line;
}

TEST(TreeRules, DumpListAndCheckTakeEachCraftedTreeAlikeOrRefuseItAlike)
{
    ScratchDir scratch;
    const iso_builder::BuiltImage built = build_test_image(crafted_tree(), "SOUND.ISO");
    const Bytes sound = read_whole_file("SOUND.ISO");
    ASSERT_EQ(built.directories.size(), 3u);
    const BuiltDirectory& data = built.directories[1];
    ASSERT_EQ(data.path, "DATA");
    ASSERT_GT(data.data_length, sector); // records in two sectors
    ASSERT_LT(first_sector_fill(sound, data), std::size_t(data.lba + 1) * sector);

    const Seen sound_seen = run_modes(sound);
    // The sound tree as the builder laid it out: every file dumped, and listed at its LBA.
    ASSERT_EQ(sound_seen.dump.status, 0) << sound_seen.dump.shown;
    ASSERT_EQ(sound_seen.dumped.size(), built.files.size());
    for (const iso_builder::BuiltFile& file : built.files) {
        EXPECT_NE(sound_seen.files_log.find("|" + std::to_string(file.record_offset) +
                                            "||@GAME.ISO/" + file.path + "|"),
                  std::string::npos)
            << file.path;
        EXPECT_NE(sound_seen.list.shown.find("\t" + std::to_string(file.lba) + "\t" +
                                             std::to_string(file.size) + "\t"),
                  std::string::npos)
            << file.path;
    }
    ASSERT_EQ(sound_seen.list.status, 0);
    ASSERT_TRUE(sound_seen.problems.empty()) << sound_seen.check.shown;

    for (const Crafted& c : crafted_trees) {
        SCOPED_TRACE(c.what);
        Bytes image = sound;
        const std::int64_t damaged_at = c.patch(image, data);
        const Seen seen = run_modes(image);
        if (c.verdict == Verdict::damaged) {
            const std::string refusal = formatted(msg_tree_damaged, damaged_at);
            EXPECT_EQ(seen.dump.status, 1);
            EXPECT_NE(seen.dump.shown.find(refusal), std::string::npos) << seen.dump.shown;
            EXPECT_TRUE(seen.dumped.empty());
            EXPECT_EQ(seen.list.status, 1);
            EXPECT_NE(seen.list.shown.find(refusal), std::string::npos) << seen.list.shown;
            EXPECT_EQ(seen.check.status, 1);
            // DATA's damage, once, where dump and list stop; what lies behind it is no record.
            std::vector<ImageProblem> damage;
            for (const ImageProblem& problem : seen.problems)
                if (problem.kind == ProblemKind::folder_damaged ||
                    problem.kind == ProblemKind::folder_length)
                    damage.push_back(problem);
            EXPECT_EQ(damage.size(), 1u) << seen.check.shown;
            if (damage.size() != 1)
                continue;
            EXPECT_EQ(damage[0].kind, ProblemKind::folder_damaged);
            EXPECT_EQ(damage[0].subject, "/DATA");
            EXPECT_EQ(damage[0].line, "@GAME.ISO/DATA (record at byte " +
                                          std::to_string(data.record_offset) +
                                          "): its folder's records are damaged at byte " +
                                          std::to_string(damaged_at) + "\n");
            continue;
        }
        // The same files in the same order at the same LBAs, and the same screens.
        EXPECT_EQ(seen.dump.status, sound_seen.dump.status);
        EXPECT_EQ(seen.dump.shown, sound_seen.dump.shown);
        EXPECT_EQ(seen.files_log, sound_seen.files_log);
        EXPECT_EQ(seen.dumped, sound_seen.dumped);
        EXPECT_EQ(seen.list.status, sound_seen.list.status);
        EXPECT_EQ(seen.list.shown, sound_seen.list.shown);
        if (c.verdict == Verdict::same_tree) {
            EXPECT_EQ(seen.check.status, 0);
            EXPECT_EQ(seen.check.shown, sound_seen.check.shown);
            EXPECT_TRUE(seen.problems.empty());
            continue;
        }
        const std::uint32_t given = le32(image, std::size_t(data.record_offset) + 10);
        EXPECT_EQ(seen.check.status, 1);
        EXPECT_EQ(seen.problems.size(), 1u) << seen.check.shown;
        if (seen.problems.size() != 1)
            continue;
        EXPECT_EQ(seen.problems[0].kind, ProblemKind::folder_length);
        EXPECT_EQ(seen.problems[0].subject, "/DATA");
        EXPECT_EQ(seen.problems[0].line,
                  "@GAME.ISO/DATA (record at byte " + std::to_string(data.record_offset) +
                      "): " + std::to_string(given) + " bytes, but its \".\" record at byte " +
                      std::to_string(std::size_t(data.lba) * sector) + " says " +
                      std::to_string(data.data_length) + "\n");
        EXPECT_EQ(seen.check.shown, seen.problems[0].line +
                                        "<failure>Problems found in the 'GAME.ISO' ISO file: "
                                        "1\n</failure>");
    }
}

} // namespace
