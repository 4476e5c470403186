// The check of a files log against the tiny image and a walk of it spelled out: the lines it
// passes with their records' extents, each refusal with its message, and which refusal wins
// when a log has several faults.
#include "rebuild/log_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "tests/rebuild/tiny_image.h"
#include "tests/support/scratch.h"

namespace {

const std::string log_name = "TINY.ISO-FILELIST-LSN.TXT";
const std::string a_line = "|36960||@TINY.ISO/A.BIN|\r\n";
const std::string b_line = "|37014||@TINY.ISO/B.BIN|\r\n";
const std::string c_line = "|37068||@TINY.ISO/C.BIN|\r\n";
const std::string sound_log = a_line + b_line + c_line + "//4";

// The tiny image's tree as dump walks it: SUB and the three files, whose records give A.BIN
// LBA 24 and 3000 bytes, B.BIN LBA 26 and 10 bytes, C.BIN LBA 27 and 100 bytes.
WalkedLayer tiny_walk()
{
    return {true,
            4,
            {{36960, "@TINY.ISO/A.BIN", 24, 3000},
             {37014, "@TINY.ISO/B.BIN", 26, 10},
             {37068, "@TINY.ISO/C.BIN", 27, 100}}};
}

// The log's three checks in the rebuild's order, against the tiny image placed base bytes into
// its file (the log's offsets are then base more than the layer's own).
Checked<CheckedList> check_log(const std::string& text, const WalkedLayer& walk,
                               std::int64_t base = 0)
{
    const FileHandle log(scratch_stream(std::vector<std::uint8_t>(text.begin(), text.end())));
    const LogTrailer trailer = read_log_trailer(log.get());
    EXPECT_EQ(trailer.verdict, TrailerVerdict::ok);
    Checked<FileList> lines = read_list_lines(log.get(), trailer.list_end, log_name.c_str());
    if (!lines)
        return Failure{lines.failure};
    Checked<WalkedLayer> counted = check_entry_count(trailer, walk, log_name.c_str(), "TINY.ISO");
    if (!counted)
        return Failure{counted.failure};
    std::vector<std::uint8_t> bytes(std::size_t(base), 0xAA);
    const std::vector<std::uint8_t> tiny = make_tiny_image().bytes;
    bytes.insert(bytes.end(), tiny.begin(), tiny.end());
    const FileHandle image(scratch_stream(bytes));
    const Volume layer{image.get(), base, std::int64_t(tiny.size()), 0};
    return check_listed_records(std::move(*lines.value), trailer.entry_count, *counted.value, layer,
                                TinyImage::header_end, log_name.c_str());
}

struct PassedLine {
    std::int64_t record_offset;
    std::string path;
    std::string record_path;
    std::int64_t old_lba;
    std::uint64_t old_size;
};

std::vector<PassedLine> passed_lines(const CheckedList& list)
{
    std::vector<PassedLine> lines;
    for (const CheckedFile& file : list.files)
        lines.push_back({file.record_offset, listed_path(list, file), record_path(list, file),
                         file.old_lba, file.old_size});
    return lines;
}

void expect_lines(const Checked<CheckedList>& checked, const std::vector<PassedLine>& expected)
{
    ASSERT_TRUE(checked) << checked.failure;
    const std::vector<PassedLine> lines = passed_lines(*checked.value);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].record_offset, expected[i].record_offset);
        EXPECT_EQ(lines[i].path, expected[i].path);
        EXPECT_EQ(lines[i].record_path, expected[i].record_path);
        EXPECT_EQ(lines[i].old_lba, expected[i].old_lba);
        EXPECT_EQ(lines[i].old_size, expected[i].old_size);
    }
}

// The lines in log order, each with the extent its record gives in the image, not the walk's:
// the walk's extents here are other numbers, so a check that took them would show.
TEST(CheckListedRecords, ASoundLogGivesItsLinesWithTheirRecordsExtents)
{
    ScratchDir scratch;
    WalkedLayer walk = tiny_walk();
    for (FileRecord& record : walk.records)
        record.lba += 100;
    expect_lines(check_log(c_line + a_line + b_line + "//4", walk),
                 {{37068, "@TINY.ISO/C.BIN", "@TINY.ISO/C.BIN", 27, 100},
                  {36960, "@TINY.ISO/A.BIN", "@TINY.ISO/A.BIN", 24, 3000},
                  {37014, "@TINY.ISO/B.BIN", "@TINY.ISO/B.BIN", 26, 10}});
}

