// File names matched letter case aside, folders, positions past 4 GiB, and files opened for
// reading once.
#include "platform/files.h"

#include "platform/name_policy.h"
#include "tests/support/bytes.h"
#include "tests/support/held_file.h"
#include "tests/support/on_windows.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// Each listed file's size and times, from below the folder listed: a date set back by hand, as a
// copy that keeps the modified time sets it, leaves the change time where the system put it.
TEST(ListFilesBelow, GivesEachFileItsSizeAndAChangeTimeThatADateSetBackDoesNotMove)
{
    ScratchDir scratch;
    fs::create_directories("TOP/SUB");
    write_text_file("TOP/SUB/FIVE.BIN", "fives");
    write_text_file("TOP/EMPTY.BIN", "");
    fs::last_write_time("TOP/SUB/FIVE.BIN",
                        fs::last_write_time("TOP/SUB/FIVE.BIN") - std::chrono::hours(24 * 365));
    std::vector<FolderFile> listed;
    ASSERT_TRUE(list_files_below("TOP", listed));
    ASSERT_EQ(listed.size(), 2u);
    if (listed[0].path != "EMPTY.BIN")
        std::swap(listed[0], listed[1]);
    EXPECT_EQ(listed[0].path, "EMPTY.BIN");
    EXPECT_EQ(listed[0].size, 0);
    EXPECT_EQ(listed[1].path, "SUB/FIVE.BIN");
    EXPECT_EQ(listed[1].size, 5);
    EXPECT_GT(listed[1].changed, listed[1].modified);
    std::int64_t modified = 0;
    ASSERT_TRUE(modification_time("TOP/SUB/FIVE.BIN", modified));
    EXPECT_EQ(listed[1].modified, modified);
}

TEST(CreateNewFile, CreatesOnlyWhatIsNotThereYet)
{
    ScratchDir scratch;
    bool taken = true;
    std::FILE* created = create_new_file("NEW.ISO.1.partial", &taken);
    ASSERT_NE(created, nullptr);
    EXPECT_FALSE(taken);
    // Written and read back through the one stream.
    ASSERT_GE(std::fputs("written", created), 0);
    ASSERT_EQ(seek_file(created, 0, SEEK_SET), 0);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, 7, created), 7u);
    EXPECT_EQ(std::string(text), "written");
    std::fclose(created);

    EXPECT_EQ(create_new_file("NEW.ISO.1.partial", &taken), nullptr);
    EXPECT_TRUE(taken);
    EXPECT_EQ(read_text_file("NEW.ISO.1.partial"), "written") << "the first file is untouched";
    EXPECT_EQ(create_new_file("GONE/NEW.ISO.1.partial", &taken), nullptr);
    EXPECT_FALSE(taken);
}

