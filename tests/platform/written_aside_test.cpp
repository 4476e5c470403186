// Writing a file aside and putting it in place, as the files log, the new image and the list of
// moved files go through it: what lies on disc at the moment the bytes are forced out, and what
// is left when that fails or the process is interrupted.
#include "platform/written_aside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include "files_log/files_log.h"
#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "platform/files.h"
#include "rebuild/rebuild_mode.h"
#include "tests/rebuild/tiny_image.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Which call of sync_file fails, counted from 1; 0: none does.
int failing_sync = 0;
int syncs_seen = 0;

// This process's number in a name becomes PID: a death test's child has a number of its own.
std::string without_process_number(std::string name)
{
    const std::string number = "." + std::to_string(process_number());
    for (std::size_t at = name.find(number); at != std::string::npos; at = name.find(number))
        name.replace(at, number.size(), ".PID");
    return name;
}

// The writers' files in the working directory with their sizes, in name order.
std::string watched_files()
{
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.is_regular_file()) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("NEW_", 0) == 0 || name.rfind("G.LOG", 0) == 0)
                files.emplace_back(without_process_number(name), entry.file_size());
        }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& [name, size] : files)
        text += (text.empty() ? "" : " ") + name + "=" + std::to_string(size);
    return text;
}

} // namespace

// Stands in for the platform's sync_file in this program: it flushes, as the real one does, and
// appends to syncs.txt what the disc holds at that moment: the stream's bytes, the files an
// interrupt would remove, and the writers' files.
bool sync_file(std::FILE* file)
{
    ++syncs_seen;
    if (std::fflush(file) != 0)
        return false;
    const std::int64_t at = tell_file(file);
    seek_file(file, 0, SEEK_END);
    const std::int64_t bytes = tell_file(file);
    seek_file(file, at, SEEK_SET);
    std::string armed;
    for (const std::string& name : fake_armed_removals())
        armed += (armed.empty() ? "" : " ") + without_process_number(name);
    const std::string line =
        "bytes " + std::to_string(bytes) + " | armed " + armed + " | " + watched_files() + "\n";
    std::FILE* record = open_checked("syncs.txt", "ab");
    std::fwrite(line.data(), 1, line.size(), record);
    std::fclose(record);
    return syncs_seen != failing_sync;
}

namespace {

// Whether text ends with end; no ASSERT: a death test's child on Windows runs the test again
// from its start and must reach its own death test.
testing::AssertionResult ends_with(const std::string& text, const std::string& end)
{
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << text << "\" does not end with \"" << end << "\"";
}

enum class Writer { files_log, packed_rebuild, keep_lba_rebuild };

// Runs the writer with the earlier files in place; gives what it printed (the files log's writer
// prints nothing: "true" or "false").
std::string run_writer(Writer writer, int fail_at)
{
    fs::remove("syncs.txt");
    fs::remove("transcript.txt");
    failing_sync = fail_at;
    syncs_seen = 0;
    if (writer == Writer::files_log)
        return write_files_log("G.LOG", {{"@G.ISO/A.BIN", 24, 36960}}, 0) ? "true" : "false";
    const RebuildLayout layout =
        writer == Writer::keep_lba_rebuild ? RebuildLayout::keep_lba : RebuildLayout::packed;
    const ModeRun run = run_mode_in_transcript(Mode::rebuild, "k", [layout] {
        return run_rebuild_mode(open_checked("TINY.ISO", "rb"), "TINY.ISO-FILELIST-LSN.TXT",
                                "TINY.ISO", "TINY.ISO", layout);
    });
    EXPECT_EQ(run.status, 1) << "an early failure returns to the main loop";
    return run.shown;
}

} // namespace

