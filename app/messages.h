// Every line the user sees, word for word.
#pragma once

// Users know these lines as they are; "Could not to" and "files has been" included. Do not reword.
constexpr const char* msg_banner = "Tessalune by Dulcemoor\n";
constexpr const char* msg_menu_dump = "'e' - Dump ISO Files";
constexpr const char* msg_menu_rebuild = "'r' - Rebuild ISO";
constexpr const char* msg_wrong_option = "Wrong option!";
constexpr const char* msg_dumping_mode = "Dumping mode";
constexpr const char* msg_rebuild_mode = "Rebuild mode";
constexpr const char* msg_type_name = "Type the ISO filename and press Enter";
constexpr const char* msg_cannot_open_image = "Could not to open the '%s' ISO file!\n";
constexpr const char* msg_files_dumped = "\n%d files has been dumped\n";
constexpr const char* msg_no_files_log = "Could not to find the '%s' files log!\n";
constexpr const char* msg_no_files_directory = "Could not to find the '%s' files directory!\n";
constexpr const char* msg_file_not_found = "File '%s' not found!\n";
constexpr const char* msg_rebuild_complete = "\x1b[32;1m\nRebuild complete!\n\x1b[0m";

// Lines of our own, for cases the dialogue above does not cover. Each names the file concerned.

// -- main loop --

// -- dump mode --

// -- rebuild mode --
