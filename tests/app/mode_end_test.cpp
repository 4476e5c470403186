// What the main loop does once a mode has given its outcome: the lines, the sound, the key wait
// and the status the process ends with.
#include "app/mode_end.h"

#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Spelled out here rather than taken from the messages, so that a changed word fails.
const std::string complete = "\x1b[32;1m\nRebuild complete!\n\x1b[0m";
const std::string failure = "File '@GAME.ISO/A.BIN' not found!\n";

// Every run's keys end in this one, which is left unread unless the run waited for a key.
constexpr char next_key = 'Z';

struct EndCase {
    const char* what;
    Mode mode;
    ModeOutcome outcome;
    RunStyle style;
    std::string shown; // what finish_mode adds to the screen
    bool sound;
    bool key_wait;
    int status;
};

const EndCase end_cases[] = {
    {"a dump's summary", Mode::dump, {}, RunStyle::dialogue, "", false, true, 1},
    {"a rebuild's completion", Mode::rebuild, {}, RunStyle::dialogue, complete, true, true, 1},
    {"a list", Mode::list, {}, RunStyle::dialogue, "", false, false, 1},
    {"a check", Mode::check, {}, RunStyle::dialogue, "", false, false, 1},
    {"a dump's failure",
     Mode::dump,
     {ModeEnd::failure, failure},
     RunStyle::dialogue,
     failure,
     false,
     true,
     1},
    {"a rebuild's late failure",
     Mode::rebuild,
     {ModeEnd::failure, failure},
     RunStyle::dialogue,
     failure,
     false,
     true,
     1},
    {"a rebuild's early failure",
     Mode::rebuild,
     {ModeEnd::returned, failure},
     RunStyle::dialogue,
     failure,
     false,
     true,
     back_to_menu},
    {"edits kept",
     Mode::dump,
     {ModeEnd::returned, ""},
     RunStyle::dialogue,
     "",
     false,
     false,
     back_to_menu},
    // A script run waits for no key and plays no sound; success alone gives status 0.
    {"a scripted rebuild", Mode::rebuild, {}, RunStyle::script, complete, false, false, 0},
    {"a scripted dump", Mode::dump, {}, RunStyle::script, "", false, false, 0},
    {"a scripted check", Mode::check, {}, RunStyle::script, "", false, false, 0},
    {"a scripted check's problems",
     Mode::check,
     {ModeEnd::failure, "Problems found\n"},
     RunStyle::script,
     "",
     false,
     false,
     1},
    {"a scripted early failure",
     Mode::rebuild,
     {ModeEnd::returned, failure},
     RunStyle::script,
     "",
     false,
     false,
     back_to_menu},
};

TEST(FinishMode, TellsTheOutcomeWaitsWhereTheDialogueDoesAndGivesTheStatus)
{
    for (const EndCase& c : end_cases) {
        SCOPED_TRACE(c.what);
        set_run_style(c.style);
        clear_fake_output();
        set_fake_input(std::string("k") + next_key);
        const int plays = fake_sound_plays();
        EXPECT_EQ(finish_mode(c.mode, c.outcome), c.status);
        EXPECT_EQ(fake_output(), c.shown);
        EXPECT_EQ(fake_sound_plays() - plays, c.sound ? 1 : 0);
        set_run_style(RunStyle::dialogue);
        EXPECT_EQ(read_key(), c.key_wait ? next_key : 'k');
    }
}

// A message goes where its outcome says, and only there: on standard output a script reads it
// as the mode's result, on standard error beside it, and one the mode printed itself (check's
// problems summary, say) is not printed again. A failure waits for its key wherever it was shown.
struct StreamCase {
    const char* what;
    Mode mode;
    ModeOutcome outcome;
    RunStyle style;
    std::string transcript; // both streams in order, standard error's between the markers
    bool key_wait;
    int status;
};

const std::string summary = "Problems found in the 'GAME.ISO' ISO file: 2\n";
const std::string sound = "The 'GAME.ISO' ISO file is sound\n";

const StreamCase stream_cases[] = {
    {"a failure on standard error",
     Mode::check,
     {ModeEnd::failure, summary, MessageStream::standard_error},
     RunStyle::script,
     "<failure>" + summary + "</failure>",
     false,
     1},
    {"a failure on standard output",
     Mode::check,
     {ModeEnd::failure, summary, MessageStream::standard_output},
     RunStyle::script,
     summary,
     false,
     1},
    {"a failure the mode printed",
     Mode::check,
     {ModeEnd::failure, summary, MessageStream::shown},
     RunStyle::script,
     "",
     false,
     1},
    {"a failure the mode printed, in the dialogue",
     Mode::dump,
     {ModeEnd::failure, failure, MessageStream::shown},
     RunStyle::dialogue,
     "",
     true,
     1},
    {"a success's summary on standard output",
     Mode::check,
     {ModeEnd::success, sound, MessageStream::standard_output},
     RunStyle::script,
     sound,
     false,
     0},
    {"a success's line on standard error",
     Mode::check,
     {ModeEnd::success, sound, MessageStream::standard_error},
     RunStyle::script,
     "<failure>" + sound + "</failure>",
     false,
     0},
    {"a success's summary the mode printed",
     Mode::check,
     {ModeEnd::success, sound, MessageStream::shown},
     RunStyle::script,
     "",
     false,
     0},
    {"a returned mode's message on standard output",
     Mode::rebuild,
     {ModeEnd::returned, failure, MessageStream::standard_output},
     RunStyle::dialogue,
     failure,
     true,
     back_to_menu},
    {"a returned mode's message the mode printed",
     Mode::rebuild,
     {ModeEnd::returned, failure, MessageStream::shown},
     RunStyle::dialogue,
     "",
     true,
     back_to_menu},
};

TEST(FinishMode, ShowsTheMessageOnTheStreamItsOutcomeNamesAndNowhereElse)
{
    ScratchDir scratch;
    for (const StreamCase& c : stream_cases) {
        SCOPED_TRACE(c.what);
        set_run_style(c.style);
        std::filesystem::remove("transcript.txt");
        set_fake_transcript("transcript.txt");
        set_fake_input(std::string("k") + next_key);
        EXPECT_EQ(finish_mode(c.mode, c.outcome), c.status);
        set_fake_transcript("");
        EXPECT_EQ(read_text_file("transcript.txt"), c.transcript);
        set_run_style(RunStyle::dialogue);
        EXPECT_EQ(read_key(), c.key_wait ? next_key : 'k');
    }
}

// A mode that did not return ends the process with finish_mode's status.
TEST(EndUnlessReturned, EndsTheProcessWithTheStatusUnlessTheModeReturned)
{
    set_fake_input("k");
    EXPECT_EXIT(end_unless_returned(Mode::rebuild, {ModeEnd::failure, failure}),
                testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            set_run_style(RunStyle::script);
            end_unless_returned(Mode::check, {});
        },
        testing::ExitedWithCode(0), "");
    clear_fake_output();
    set_fake_input(std::string("k") + next_key);
    end_unless_returned(Mode::rebuild, {ModeEnd::returned, failure});
    EXPECT_EQ(fake_output(), failure);
    EXPECT_EQ(read_key(), next_key);
}

} // namespace
