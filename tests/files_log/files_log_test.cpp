// The files log: its bytes as written, and what the reader makes of them and of edited logs.
#include "files_log/files_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/name_policy.h"
#include "tests/support/scratch.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

struct ReadBack {
    LogTrailer trailer;
    std::vector<ListLine> lines;
    std::vector<std::int64_t> line_ends; // the log's position after each line
};

// Reads a log as rebuild does: the trailer, then lines until the list end.
ReadBack read_back(const std::string& name)
{
    ReadBack result;
    std::FILE* log = open_checked(name.c_str(), "rb");
    EXPECT_NE(log, nullptr);
    if (!log)
        return result;
    std::fseek(log, 3, SEEK_SET); // the reader must not care where the log stands
    result.trailer = read_log_trailer(log);
    EXPECT_EQ(tell_file(log), 0);
    if (result.trailer.verdict == TrailerVerdict::ok) {
        // Each line moves the log on, so the loop is bounded by the list end.
        while (tell_file(log) != result.trailer.list_end && result.lines.size() < 100) {
            result.lines.push_back(read_list_line(log, result.trailer.list_end));
            result.line_ends.push_back(tell_file(log));
        }
    }
    std::fclose(log);
    return result;
}

ReadBack read_back_text(const std::string& text)
{
    write_text_file("EDITED.TXT", text);
    return read_back("EDITED.TXT");
}

FileTable sample_table_in_walk_order()
{
    // The walk meets SYSTEM.CNF in the root before it descends; the sort brings MAIN.BIN first.
    return {
        {"@SAMPLE.ISO/SYSTEM.CNF", 1000, 534728},
        {"@SAMPLE.ISO/DATA/MAIN.BIN", 264, 536672},
        {"@SAMPLE.ISO/MOVIE/OPEN.PSS", 5000, 538720},
    };
}

} // namespace

TEST(WriteFilesLog, WritesTheSampleLogByteForByte)
{
    ScratchDir scratch;
    FileTable table = sample_table_in_walk_order();
    sort_file_table(table);
    ASSERT_TRUE(write_files_log("SAMPLE.ISO-FILELIST-LSN.TXT", table, 2));

    std::string log = read_text_file("SAMPLE.ISO-FILELIST-LSN.TXT");
    ASSERT_EQ(log.size(), 112u);
    EXPECT_EQ(log.substr(0, 37), "|536672||@SAMPLE.ISO/DATA/MAIN.BIN|\x0d\x0a");
    EXPECT_EQ(log.substr(37, 34), "|534728||@SAMPLE.ISO/SYSTEM.CNF|\x0d\x0a");
    EXPECT_EQ(log.substr(71, 38), "|538720||@SAMPLE.ISO/MOVIE/OPEN.PSS|\x0d\x0a");
    EXPECT_EQ(log.substr(109), "//5");
}

TEST(ReadFilesLog, ReadsTheSampleLogBack)
{
    ScratchDir scratch;
    FileTable table = sample_table_in_walk_order();
    sort_file_table(table);
    ASSERT_TRUE(write_files_log("SAMPLE.ISO-FILELIST-LSN.TXT", table, 2));

    ReadBack back = read_back("SAMPLE.ISO-FILELIST-LSN.TXT");
    ASSERT_EQ(back.trailer.verdict, TrailerVerdict::ok);
    EXPECT_EQ(back.trailer.entry_count, 5);
    EXPECT_EQ(back.trailer.list_end, 109);
    ASSERT_EQ(back.lines.size(), 3u);
    const std::pair<std::int32_t, std::string> expected[] = {
        {536672, "@SAMPLE.ISO/DATA/MAIN.BIN"},
        {534728, "@SAMPLE.ISO/SYSTEM.CNF"},
        {538720, "@SAMPLE.ISO/MOVIE/OPEN.PSS"},
    };
    const std::int64_t ends[] = {37, 71, 109};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.lines[i].verdict, LineVerdict::ok);
        EXPECT_EQ(back.lines[i].record_offset, expected[i].first);
        EXPECT_EQ(back.lines[i].path, expected[i].second);
        EXPECT_EQ(back.line_ends[i], ends[i]);
    }
}

