// How a mode's run ended, as the mode gives it back to the main loop: the key wait, the
// completion message and sound, and the exit status that follow are the main loop's.
#pragma once

#include <string>
#include <utility>

enum class ModeEnd {
    success,  // the mode's own lines are shown, its message after them where it has one
    failure,  // message holds the failure, complete; the process ends after it
    returned, // back to the menu, after the message where there is one
};

// Where the main loop shows an outcome's message. In the dialogue both streams are the screen;
// in a script run standard output is what a script reads as the mode's result, standard error
// what it shows the user.
enum class MessageStream {
    standard_error,
    standard_output,
    shown, // the mode printed it itself: the main loop prints nothing, so it shows once
};

struct ModeOutcome {
    ModeEnd end = ModeEnd::success;
    std::string message;
    MessageStream stream = MessageStream::standard_error;
};

inline ModeOutcome mode_failure(std::string message)
{
    return {ModeEnd::failure, std::move(message)};
}
