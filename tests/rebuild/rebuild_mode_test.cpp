// Rebuild mode on the tiny image: placement, the patched fields, every failure and what follows.
#include "rebuild/rebuild_mode.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "image/layout.h"
#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "rebuild/new_image.h"
#include "tests/rebuild/tiny_image.h"
#include "tests/support/held_file.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

const std::string complete_message = "\x1b[32;1m\nRebuild complete!\n\x1b[0m";

// The tiny image has no UDF structures, so only its ISO 9660 view describes the new layout.
std::string no_udf_warning(const std::string& new_image)
{
    return "The UDF view of the '" + new_image +
           "' ISO file could not be brought up to date (the image has no UDF structures); read "
           "it through ISO 9660!\n";
}

// Runs rebuild mode as the main loop calls it for the typed name, and finishes it as the main
// loop does; gives the status the process would end with and what the run printed.
ModeRun rebuild_for(const std::string& typed, const std::string& new_image_source,
                    RebuildLayout layout)
{
    return run_mode_in_transcript(Mode::rebuild, "k", [&] {
        std::string image_name = typed + ".ISO";
        std::string log_name = image_name + "-FILELIST-LSN.TXT";
        std::FILE* image = open_checked("TINY.ISO", "rb");
        const std::string new_source = new_image_source.empty() ? image_name : new_image_source;
        return run_rebuild_mode(image, log_name.c_str(), image_name.c_str(), new_source.c_str(),
                                layout);
    });
}

// rebuild_for, which must end the process with status 1; gives what it printed. What prepare
// sets up (a limit, a held file, an action during copies) holds for the whole process, so a run
// with it goes to a child process that ends with that status.
std::string rebuild_to_the_end(const std::string& typed, void (*prepare)() = nullptr,
                               const std::string& new_image_source = "",
                               RebuildLayout layout = RebuildLayout::packed)
{
    if (!prepare) {
        const ModeRun run = rebuild_for(typed, new_image_source, layout);
        EXPECT_EQ(run.status, 1) << "an early failure returns to the main loop";
        return run.shown;
    }
    fs::remove("transcript.txt");
    EXPECT_EXIT(
        {
            prepare();
            std::exit(rebuild_for(typed, new_image_source, layout).status);
        },
        testing::ExitedWithCode(1), "");
    return read_text_file("transcript.txt");
}

// In a rebuild's child process: a rebuild that hangs is ended, and fails its test, instead of
// stopping every test behind it.
void give_up_on_a_hang()
{
#if !defined(_WIN32)
    alarm(60);
#endif
}

// Runs rebuild mode where it must return to the menu, finished as the main loop does; gives
// what it printed and checks that it waited for exactly one key.
std::string rebuild_to_the_prompt()
{
    clear_fake_output();
    set_fake_input("kX");
    std::FILE* image = open_checked("TINY.ISO", "rb");
    const ModeOutcome outcome =
        run_rebuild_mode(image, "TINY.ISO-FILELIST-LSN.TXT", "TINY.ISO", "TINY.ISO");
    EXPECT_EQ(finish_mode(Mode::rebuild, outcome), back_to_menu);
    EXPECT_EQ(read_key(), 'X') << "one key wait after the message";
    return fake_output();
}

// Whether text ends with end; no ASSERT: a death test's child on Windows runs the test again
// from its start and must reach its own death test.
testing::AssertionResult ends_with(const std::string& text, const std::string& end)
{
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << text << "\" does not end with \"" << end << "\"";
}

std::map<std::string, std::vector<std::uint8_t>> snapshot()
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator("."))
        if (entry.is_regular_file() && entry.path().filename() != "transcript.txt")
            files[entry.path().generic_string()] = read_whole_file(entry.path());
    return files;
}

std::uint32_t be32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

