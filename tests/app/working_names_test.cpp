// The working names formed from every kind of typed text.
#include "app/working_names.h"
#include "tests/support/name_limit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct NamesCase {
    std::string typed;
    std::string image_name;     // also what the typed buffer holds afterwards
    std::string files_log_name; // as the main loop forms it
    std::string raised_log;     // after dump mode raises it
};

const std::string longest(longest_accepted_name(), 'a');
const std::string raised_longest(longest_accepted_name(), 'A');

const NamesCase names_cases[] = {
    {"GAME", "GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT", "GAME.ISO-FILELIST-LSN.TXT"},
    // The suffix is always appended, never tested for.
    {"GAME.ISO", "GAME.ISO.ISO", "GAME.ISO.ISO-FILELIST-LSN.TXT", "GAME.ISO.ISO-FILELIST-LSN.TXT"},
    {"", ".ISO", ".ISO-FILELIST-LSN.TXT", ".ISO-FILELIST-LSN.TXT"},
    {"Game", "Game.ISO", "Game.ISO-FILELIST-LSN.TXT", "GAME.ISO-FILELIST-LSN.TXT"},
    {" my game ", " my game .ISO", " my game .ISO-FILELIST-LSN.TXT",
     " MY GAME .ISO-FILELIST-LSN.TXT"},
    // Latin-1 and UTF-8 accented letters, and the bytes just past 'z' and before 'a'.
    {"\xe9t\xe9-a\xc3\xa7\xc3\xa3o{`}", "\xe9t\xe9-a\xc3\xa7\xc3\xa3o{`}.ISO",
     "\xe9t\xe9-a\xc3\xa7\xc3\xa3o{`}.ISO-FILELIST-LSN.TXT",
     "\xe9T\xe9-A\xc3\xa7\xc3\xa3O{`}.ISO-FILELIST-LSN.TXT"},
    // A folder part is not split off: the suffixes go behind the whole text.
    {"C:\\games\\ico", "C:\\games\\ico.ISO", "C:\\games\\ico.ISO-FILELIST-LSN.TXT",
     "C:\\GAMES\\ICO.ISO-FILELIST-LSN.TXT"},
    {"dir/ico", "dir/ico.ISO", "dir/ico.ISO-FILELIST-LSN.TXT", "DIR/ICO.ISO-FILELIST-LSN.TXT"},
    // The longest accepted name.
    {longest, longest + ".ISO", longest + ".ISO-FILELIST-LSN.TXT",
     raised_longest + ".ISO-FILELIST-LSN.TXT"},
    // Anything longer is cut rather than overflow the buffers.
    {longest + "bcd", longest + ".ISO", longest + ".ISO-FILELIST-LSN.TXT",
     raised_longest + ".ISO-FILELIST-LSN.TXT"},
};

TEST(FormWorkingNames, AppendsTheSuffixesToTheTextAsTyped)
{
    for (const NamesCase& c : names_cases) {
        SCOPED_TRACE("typed: '" + c.typed + "'");
        // Sentinels behind each buffer show any write past its 260 bytes.
        char typed[261], files_log_name[261], image_name[261];
        std::memset(typed, '#', sizeof typed);
        std::memset(files_log_name, '#', sizeof files_log_name);
        std::memset(image_name, '#', sizeof image_name);
        std::memcpy(typed, c.typed.c_str(), std::min<std::size_t>(c.typed.size() + 1, 260));

        form_working_names(typed, files_log_name, image_name);

        EXPECT_EQ(std::string(typed), c.image_name);
        EXPECT_EQ(std::string(image_name), c.image_name);
        EXPECT_EQ(std::string(files_log_name), c.files_log_name);
        EXPECT_EQ(typed[260], '#');
        EXPECT_EQ(files_log_name[260], '#');
        EXPECT_EQ(image_name[260], '#');

        raise_name(files_log_name);
        EXPECT_EQ(std::string(files_log_name), c.raised_log);
    }
}

// Every byte value but the terminator, against its result spelled out: the small letters
// become the capitals written below, every other byte, those above 127 included, is itself.
TEST(RaiseName, ChangesOnlyTheSmallAsciiLetters)
{
    std::string all;
    for (int byte = 1; byte < 256; ++byte)
        all += char(byte);
    const std::size_t first_small = 'a' - 1; // all[i] holds the byte i + 1
    ASSERT_EQ(all.substr(first_small, 26), "abcdefghijklmnopqrstuvwxyz");
    const std::string expected =
        all.substr(0, first_small) + "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + all.substr(first_small + 26);
    ASSERT_EQ(expected.size(), 255u);

    raise_name(all.data());
    EXPECT_EQ(all, expected);
}

} // namespace
