// Edits a dump would overwrite, found by the files' times against the files log's.
#include "dump/edited_files.h"

#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The table test builds a small files directory per case, sets each file's time relative to the
// files log's, and compares the count and first path that find_edited_files returns. The log is
// written first, because its time is the base for the others, and removed last in the case that
// needs it gone. The second test has a log but no files directory.
const char* const log_name = "GAME.ISO-FILELIST-LSN.TXT";
const std::vector<std::string> dumped = {"@GAME.ISO/SYSTEM.CNF", "@GAME.ISO/DATA/MAIN.BIN",
                                         "@GAME.ISO/DATA/SUB/DEEP.BIN"};

struct EditedCase {
    const char* what;
    std::vector<std::string> later; // written one second after the log (created when new)
    // These must name files already dumped, since only their time is set.
    std::vector<std::string> same;  // written at the log's own time
    bool log = true;                // the files log is there
    int count;
    // The lowest path in byte order, not the first written: DATA/MAIN.BIN comes before SYSTEM.CNF
    // although the case lists it second. Empty when the count is 0.
    std::string first;
};

const EditedCase edited_cases[] = {
    {"nothing edited", {}, {}, true, 0, ""},
    {"written with the log", {}, {"@GAME.ISO/SYSTEM.CNF"}, true, 0, ""},
    {"one deep file", {"@GAME.ISO/DATA/SUB/DEEP.BIN"}, {}, true, 1, "@GAME.ISO/DATA/SUB/DEEP.BIN"},
    {"two, the first in byte order",
     {"@GAME.ISO/SYSTEM.CNF", "@GAME.ISO/DATA/MAIN.BIN"},
     {},
     true,
     2,
     "@GAME.ISO/DATA/MAIN.BIN"},
    {"a file added", {"@GAME.ISO/NEW.TXT"}, {}, true, 1, "@GAME.ISO/NEW.TXT"},
    {"no files log to compare with", {"@GAME.ISO/SYSTEM.CNF"}, {}, false, 0, ""},
};

TEST(FindEditedFiles, CountsTheFilesWrittenAfterTheFilesLog)
{
    for (const EditedCase& c : edited_cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        fs::create_directories("@GAME.ISO/DATA/SUB");
        write_text_file(log_name, "//3");
        // Read back from the file, so the offsets below start from the time the file system really
        // stored.
        const fs::file_time_type log_time = fs::last_write_time(log_name);
        for (const std::string& path : dumped) {
            write_text_file(path, "dumped");
            // The dumped files are written after the log here, so without this step back they
            // could count as edited.
            fs::last_write_time(path, log_time - std::chrono::seconds(10));
        }
        for (const std::string& path : c.later) {
            write_text_file(path, "edited");
            fs::last_write_time(path, log_time + std::chrono::seconds(1));
        }
        // An equal time must not count as an edit: only a strictly later one does.
        for (const std::string& path : c.same)
            fs::last_write_time(path, log_time);
        if (!c.log) {
            ASSERT_TRUE(fs::remove(log_name));
        }

        const EditedFilesFound found = find_edited_files("@GAME.ISO", log_name);
        EXPECT_EQ(found.count, c.count);
        EXPECT_EQ(found.first, c.first);
    }
}

TEST(FindEditedFiles, FindsNothingWithoutAFilesDirectory)
{
    ScratchDir scratch;
    // The log is present, so the zero comes from the absent directory alone.
    write_text_file(log_name, "//0");
    EXPECT_EQ(find_edited_files("@GAME.ISO", log_name).count, 0);
}

} // namespace