void expect_record(const std::vector<std::uint8_t>& image, std::int32_t record_offset,
                   std::uint32_t lba, std::uint32_t size)
{
    std::size_t at = std::size_t(record_offset);
    EXPECT_EQ(le32(image, at + 2), lba) << "record at " << record_offset;
    EXPECT_EQ(be32_at(image, at + 6), lba) << "record at " << record_offset;
    EXPECT_EQ(le32(image, at + 10), size) << "record at " << record_offset;
    EXPECT_EQ(be32_at(image, at + 14), size) << "record at " << record_offset;
}

bool all_zero(const std::vector<std::uint8_t>& b, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

// The anchor in the last sector: the old one with its location set and its checksum recomputed.
void expect_anchor(const std::vector<std::uint8_t>& image)
{
    const std::size_t last = image.size() - 2048;
    const std::vector<std::uint8_t> old_anchor = slice(make_tiny_image().bytes, 31 * 2048, 2048);
    EXPECT_EQ(le32(image, last + 12), image.size() / 2048 - 1);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16; ++i)
        if (i != 4)
            sum += image[last + i];
    EXPECT_EQ(image[last + 4], std::uint8_t(sum));
    EXPECT_EQ(slice(image, last + 16, 2032), slice(old_anchor, 16, 2032));
    EXPECT_EQ(slice(image, last, 4), slice(old_anchor, 0, 4));
}

const std::string default_log = "|36960||@TINY.ISO/A.BIN|\r\n"
                                "|37014||@TINY.ISO/B.BIN|\r\n"
                                "|37068||@TINY.ISO/C.BIN|\r\n"
                                "//4";

} // namespace

TEST(RebuildMode, PlacesFilesInLineOrderOnFreshSectorsAndPatchesTheNewLayout)
{
    ScratchDir scratch;
    const std::vector<std::uint8_t> a = counting_bytes(5000, 1), c = counting_bytes(20000, 3);
    write_tiny_setup(a, {}, c);
    // The lines out of their old LBA order: the log's order is kept, not sorted again.
    write_text_file("TINY.ISO-FILELIST-LSN.TXT", "|37068||@TINY.ISO/C.BIN|\r\n"
                                                 "|36960||@TINY.ISO/A.BIN|\r\n"
                                                 "|37014||@TINY.ISO/B.BIN|\r\n"
                                                 "//4");
    const auto inputs = snapshot();
    const std::string shown = rebuild_to_the_end("TINY");
    EXPECT_EQ(shown, "@TINY.ISO/C.BIN\n@TINY.ISO/A.BIN\n@TINY.ISO/B.BIN\n" +
                         no_udf_warning("NEW_TINY.ISO") + complete_message + "<sound>");

    const std::vector<std::uint8_t> built = read_whole_file("NEW_TINY.ISO");
    const std::vector<std::uint8_t> old = make_tiny_image().bytes;
    // C: 24-33 (20000 bytes, 480 bytes of fill); A: 34-36 (5000, 1144 of fill); B, 0 bytes,
    // shares the LBA at which the fill to 32768 starts; the image ends at sector 48.
    ASSERT_EQ(built.size(), 48u * 2048);
    EXPECT_EQ(slice(built, 24 * 2048, 20000), c);
    EXPECT_TRUE(all_zero(built, 24 * 2048 + 20000, 34 * 2048));
    EXPECT_EQ(slice(built, 34 * 2048, 5000), a);
    EXPECT_TRUE(all_zero(built, 34 * 2048 + 5000, 47 * 2048));
    expect_record(built, TinyImage::record_c, 24, 20000);
    expect_record(built, TinyImage::record_a, 34, 5000);
    expect_record(built, TinyImage::record_b, 37, 0);
    EXPECT_EQ(slice(built, 32848, 8), (std::vector<std::uint8_t>{48, 0, 0, 0, 0, 0, 0, 48}));
    expect_anchor(built);

    // The header region is the old one but for the patched fields.
    for (std::size_t i = 0; i < std::size_t(TinyImage::header_end); ++i) {
        bool patched = (i >= 32848 && i < 32856);
        for (std::int32_t record : {TinyImage::record_a, TinyImage::record_b, TinyImage::record_c})
            patched = patched || (i >= std::size_t(record) + 2 && i < std::size_t(record) + 18);
        if (!patched) {
            ASSERT_EQ(built[i], old[i]) << "header byte " << i;
        }
    }
    EXPECT_EQ(snapshot().erase("./NEW_TINY.ISO"), 1u);
    auto after = snapshot();
    after.erase("./NEW_TINY.ISO");
    EXPECT_EQ(after, inputs) << "the old image, the files log and the files directory stay";
}

