// What follows a mode's run: its outcome told to the user, then the dialogue goes on or the
// process ends with its exit status.
#include "app/mode_end.h"

#include "platform/console.h"
#include "platform/sound.h"
#include "text/messages.h"

constexpr int exit_succeeded = 0;
constexpr int exit_failed = 1;

static void tell_success(Mode mode)
{
    switch (mode) {
    case Mode::rebuild:
        print_text("%s", msg_rebuild_complete);
        // The sound flushes the message out before it starts and returns once it has ended, so
        // a key pressed while it plays is taken by the wait below.
        play_completion_sound();
        read_key();
        break;
    case Mode::dump:
        read_key();
        break;
    case Mode::list:
    case Mode::check:
        break;
    }
}

static void tell_message(const ModeOutcome& outcome)
{
    switch (outcome.stream) {
    case MessageStream::standard_error:
        print_failure("%s", outcome.message.c_str());
        break;
    case MessageStream::standard_output:
        print_text("%s", outcome.message.c_str());
        break;
    case MessageStream::shown:
        break;
    }
}

int finish_mode(Mode mode, const ModeOutcome& outcome)
{
    switch (outcome.end) {
    case ModeEnd::success:
        if (!outcome.message.empty())
            tell_message(outcome);
        tell_success(mode);
        // Nobody reads the status of a dialogue: a script alone tells success from failure.
        return run_style() == RunStyle::script ? exit_succeeded : exit_failed;
    case ModeEnd::failure:
        tell_message(outcome);
        // Wherever the failure was shown, the user reads it before the process ends.
        read_key();
        return exit_failed;
    case ModeEnd::returned:
        if (!outcome.message.empty()) {
            tell_message(outcome);
            read_key();
        }
        break;
    }
    return back_to_menu;
}

void end_unless_returned(Mode mode, const ModeOutcome& outcome)
{
    const int status = finish_mode(mode, outcome);
    if (status != back_to_menu)
        end_with_status(status);
}
