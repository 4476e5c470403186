// File names matched letter case aside, folders, positions past 4 GiB, and files opened for
// reading once.
#include "platform/files.h"

#include "tests/support/bytes.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

#if !defined(_WIN32)
// Only a file system that tells case apart can hold several spellings of one name, and only
// there has the lookup anything to choose.

// GAME.ISO, @GAME.ISO/DATA/MAIN.BIN, three spellings of mixed.txt, and CAFÉ.BIN in UTF-8.
void make_case_tree()
{
    // The names are relative, so a ScratchDir has to exist before this runs; the files then land
    // in its folder and not in the caller's.
    write_text_file("GAME.ISO", "image");
    fs::create_directories("@GAME.ISO/DATA");
    write_text_file("@GAME.ISO/DATA/MAIN.BIN", "main");
    // In byte order capitals come before small letters ('I' is 0x49, 'i' is 0x69), so the three
    // sort as MIXED.TXT, Mixed.txt, mixed.txt. That is why "MiXeD.tXt", which matches none
    // exactly, resolves to MIXED.TXT.
    write_text_file("Mixed.txt", "1");
    write_text_file("MIXED.TXT", "2");
    write_text_file("mixed.txt", "3");
    write_text_file("CAF\xc3\x89.BIN", "cafe");
}

// One lookup in the tree of make_case_tree: the path asked for and the whole string expected back,
// compared byte for byte, separators included.
struct ResolveCase {
    std::string path;
    std::string resolved;
};

// The rows depend on what make_case_tree puts on disc, so a change to one needs a look at the
// other. In "game.iso/inside" the first part is a plain file: its spelling is still corrected, and
// the rest, which cannot exist below a file, stays as written.
const ResolveCase resolve_cases[] = {
    {"GAME.ISO", "GAME.ISO"},
    {"game.iso", "GAME.ISO"},
    {"Game.Iso", "GAME.ISO"},
    {"@game.iso/data/main.bin", "@GAME.ISO/DATA/MAIN.BIN"},
    // The exact spelling wins; without one, the first in byte order.
    {"mixed.txt", "mixed.txt"},
    {"MIXED.TXT", "MIXED.TXT"},
    {"MiXeD.tXt", "MIXED.TXT"},
    // Nothing matches: unchanged; a missing tail is kept as written behind a found folder.
    {"nothing.iso", "nothing.iso"},
    {"@game.iso/data/new.bin", "@GAME.ISO/DATA/new.bin"},
    {"@game.iso/movie/open.pss", "@GAME.ISO/movie/open.pss"},
    {"game.iso/inside", "GAME.ISO/inside"},
    {"", ""},
    // '.' and '..' and doubled or trailing separators stay where they are.
    {"./@game.iso/../game.iso", "./@GAME.ISO/../GAME.ISO"},
    {"@game.iso//data/", "@GAME.ISO//DATA/"},
    // Only ASCII letters fold: a small é is not the capital É.
    {"caf\xc3\x89.bin", "CAF\xc3\x89.BIN"},
    {"caf\xc3\xa9.bin", "caf\xc3\xa9.bin"},
};

TEST(ResolveCaseBlind, FindsTheSpellingOnDisc)
{
    ScratchDir scratch;
    make_case_tree();
    for (const ResolveCase& c : resolve_cases) {
        // The quotes keep the row with the empty path recognisable in a failure message.
        SCOPED_TRACE("path: '" + c.path + "'");
        EXPECT_EQ(resolve_case_blind(c.path.c_str()), c.resolved);
    }
}

// The same lookup from the root down: the folders leading to the scratch directory are already
// spelled as on disc and must come back unchanged, while the parts behind them are corrected.
TEST(ResolveCaseBlind, ResolvesAbsolutePaths)
{
    ScratchDir scratch;
    make_case_tree();
    const std::string base = scratch.path.string();
    EXPECT_EQ(resolve_case_blind((base + "/@game.iso/Data/Main.bin").c_str()),
              base + "/@GAME.ISO/DATA/MAIN.BIN");
}

TEST(OpenCaseBlind, OpensReadsAndCreatesUnderTheSpellingOnDisc)
{
    ScratchDir scratch;
    make_case_tree();

    std::FILE* image = open_case_blind("game.iso", "rb");
    ASSERT_NE(image, nullptr);
    // Eight zeroed bytes for a content of five: the read leaves zeros behind it, which end the
    // string built from the array below.
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, image), 5u);
    EXPECT_EQ(std::string(text), "image");
    std::fclose(image);

    // The file is new but its folders are not. Only with the folders' spelling corrected can "wb"
    // succeed here, since no "@game.iso" exists; the last part keeps the case it was asked for in.
    std::FILE* created = open_case_blind("@game.iso/data/new.bin", "wb");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    EXPECT_TRUE(fs::exists("@GAME.ISO/DATA/new.bin"));
    EXPECT_FALSE(fs::exists("@game.iso"));
}