TEST(RebuildMode, AddsABlockOfFillWhenTheDataEndsOnA32768Boundary)
{
    ScratchDir scratch;
    // 49152 bytes of header region and 16384 of A end exactly at 65536.
    const std::vector<std::uint8_t> a = counting_bytes(16384, 4);
    write_tiny_setup(a, {}, {});
    rebuild_to_the_end("TINY");
    const std::vector<std::uint8_t> built = read_whole_file("NEW_TINY.ISO");
    ASSERT_EQ(built.size(), 65536u + 32768u);
    EXPECT_EQ(slice(built, 49152, 16384), a) << "the last file's data survives the anchor";
    EXPECT_TRUE(all_zero(built, 65536, built.size() - 2048));
    expect_record(built, TinyImage::record_a, 24, 16384);
    expect_record(built, TinyImage::record_b, 32, 0);
    expect_record(built, TinyImage::record_c, 32, 0);
    EXPECT_EQ(le32(built, 32848), 48u);
    expect_anchor(built);
}

TEST(RebuildMode, FindsTheLogTheFilesDirectoryAndTheFilesWhateverTheirCase)
{
    ScratchDir scratch;
    const std::vector<std::uint8_t> a = counting_bytes(100, 1);
    write_tiny_setup(a, counting_bytes(10, 2), counting_bytes(3000, 3));
    write_text_file("TINY.ISO-FILELIST-LSN.TXT", "|36960||@tiny.iso/a.bin|\r\n//4");
    const std::string shown = rebuild_to_the_end("tiny");
    // The line names A.BIN in other letters; B.BIN and C.BIN are there but listed by none.
    EXPECT_EQ(shown, "@tiny.iso/a.bin\n"
                     "@TINY.ISO/B.BIN is not in the files log and was not added\n"
                     "@TINY.ISO/C.BIN is not in the files log and was not added\n" +
                         no_udf_warning("NEW_tiny.ISO") + complete_message + "<sound>");
    const std::vector<std::uint8_t> built = read_whole_file("NEW_tiny.ISO");
    ASSERT_EQ(built.size(), 65536u);
    EXPECT_EQ(slice(built, 49152, 100), a);
    expect_record(built, TinyImage::record_a, 24, 100);
}

