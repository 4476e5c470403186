// What follows a mode's run: its outcome told to the user, then the dialogue goes on or the
// process ends with its exit status.
#pragma once

#include "text/mode_outcome.h"

enum class Mode { dump, rebuild, list, check };

// finish_mode's status for a mode that returned: the dialogue goes back to its menu.
constexpr int back_to_menu = -1;

// Tells the outcome: its message on the stream it names (where it has one), then after a
// failure, and after a returned mode's message, one key; after a dump's summary one key; after
// a rebuild the green message, the sound, then one key; after list and check nothing more. Gives
// the status the process ends with (in the dialogue 1, success included; in a script run 0 for
// success, 1 for failure), or back_to_menu for a returned mode.
int finish_mode(Mode mode, const ModeOutcome& outcome);

void end_unless_returned(Mode mode, const ModeOutcome& outcome);
