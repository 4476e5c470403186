// The run style that main chooses once, shared by the real consoles and the fake one.
#include "platform/console.h"

namespace {
RunStyle chosen_style = RunStyle::dialogue;
}

void set_run_style(RunStyle style)
{
    chosen_style = style;
}

RunStyle run_style()
{
    return chosen_style;
}