#if !defined(_WIN32)
// Nothing is created, renamed or removed through a link: one at a part of the folder's path
// refuses the folder, one at a file's name is never followed, and a part swapped for a link
// while the folder is held changes nothing of where the calls land.
TEST(LinkFreeFolder, ReachesNothingThroughALink)
{
    ScratchDir scratch;
    fs::create_directories("outside/B");
    write_text_file("outside/victim", "the victim");
    fs::create_directories("TOP");
    fs::create_symlink("../outside", "TOP/LINKED");
    EXPECT_TRUE(is_link("TOP/LINKED"));
    EXPECT_FALSE(is_link("TOP"));
    EXPECT_FALSE(is_link("TOP/MISSING"));

    LinkFreeFolder folder;
    for (const char* path : {"TOP/LINKED", "TOP/LINKED/DEEP", "outside/victim/C"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(open_link_free_folder(path, folder));
        EXPECT_EQ(folder.path, "");
    }
    EXPECT_FALSE(fs::exists("outside/DEEP"));

    ASSERT_TRUE(open_link_free_folder("TOP/A/B", folder));
    EXPECT_EQ(folder.path, "TOP/A/B");
    EXPECT_TRUE(fs::is_directory("TOP/A/B"));
    fs::create_symlink("../../../outside/victim", "TOP/A/B/LINK.TXT");
    fs::create_symlink("../../../outside/ghost", "TOP/A/B/GHOST.TXT");
    bool taken = false;
    for (const char* name : {"LINK.TXT", "GHOST.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_link((std::string("TOP/A/B/") + name).c_str()));
        EXPECT_EQ(create_new_file_in(folder, name, &taken), nullptr);
        EXPECT_TRUE(taken);
    }
    EXPECT_FALSE(fs::exists("outside/ghost"));
    std::FILE* created = create_new_file_in(folder, "NEW.1.partial", &taken);
    ASSERT_NE(created, nullptr);
    std::fputs("the new one", created);
    std::fclose(created);
    ASSERT_TRUE(replace_file_in(folder, "NEW.1.partial", "LINK.TXT"));
    EXPECT_FALSE(fs::is_symlink("TOP/A/B/LINK.TXT")) << "the link itself is replaced";
    EXPECT_EQ(read_text_file("TOP/A/B/LINK.TXT"), "the new one");
    EXPECT_TRUE(remove_file_in(folder, "GHOST.TXT"));
    EXPECT_TRUE(remove_file_in(folder, "GHOST.TXT")) << "no file of the name is left";
    EXPECT_FALSE(fs::is_symlink("TOP/A/B/GHOST.TXT"));

    // TOP/A moved aside and a link to outside put in its place: the held folder is still the
    // one that was opened.
    fs::rename("TOP/A", "TOP/A.MOVED");
    fs::create_symlink("../outside", "TOP/A");
    created = create_new_file_in(folder, "LATE", &taken);
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    EXPECT_TRUE(fs::exists("TOP/A.MOVED/B/LATE"));
    EXPECT_FALSE(fs::exists("outside/B/LATE"));
    EXPECT_EQ(read_text_file("outside/victim"), "the victim");
    close_link_free_folder(folder);
    EXPECT_EQ(folder.path, "");
    EXPECT_FALSE(open_link_free_folder("TOP/A/B", folder));
}
#endif

// Every name in folder, links and folders too, sorted.
static std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An unnamed file shows in its folder only once named, under a name nothing else holds: a
// file, a link or a folder of the name refuses it before it is made, one that appears while it
// is written keeps its bytes, and one never named leaves nothing. Windows has none.
TEST(UnnamedFile, TakesOnlyAFreeNameAndLeavesNothingUnnamed)
{
    ScratchDir scratch;
    fs::create_directories("outside");
    fs::create_directories("TOP/DIR.TXT");
    write_text_file("TOP/THERE.TXT", "there");
    LinkFreeFolder folder;
    ASSERT_TRUE(open_link_free_folder("TOP", folder));
#if defined(_WIN32)
    UnnamedFile refused;
    EXPECT_EQ(create_unnamed_file_in(folder, "NEW.TXT", refused), UnnamedVerdict::refused);
    EXPECT_EQ(refused.stream, nullptr);
    EXPECT_EQ(names_in("TOP"), (std::vector<std::string>{"DIR.TXT", "THERE.TXT"}));
#else
    fs::create_symlink("../outside/ghost", "TOP/LINK.TXT");
    const std::vector<std::string> before = names_in("TOP");
    for (const char* name : {"THERE.TXT", "LINK.TXT", "DIR.TXT"}) {
        SCOPED_TRACE(name);
        UnnamedFile file;
        EXPECT_EQ(create_unnamed_file_in(folder, name, file), UnnamedVerdict::name_taken);
        EXPECT_EQ(file.stream, nullptr);
    }
    EXPECT_EQ(read_text_file("TOP/THERE.TXT"), "there");
    EXPECT_FALSE(fs::exists("outside/ghost"));

    const auto write_unnamed = [&](const char* name, UnnamedFile& file) {
        const std::vector<std::string> listed = names_in("TOP");
        ASSERT_EQ(create_unnamed_file_in(folder, name, file), UnnamedVerdict::done);
        ASSERT_NE(file.stream, nullptr);
        std::fputs("the unnamed one", file.stream);
        ASSERT_EQ(std::fclose(file.stream), 0);
        file.stream = nullptr;
        EXPECT_EQ(names_in("TOP"), listed) << "the file shows before it is named";
    };
    {
        UnnamedFile dropped;
        write_unnamed("DROPPED.TXT", dropped);
    }
    EXPECT_EQ(names_in("TOP"), before);

    UnnamedFile raced;
    write_unnamed("RACED.TXT", raced);
    write_text_file("TOP/RACED.TXT", "appeared meanwhile");
    EXPECT_EQ(name_unnamed_file_in(folder, raced, "RACED.TXT"), UnnamedVerdict::name_taken);
    EXPECT_EQ(read_text_file("TOP/RACED.TXT"), "appeared meanwhile");

    UnnamedFile named;
    write_unnamed("NEW.TXT", named);
    EXPECT_EQ(name_unnamed_file_in(folder, named, "NEW.TXT"), UnnamedVerdict::done);
    EXPECT_EQ(read_text_file("TOP/NEW.TXT"), "the unnamed one");
    std::vector<std::string> after = before;
    after.push_back("NEW.TXT");
    after.push_back("RACED.TXT");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(names_in("TOP"), after);
#endif
}

// True when no file of the name is left; a folder is no file to remove.
TEST(RemoveFile, LeavesNoFileOfTheName)
{
    ScratchDir scratch;
    write_text_file("OLD.TXT", "old");
    fs::create_directories("FOLDER.TXT/KEEP");
    EXPECT_TRUE(remove_file("OLD.TXT"));
    EXPECT_FALSE(fs::exists("OLD.TXT"));
    EXPECT_TRUE(remove_file("OLD.TXT")) << "none was there";
    EXPECT_TRUE(remove_file("GONE/OLD.TXT")) << "not even its folder";
    EXPECT_FALSE(remove_file("FOLDER.TXT"));
    EXPECT_TRUE(fs::is_directory("FOLDER.TXT/KEEP"));
    EXPECT_FALSE(last_failure_in_use()) << "a folder is in nobody's use";
}

// Bytes that are no character of the ANSI code page name no file: on code page 932 a lead byte
// at the end is half a character. POSIX takes any byte.
TEST(DoubleByteNames, ANameThatIsNoTextOpensNothing)
{
    ScratchDir scratch;
    const bool refused = on_windows && is_lead_byte(0x83);
    std::FILE* file = open_exact("HALF\x83", "wb");
    EXPECT_EQ(file == nullptr, refused);
    if (file)
        std::fclose(file);
    bool taken = false;
    file = create_new_file("NEW\x83", &taken);
    EXPECT_EQ(file == nullptr, refused);
    if (file)
        std::fclose(file);
    EXPECT_EQ(files_below(".").size(), refused ? 0u : 2u);
}

#if defined(_WIN32)
// A path of 260 characters or more and names that Windows keeps for devices: files of that very
// name, relative to the working directory and as full paths, through every call that takes a
// name, and a folder of that length entered and left again.
TEST(ExactNames, TakeLongPathsAndDeviceNamesAsFiles)
{
    ScratchDir scratch;
    const std::string start = working_folder();
    ASSERT_FALSE(start.empty());
    const std::string top = std::string(100, 'F'), middle = top + "/" + std::string(100, 'G'),
                      deep = middle + "/" + std::string(100, 'H');
    for (const std::string& folder : {top, middle, deep})
        make_folder(folder.c_str());
    ASSERT_TRUE(folder_exists(deep.c_str()));
    const std::string full_deep = start + "\\" + deep;
    ASSERT_GT(full_deep.size(), 300u);
    for (const std::string& folder : {deep, full_deep, start + "\\.\\X\\..\\" + deep}) {
        SCOPED_TRACE(folder.substr(0, 40));
        const std::string image = folder + "/AUX.ISO", log = folder + "/AUX.ISO-FILELIST-LSN.TXT";
        std::FILE* written = open_exact(image.c_str(), "wb");
        ASSERT_NE(written, nullptr);
        std::fputs("image", written);
        std::fclose(written);
        OpenedFile opened = open_regular_file(image.c_str());
        ASSERT_EQ(opened.verdict, OpenVerdict::opened);
        char text[8] = {};
        EXPECT_EQ(std::fread(text, 1, sizeof text, opened.file), 5u);
        std::fclose(opened.file);
        InputFile input;
        ASSERT_EQ(open_input_file(image.c_str(), input), InputOpen::opened);
        EXPECT_EQ(input.size, 5);
        close_input_file(input);

        bool taken = true;
        std::FILE* created = create_new_file((log + ".1.partial").c_str(), &taken);
        ASSERT_NE(created, nullptr);
        std::fclose(created);
        EXPECT_TRUE(replace_file((log + ".1.partial").c_str(), log.c_str()));
        std::int64_t modified = 0;
        EXPECT_TRUE(modification_time(log.c_str(), modified));
        std::vector<FolderFile> listed;
        ASSERT_TRUE(list_files_below(folder.c_str(), listed));
        std::string names;
        for (const FolderFile& file : listed)
            names += file.path + " ";
        EXPECT_EQ(names, "AUX.ISO AUX.ISO-FILELIST-LSN.TXT ");
        EXPECT_TRUE(remove_file(log.c_str()));
        EXPECT_TRUE(remove_file(image.c_str()));
        listed.clear();
        EXPECT_TRUE(list_files_below(folder.c_str(), listed));
        EXPECT_TRUE(listed.empty());
    }

    // Entered, the long folder is where relative names stand, and the start is found again.
    ASSERT_TRUE(enter_folder(deep.c_str()));
    std::FILE* con = open_exact("CON", "wb");
    ASSERT_NE(con, nullptr);
    std::fclose(con);
    const OpenedFile con_again = open_regular_file("CON");
    EXPECT_EQ(con_again.verdict, OpenVerdict::opened) << "a file, not the console";
    if (con_again.file)
        std::fclose(con_again.file);
    const std::string inside = working_folder();
    EXPECT_TRUE(inside.ends_with(std::string(100, 'H'))) << inside;
    ASSERT_TRUE(enter_folder(start.c_str()));
    EXPECT_EQ(working_folder(), start);
    // The scratch folder's removal cannot reach that deep: the test takes its tree away itself.
    EXPECT_TRUE(remove_file((deep + "/CON").c_str()));
    for (const std::string& folder : {deep, middle, top}) {
        const std::wstring exact = L"\\\\?\\" + fs::absolute(folder).make_preferred().wstring();
        EXPECT_TRUE(RemoveDirectoryW(exact.c_str())) << folder;
    }
}

// Held open by another program without sharing the file, or sharing it for reading only, a file
// is neither replaced nor removed, and the failure says it is in use; once the other program
// closes it, both work again.
TEST(FilesInUse, AreNamedAsInUseUntilTheyAreClosed)
{
    for (const DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ)}) {
        SCOPED_TRACE(share);
        ScratchDir scratch;
        write_text_file("NEW_GAME.ISO", "held");
        write_text_file("NEW_GAME.ISO.1.partial", "new");
        const HANDLE held = hold_file(L"NEW_GAME.ISO", share);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(replace_file("NEW_GAME.ISO.1.partial", "NEW_GAME.ISO"));
        EXPECT_TRUE(last_failure_in_use());
        EXPECT_FALSE(remove_file("NEW_GAME.ISO"));
        EXPECT_TRUE(last_failure_in_use());
        EXPECT_FALSE(replace_file("MISSING", "OTHER.ISO"));
        EXPECT_FALSE(last_failure_in_use()) << "a failure of another kind";
        CloseHandle(held);
        EXPECT_EQ(read_text_file("NEW_GAME.ISO"), "held");
        EXPECT_TRUE(replace_file("NEW_GAME.ISO.1.partial", "NEW_GAME.ISO"));
        EXPECT_EQ(read_text_file("NEW_GAME.ISO"), "new");
        EXPECT_TRUE(remove_file("NEW_GAME.ISO"));
        EXPECT_FALSE(last_failure_in_use());
    }
}
#endif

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
