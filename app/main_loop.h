// The pieces of the main loop: the menu, the mode's header, the prompt and the typed line.
#pragma once

constexpr char no_option = '0';
constexpr char dump_option = 'e';
constexpr char rebuild_option = 'r';

// Shows the menu until 'e' or 'r' is pressed, in either letter case, and gives that option.
char choose_mode();

void show_mode_header(char option);

// line has room for typed_line_size bytes. A line that does not fit is refused with the message
// that the name is too long and a key wait, on a cleared screen; then false, and line holds
// nothing useful.
bool read_typed_name(char* line);
