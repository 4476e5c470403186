// What the shared output code needs to know of the real consoles.
#pragma once

// True when standard output shows on a terminal (a console window on Windows) rather than
// going into a pipe or a file.
bool output_is_terminal();
