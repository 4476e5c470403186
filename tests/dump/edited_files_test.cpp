// Edits a dump would overwrite: among the files the dump writes, those whose size is not their
// record's or whose modification or change time is later than the files log's, and without a
// log those whose bytes are not what the dump would write.
#include "dump/edited_files.h"

#include "image/layout.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include "tests/dump/failing_stream.h"
#endif

namespace fs = std::filesystem;

namespace {

const char* const log_name = "GAME.ISO-FILELIST-LSN.TXT";

// The image the records come from: three sectors and a half. DEEP.BIN's extent runs past the
// image's end, where the dump writes zeros.
std::vector<std::uint8_t> image_bytes()
{
    std::vector<std::uint8_t> bytes(3 * sector_size + 1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7 + i / 251);
    return bytes;
}

const std::vector<FileRecord> records = {
    {1000, "@GAME.ISO/SYSTEM.CNF", 0, 40},
    {1100, "@GAME.ISO/DATA/MAIN.BIN", 1, 3000},
    {1200, "@GAME.ISO/DATA/SUB/DEEP.BIN", 3, 1500},
};

// What the dump writes for a record: its extent, zeros past the image's end.
std::vector<std::uint8_t> dumped_bytes(const FileRecord& record)
{
    const std::vector<std::uint8_t> image = image_bytes();
    std::vector<std::uint8_t> bytes(record.size, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = std::size_t(record.lba) * sector_size + i;
        if (at < image.size())
            bytes[i] = image[at];
    }
    return bytes;
}

// Waits until the file system's clock has passed time: whatever is done to a file after this is
// later than time by any of its times, however coarse the clock. Polls a file's time: no guess
// of how long that takes.
void wait_past(fs::file_time_type time)
{
    for (;;) {
        write_text_file("clock.probe", "tick");
        if (fs::last_write_time("clock.probe") > time)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fs::remove("clock.probe");
}

// Each record's file as the dump writes it, then the files log, written after every file (no
// time of theirs is later than its time); before_log runs between the two.
void dump_then(void (*before_log)())
{
    fs::create_directories("@GAME.ISO/DATA/SUB");
    for (const FileRecord& record : records)
        write_whole_file(record.path, dumped_bytes(record));
    fs::create_directories("elsewhere");
    if (before_log)
        before_log();
    write_text_file(log_name, "//5");
}

fs::file_time_type before_the_log()
{
    return fs::last_write_time(log_name) - std::chrono::hours(1);
}

// Same size as the dumped SYSTEM.CNF, other bytes.
const std::string edited_cnf(40, 'e');

struct EditedCase {
    const char* what;
    void (*before_log)(); // what was there before the files log was written
    void (*after_log)();  // what the user did since
    bool log;             // the files log is still there
    int count;
    std::string first;
};

const EditedCase edited_cases[] = {
    {"nothing edited", nullptr, nullptr, true, 0, ""},
    {"written after the log", nullptr, [] { write_text_file("@GAME.ISO/SYSTEM.CNF", edited_cnf); },
     true, 1, "@GAME.ISO/SYSTEM.CNF"},
    {"an old date set by hand (touch -d)", nullptr,
     [] {
         write_text_file("@GAME.ISO/SYSTEM.CNF", edited_cnf);
         fs::last_write_time("@GAME.ISO/SYSTEM.CNF", before_the_log());
     },
     true, 1, "@GAME.ISO/SYSTEM.CNF"},
    {"copied in with its old date (cp -p, copy)",
     [] { write_text_file("elsewhere/SYSTEM.CNF", edited_cnf); },
     [] {
         // MinGW's copy_file does not replace a file.
         fs::remove("@GAME.ISO/SYSTEM.CNF");
         fs::copy_file("elsewhere/SYSTEM.CNF", "@GAME.ISO/SYSTEM.CNF");
         fs::last_write_time("@GAME.ISO/SYSTEM.CNF", before_the_log());
     },
     true, 1, "@GAME.ISO/SYSTEM.CNF"},
    {"moved in, written before the log (mv)",
     [] { write_whole_file("elsewhere/MAIN.BIN", std::vector<std::uint8_t>(3000, 'm')); },
     [] { fs::rename("elsewhere/MAIN.BIN", "@GAME.ISO/DATA/MAIN.BIN"); }, true, 1,
     "@GAME.ISO/DATA/MAIN.BIN"},
    {"another size, written before the log",
     [] { write_text_file("@GAME.ISO/DATA/SUB/DEEP.BIN", "short"); }, nullptr, true, 1,
     "@GAME.ISO/DATA/SUB/DEEP.BIN"},
    {"two, the first in byte order", nullptr,
     [] {
         write_text_file("@GAME.ISO/SYSTEM.CNF", edited_cnf);
         write_text_file("@GAME.ISO/DATA/MAIN.BIN", "edited");
     },
     true, 2, "@GAME.ISO/DATA/MAIN.BIN"},
    {"a file the image does not hold", nullptr,
     [] { write_text_file("@GAME.ISO/DATA/NOTES.TXT", "mine"); }, true, 0, ""},
    {"a file taken out: the dump writes it anew", nullptr,
     [] { fs::remove("@GAME.ISO/SYSTEM.CNF"); }, true, 0, ""},
    {"its folder in other letters on disc", nullptr,
     [] {
         fs::rename("@GAME.ISO/DATA", "@GAME.ISO/data");
         write_text_file("@GAME.ISO/data/MAIN.BIN", "edited");
     },
     true, 1, "@GAME.ISO/DATA/MAIN.BIN"},

    {"no log, every file as the dump writes it", nullptr, nullptr, false, 0, ""},
    {"no log, rewritten with its own bytes", nullptr,
     [] { write_whole_file("@GAME.ISO/DATA/MAIN.BIN", dumped_bytes(records[1])); }, false, 0, ""},
    {"no log, other bytes of the same size", nullptr,
     [] { write_text_file("@GAME.ISO/SYSTEM.CNF", edited_cnf); }, false, 1, "@GAME.ISO/SYSTEM.CNF"},
    {"no log, a byte past the image's end that is no zero", nullptr,
     [] {
         std::vector<std::uint8_t> bytes = dumped_bytes(records[2]);
         bytes.back() = 1;
         write_whole_file("@GAME.ISO/DATA/SUB/DEEP.BIN", bytes);
     },
     false, 1, "@GAME.ISO/DATA/SUB/DEEP.BIN"},
    {"no log, another size", nullptr,
     [] {
         std::vector<std::uint8_t> bytes = dumped_bytes(records[1]);
         bytes.pop_back();
         write_whole_file("@GAME.ISO/DATA/MAIN.BIN", bytes);
     },
     false, 1, "@GAME.ISO/DATA/MAIN.BIN"},
    {"no log, two, the first in byte order", nullptr,
     [] {
         write_text_file("@GAME.ISO/SYSTEM.CNF", edited_cnf);
         write_text_file("@GAME.ISO/DATA/SUB/DEEP.BIN", "edited");
     },
     false, 2, "@GAME.ISO/DATA/SUB/DEEP.BIN"},
    {"no log, a file the image does not hold", nullptr,
     [] { write_text_file("@GAME.ISO/DATA/NOTES.TXT", "mine"); }, false, 0, ""},
};

TEST(FindEditedFiles, CountsTheDumpedFilesThatAreNotAsTheDumpLeftThem)
{
    for (const EditedCase& c : edited_cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        write_whole_file("GAME.ISO", image_bytes());
        dump_then(c.before_log);
        // Without a log no time counts: only edits measured against the log wait for the clock.
        if (c.after_log && c.log)
            wait_past(fs::last_write_time(log_name));
        if (c.after_log)
            c.after_log();
        if (!c.log) {
            ASSERT_TRUE(fs::remove(log_name));
        }
        ImageReader image = open_image_reader(open_checked("GAME.ISO", "rb"));

        const EditedFilesFound found = find_edited_files("@GAME.ISO", log_name, records, image);
        EXPECT_EQ(found.count, c.count);
        EXPECT_EQ(found.first, c.first);
        EXPECT_EQ(found.by_log, c.log);
        EXPECT_FALSE(image.read_failed);
        close_image_reader(image);
        // Nothing was written: the listing and the comparison only read.
        if (!c.log) {
            EXPECT_FALSE(fs::exists(log_name));
        }
    }
}

TEST(FindEditedFiles, FindsNothingWithoutAFilesDirectory)
{
    ScratchDir scratch;
    write_whole_file("GAME.ISO", image_bytes());
    ImageReader image = open_image_reader(open_checked("GAME.ISO", "rb"));
    write_text_file(log_name, "//0");
    EXPECT_EQ(find_edited_files("@GAME.ISO", log_name, records, image).count, 0);
    fs::remove(log_name);
    EXPECT_EQ(find_edited_files("@GAME.ISO", log_name, records, image).count, 0);
    close_image_reader(image);
}

#if !defined(_WIN32)
// A read of the image that fails while files are compared proves nothing: the caller is told
// by image.read_failed, and refuses the dump as unreadable.
TEST(FindEditedFiles, LeavesAFailedReadOfTheImageToTheCaller)
{
    ScratchDir scratch;
    write_whole_file("GAME.ISO", image_bytes());
    dump_then(nullptr);
    fs::remove(log_name);
    FailingStream failing;
    ImageReader image =
        open_image_reader(open_failing_stream("GAME.ISO", 2 * sector_size, failing));
    find_edited_files("@GAME.ISO", log_name, records, image);
    EXPECT_TRUE(image.read_failed);
    EXPECT_EQ(failing.failures, 1);
    close_image_reader(image);
}
#endif

} // namespace
