// The pieces of the main loop: the menu, the mode's header, the prompt and the typed line.
#pragma once

constexpr char no_option = '0';
constexpr char dump_option = 'e';
constexpr char rebuild_option = 'r';

// Shows the menu until 'e' or 'r' is pressed (small letters only) and gives that key.
char choose_mode();

// The banner and the line naming the mode, on a cleared screen.
void show_mode_header(char option);

// Asks for the image name and reads the line into typed (name_buffer_size bytes). A line longer
// than max_typed_length is refused with a message and a key wait, on a cleared screen; then
// false, and typed holds nothing useful.
bool read_typed_name(char* typed);
