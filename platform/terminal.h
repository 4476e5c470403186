// What the shared output code needs to know of the real consoles.
#pragma once

// True when standard output shows on a terminal (a console window on Windows) rather than
// going into a pipe or a file.
bool output_is_terminal();

// Empties the line that the cursor is on where standard output shows, and puts the cursor at its
// start: the progress line goes, and what comes next is written where it was.
void erase_terminal_line();