// The bytes go to the disc while the final name still holds the earlier file and the unfinished
// one is armed for removal on an interrupt; only then does the unfinished file take the name. A
// failure there leaves the earlier files as they were and no unfinished file.
TEST(WrittenAside, ForcesTheBytesOutBeforeTheRenameAndLeavesNothingWhenThatFails)
{
    // A of 100000 bytes (49 sectors) outgrows its room: keep-LBA moves it to the old last sector,
    // 31, and lists it; the kept image ends at 80 and takes a block of fill more, 96 sectors. The
    // packed one holds A, B and C from sector 24 to 75 and ends at 80.
    const std::string log = "|36960||@G.ISO/A.BIN|\r\n//1";
    const std::string moved_line = "@TINY.ISO/A.BIN 24 31\r\n";
    const std::string image = std::to_string(80 * 2048);
    const std::string kept = std::to_string(96 * 2048);
    const std::string moved = std::to_string(moved_line.size());
    const std::string earlier_images = "NEW_TINY.ISO=7 NEW_TINY.ISO-MOVED.TXT=13";
    const std::string complete = "Rebuild complete!\n\x1b[0m<sound>";
    struct SyncCase {
        const char* what;
        Writer writer;
        int fail_at;
        std::vector<std::string> syncs;
        std::string after; // the writers' files once it ended
        std::string shown_at_end;
    } cases[] = {
        {"the files log",
         Writer::files_log,
         0,
         {"bytes 26 | armed G.LOG.PID.partial | G.LOG=7 G.LOG.PID.partial=26 " + earlier_images},
         "G.LOG=26 " + earlier_images,
         "true"},
        {"the files log, forced out in vain",
         Writer::files_log,
         1,
         {"bytes 26 | armed G.LOG.PID.partial | G.LOG=7 G.LOG.PID.partial=26 " + earlier_images},
         "G.LOG=7 " + earlier_images,
         "false"},
        {"the packed new image",
         Writer::packed_rebuild,
         0,
         {"bytes " + image + " | armed NEW_TINY.ISO.PID.partial | G.LOG=7 " + earlier_images +
          " NEW_TINY.ISO.PID.partial=" + image},
         "G.LOG=7 NEW_TINY.ISO=" + image,
         complete},
        {"the packed new image, forced out in vain",
         Writer::packed_rebuild,
         1,
         {"bytes " + image + " | armed NEW_TINY.ISO.PID.partial | G.LOG=7 " + earlier_images +
          " NEW_TINY.ISO.PID.partial=" + image},
         "G.LOG=7 " + earlier_images,
         "Could not write the 'NEW_TINY.ISO' ISO file (is the disk full?)!\n"},
        {"the kept new image and its list of moved files",
         Writer::keep_lba_rebuild,
         0,
         {"bytes " + kept + " | armed NEW_TINY.ISO.PID.partial | G.LOG=7 " + earlier_images +
              " NEW_TINY.ISO.PID.partial=" + kept,
          "bytes " + moved +
              " | armed NEW_TINY.ISO.PID.partial NEW_TINY.ISO-MOVED.TXT.PID.partial | G.LOG=7 " +
              earlier_images + " NEW_TINY.ISO-MOVED.TXT.PID.partial=" + moved +
              " NEW_TINY.ISO.PID.partial=" + kept},
         "G.LOG=7 NEW_TINY.ISO=" + kept + " NEW_TINY.ISO-MOVED.TXT=" + moved,
         complete},
        {"the list of moved files, forced out in vain",
         Writer::keep_lba_rebuild,
         2,
         {"bytes " + kept + " | armed NEW_TINY.ISO.PID.partial | G.LOG=7 " + earlier_images +
              " NEW_TINY.ISO.PID.partial=" + kept,
          "bytes " + moved +
              " | armed NEW_TINY.ISO.PID.partial NEW_TINY.ISO-MOVED.TXT.PID.partial | G.LOG=7 " +
              earlier_images + " NEW_TINY.ISO-MOVED.TXT.PID.partial=" + moved +
              " NEW_TINY.ISO.PID.partial=" + kept},
         "G.LOG=7 " + earlier_images,
         "Could not write the 'NEW_TINY.ISO-MOVED.TXT' list of moved files!\n"},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        write_tiny_setup(counting_bytes(100000, 1), counting_bytes(10, 2), counting_bytes(100, 3));
        write_text_file("G.LOG", "earlier");
        write_text_file("NEW_TINY.ISO", "earlier");
        write_text_file("NEW_TINY.ISO-MOVED.TXT", "earlier list!");
        const std::string shown = run_writer(c.writer, c.fail_at);
        EXPECT_TRUE(ends_with(shown, c.shown_at_end));

        std::string syncs;
        for (const std::string& line : c.syncs)
            syncs += line + "\n";
        EXPECT_EQ(read_text_file("syncs.txt"), syncs);
        EXPECT_EQ(watched_files(), c.after);
        // A rebuild runs in this process, as the files log's writer does: whatever its end,
        // nothing it wrote stays armed for an interrupt.
        EXPECT_TRUE(fake_armed_removals().empty()) << "nothing is left to remove";
        if (c.writer == Writer::files_log) {
            EXPECT_EQ(read_text_file("G.LOG"), c.fail_at == 0 ? log : "earlier");
        }
        if (c.writer == Writer::keep_lba_rebuild && c.fail_at == 0) {
            EXPECT_EQ(read_text_file("NEW_TINY.ISO-MOVED.TXT"), moved_line);
        }
        if (c.fail_at != 0) {
            EXPECT_EQ(read_text_file("NEW_TINY.ISO"), "earlier");
            EXPECT_EQ(read_text_file("NEW_TINY.ISO-MOVED.TXT"), "earlier list!");
        }
    }
}

#if !defined(_WIN32)
// The real console's handlers, in a helper that starts files aside and then signals itself: a
// file still being written and one complete but not yet renamed both go, and the earlier file
// of the final name keeps its bytes. The process ends by the signal.
TEST(WrittenAside, AnInterruptRemovesEveryFileStillAside)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal_number);
        ScratchDir scratch;
        write_text_file("NEW_G.ISO", "earlier image");
        const std::string helper = (build_folder() / "aside_interrupt_helper").string();
        const std::string signal_text = std::to_string(signal_number);
        const char* arguments[] = {helper.c_str(), signal_text.c_str(),
                                   "NEW_G.ISO",    "NEW_G.ISO-MOVED.TXT",
                                   "G.LOG",        nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, helper.c_str(), nullptr, nullptr,
                              const_cast<char* const*>(arguments), environ),
                  0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << "status " << status;
        EXPECT_EQ(files_below("."), std::vector<std::string>{"NEW_G.ISO"});
        EXPECT_EQ(read_text_file("NEW_G.ISO"), "earlier image");
    }
}