TEST(WriteFilesLog, ImageWithoutFilesGivesTheTrailerAloneWithNoLineToRead)
{
    ScratchDir scratch;
    ASSERT_TRUE(write_files_log("EMPTY.ISO-FILELIST-LSN.TXT", {}, 3));
    EXPECT_EQ(read_text_file("EMPTY.ISO-FILELIST-LSN.TXT"), "//3");

    ReadBack back = read_back("EMPTY.ISO-FILELIST-LSN.TXT");
    ASSERT_EQ(back.trailer.verdict, TrailerVerdict::ok);
    EXPECT_EQ(back.trailer.entry_count, 3);
    EXPECT_EQ(back.trailer.list_end, 0);
    EXPECT_TRUE(back.lines.empty());
}

TEST(WriteFilesLog, DumpingTwiceLeavesOnlyTheSecondList)
{
    ScratchDir scratch;
    ASSERT_TRUE(write_files_log("G.ISO-FILELIST-LSN.TXT", sample_table_in_walk_order(), 2));
    ASSERT_TRUE(write_files_log("G.ISO-FILELIST-LSN.TXT", {{"@G.ISO/X", 7, 96}}, 0));
    EXPECT_EQ(read_text_file("G.ISO-FILELIST-LSN.TXT"), "|96||@G.ISO/X|\r\n//1");
}

TEST(WriteFilesLog, NegativeOffsetsAndEveryCountWidthReadBack)
{
    // One digit puts the trailer's slashes at index 5 of the last 8 bytes and the list end at
    // S - 3; 99999 puts them at index 1, right behind the last line's LF, and the list end at S
    // - 7.
    struct CountCase {
        std::int32_t directory_count;
        std::int32_t entry_count;
        std::size_t slash_index;
        std::size_t trailer_length;
    };
    const CountCase cases[] = {{1, 2, 5, 3}, {99998, 99999, 1, 7}, {9999999 - 1, 9999999, 0, 9}};
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.entry_count);
        ScratchDir scratch;
        ASSERT_TRUE(
            write_files_log("L.TXT", {{"@G.ISO/A", 300, -2147483647 - 1}}, c.directory_count));
        std::string log = read_text_file("L.TXT");
        ASSERT_GE(log.size(), 8u);
        std::string window = log.substr(log.size() - 8);
        if (c.slash_index > 0) {
            EXPECT_EQ(window.find("//"), c.slash_index);
        }

        ReadBack back = read_back("L.TXT");
        ASSERT_EQ(back.trailer.verdict, TrailerVerdict::ok);
        EXPECT_EQ(back.trailer.entry_count, c.entry_count);
        EXPECT_EQ(back.trailer.list_end, std::int64_t(log.size() - c.trailer_length));
        ASSERT_EQ(back.lines.size(), 1u);
        EXPECT_EQ(back.lines[0].verdict, LineVerdict::ok);
        EXPECT_EQ(back.lines[0].record_offset, -2147483647 - 1);
        EXPECT_EQ(back.lines[0].path, "@G.ISO/A");
    }
}

TEST(WriteFilesLog, FailsWhenTheLogCannotBeCreated)
{
    ScratchDir scratch;
    EXPECT_FALSE(write_files_log("NO_SUCH_FOLDER/G.ISO-FILELIST-LSN.TXT", {{"@G.ISO/A", 1, 2}}, 0));
}

// Two dumps of one image at once, or a log left unfinished by an earlier process of the same
// number: the writer takes a name of its own beside them and leaves theirs as they are.
TEST(WriteFilesLog, NeverWritesIntoAnotherWritersUnfinishedLog)
{
    ScratchDir scratch;
    const std::string pid = std::to_string(process_number());
    const std::vector<std::string> others = {"G.LOG.partial", "G.LOG." + pid + ".partial",
                                             "G.LOG." + pid + "-1.partial"};
    for (const std::string& other : others)
        write_text_file(other, "half of another dump's log");
    write_text_file("G.LOG", "an earlier complete log");
    ASSERT_TRUE(write_files_log("G.LOG", {{"@G.ISO/A", 1, 2}}, 0));
    EXPECT_EQ(read_text_file("G.LOG"), "|2||@G.ISO/A|\r\n//1");
    for (const std::string& other : others)
        EXPECT_EQ(read_text_file(other), "half of another dump's log") << other;
    std::vector<std::string> expected = others;
    expected.push_back("G.LOG");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_below("."), expected) << "the log's own unfinished name is gone";
}