// A line in other letters names the record's own file: it keeps its spelling, the file rebuild
// opens, and the record its own path. Without a walk the line's path is all that names a record.
TEST(CheckListedRecords, KeepsTheLinesSpellingBesideTheRecordsPath)
{
    ScratchDir scratch;
    expect_lines(check_log(a_line + "|37014||@tiny.iso/b.bin|\r\n" + c_line + "//4", tiny_walk()),
                 {{36960, "@TINY.ISO/A.BIN", "@TINY.ISO/A.BIN", 24, 3000},
                  {37014, "@tiny.iso/b.bin", "@TINY.ISO/B.BIN", 26, 10},
                  {37068, "@TINY.ISO/C.BIN", "@TINY.ISO/C.BIN", 27, 100}});
    expect_lines(check_log(b_line + "|37068||@TINY.ISO/ELSE.BIN|\r\n//2", WalkedLayer()),
                 {{37014, "@TINY.ISO/B.BIN", "@TINY.ISO/B.BIN", 26, 10},
                  {37068, "@TINY.ISO/ELSE.BIN", "@TINY.ISO/ELSE.BIN", 27, 100}});
}

// The second layer's log gives offsets in the image file; its records are read in the layer.
TEST(CheckListedRecords, ReadsALayersRecordsAtTheLogsOffsetsLessItsBase)
{
    ScratchDir scratch;
    const std::int64_t base = 40 * 2048;
    WalkedLayer walk = tiny_walk();
    for (FileRecord& record : walk.records)
        record.record_offset += base;
    expect_lines(check_log("|118880||@TINY.ISO/A.BIN|\r\n|118934||@TINY.ISO/B.BIN|\r\n"
                           "|118988||@TINY.ISO/C.BIN|\r\n//4",
                           walk, base),
                 {{118880, "@TINY.ISO/A.BIN", "@TINY.ISO/A.BIN", 24, 3000},
                  {118934, "@TINY.ISO/B.BIN", "@TINY.ISO/B.BIN", 26, 10},
                  {118988, "@TINY.ISO/C.BIN", "@TINY.ISO/C.BIN", 27, 100}});
    // The same log against the layer as if it began the file: its offsets lie in old data.
    EXPECT_EQ(check_log("|118880||@TINY.ISO/A.BIN|\r\n//4", tiny_walk()).failure,
              "The 'TINY.ISO-FILELIST-LSN.TXT' files log gives 118880 for '@TINY.ISO/A.BIN', "
              "which is no file record of the ISO file!\n");
}

const std::string in_log = "The 'TINY.ISO-FILELIST-LSN.TXT' files log ";
const std::string of_log = " of the 'TINY.ISO-FILELIST-LSN.TXT' files log ";

struct RefusalCase {
    const char* what;
    std::string log;
    bool walked;
    std::string message;
};

// One fault each: every refusal and its message.
const RefusalCase refusals[] = {
    {"a line without its closing bar", a_line + "|37014||@TINY.ISO/B.BIN\r\n" + c_line + "//4",
     true, "Line 2" + of_log + "cannot be read!\n"},
    {"a path out of the working directory", a_line + b_line + "|37068||../C.BIN|\r\n//4", true,
     "Line 3" + of_log + "names '../C.BIN', which lies outside the working directory!\n"},
    {"a name no file can carry", a_line + "|37014||@TINY.ISO/ /B.BIN|\r\n" + c_line + "//4", true,
     "Line 2" + of_log +
         "names '@TINY.ISO/ /B.BIN', which holds a name that cannot be a file or folder here!\n"},
    {"one offset on two lines", a_line + b_line + "|36960||@TINY.ISO/C.BIN|\r\n//4", true,
     "Lines 1 and 3" + of_log + "give the same record offset 36960!\n"},
    {"a count other than the walk's", sound_log.substr(0, sound_log.size() - 1) + "3", true,
     in_log + "counts 3 folders and files, but the 'TINY.ISO' ISO file holds 4; the log does "
              "not describe this image!\n"},
    {"more lines than the count, without a walk", a_line + b_line + c_line + "//2", false,
     in_log + "lists more files than its count 2!\n"},
    {"an offset inside a record", a_line + "|37015||@TINY.ISO/B.BIN|\r\n" + c_line + "//4", true,
     in_log + "gives 37015 for '@TINY.ISO/B.BIN', which is no file record of the ISO file!\n"},
    {"a folder's record", a_line + "|37122||@TINY.ISO/SUB|\r\n//4", false,
     in_log + "gives 37122 for '@TINY.ISO/SUB', which is no file record of the ISO file!\n"},
    {"an offset in file data", "|49200||@TINY.ISO/A.BIN|\r\n//4", false,
     in_log + "gives 49200 for '@TINY.ISO/A.BIN', which is no file record of the ISO file!\n"},
    {"two lines' offsets swapped",
     "|37014||@TINY.ISO/A.BIN|\r\n|36960||@TINY.ISO/B.BIN|\r\n" + c_line + "//4", true,
     "Line 1" + of_log +
         "names '@TINY.ISO/A.BIN', but the record at 37014 is that of '@TINY.ISO/B.BIN'!\n"},
    {"a line left out", a_line + c_line + "//4", true,
     in_log + "does not list 1 files of the ISO file, the first of them '@TINY.ISO/B.BIN'!\n"},
};