// An earlier companion goes back under its name when an interrupt comes before the new file has
// its own; once the new file has its name (the signal held off until then), the earlier ones
// are gone and nothing is left aside.
TEST(WrittenAside, AnInterruptPutsBackTheEarlierFilesSetAsideUntilTheNewFileHasItsName)
{
    struct HeldCase {
        const char* what;
        bool held;
        std::vector<std::string> files;
        std::string image;
    } cases[] = {
        {"before the new image has its name",
         false,
         {"NEW_G.ISO", "NEW_G.ISO-MOVED.TXT", "NEW_G.ISO.xdelta"},
         "earlier image"},
        {"while the new image takes its name",
         true,
         {"NEW_G.ISO"},
         "unfinished bytes of NEW_G.ISO"},
    };
    for (const HeldCase& c : cases)
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(testing::Message() << c.what << ", signal " << signal_number);
            ScratchDir scratch;
            write_text_file("NEW_G.ISO", "earlier image");
            write_text_file("NEW_G.ISO-MOVED.TXT", "earlier list");
            write_text_file("NEW_G.ISO.xdelta", "earlier patch");
            const std::string helper = (build_folder() / "aside_interrupt_helper").string();
            const std::string signal_text = std::to_string(signal_number);
            std::vector<const char*> arguments = {helper.c_str(), signal_text.c_str(), "NEW_G.ISO",
                                                  "+NEW_G.ISO-MOVED.TXT", "+NEW_G.ISO.xdelta"};
            if (c.held)
                arguments.push_back("=");
            arguments.push_back(nullptr);
            pid_t child = 0;
            ASSERT_EQ(posix_spawn(&child, helper.c_str(), nullptr, nullptr,
                                  const_cast<char* const*>(arguments.data()), environ),
                      0);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
                << "status " << status;
            EXPECT_EQ(files_below("."), c.files);
            EXPECT_EQ(read_text_file("NEW_G.ISO"), c.image);
            if (!c.held) {
                EXPECT_EQ(read_text_file("NEW_G.ISO-MOVED.TXT"), "earlier list");
                EXPECT_EQ(read_text_file("NEW_G.ISO.xdelta"), "earlier patch");
            }
        }
}
#endif

// Setting an earlier file aside never replaces a file: a name an earlier process of this
// number left is stepped over and keeps its bytes. A folder is no earlier file and stays.
TEST(WrittenAside, SetsAnEarlierFileAsideUnderAFreeNameAndPutsItBack)
{
    ScratchDir scratch;
    const std::string number = std::to_string(process_number());
    write_text_file("NEW_G.ISO.xdelta", "earlier patch");
    write_text_file("NEW_G.ISO.xdelta." + number + ".partial", "left by another run");
    FileSetAside aside;
    ASSERT_TRUE(set_earlier_file_aside("NEW_G.ISO.xdelta", aside));
    EXPECT_EQ(aside.aside_name, "NEW_G.ISO.xdelta." + number + "-1.partial");
    EXPECT_FALSE(fs::exists("NEW_G.ISO.xdelta"));
    EXPECT_EQ(read_text_file(aside.aside_name), "earlier patch");
    EXPECT_EQ(read_text_file("NEW_G.ISO.xdelta." + number + ".partial"), "left by another run");
    EXPECT_EQ(fake_armed_restorals(),
              std::vector<std::string>{aside.aside_name + " > NEW_G.ISO.xdelta"});
    ASSERT_TRUE(put_earlier_file_back(aside));
    EXPECT_EQ(read_text_file("NEW_G.ISO.xdelta"), "earlier patch");
    EXPECT_TRUE(fake_armed_restorals().empty());

    ASSERT_TRUE(set_earlier_file_aside("NEW_G.ISO.xdelta", aside));
    ASSERT_TRUE(remove_earlier_file(aside));
    EXPECT_FALSE(fs::exists("NEW_G.ISO.xdelta"));
    EXPECT_TRUE(fake_armed_restorals().empty());
    EXPECT_EQ(files_below("."),
              std::vector<std::string>{"NEW_G.ISO.xdelta." + number + ".partial"});

    fs::create_directories("NEW_G.ISO-MOVED.TXT/in the way");
    ASSERT_TRUE(set_earlier_file_aside("NEW_G.ISO-MOVED.TXT", aside));
    EXPECT_TRUE(aside.aside_name.empty());
    EXPECT_TRUE(fs::is_directory("NEW_G.ISO-MOVED.TXT/in the way"));
    ASSERT_TRUE(set_earlier_file_aside("NEW_G.ISO.none", aside));
    EXPECT_TRUE(aside.aside_name.empty());
    EXPECT_TRUE(fake_armed_restorals().empty());
}