TEST(MakeFolder, MakesNoSecondSpellingOfAFolder)
{
    ScratchDir scratch;
    make_case_tree();
    // The folder is there already in capitals, so this call must add nothing. The next one has to
    // find that same folder as the parent and create only "movie" in it.
    make_folder("@game.iso");
    make_folder("@game.iso/movie");
    EXPECT_FALSE(fs::exists("@game.iso"));
    EXPECT_TRUE(fs::is_directory("@GAME.ISO/movie"));
}
#endif

// On POSIX a folder opens with fopen; the tool must not take one for an image.
TEST(OpenCaseBlind, RefusesAFolderAndAMissingFile)
{
    ScratchDir scratch;
    // The folder bears an image's name, so only its kind can be the ground for refusing it.
    fs::create_directory("FOLDER.ISO");
    EXPECT_EQ(open_case_blind("FOLDER.ISO", "rb"), nullptr);
    EXPECT_EQ(open_case_blind("MISSING.ISO", "rb"), nullptr);
}

TEST(FolderExists, IsTrueForFoldersOnly)
{
    ScratchDir scratch;
    fs::create_directories("@GAME.ISO/DATA");
    write_text_file("GAME.ISO", "image");
    make_folder("@NEW.ISO");

    // "GAME.ISO" exists but is a file, so a mere test for existence would fail that row.
    // "@NEW.ISO" also shows that make_folder created its folder.
    const struct {
        const char* path;
        bool exists;
    } cases[] = {
        {"@GAME.ISO", true}, {"@game.iso", true}, {"@GAME.ISO/DATA", true},
        {"@NEW.ISO", true},  {"GAME.ISO", false}, {"@OTHER.ISO", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folder_exists(c.path), c.exists);
    }
}

// The offset is chosen so that 32 bits cannot hold it: cut to 32 bits, 5 GiB + 3 would become 1
// GiB + 3, and the positions told below would differ.
TEST(SeekFile, ReachesPositionsPastFourGiB)
{
    ScratchDir scratch;
    std::FILE* file = open_checked("BIG.ISO", "wb+");
    ASSERT_NE(file, nullptr);
    const std::int64_t far = (std::int64_t(5) << 30) + 3; // 5 GiB and 3 bytes

    ASSERT_EQ(seek_file(file, far, SEEK_SET), 0);
    EXPECT_EQ(tell_file(file), far);
    ASSERT_EQ(std::fputc('x', file), 'x');
    EXPECT_EQ(tell_file(file), far + 1);

    // The file ends at far + 1, so one byte back from the end is far, where the 'x' lies. The seek
    // is also what permits reading after writing on the same stream.
    ASSERT_EQ(seek_file(file, -1, SEEK_END), 0);
    EXPECT_EQ(tell_file(file), far);
    EXPECT_EQ(std::fgetc(file), 'x');

    ASSERT_EQ(seek_file(file, 0, SEEK_SET), 0);
    // A relative step of exactly 4 GiB: cut to 32 bits it would be 0 and the position would stay
    // at the start.
    ASSERT_EQ(seek_file(file, std::int64_t(1) << 32, SEEK_CUR), 0);
    EXPECT_EQ(tell_file(file), std::int64_t(1) << 32);
    EXPECT_EQ(std::fgetc(file), 0); // the hole reads as zeros
    std::fclose(file);
    EXPECT_EQ(std::int64_t(fs::file_size("BIG.ISO")), far + 1);
}

TEST(ReplaceFile, ReplacesAnExistingFile)
{
    ScratchDir scratch;
    write_text_file("NEW_GAME.ISO.part", "new");
    write_text_file("NEW_GAME.ISO", "old");
    EXPECT_TRUE(replace_file("NEW_GAME.ISO.part", "NEW_GAME.ISO"));
    EXPECT_EQ(read_text_file("NEW_GAME.ISO"), "new");
    EXPECT_FALSE(fs::exists("NEW_GAME.ISO.part"));
    // A replacement that fails for want of a source must leave the target's bytes alone.
    EXPECT_FALSE(replace_file("MISSING", "NEW_GAME.ISO"));
    EXPECT_EQ(read_text_file("NEW_GAME.ISO"), "new");
}