#if !defined(_WIN32)
// Runs in a child: 0 when the writer reported the failure.
static int write_under_file_size_limit(const FileTable& table)
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 4096;
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    return write_files_log("G.ISO-FILELIST-LSN.TXT", table, 1) ? 1 : 0;
}

TEST(WriteFilesLog, FailsWhenTheDiscIsFull)
{
    ScratchDir scratch;
    FileTable table;
    for (int i = 0; i < 200; ++i)
        table.push_back({"@G.ISO/DATA/FILE" + std::to_string(i) + ".BIN", i, 96 * i});
    // 200 lines of about 35 bytes pass a limit of 4 KiB well before the trailer.
    EXPECT_EXIT(std::_Exit(write_under_file_size_limit(table)), testing::ExitedWithCode(0), "");
}
#endif

TEST(SortFileTable, AscendingSignedLbaAndEqualLbasInWalkOrder)
{
    FileTable table = {
        {"E", 30, 5}, {"Z1", 10, 1}, {"NEG", -1, 9}, {"Z2", 10, 2}, {"B", 0, 3}, {"Z3", 10, 4},
    };
    sort_file_table(table);
    std::vector<std::string> order;
    for (const FileTableEntry& entry : table)
        order.push_back(entry.path);
    EXPECT_EQ(order, (std::vector<std::string>{"NEG", "B", "Z1", "Z2", "Z3", "E"}));
    // Whole entries move: each record offset stays with its path.
    EXPECT_EQ(table[0].record_offset, 9);
    EXPECT_EQ(table[5].record_offset, 5);
}

TEST(ReadFilesLog, GivesAVerdictOnEveryEditedTrailer)
{
    struct TrailerCase {
        const char* what;
        std::string text;
        TrailerVerdict verdict;
        std::int32_t entry_count;
        std::int64_t list_end;
        std::size_t lines;
    };
    const TrailerCase cases[] = {
        {"trailer then CR LF", "|1||@A/B|\r\n//4\r\n", TrailerVerdict::ok, 4, 11, 1},
        {"trailer then empty lines", "|1||@A/B|\r\n//4\r\n\r\n\n", TrailerVerdict::ok, 4, 11, 1},
        {"LF line ends", "|1||@A/B|\n|2||@A/C|\n//4", TrailerVerdict::ok, 4, 20, 2},
        {"six digits", "|1||@A/B|\r\n//123456", TrailerVerdict::ok, 123456, 11, 1},
        {"leading zeros", "//0000007", TrailerVerdict::ok, 7, 0, 0},
        {"negative count", "//-1", TrailerVerdict::ok, -1, 0, 0},
        {"empty log", "", TrailerVerdict::malformed, 0, 0, 0},
        {"line ends only", "\r\n\r\n", TrailerVerdict::malformed, 0, 0, 0},
        {"slashes without digits", "|1||@A/B|\r\n//", TrailerVerdict::malformed, 0, 0, 0},
        {"no trailer", "|1||@A/B|\r\n", TrailerVerdict::malformed, 0, 0, 0},
        {"one slash", "|1||@A/B|\r\n/4", TrailerVerdict::malformed, 0, 0, 0},
        {"letters after count", "//4x", TrailerVerdict::malformed, 0, 0, 0},
        {"count beyond any disc", "//10000000", TrailerVerdict::malformed, 0, 0, 0},
        {"count beyond 32 bits", "//99999999999999999999", TrailerVerdict::malformed, 0, 0, 0},
        {"trailer line of 600 bytes", "//" + std::string(597, ' ') + "5", TrailerVerdict::malformed,
         0, 0, 0},
    };
    for (const TrailerCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        ReadBack back = read_back_text(c.text);
        EXPECT_EQ(back.trailer.verdict, c.verdict);
        if (c.verdict != TrailerVerdict::ok)
            continue;
        EXPECT_EQ(back.trailer.entry_count, c.entry_count);
        EXPECT_EQ(back.trailer.list_end, c.list_end);
        ASSERT_EQ(back.lines.size(), c.lines);
        for (const ListLine& line : back.lines)
            EXPECT_EQ(line.verdict, LineVerdict::ok);
    }
}

