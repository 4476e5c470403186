// The menu, the mode header and the typed line, driven by scripted keys.
#include "app/main_loop.h"

#include "app/working_names.h"
#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "tests/support/name_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Spelled out here rather than taken from the messages, so that a changed word fails.
const std::string menu = "Tessalune by Dulcemoor\n\n'e' - Dump ISO Files\n'r' - Rebuild ISO\n";
const std::string wrong = "\fWrong option!\n\f";
const std::string prompt = "Type the ISO filename and press Enter\n";

// Every script ends in this key, which must be left unread.
constexpr char next_key = 'Z';

struct MenuCase {
    std::string keys;
    char option;
    int wrong_options;
};

const MenuCase menu_cases[] = {
    {"e", 'e', 0},
    {"r", 'r', 0},
    // Caps Lock on: the capitals choose as the small letters do.
    {"E", 'e', 0},
    {"R", 'r', 0},
    // The key that goes on after the message is only that, even when it is 'e' or 'E'.
    {"xEr", 'r', 1},
    {"wee", 'e', 1},
    // An accented capital E (Latin-1) is no 'E'.
    {"Q0\n\r\xc9 d0E", 'e', 4},
};

TEST(ChooseMode, ShowsTheMenuUntilEOrRInEitherLetterCase)
{
    for (const MenuCase& c : menu_cases) {
        SCOPED_TRACE("keys: '" + c.keys + "'");
        set_fake_input(c.keys + next_key);
        clear_fake_output();
        std::string expected;
        for (int i = 0; i < c.wrong_options; ++i)
            expected += menu + wrong;
        expected += menu + "\f";

        EXPECT_EQ(choose_mode(), c.option);
        EXPECT_EQ(fake_output(), expected);
        EXPECT_EQ(read_key(), next_key);
    }
}

TEST(ShowModeHeader, NamesTheMode)
{
    clear_fake_output();
    show_mode_header('e');
    EXPECT_EQ(fake_output(), "Tessalune by Dulcemoor\n\nDumping mode\n");
    clear_fake_output();
    show_mode_header('r');
    EXPECT_EQ(fake_output(), "Tessalune by Dulcemoor\n\nRebuild mode\n");
}

struct LineCase {
    std::string line;
    bool accepted;
    std::string typed;
};

const LineCase line_cases[] = {
    {"GAME\n", true, "GAME"},
    {"GAME\r\n", true, "GAME"},
    {"\n", true, ""},
    {"\r\n", true, ""},
    {"a\rb\n", true, "a\rb"},
    // A folder part may stand before the name, which is measured once it is split off: the line
    // holds up to 4095 characters.
    {std::string(4095, 'a') + "\n", true, std::string(4095, 'a')},
    // The CR of a CR LF line end does not count against the limit.
    {std::string(4095, 'a') + "\r\n", true, std::string(4095, 'a')},
    {std::string(4096, 'a') + "\n", false, ""},
    {std::string(4094, 'a') + "\rb\n", false, ""},
    {std::string(9000, 'a') + "\n", false, ""},
};

TEST(ReadTypedName, AcceptsLinesOfAtMost4095Characters)
{
    const std::string refusal = prompt + "\fThe ISO filename is longer than " +
                                std::to_string(longest_accepted_name()) + " characters!\n\f";
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE("line of " + std::to_string(c.line.size()) + " bytes");
        // A refusal waits for a key; the byte after that must still be there.
        set_fake_input(c.line + (c.accepted ? "" : "k") + next_key);
        clear_fake_output();
        char typed[typed_line_size];

        ASSERT_EQ(read_typed_name(typed), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(std::string(typed), c.typed);
            EXPECT_EQ(fake_output(), prompt);
        } else {
            EXPECT_EQ(fake_output(), refusal);
        }
        EXPECT_EQ(read_key(), next_key);
    }
}

TEST(ReadTypedName, TakesALastLineWithoutLineEnd)
{
    set_fake_input("GAME");
    char typed[typed_line_size];
    ASSERT_TRUE(read_typed_name(typed));
    EXPECT_EQ(std::string(typed), "GAME");
}

// With no more input, every wait of the dialogue ends the process with status 1.
TEST(MainLoopPieces, EndOfInputEndsTheProcess)
{
    char typed[typed_line_size];
    set_fake_input("");
    EXPECT_EXIT(choose_mode(), testing::ExitedWithCode(1), "");
    set_fake_input("x");
    EXPECT_EXIT(choose_mode(), testing::ExitedWithCode(1), "");
    set_fake_input("");
    EXPECT_EXIT(read_typed_name(typed), testing::ExitedWithCode(1), "");
    set_fake_input(std::string(5000, 'a') + "\n");
    EXPECT_EXIT(read_typed_name(typed), testing::ExitedWithCode(1), "");
    set_fake_input("");
    EXPECT_EXIT(report_failure("Could not to open the '%s' ISO file!\n", "GAME.ISO"),
                testing::ExitedWithCode(1), "");
}

TEST(ReportFailure, PrintsTheMessageWithTheNameAndWaitsForAKey)
{
    set_fake_input(std::string("k") + next_key);
    clear_fake_output();
    report_failure("Could not to open the '%s' ISO file!\n", "game.ISO");
    EXPECT_EQ(fake_output(), "Could not to open the 'game.ISO' ISO file!\n");
    EXPECT_EQ(read_key(), next_key);
}

} // namespace
