// Linked into a copy of the tool that the terminal tests of the progress line drive: there a
// copy shows the line at its first look at the clock, so that a file of a few MiB shows it
// without a test that waits a second. The program is the tool's own otherwise.
#include "platform/console.h"

#include <chrono>

namespace {
// Before main: the dialogue starts with the delay already 0.
const bool progress_at_once = (set_copy_progress_delay(std::chrono::milliseconds(0)), true);
} // namespace
