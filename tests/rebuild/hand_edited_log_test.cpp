// Files logs edited by hand against the image they name: a trailer count or a record offset that
// is not what dump writes for the image is refused before anything is created; what dump writes,
// and a path in other letters, passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rebuild/rebuild_mode.h"
#include "report/image_check.h"
#include "tests/support/mode_runs.h"
#include "tests/support/on_windows.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;

namespace {

// A files log as lines and trailer, to be edited as a user would in a text editor.
struct LogLine {
    std::string offset;
    std::string path;
};
struct FilesLog {
    std::vector<LogLine> lines;
    std::int64_t count = 0;

    std::size_t index_of(const std::string& path) const
    {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].path == path)
                return i;
        ADD_FAILURE() << "no line for " << path;
        return 0;
    }
};

FilesLog read_files_log(const std::string& name)
{
    const std::string text = read_text_file(name);
    FilesLog log;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string line = text.substr(at, end - at);
        const std::size_t bars = line.find("||");
        EXPECT_TRUE(line.size() > 2 && line.front() == '|' && line.back() == '|' &&
                    bars != std::string::npos)
            << line;
        log.lines.push_back(
            {line.substr(1, bars - 1), line.substr(bars + 2, line.size() - bars - 3)});
    }
    EXPECT_EQ(text.substr(at, 2), "//");
    log.count = std::stoll(text.substr(at + 2));
    return log;
}

void write_files_log(const std::string& name, const FilesLog& log)
{
    std::string text;
    for (const LogLine& line : log.lines)
        text += "|" + line.offset + "||" + line.path + "|\r\n";
    write_text_file(name, text + "//" + std::to_string(log.count));
}

// Every file below the working directory but the transcript, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> folder_snapshot()
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const std::string& path : files_below("."))
        if (path != "transcript.txt")
            files[path] = read_whole_file(path);
    return files;
}

// Rebuilds GAME.ISO as the tool does, its new image held to the image check.
ModeRun rebuild_game(RebuildLayout layout = RebuildLayout::packed)
{
    return run_mode_in_transcript(Mode::rebuild, "k", [layout] {
        return run_rebuild_mode(open_checked("GAME.ISO", "rb"), "GAME.ISO-FILELIST-LSN.TXT",
                                "GAME.ISO", "GAME.ISO", layout, check_rebuilt_image);
    });
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The sample disc with two files of one name in different folders, written tightly, so that a
// rebuild of its unedited dump is the image again.
iso_builder::TreeSpec sample_with_twins()
{
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    tree.files.push_back(iso_builder::text_file("DATA/SOUND/BGM/VOICE.VAG", "Title voice.\r\n"));
    tree.files.push_back(iso_builder::text_file("DATA/SOUND/SE/VOICE.VAG", "Menu voice.\r\n"));
    return tree;
}

const std::string log_name = "'GAME.ISO-FILELIST-LSN.TXT' files log";

std::string count_differs(std::int64_t in_log, std::int64_t in_image)
{
    return "The " + log_name + " counts " + std::to_string(in_log) +
           " folders and files, but the 'GAME.ISO' ISO file holds " + std::to_string(in_image) +
           "; the log does not describe this image!\n";
}

// The offsets of the lines for paths a and b exchanged; gives the message for the first of the
// two lines, which now holds the other's record.
std::string swap_offsets(FilesLog& log, const std::string& a, const std::string& b)
{
    const std::size_t i = log.index_of(a), j = log.index_of(b);
    std::swap(log.lines[i].offset, log.lines[j].offset);
    const std::size_t first = std::min(i, j), second = std::max(i, j);
    return "Line " + std::to_string(first + 1) + " of the " + log_name + " names '" +
           log.lines[first].path + "', but the record at " + log.lines[first].offset +
           " is that of '" + log.lines[second].path + "'!\n";
}

} // namespace

