// How a mode's run ended, as the mode gives it back to the main loop: the key wait, the
// completion message and sound, and the exit status that follow are the main loop's.
#pragma once

#include <string>
#include <utility>

enum class ModeEnd {
    success,  // the mode's own lines are shown
    failure,  // failure holds the message, complete; the process ends after it
    returned, // back to the menu, after the message in failure where there is one
};

struct ModeOutcome {
    ModeEnd end = ModeEnd::success;
    std::string failure;
};

inline ModeOutcome mode_failure(std::string message)
{
    return {ModeEnd::failure, std::move(message)};
}