// Nothing but a regular file is opened for reading, and nothing waits for a writer.
TEST(OpenRegularFile, OpensRegularFilesAndRefusesWhatIsNone)
{
    ScratchDir scratch;
    write_text_file("FILE.BIN", "file");
    fs::create_directory("FOLDER.BIN");
#if !defined(_WIN32)
    // No process opens the writing end, so an open that waits for a writer would hang the test at
    // this row instead of failing it.
    ASSERT_EQ(mkfifo("FIFO.BIN", 0600), 0);
    // A link is judged by what it points to: this one opens as FILE.BIN does, the next is refused
    // like the FIFO itself.
    fs::create_symlink("FILE.BIN", "LINK.BIN");
    fs::create_symlink("FIFO.BIN", "FIFOLINK.BIN");
#endif
    const struct {
        const char* path;
        OpenVerdict verdict;
        const char* content;
    } cases[] = {
        {"FILE.BIN", OpenVerdict::opened, "file"},
        {"file.bin", OpenVerdict::opened, "file"}, // letter case aside
        {"MISSING.BIN", OpenVerdict::missing, ""},
        {"FOLDER.BIN", OpenVerdict::not_regular, ""},
#if !defined(_WIN32)
        {"FIFO.BIN", OpenVerdict::not_regular, ""},
        {"LINK.BIN", OpenVerdict::opened, "file"},
        {"FIFOLINK.BIN", OpenVerdict::not_regular, ""},
        {"/dev/null", OpenVerdict::not_regular, ""},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OpenedFile opened = open_regular_file(c.path);
        EXPECT_EQ(opened.verdict, c.verdict);
        // Verdict and stream must agree: a stream comes with opened and with no other verdict.
        EXPECT_EQ(opened.file != nullptr, c.verdict == OpenVerdict::opened);
        if (!opened.file)
            continue;
        char text[8] = {};
        // Every row that opens leads to the same four bytes, "file"; a row with content of another
        // length would need its own count here.
        EXPECT_EQ(std::fread(text, 1, sizeof text, opened.file), 4u);
        EXPECT_EQ(std::string(text), c.content);
        std::fclose(opened.file);
    }
}

TEST(CreateNewFile, CreatesOnlyWhatIsNotThereYet)
{
    ScratchDir scratch;
    // Starts as true so that the false expected below proves the call set it.
    bool taken = true;
    std::FILE* created = create_new_file("NEW.ISO.1.partial", &taken);
    ASSERT_NE(created, nullptr);
    EXPECT_FALSE(taken);
    // Written and read back through the one stream.
    ASSERT_GE(std::fputs("written", created), 0);
    // A stream open for both needs a seek between writing and reading; this one also goes back to
    // the first byte.
    ASSERT_EQ(seek_file(created, 0, SEEK_SET), 0);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, 7, created), 7u);
    EXPECT_EQ(std::string(text), "written");
    std::fclose(created);

    EXPECT_EQ(create_new_file("NEW.ISO.1.partial", &taken), nullptr);
    EXPECT_TRUE(taken);
    EXPECT_EQ(read_text_file("NEW.ISO.1.partial"), "written") << "the first file is untouched";
    // The folder GONE does not exist, so this fails for another reason than a name in use. The
    // flag tells the two failures apart, and as the call before left it true, it must be written
    // on this failure too.
    EXPECT_EQ(create_new_file("GONE/NEW.ISO.1.partial", &taken), nullptr);
    EXPECT_FALSE(taken);
}

} // namespace

// The files have 10, 20 and 30 bytes, so the size reported shows which of them was opened, even
// where two names differ only in case.
TEST(OpenInputFile, OpensRegularFilesOnlyAndLooksLetterCaseAsideOnlyForAMissingName)
{
    ScratchDir scratch;
    fs::create_directories("@G.ISO/DIR");
    write_whole_file("@G.ISO/DIR/A.BIN", counting_bytes(10, 1));
#if !defined(_WIN32)
    write_whole_file("@G.ISO/DIR/a.bin", counting_bytes(20, 2)); // one file with A.BIN on Windows
#endif
    write_whole_file("@G.ISO/DIR/B.BIN", counting_bytes(30, 3));
    struct Case {
        const char* path;
        InputOpen verdict;
        std::int64_t size;
    };
    const Case cases[] = {
        {"@G.ISO/DIR/A.BIN", InputOpen::opened, 10},
#if !defined(_WIN32)
        {"@G.ISO/DIR/a.bin", InputOpen::opened, 20}, // the exact name, where two match
        {"@g.iso/dir/b.bin", InputOpen::opened, 30},
#endif
        {"@G.ISO/DIR/C.BIN", InputOpen::missing, 0},
        {"@G.ISO/DIR", InputOpen::not_regular, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        InputFile file;
        EXPECT_EQ(open_input_file(c.path, file), c.verdict);
        if (c.verdict == InputOpen::opened) {
            EXPECT_EQ(file.size, c.size);
        }
        // Runs after refused opens as well, so closing has to accept an InputFile that
        // open_input_file did not open.
        close_input_file(file);
    }
}