TEST(CheckFilesLog, RefusesEachFaultWithItsMessage)
{
    ScratchDir scratch;
    for (const RefusalCase& c : refusals) {
        SCOPED_TRACE(c.what);
        const Checked<CheckedList> checked =
            check_log(c.log, c.walked ? tiny_walk() : WalkedLayer());
        EXPECT_FALSE(checked);
        EXPECT_EQ(checked.failure, c.message);
    }
}

// A file record the walk does not reach: the walk here misses C.BIN, whose record the image
// still holds.
TEST(CheckFilesLog, RefusesAFileRecordTheWalkDoesNotReach)
{
    ScratchDir scratch;
    WalkedLayer walk = tiny_walk();
    walk.records.pop_back();
    walk.entry_count = 4;
    EXPECT_EQ(check_log(sound_log, walk).failure,
              in_log + "gives 37068 for '@TINY.ISO/C.BIN', which is no file record of the ISO "
                       "file!\n");
}

// Two faults each: the one the rebuild meets first is the one told.
const RefusalCase precedences[] = {
    // Lines are read in order, each held to its form, its path and its offset in turn.
    {"a path out on line 1 before a broken line 2",
     "|36960||../A.BIN|\r\n|37014||@TINY.ISO/B.BIN\r\n//4", true,
     "Line 1" + of_log + "names '../A.BIN', which lies outside the working directory!\n"},
    {"a broken line 2 before a path out on line 3",
     a_line + "|37014||@TINY.ISO/B.BIN\r\n|37068||../C.BIN|\r\n//4", true,
     "Line 2" + of_log + "cannot be read!\n"},
    // Every line is read before the count is held to the walk.
    {"a repeated offset before the count", a_line + a_line + "//9", true,
     "Lines 1 and 2" + of_log + "give the same record offset 36960!\n"},
    {"the count before a swap of offsets",
     "|37014||@TINY.ISO/A.BIN|\r\n|36960||@TINY.ISO/B.BIN|\r\n" + c_line + "//5", true,
     in_log + "counts 5 folders and files, but the 'TINY.ISO' ISO file holds 4; the log does "
              "not describe this image!\n"},
    // The number of lines before any record is read.
    {"more lines than the count before a folder's record",
     a_line + b_line + c_line + "|37122||@TINY.ISO/SUB|\r\n|49200||@TINY.ISO/D.BIN|\r\n//4", true,
     in_log + "lists more files than its count 4!\n"},
    // Every record is read before any is held to the walk: line 3's offset is told before
    // line 1's swapped one.
    {"an offset in file data on line 3 before a swap on line 1",
     "|37014||@TINY.ISO/A.BIN|\r\n|36960||@TINY.ISO/B.BIN|\r\n|49200||@TINY.ISO/C.BIN|\r\n//4",
     true,
     in_log + "gives 49200 for '@TINY.ISO/C.BIN', which is no file record of the ISO file!\n"},
    // A line's record of another path before the files no line lists.
    {"a swap before a line left out", "|37014||@TINY.ISO/A.BIN|\r\n|36960||@TINY.ISO/B.BIN|\r\n//4",
     true,
     "Line 1" + of_log +
         "names '@TINY.ISO/A.BIN', but the record at 37014 is that of '@TINY.ISO/B.BIN'!\n"},
};

TEST(CheckFilesLog, TellsTheFirstOfTwoFaultsInTheRebuildsOrder)
{
    ScratchDir scratch;
    for (const RefusalCase& c : precedences) {
        SCOPED_TRACE(c.what);
        const Checked<CheckedList> checked =
            check_log(c.log, c.walked ? tiny_walk() : WalkedLayer());
        EXPECT_FALSE(checked);
        EXPECT_EQ(checked.failure, c.message);
    }
}

} // namespace
