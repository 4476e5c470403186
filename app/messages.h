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
// The typed line did not fit the working names; %d is the longest name accepted.
constexpr const char* msg_name_too_long = "The ISO filename is longer than %d characters!\n";

// -- dump mode --
// The image lacks what the walk relies on: a primary volume descriptor at sector 16, the type L
// path table at sector 257, a root directory whose "." points at itself.
constexpr const char* msg_not_dump_image =
    "The '%s' ISO file has no ISO 9660 directory tree where a PS2 DVD keeps it!\n";
// An identifier that is empty, "." or "..", or holds a slash, a backslash or a zero byte.
constexpr const char* msg_unsafe_name = "The '%s' ISO file holds a name that cannot be written "
                                        "below the files directory (record at byte %lld)!\n";
constexpr const char* msg_path_unlistable = "The path '%s' cannot be listed in the files log!\n";
// Two names of one folder that differ only in letter case: on Windows the second would
// overwrite the first. The first path is the one written already.
constexpr const char* msg_case_collision =
    "The '%s' ISO file holds '%s' and '%s', names that differ only in letter case; the dump "
    "stopped before one could overwrite the other!\n";
constexpr const char* msg_cannot_write_file = "Could not write the file '%s'!\n";
constexpr const char* msg_cannot_write_files_log = "Could not write the '%s' files log!\n";
// A directory record cut short, crossing a sector end or its directory's end, or naming a
// directory whose extent does not begin with its own "." record.
constexpr const char* msg_tree_damaged =
    "The directory tree of the '%s' ISO file is damaged near byte %lld; the dump stopped!\n";

// -- rebuild mode --
// The log's count promises more UDF file entries than the image holds: a log of another image.
constexpr const char* msg_too_few_entries =
    "The '%s' files log does not belong to the '%s' ISO file: it has too few UDF file entries!\n";
constexpr const char* msg_header_off_sector =
    "The header region of the '%s' ISO file does not end on a sector boundary!\n";
constexpr const char* msg_header_without_descriptors =
    "The header region of the '%s' ISO file does not hold its volume descriptors!\n";
constexpr const char* msg_header_cut_short = "The '%s' ISO file ends inside its header region!\n";
constexpr const char* msg_cannot_read_image = "Could not read the '%s' ISO file!\n";
constexpr const char* msg_cannot_create_new_image = "Could not create the '%s' ISO file!\n";
constexpr const char* msg_cannot_write_new_image =
    "Could not write the '%s' ISO file (is the disk full?)!\n";
constexpr const char* msg_cannot_read_file = "Could not read the file '%s'!\n";
constexpr const char* msg_too_many_lines =
    "The '%s' files log lists more files than its count %d!\n";
constexpr const char* msg_malformed_line = "Line %d of the '%s' files log cannot be read!\n";
constexpr const char* msg_not_a_file_record =
    "The '%s' files log gives %d for '%s', which is no file record of the ISO file!\n";
constexpr const char* msg_file_too_large =
    "File '%s' is 4 GiB or larger; an ISO 9660 record cannot hold it!\n";
constexpr const char* msg_image_too_large =
    "The '%s' ISO file would reach 2^32 sectors, more than ISO 9660 can address!\n";