// Each row edits the log of a fresh dump; the rebuild goes back to the menu with the row's
// message, and nothing in the working directory is made, changed or removed.
TEST(HandEditedLog, ACountOrARecordOtherThanTheImagesIsRefusedBeforeAnythingIsCreated)
{
    const struct Case {
        const char* what;
        // Edits the dumped log; gives the expected message.
        std::function<std::string(FilesLog&)> edit;
    } cases[] = {
        // The count would end the header region at the 13th UDF file entry, and the data of
        // the files placed behind it would overwrite the entries after it.
        {"a trailer counting the files and not the folders",
         [](FilesLog& log) {
             const std::int64_t dumped = log.count;
             log.count = std::int64_t(log.lines.size());
             return count_differs(log.count, dumped);
         }},
        {"a count one too high",
         [](FilesLog& log) {
             ++log.count;
             return count_differs(log.count, log.count - 1);
         }},
        {"a count one too low",
         [](FilesLog& log) {
             --log.count;
             return count_differs(log.count, log.count + 1);
         }},
        // The new image's SYSTEM.CNF would hold MAIN.BIN's bytes, and the image check would
        // find nothing wrong with it.
        {"the offsets of SYSTEM.CNF and MAIN.BIN swapped",
         [](FilesLog& log) {
             return swap_offsets(log, "@GAME.ISO/SYSTEM.CNF", "@GAME.ISO/DATA/MAIN.BIN");
         }},
        {"the offsets of two files of one name in different folders swapped",
         [](FilesLog& log) {
             return swap_offsets(log, "@GAME.ISO/DATA/SOUND/BGM/VOICE.VAG",
                                 "@GAME.ISO/DATA/SOUND/SE/VOICE.VAG");
         }},
        {"the offsets of two lines swapped and the count edited",
         [](FilesLog& log) {
             swap_offsets(log, "@GAME.ISO/SYSTEM.CNF", "@GAME.ISO/README.TXT");
             log.count += 5;
             return count_differs(log.count, log.count - 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        build_test_image(sample_with_twins(), "GAME.ISO");
        dump_with_tool("GAME.ISO");
        FilesLog log = read_files_log("GAME.ISO-FILELIST-LSN.TXT");
        ASSERT_EQ(log.count, 22) << "8 folders and 14 files";
        const std::string message = c.edit(log);
        write_files_log("GAME.ISO-FILELIST-LSN.TXT", log);
        const auto before = folder_snapshot();
        for (RebuildLayout layout : {RebuildLayout::packed, RebuildLayout::keep_lba}) {
            const ModeRun run = rebuild_game(layout);
            EXPECT_EQ(run.status, returned_to_menu);
            EXPECT_EQ(run.shown, message);
            EXPECT_TRUE(folder_snapshot() == before) << "a file was made, changed or removed";
        }
    }
}

// Rebuild finds a file letter case aside, so a line in other letters names the record's own
// file: the new image is the old one byte for byte.
TEST(HandEditedLog, ALineInOtherLettersNamesTheRecordsOwnFile)
{
    ScratchDir scratch;
    build_test_image(sample_with_twins(), "GAME.ISO");
    const std::vector<std::uint8_t> original = read_whole_file("GAME.ISO");
    dump_with_tool("GAME.ISO");
    FilesLog log = read_files_log("GAME.ISO-FILELIST-LSN.TXT");
    for (const char* path : {"@GAME.ISO/SYSTEM.CNF", "@GAME.ISO/DATA/SOUND/SE/VOICE.VAG"}) {
        std::string& edited = log.lines[log.index_of(path)].path;
        std::transform(edited.begin(), edited.end(), edited.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    }
    write_files_log("GAME.ISO-FILELIST-LSN.TXT", log);
    const ModeRun run = rebuild_game();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(completed_without_warning(run.shown));
    EXPECT_TRUE(contains(run.shown, "@game.iso/system.cnf\n")) << run.shown;
    EXPECT_FALSE(contains(run.shown, "not in the files log")) << run.shown;
    EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == original) << "the new image differs";
}

// The second layer's log is held to the second layer: its count is that layer's folders and
// files, and the refusal says which layer it concerns.
TEST(HandEditedLog, TheSecondLayersCountIsItsOwn)
{
    ScratchDir scratch;
    build_test_image(iso_builder::dual_layer_tree(), "GAME.ISO");
    dump_with_tool("GAME.ISO");
    const std::string second_log = "GAME.ISO-LAYER1-FILELIST-LSN.TXT";
    FilesLog log = read_files_log(second_log);
    const std::int64_t dumped = log.count;
    ASSERT_EQ(dumped, 7) << "DATA, MOVIE, MOVIE/EXTRA and 4 files";
    log.count = std::int64_t(log.lines.size());
    write_files_log(second_log, log);
    const auto before = folder_snapshot();
    const ModeRun run = rebuild_game();
    EXPECT_EQ(run.status, returned_to_menu);
    EXPECT_EQ(run.shown, "In the second layer of the 'GAME.ISO' ISO file (from sector 320):\n"
                         "The '" +
                             second_log + "' files log counts " + std::to_string(log.lines.size()) +
                             " folders and files, but the 'GAME.ISO' ISO file holds 7; the log "
                             "does not describe this image!\n");
    EXPECT_TRUE(folder_snapshot() == before) << "a file was made, changed or removed";
}

// Every log that dump writes for the images the tests and the demo are made of passes both
// rebuilds: the count and the paths are the walk's own.
TEST(HandEditedLog, EveryLogThatDumpWritesPasses)
{
    iso_builder::TreeSpec dual_udf = iso_builder::dual_layer_tree();
    dual_udf.second_layer_udf = true;
    const struct Case {
        const char* what;
        iso_builder::TreeSpec tree;
        // Windows: a scratch folder holding a file named CON cannot be removed through the
        // standard library, which takes the name for the device; the Windows end-to-end test
        // dumps and rebuilds these names with the tool itself.
        bool on_windows_too = true;
    } cases[] = {
        {"the sample disc", iso_builder::game_sample_tree()},
        {"the sample disc with two files of one name", sample_with_twins()},
        {"the demo, UDF behind the data", iso_builder::demo_example_tree()},
        {"the files log example", iso_builder::files_log_example_tree()},
        {"every form of UDF entry", iso_builder::udf_forms_tree()},
        {"names Windows takes for devices", iso_builder::windows_names_tree(), false},
        {"a dual-layer disc", iso_builder::dual_layer_tree()},
        {"a dual-layer disc with UDF on both layers", dual_udf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (on_windows && !c.on_windows_too)
            continue;
        for (RebuildLayout layout : {RebuildLayout::packed, RebuildLayout::keep_lba}) {
            ScratchDir scratch;
            build_test_image(c.tree, "GAME.ISO");
            dump_with_tool("GAME.ISO");
            const ModeRun run = rebuild_game(layout);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(contains(run.shown, "Rebuild complete!")) << run.shown;
            EXPECT_TRUE(fs::exists("NEW_GAME.ISO"));
        }
    }
}