TEST(ReadFilesLog, GivesAVerdictOnEveryEditedListLine)
{
    struct LineCase {
        const char* what;
        std::string line; // without its line end
        LineVerdict verdict;
        std::int64_t record_offset;
        std::string path;
    };
    const std::string path_of_249 = "@G.ISO/" + std::string(242, 'P');
    const LineCase cases[] = {
        {"plain", "|96||@G.ISO/A.TXT|", LineVerdict::ok, 96, "@G.ISO/A.TXT"},
        {"empty path", "|96|||", LineVerdict::ok, 96, ""},
        {"negative offset", "|-5||@G.ISO/A|", LineVerdict::ok, -5, "@G.ISO/A"},
        {"twelve-character field", "|000000000012||@G.ISO/A|", LineVerdict::ok, 12, "@G.ISO/A"},
        {"259 bytes", "|123456||" + path_of_249 + "|", LineVerdict::ok, 123456, path_of_249},
        {"260 bytes", "|1234567||" + path_of_249 + "|", LineVerdict::too_long, 0, ""},
        {"thirteen-character field", "|0000000000012||@G.ISO/A|", LineVerdict::bad_offset_field, 0,
         ""},
        // A second layer's records lie past 4 GiB.
        {"field beyond 32 bits", "|4294967296||@G.ISO-LAYER1/A|", LineVerdict::ok, 4294967296,
         "@G.ISO-LAYER1/A"},
        {"twelve digits", "|999999999999||@G.ISO/A|", LineVerdict::ok, 999999999999, "@G.ISO/A"},
        {"letters in field", "|abc||@G.ISO/A|", LineVerdict::bad_offset_field, 0, ""},
        {"empty field", "|||@G.ISO/A|", LineVerdict::bad_offset_field, 0, ""},
        {"one bar after field", "|96|@G.ISO/A|", LineVerdict::bad_offset_field, 0, ""},
        {"no opening bar", "96||@G.ISO/A|", LineVerdict::bad_offset_field, 0, ""},
        {"empty line", "", LineVerdict::bad_offset_field, 0, ""},
        {"path not closed", "|96||@G.ISO/A", LineVerdict::no_closing_bar, 0, ""},
        {"zero byte in path", std::string("|96||@G.ISO/A\0B|", 16), LineVerdict::no_closing_bar, 0,
         ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        // A good line follows each: whatever the verdict, the reader must stand at its start.
        ReadBack back = read_back_text(c.line + "\r\n|7||@G.ISO/NEXT|\r\n//2");
        ASSERT_EQ(back.trailer.verdict, TrailerVerdict::ok);
        ASSERT_EQ(back.lines.size(), 2u);
        EXPECT_EQ(back.lines[0].verdict, c.verdict);
        EXPECT_EQ(back.line_ends[0], std::int64_t(c.line.size() + 2));
        if (c.verdict == LineVerdict::ok) {
            EXPECT_EQ(back.lines[0].record_offset, c.record_offset);
            EXPECT_EQ(back.lines[0].path, c.path);
        }
        EXPECT_EQ(back.lines[1].verdict, LineVerdict::ok);
        EXPECT_EQ(back.lines[1].path, "@G.ISO/NEXT");
    }
}

TEST(ReadFilesLog, NeverReadsPastTheListEnd)
{
    ScratchDir scratch;
    write_text_file("L.TXT", "|96||@G.ISO/A|\r\n//1");
    std::FILE* log = open_checked("L.TXT", "rb");
    ASSERT_NE(log, nullptr);
    // A list end inside the line: the line has no line end before it.
    ListLine line = read_list_line(log, 6);
    EXPECT_EQ(line.verdict, LineVerdict::no_line_end);
    EXPECT_EQ(tell_file(log), 6);
    // Already at the list end: nothing is read.
    line = read_list_line(log, 6);
    EXPECT_EQ(line.verdict, LineVerdict::no_line_end);
    EXPECT_EQ(tell_file(log), 6);
    // A list end beyond the end of the log: the log ends inside the trailer line.
    std::fseek(log, 16, SEEK_SET);
    line = read_list_line(log, 1000);
    EXPECT_EQ(line.verdict, LineVerdict::no_line_end);
    std::fclose(log);
}

TEST(FitsListLine, RefusesWhatTheReaderCannotReadBack)
{
    EXPECT_TRUE(fits_list_line(123456, "@G.ISO/" + std::string(242, 'P')));
    EXPECT_FALSE(fits_list_line(1234567, "@G.ISO/" + std::string(242, 'P')));
    EXPECT_FALSE(fits_list_line(96, "@G.ISO/A|B"));
    EXPECT_FALSE(fits_list_line(96, "@G.ISO/A\r\nB"));
    EXPECT_FALSE(fits_list_line(96, std::string("@G.ISO/A\0B", 10)));
}

TEST(StaysInWorkingDirectory, RefusesEveryWayOutAndPassesWhatDumpWrites)
{
    const struct {
        std::string path;
        bool stays;
    } cases[] = {
        {"@GAME.ISO/DATA/MAIN.BIN", true},
        {"@sub/GAME.ISO/SYSTEM.CNF", true}, // a name typed with a folder part
        {"@../GAME.ISO/A.BIN", true},       // "@.." is a name, not a step up
        {"@GAME.ISO/./A.BIN", true},
        {"@GAME.ISO/A..B/.C", true},
        {"@GAME.ISO/A.BIN:C", true}, // a colon past the first character is no drive
        {"../../../../../etc/hostname", false},
        {"@GAME.ISO/../../secret", false},
        {"@GAME.ISO/..", false},
        {"@GAME.ISO\\..\\..\\secret", false},
        {"@GAME.ISO/.../x", false}, // Windows drops the dots beyond two...
        {"@GAME.ISO/.. /x", false}, // ...and trailing spaces
        {"@GAME.ISO/. ./x", false},
        {"/etc/hostname", false},
        {"\\Windows\\win.ini", false},
        {"\\\\server\\share\\file", false},
        {"//server/share/file", false},
        {"C:\\Windows\\win.ini", false},
        {"c:boot.ini", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(stays_in_working_directory(c.path), c.stays);
    }
}

// A second byte of 0x5C is no separator on a double-byte code page (0x83 0x5C is a katakana):
// no step up hides in such a name, and none is made of one.
TEST(DoubleByteNames, APathStaysByItsWholeCharacters)
{
    const struct {
        std::string path;
        bool by_character, by_byte;
    } cases[] = {
        {"@GAME.ISO/\x83\x5C\x83\x74\x83\x67.BIN", true, true},
        {"@GAME.ISO/\x83\\..", true, false},
        {"@GAME.ISO/\x83\\../x", true, false},
        {"@GAME.ISO/\x83/../x", false, false},
        {"@GAME.ISO/\x83\x83\\..", false, false},
    };
    const bool double_byte = is_lead_byte(0x83);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(stays_in_working_directory(c.path), double_byte ? c.by_character : c.by_byte);
    }
}

// On a double-byte code page a second byte of 0x7C is no bar (0x83 0x7C is a katakana): such a
// path fits a list line and reads back whole. A lead byte at the path's end would take the
// closing bar for its second byte: that path does not fit there.
TEST(DoubleByteNames, AListLinePathEndsAtARealBar)
{
    const bool double_byte = is_lead_byte(0x83);
    const struct {
        std::string path;
        bool fits_by_character, fits_by_byte;
    } cases[] = {
        {"@G.ISO/\x83|.BIN", true, false}, // the katakana po
        {"@G.ISO/\x83|\x83|", true, false},
        {"@G.ISO/A\x83", false, true}, // a lead byte before the closing bar
        {"@G.ISO/\x83\x83", true, true},
        {"@G.ISO/\x83\x83|", false, false}, // a character, then a bar of its own
        {"@G.ISO/\x83\r", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const bool fits = double_byte ? c.fits_by_character : c.fits_by_byte;
        EXPECT_EQ(fits_list_line(96, c.path), fits);
        if (!fits)
            continue;
        ScratchDir scratch;
        ASSERT_TRUE(write_files_log("G.ISO-FILELIST-LSN.TXT", {{c.path, 24, 96}}, 1));
        const ReadBack back = read_back("G.ISO-FILELIST-LSN.TXT");
        ASSERT_EQ(back.lines.size(), 1u);
        EXPECT_EQ(back.lines[0].verdict, LineVerdict::ok);
        EXPECT_EQ(back.lines[0].path, c.path);
        EXPECT_EQ(back.lines[0].record_offset, 96);
    }
}