TEST(RebuildMode, ReturnsToThePromptAfterAFailureFoundBeforeTheNewImage)
{
    struct Case {
        const char* what;
        std::string log; // empty: no files log
        bool files_directory;
        std::vector<std::uint8_t> image;
        std::string message;
    };
    std::vector<std::uint8_t> mark_in_system_area = make_tiny_image().bytes;
    const std::string mark = "*UDF DVD CGMS Info";
    put_bytes(mark_in_system_area, 3 * 2048 + 269,
              std::vector<std::uint8_t>(mark.begin(), mark.end()));
    std::vector<std::uint8_t> cut_short = make_tiny_image().bytes;
    cut_short.resize(23 * 2048 + 300);
    // The tiny image has no anchor at sector 256 to end an image of part sectors with.
    std::vector<std::uint8_t> part_sector = make_tiny_image().bytes;
    part_sector.resize(part_sector.size() + 5, 0xA5);
    const Case cases[] = {
        {"no files log", "", true, make_tiny_image().bytes,
         "Could not to find the 'TINY.ISO-FILELIST-LSN.TXT' files log!\n"},
        {"no files directory", default_log, false, make_tiny_image().bytes,
         "Could not to find the '@TINY.ISO' files directory!\n"},
        {"no trailer", "|36960||@TINY.ISO/A.BIN|\r\nabcdefgh", true, make_tiny_image().bytes,
         "Could not to find the 'TINY.ISO-FILELIST-LSN.TXT' files log!\n"},
        {"a count beyond the file entries", "|36960||@TINY.ISO/A.BIN|\r\n//9", true,
         make_tiny_image().bytes,
         "The 'TINY.ISO-FILELIST-LSN.TXT' files log does not belong to the 'TINY.ISO' ISO file: "
         "it has too few UDF file entries!\n"},
        {"a negative count: no region", "|36960||@TINY.ISO/A.BIN|\r\n//-1", true,
         make_tiny_image().bytes,
         "The header region of the 'TINY.ISO' ISO file does not end on a sector boundary!\n"},
        {"a region short of the volume descriptors", "//0", true, mark_in_system_area,
         "The header region of the 'TINY.ISO' ISO file does not hold its volume descriptors!\n"},
        {"an image cut inside its last file entry", default_log, true, cut_short,
         "The 'TINY.ISO' ISO file ends inside its header region!\n"},
        {"an image that is not a whole number of sectors", default_log, true, part_sector,
         "The 'TINY.ISO' ISO file is not a whole number of sectors and has no sound UDF anchor at "
         "sector 256 to end the new image with!\n"},
        // Every list line is read, and its record looked at, before the new image is started.
        {"more lines than the count", default_log.substr(0, default_log.size() - 3) + "//2", true,
         make_tiny_image().bytes,
         "The 'TINY.ISO-FILELIST-LSN.TXT' files log lists more files than its count 2!\n"},
        {"a malformed line", "|36960||@TINY.ISO/A.BIN|\r\n|37014|@TINY.ISO/B.BIN|\r\n//4", true,
         make_tiny_image().bytes,
         "Line 2 of the 'TINY.ISO-FILELIST-LSN.TXT' files log cannot be read!\n"},
        {"a directory's record", "|37122||@TINY.ISO/A.BIN|\r\n//4", true, make_tiny_image().bytes,
         "The 'TINY.ISO-FILELIST-LSN.TXT' files log gives 37122 for '@TINY.ISO/A.BIN', which is "
         "no file record of the ISO file!\n"},
        {"an offset in the middle of a record",
         "|36960||@TINY.ISO/A.BIN|\r\n|36970||@TINY.ISO/B.BIN|\r\n//4", true,
         make_tiny_image().bytes,
         "The 'TINY.ISO-FILELIST-LSN.TXT' files log gives 36970 for '@TINY.ISO/B.BIN', which is "
         "no file record of the ISO file!\n"},
        {"an offset past the header region", "|51200||@TINY.ISO/A.BIN|\r\n//4", true,
         make_tiny_image().bytes,
         "The 'TINY.ISO-FILELIST-LSN.TXT' files log gives 51200 for '@TINY.ISO/A.BIN', which is "
         "no file record of the ISO file!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        write_tiny_setup(counting_bytes(10, 1), {}, {});
        write_whole_file("TINY.ISO", c.image);
        if (c.log.empty())
            fs::remove("TINY.ISO-FILELIST-LSN.TXT");
        else
            write_text_file("TINY.ISO-FILELIST-LSN.TXT", c.log);
        if (!c.files_directory)
            fs::remove_all("@TINY.ISO");
        const auto inputs = snapshot();
        EXPECT_EQ(rebuild_to_the_prompt(), c.message);
        EXPECT_EQ(snapshot(), inputs) << "nothing written, nothing changed";
    }
}

// B is larger than the new image's buffer, so its copy stops at a write, where the action runs.
// Kept at its LBA it no longer fits its room and moves behind the old data, copied the same way.
void make_b_larger_than_a_piece()
{
    fs::resize_file("@TINY.ISO/B.BIN", std::uintmax_t(piece_size) + 10);
}

TEST(RebuildMode, EndsTheProcessAfterAFailureOnceTheNewImageIsStarted)
{
    struct Case {
        const char* what;
        RebuildLayout layout;
        void (*arrange)();       // in the working directory, after the set-up
        void (*while_copying)(); // in the rebuild's process, between two pieces of a copy
        std::string shown;
    };
    const auto grow_b = [] {
        std::FILE* b = open_checked("@TINY.ISO/B.BIN", "ab");
        std::fputc('x', b);
        std::fclose(b);
    };
    const auto shrink_b = [] { fs::resize_file("@TINY.ISO/B.BIN", 100); };
    const std::string changed = "File '@TINY.ISO/B.BIN' changed its size during the rebuild!\n";
    // The packed rebuild prints each path once its file is placed; keeping LBAs, the paths come
    // once the whole image is written.
    const std::string after_a = "@TINY.ISO/A.BIN\n";
    const Case cases[] = {
        {"a listed file missing", RebuildLayout::packed, [] { fs::remove("@TINY.ISO/B.BIN"); },
         nullptr, after_a + "File '@TINY.ISO/B.BIN' not found!\n"},
        {"a file that grew while it was copied", RebuildLayout::packed, make_b_larger_than_a_piece,
         grow_b, after_a + changed},
        {"a file that shrank while it was copied", RebuildLayout::packed,
         make_b_larger_than_a_piece, shrink_b, after_a + changed},
        {"keeping LBAs, a file that grew while it was copied", RebuildLayout::keep_lba,
         make_b_larger_than_a_piece, grow_b, changed},
        {"keeping LBAs, a file that shrank while it was copied", RebuildLayout::keep_lba,
         make_b_larger_than_a_piece, shrink_b, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        write_tiny_setup(counting_bytes(5000, 1), counting_bytes(10, 2), counting_bytes(30, 3));
        c.arrange();
        // An earlier rebuild's image keeps its name and its bytes.
        write_whole_file("NEW_TINY.ISO", counting_bytes(4096, 8));
        // B itself is what the action changes.
        auto inputs = snapshot();
        inputs.erase("./@TINY.ISO/B.BIN");
        static void (*action)() = nullptr;
        action = c.while_copying;
        EXPECT_EQ(rebuild_to_the_end(
                      "TINY", [] { set_fake_work_action(action); }, "", c.layout),
                  c.shown);
        auto after = snapshot();
        after.erase("./@TINY.ISO/B.BIN");
        EXPECT_TRUE(after == inputs) << "no unfinished image left, nothing else changed";
    }
}

// Files logs edited by hand or received from someone else, and files directories holding what
// a dump never writes.
TEST(RebuildMode, HandlesHostileLogsAndFilesSafely)
{
    enum class Outcome {
        back_at_the_prompt, // refused before the new image is started: nothing written
        ended,              // refused while placing: no unfinished image left, nothing changed
        complete,
    };
    struct Case {
        const char* what;
        std::string log;
        void (*arrange)(); // in the working directory, after the set-up
        Outcome outcome;
        std::string shown;
        void (*check)(const std::vector<std::uint8_t>& built);
    };
    const std::string log_name = "'TINY.ISO-FILELIST-LSN.TXT' files log";
    const std::string not_regular =
        "@TINY.ISO/A.BIN\nFile '@TINY.ISO/B.BIN' is not a regular file (a folder, a pipe or a "
        "device)!\n";
    const auto outside = [&](int line, const std::string& path) {
        return "Line " + std::to_string(line) + " of the " + log_name + " names '" + path +
               "', which lies outside the working directory!\n";
    };
    const std::vector<Case> cases = {
        {"a path that climbs out", "|36960||@TINY.ISO/../../../../../../../../etc/hostname|\r\n//4",
         nullptr, Outcome::back_at_the_prompt,
         outside(1, "@TINY.ISO/../../../../../../../../etc/hostname"), nullptr},
        // Without the check this one would be read: the image itself lies there.
        {"a path that climbs back in",
         "|36960||@TINY.ISO/A.BIN|\r\n|37014||@TINY.ISO/../TINY.ISO|\r\n//4", nullptr,
         Outcome::back_at_the_prompt, outside(2, "@TINY.ISO/../TINY.ISO"), nullptr},
        {"an absolute path", "|36960||/etc/hostname|\r\n//4", nullptr, Outcome::back_at_the_prompt,
         outside(1, "/etc/hostname"), nullptr},
        {"a drive", "|36960||C:\\boot.ini|\r\n//4", nullptr, Outcome::back_at_the_prompt,
         outside(1, "C:\\boot.ini"), nullptr},
        {"a UNC path", "|36960||\\\\server\\share\\A.BIN|\r\n//4", nullptr,
         Outcome::back_at_the_prompt, outside(1, "\\\\server\\share\\A.BIN"), nullptr},
        // The later line would win, and A's record would keep pointing at old data.
        {"a record offset given twice",
         "|36960||@TINY.ISO/A.BIN|\r\n|37014||@TINY.ISO/B.BIN|\r\n|36960||@TINY.ISO/C.BIN|\r\n//4",
         nullptr, Outcome::back_at_the_prompt,
         "Lines 1 and 3 of the " + log_name + " give the same record offset 36960!\n", nullptr},
        {"a folder in a file's place", default_log,
         [] {
             fs::remove("@TINY.ISO/B.BIN");
             fs::create_directory("@TINY.ISO/B.BIN");
         },
         Outcome::ended, not_regular, nullptr},
#if !defined(_WIN32)
        // Opening a FIFO for reading would wait for a writer for ever.
        {"a FIFO in a file's place", default_log,
         [] {
             fs::remove("@TINY.ISO/B.BIN");
             ASSERT_EQ(mkfifo("@TINY.ISO/B.BIN", 0600), 0);
         },
         Outcome::ended, not_regular, nullptr},
        {"a symbolic link to a FIFO", default_log,
         [] {
             fs::remove("@TINY.ISO/B.BIN");
             ASSERT_EQ(mkfifo("PIPE", 0600), 0);
             fs::create_symlink("../PIPE", "@TINY.ISO/B.BIN");
         },
         Outcome::ended, not_regular, nullptr},
        {"a symbolic link to a regular file", default_log,
         [] {
             fs::remove("@TINY.ISO/B.BIN");
             fs::create_symlink("C.BIN", "@TINY.ISO/B.BIN");
         },
         Outcome::complete,
         "@TINY.ISO/A.BIN\n@TINY.ISO/B.BIN\n@TINY.ISO/C.BIN\n" + no_udf_warning("NEW_TINY.ISO") +
             complete_message + "<sound>",
         [](const std::vector<std::uint8_t>& built) {
             expect_record(built, TinyImage::record_b, 27, 30);
             EXPECT_EQ(slice(built, 27 * 2048, 30), counting_bytes(30, 3));
         }},
#endif
        // Dump reads the little-endian halves, as the console does; the patch writes both.
        {"records whose big-endian halves disagree", default_log,
         [] {
             std::vector<std::uint8_t> image = make_tiny_image().bytes;
             put_bytes(image, TinyImage::record_a + 6, {0x12, 0x34, 0x56, 0x78});
             put_bytes(image, TinyImage::record_c + 14, {0x00, 0x00, 0x00, 0x00});
             write_whole_file("TINY.ISO", image);
         },
         Outcome::complete,
         "@TINY.ISO/A.BIN\n@TINY.ISO/B.BIN\n@TINY.ISO/C.BIN\n" + no_udf_warning("NEW_TINY.ISO") +
             complete_message + "<sound>",
         [](const std::vector<std::uint8_t>& built) {
             expect_record(built, TinyImage::record_a, 24, 5000);
             expect_record(built, TinyImage::record_c, 28, 30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        write_tiny_setup(counting_bytes(5000, 1), counting_bytes(10, 2), counting_bytes(30, 3));
        write_text_file("TINY.ISO-FILELIST-LSN.TXT", c.log);
        // An earlier rebuild's image keeps its name and its bytes whatever happens.
        write_whole_file("NEW_TINY.ISO", counting_bytes(4096, 8));
        if (c.arrange)
            c.arrange();
        const auto inputs = snapshot();
        if (c.outcome == Outcome::back_at_the_prompt) {
            EXPECT_EQ(rebuild_to_the_prompt(), c.shown);
            EXPECT_EQ(snapshot(), inputs) << "nothing written, nothing changed";
            continue;
        }
        EXPECT_EQ(rebuild_to_the_end("TINY", give_up_on_a_hang), c.shown);
        EXPECT_EQ(unfinished_images(), std::vector<std::string>{});
        if (c.outcome == Outcome::ended) {
            EXPECT_EQ(snapshot(), inputs) << "no unfinished image left, nothing else changed";
        } else {
            c.check(read_whole_file("NEW_TINY.ISO"));
        }
    }
}

TEST(RebuildMode, RefusesAFileOf4GiB)
{
    ScratchDir scratch;
    write_tiny_setup(counting_bytes(10, 1), {}, {});
    // Sparse: it costs no disc space, and it is refused before a byte of it is read.
    fs::resize_file("@TINY.ISO/B.BIN", std::uintmax_t(1) << 32);
    EXPECT_EQ(rebuild_to_the_end("TINY"),
              "@TINY.ISO/A.BIN\n"
              "File '@TINY.ISO/B.BIN' is 4 GiB or larger; an ISO 9660 record cannot hold it!\n");
    EXPECT_FALSE(fs::exists("NEW_TINY.ISO"));
    EXPECT_EQ(unfinished_images(), std::vector<std::string>{});
}

TEST(RebuildMode, ReportsANewImageThatCannotBeCreatedOrWritten)
{
    ScratchDir scratch;
    write_tiny_setup(counting_bytes(100000, 1), {}, {});
    // The new image would go into a folder that is not there: it cannot be created.
    EXPECT_EQ(rebuild_to_the_end("TINY", nullptr, "GONE/TINY.ISO"),
              "Could not create the 'NEW_GONE/TINY.ISO' ISO file!\n");
    EXPECT_FALSE(fs::exists("NEW_GONE"));

#if !defined(_WIN32)
    // A disk that fills up after 60000 bytes of the new image.
    write_whole_file("NEW_TINY.ISO", counting_bytes(2048, 6));
    const std::string shown = rebuild_to_the_end("TINY", [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{60000, 60000};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    // The three files share one write, the first past the limit: it fails after their lines.
    EXPECT_EQ(shown, "@TINY.ISO/A.BIN\n@TINY.ISO/B.BIN\n@TINY.ISO/C.BIN\n"
                     "Could not write the 'NEW_TINY.ISO' ISO file (is the disk full?)!\n");
    EXPECT_EQ(read_whole_file("NEW_TINY.ISO"), counting_bytes(2048, 6));
    EXPECT_EQ(unfinished_images(), std::vector<std::string>{});
#endif
}

TEST(FitsSectorCount, StopsBelow2To32Sectors)
{
    const std::int64_t limit = std::int64_t(1) << 43; // 2^32 sectors of 2048 bytes
    EXPECT_TRUE(fits_sector_count(limit - 32768));
    EXPECT_TRUE(fits_sector_count(limit - 1));
    EXPECT_FALSE(fits_sector_count(limit));
}

// The list of moved files of a keep-LBA rebuild names sectors of that image: a packed rebuild
// of the same image removes it once its own image has the name, and says so when it cannot.
TEST(RebuildMode, APackedRebuildLeavesNoMovedListOfAnEarlierKeepLbaRebuild)
{
    struct StaleCase {
        const char* what;
        bool list_in_the_way; // a folder of the list's name, with a file in it
        std::string shown_at_end;
    } cases[] = {
        {"the list is removed", false, complete_message + "<sound>"},
        {"the list cannot be removed", true,
         "Could not remove the 'NEW_TINY.ISO-MOVED.TXT' list of moved files of an earlier "
         "rebuild!\n"},
    };
    for (const StaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        // A grown past every room it could keep: it moves, and the list names it.
        write_tiny_setup(counting_bytes(100000, 1), counting_bytes(10, 2), counting_bytes(100, 3));
        if (c.list_in_the_way) {
            fs::create_directories("NEW_TINY.ISO-MOVED.TXT");
            write_text_file("NEW_TINY.ISO-MOVED.TXT/KEEP.TXT", "kept");
        } else {
            rebuild_to_the_end("TINY", nullptr, "", RebuildLayout::keep_lba);
            EXPECT_TRUE(fs::is_regular_file("NEW_TINY.ISO-MOVED.TXT"));
            EXPECT_NE(read_text_file("NEW_TINY.ISO-MOVED.TXT").find("@TINY.ISO/A.BIN "),
                      std::string::npos);
        }
        const std::string shown = rebuild_to_the_end("TINY");
        EXPECT_TRUE(ends_with(shown, c.shown_at_end));
        EXPECT_EQ(read_whole_file("NEW_TINY.ISO").size(), 80u * 2048) << "the packed image";
        EXPECT_EQ(fs::exists("NEW_TINY.ISO-MOVED.TXT"), c.list_in_the_way);
        if (c.list_in_the_way) {
            EXPECT_EQ(read_text_file("NEW_TINY.ISO-MOVED.TXT/KEEP.TXT"), "kept");
        }
        EXPECT_EQ(unfinished_images(), std::vector<std::string>{});
    }
}

#if defined(_WIN32)
// Another program holds a file that the rebuild replaces or removes, without sharing it: the
// rebuild names that file as in use, and the file keeps its bytes. An earlier list of moved
// files is set aside before the new image takes its name: held, it stays, and so does the
// earlier image, which the new one would otherwise stand beside.
TEST(RebuildMode, NamesAFileThatAnotherProgramHoldsAsInUse)
{
    struct InUseCase {
        const char* what;
        void (*hold)(); // in the rebuild's process, before the rebuild
        RebuildLayout layout;
        std::string held;
        bool new_image_made;
    };
    const InUseCase cases[] = {
        {"the new image", [] { hold_file(L"NEW_TINY.ISO"); }, RebuildLayout::packed, "NEW_TINY.ISO",
         false},
        {"a list of moved files to replace", [] { hold_file(L"NEW_TINY.ISO-MOVED.TXT"); },
         RebuildLayout::keep_lba, "NEW_TINY.ISO-MOVED.TXT", false},
        {"a list of moved files to remove",
         [] { hold_file(L"NEW_TINY.ISO-MOVED.TXT", FILE_SHARE_READ); }, RebuildLayout::packed,
         "NEW_TINY.ISO-MOVED.TXT", false},
        {"a patch to remove", [] { hold_file(L"NEW_TINY.ISO.xdelta", FILE_SHARE_READ); },
         RebuildLayout::packed, "NEW_TINY.ISO.xdelta", false},
    };
    for (const InUseCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        // A grown past every room it could keep: a rebuild that keeps LBAs moves it.
        write_tiny_setup(counting_bytes(100000, 1), counting_bytes(10, 2), counting_bytes(100, 3));
        write_whole_file("NEW_TINY.ISO", counting_bytes(2048, 6));
        write_text_file("NEW_TINY.ISO-MOVED.TXT", "an earlier list\r\n");
        write_text_file("NEW_TINY.ISO.xdelta", "an earlier patch");
        const std::vector<std::uint8_t> held_before = read_whole_file(c.held);

        const std::string shown = rebuild_to_the_end("TINY", c.hold, "", c.layout);
        EXPECT_TRUE(ends_with(shown, "The file '" + c.held +
                                         "' is in use by another program; close it there and "
                                         "try again!\n"));
        EXPECT_EQ(shown.find("Could not"), std::string::npos);
        EXPECT_EQ(read_whole_file(c.held), held_before);
        EXPECT_EQ(read_whole_file("NEW_TINY.ISO") != counting_bytes(2048, 6), c.new_image_made);
        EXPECT_EQ(unfinished_images(), std::vector<std::string>{});
    }
}
#endif
