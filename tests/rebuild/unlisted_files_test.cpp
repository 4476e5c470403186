// Files of the files directory that no list line names.
#include "rebuild/unlisted_files.h"

#include "tests/support/on_windows.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

CheckedList list_of(const std::vector<std::string>& paths)
{
    CheckedList list;
    std::int32_t offset = 40000;
    for (const std::string& path : paths) {
        list.files.push_back({offset, list.paths.size(), list.paths.size(), 0, 0});
        list.paths += path;
        list.paths += '\0';
        offset += 48;
    }
    return list;
}

TEST(FindUnlistedFiles, NamesTheFilesNoLineNamesLetterCaseAside)
{
    ScratchDir scratch;
    for (const char* path : {"@GAME.ISO/A.BIN", "@GAME.ISO/DATA/B.BIN", "@GAME.ISO/DATA/C.BIN",
                             "@GAME.ISO/NEW.TXT", "OUTSIDE.BIN"}) {
        fs::create_directories(fs::path(path).parent_path().empty() ? fs::path(".")
                                                                    : fs::path(path).parent_path());
        write_text_file(path, "x");
    }
    // B.BIN is named in other letters, as rebuild finds it; a listed file that is missing is
    // rebuild's own failure, no unlisted one; OUTSIDE.BIN lies outside the files directory.
    const CheckedList list =
        list_of({"@GAME.ISO/A.BIN", "@game.iso/data/b.bin", "@GAME.ISO/DATA/MISSING.BIN"});
    EXPECT_EQ(find_unlisted_files(list, "@GAME.ISO"),
              (std::vector<std::string>{"@GAME.ISO/DATA/C.BIN", "@GAME.ISO/NEW.TXT"}));
    // Every file listed: nothing to name.
    const CheckedList all = list_of(
        {"@GAME.ISO/NEW.TXT", "@GAME.ISO/A.BIN", "@GAME.ISO/DATA/B.BIN", "@GAME.ISO/DATA/C.BIN"});
    EXPECT_EQ(find_unlisted_files(all, "@GAME.ISO"), std::vector<std::string>{});
}

// Where names differ only in letter case, the exact spelling names its own file and the other
// stays unlisted; a link to a file counts as a file, a link to a folder is not entered. (A
// file system that tells letter case apart, and links without privileges: POSIX.)
TEST(FindUnlistedFiles, TellsFilesInOtherLettersAndLinksApart)
{
    if (on_windows)
        GTEST_SKIP() << "Windows folders hold no two names that differ only in letter case";
    ScratchDir scratch;
    fs::create_directories("@GAME.ISO/DATA");
    fs::create_directories("ELSEWHERE");
    for (const char* path : {"@GAME.ISO/A.BIN", "@GAME.ISO/a.bin", "@GAME.ISO/DATA/B.BIN",
                             "@GAME.ISO/DATA/b.bin", "ELSEWHERE/HIDDEN.BIN"})
        write_text_file(path, "x");
    fs::create_symlink("A.BIN", "@GAME.ISO/LINK.BIN");
    fs::create_symlink("../ELSEWHERE", "@GAME.ISO/FOLDER");
    fs::create_symlink("MISSING.BIN", "@GAME.ISO/BROKEN.BIN");
    const CheckedList list = list_of({"@GAME.ISO/A.BIN", "@game.iso/data/b.bin"});
    // data/b.bin is no exact name: the lookup takes the exact spelling of each folder first,
    // then DATA, and in it b.bin as spelled.
    EXPECT_EQ(find_unlisted_files(list, "@GAME.ISO"),
              (std::vector<std::string>{"@GAME.ISO/DATA/B.BIN", "@GAME.ISO/LINK.BIN",
                                        "@GAME.ISO/a.bin"}));
}

TEST(FindUnlistedFiles, NamesNothingWithoutAFilesDirectory)
{
    ScratchDir scratch;
    EXPECT_EQ(find_unlisted_files(list_of({"@GAME.ISO/A.BIN"}), "@GAME.ISO"),
              std::vector<std::string>{});
}

} // namespace
