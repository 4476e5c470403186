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
// A folder, a FIFO or a device under the image's name: it is never read, so nothing can wait.
constexpr const char* msg_image_not_regular =
    "The '%s' ISO file is not a regular file (a folder, a pipe or a device)!\n";

// -- dump mode --
// The image lacks what the walk relies on: a primary volume descriptor at sector 16, the type L
// path table at sector 257, a root directory whose "." points at itself.
constexpr const char* msg_not_dump_image =
    "The '%s' ISO file has no ISO 9660 directory tree where a PS2 DVD keeps it!\n";
// A volume descriptor beside the primary one (iso/descriptor.h find_other_descriptor): what it
// is (one of the msg_descriptor_* below), then its sector. Dump, list and rebuild refuse the
// image before anything is created: a rebuild would leave that tree or boot image pointing at
// the old places of the files.
constexpr const char* msg_other_descriptor =
    "The '%s' ISO file holds %s at sector %lld; Tessalune serves images whose one directory tree "
    "is the primary ISO 9660 one!\n";
constexpr const char* msg_descriptor_joliet = "a Joliet directory tree";
constexpr const char* msg_descriptor_supplementary =
    "a second directory tree (a supplementary volume descriptor)";
constexpr const char* msg_descriptor_el_torito = "an El Torito boot record";
constexpr const char* msg_descriptor_boot = "a boot record";
constexpr const char* msg_descriptor_partition = "a volume partition descriptor";
constexpr const char* msg_descriptor_other = "a volume descriptor of an unknown type";
// A UDF bridge whose file entries lack the "*UDF DVD CGMS Info" marks of a pressed PS2 DVD, by
// which a rebuild finds where its header region ends (as another mastering tool writes it).
constexpr const char* msg_udf_without_marks =
    "The '%s' ISO file has a UDF view whose file entries lack the marks of a pressed PS2 DVD; "
    "Tessalune cannot rebuild it!\n";
// A name that the naming policy refuses (platform/name_policy.h): empty, only dots and spaces,
// a slash, a backslash, a zero byte, and on Windows <>:"|?* or a control character.
// The second %s is the path of the name, which ends in the name as the disc holds it.
constexpr const char* msg_unsafe_name =
    "The '%s' ISO file holds '%s', a name that cannot be written below the files directory "
    "(record at byte %lld)!\n";
constexpr const char* msg_path_unlistable = "The path '%s' cannot be listed in the files log!\n";
// Two names of one folder that differ only in letter case, as the platform's file system folds
// them: the second would overwrite the first. The first path is the record met first.
constexpr const char* msg_case_collision =
    "The '%s' ISO file holds '%s' and '%s', names that differ only in letter case; the dump "
    "stopped before one could overwrite the other!\n";
// Two records of one folder under the same name; the first record offset is the one met first.
constexpr const char* msg_same_name =
    "The '%s' ISO file holds '%s' twice (records at bytes %lld and %lld); the dump stopped "
    "before one could overwrite the other!\n";
// A file record with the multi-extent flag (file flags bit 7): its data lies in several records.
constexpr const char* msg_multi_extent =
    "The '%s' ISO file holds '%s' in several extents (record at byte %lld), which the files log "
    "cannot list; the dump stopped!\n";
// Dump and rebuild alike: a file's extent reaches past the image's last byte.
constexpr const char* msg_extent_past_end =
    "The '%s' ISO file ends before the data of '%s' (record at byte %lld): the image is cut "
    "short!\n";
constexpr const char* msg_cannot_write_file = "Could not write the file '%s'!\n";
constexpr const char* msg_cannot_write_files_log = "Could not write the '%s' files log!\n";
// A directory record cut short, crossing a sector end or its directory's end, or with an
// identifier running past its end, or naming a directory whose extent does not begin with its
// own "." record.
constexpr const char* msg_tree_damaged =
    "The directory tree of the '%s' ISO file is damaged near byte %lld; the dump stopped!\n";

// The files directory holds files that the dump writes, changed after the files log was written
// (by their size, modification or change time): edits a dump would overwrite. The dialogue asks
// before it goes on; the command line refuses without --overwrite.
constexpr const char* msg_edits_in_files_directory =
    "The '%s' files directory holds %d files changed after the '%s' files log was written, "
    "'%s' the first of them; a dump overwrites them!\n";
constexpr const char* msg_dump_over_edits_question =
    "Press 'y' to dump all the same, any other key to go back to the menu.";
constexpr const char* msg_edits_need_overwrite =
    "The '%s' files directory holds %d files changed after the '%s' files log was written, "
    "'%s' the first of them; give --overwrite to dump over them!\n";
// Without a files log to date them: files that the dump writes whose bytes are not those the
// dump would write. Asked and refused as the edits above.
constexpr const char* msg_differing_files_in_files_directory =
    "The '%s' files directory, without a files log, holds %d files whose bytes differ from the "
    "image's, '%s' the first of them; a dump overwrites them!\n";
constexpr const char* msg_differing_files_need_overwrite =
    "The '%s' files directory, without a files log, holds %d files whose bytes differ from the "
    "image's, '%s' the first of them; give --overwrite to dump over them!\n";

// A symbolic link, junction or mount point where the dump would write a file or a folder: the
// files directory itself, a folder inside it, or a file's name. Nothing was written.
constexpr const char* msg_link_in_files_directory =
    "The '%s' files directory holds a link at '%s'; a dump writes nothing through links!\n";

// Dump and rebuild alike, on Windows: a file that the run creates, replaces or removes (the
// files log, the new image, the list of moved files) is held open by another program without
// sharing it, as an emulator holds the image it plays. Nothing of it was changed.
constexpr const char* msg_file_in_use =
    "The file '%s' is in use by another program; close it there and try again!\n";

// -- rebuild mode --
// The log's count promises more UDF file entries than the image holds: a log of another image.
constexpr const char* msg_too_few_entries =
    "The '%s' files log does not belong to the '%s' ISO file: it has too few UDF file entries!\n";
constexpr const char* msg_header_off_sector =
    "The header region of the '%s' ISO file does not end on a sector boundary!\n";
constexpr const char* msg_header_without_descriptors =
    "The header region of the '%s' ISO file does not hold its volume descriptors!\n";
constexpr const char* msg_header_cut_short = "The '%s' ISO file ends inside its header region!\n";
// The rebuild is complete and its ISO 9660 view right, but its UDF view still describes the old
// layout; printed before "Rebuild complete!", with one of the reasons below.
constexpr const char* msg_udf_view_not_updated =
    "The UDF view of the '%s' ISO file could not be brought up to date (%s); read it through "
    "ISO 9660!\n";
// The same, where the old image's UDF view of that layer passes the check: the new image would
// show UDF readers the old layout, so the rebuild fails (new image, old image).
constexpr const char* msg_udf_view_left_stale =
    "The UDF view of the '%s' ISO file could not be brought up to date (%s), though the one of "
    "the '%s' ISO file is sound: the new image was removed, and an earlier one keeps its name!\n";
constexpr const char* msg_udf_reason_no_udf = "the image has no UDF structures";
constexpr const char* msg_udf_reason_unreadable = "its UDF structures cannot be read";
constexpr const char* msg_udf_reason_no_twin = "a listed file has no UDF file entry";
constexpr const char* msg_udf_reason_shared_entry = "two listed files share one UDF file entry";
constexpr const char* msg_udf_reason_too_many_descriptors =
    "a file needs more extents than its UDF file entry holds";
constexpr const char* msg_udf_reason_partition_short =
    "its UDF partition would not cover the files";
constexpr const char* msg_cannot_read_image = "Could not read the '%s' ISO file!\n";
constexpr const char* msg_cannot_create_new_image = "Could not create the '%s' ISO file!\n";
constexpr const char* msg_cannot_write_new_image =
    "Could not write the '%s' ISO file (is the disk full?)!\n";
constexpr const char* msg_cannot_read_file = "Could not read the file '%s'!\n";
constexpr const char* msg_too_many_lines =
    "The '%s' files log lists more files than its count %d!\n";
// The trailer's count is not the one dump writes for the image (its folders below the root and
// its files, as the walk finds them): a count edited by hand, or the log of another image.
constexpr const char* msg_entry_count_differs =
    "The '%s' files log counts %d folders and files, but the '%s' ISO file holds %lld; the log "
    "does not describe this image!\n";
constexpr const char* msg_malformed_line = "Line %d of the '%s' files log cannot be read!\n";
constexpr const char* msg_not_a_file_record =
    "The '%s' files log gives %lld for '%s', which is no file record of the ISO file!\n";
constexpr const char* msg_file_too_large =
    "File '%s' is 4 GiB or larger; an ISO 9660 record cannot hold it!\n";
// An absolute path, a drive or UNC prefix, or a ".." component.
constexpr const char* msg_path_outside =
    "Line %d of the '%s' files log names '%s', which lies outside the working directory!\n";
// A path of the log with a component that the naming policy refuses: what dump never writes.
constexpr const char* msg_unsafe_path =
    "Line %d of the '%s' files log names '%s', which holds a name that cannot be a file or "
    "folder here!\n";
// The image's tree stops the dump walk (a name, a collision, a multi-extent file, damage), so no
// files log of it can list every file.
constexpr const char* msg_tree_not_rebuildable =
    "The '%s' ISO file holds a directory tree that dump refuses (near byte %lld), so no files "
    "log lists all its files; dump it to see why!\n";
constexpr const char* msg_files_not_listed =
    "The '%s' files log does not list %d files of the ISO file, the first of them '%s'!\n";
constexpr const char* msg_repeated_offset =
    "Lines %d and %d of the '%s' files log give the same record offset %lld!\n";
// A line's record offset is the record of another file than the line names, letter case aside:
// two lines whose offsets were swapped would give each file the other's record.
constexpr const char* msg_record_of_other_path =
    "Line %d of the '%s' files log names '%s', but the record at %lld is that of '%s'!\n";
constexpr const char* msg_not_regular_file =
    "File '%s' is not a regular file (a folder, a pipe or a device)!\n";
constexpr const char* msg_image_too_large =
    "The '%s' ISO file would reach 2^32 sectors, more than ISO 9660 can address!\n";
// rebuild --keep-lba: the last sector, which holds the anchor, ends the old data area.
constexpr const char* msg_no_sector_for_kept_lbas =
    "The '%s' ISO file does not end on a whole sector behind its header region, so its files "
    "cannot keep their LBAs!\n";
// An image that is not a whole number of sectors gets the end anchor copied from its anchor at
// sector 256; without a sound one there, it has none to copy.
constexpr const char* msg_odd_size_without_anchor =
    "The '%s' ISO file is not a whole number of sectors and has no sound UDF anchor at sector "
    "256 to end the new image with!\n";
// rebuild --keep-lba: two files keep their LBAs and their extents overlap (one inside the other,
// as an archive's members are listed one by one), so one set of bytes serves both; the first
// file is the one whose extent starts first, the byte the first at which they differ.
constexpr const char* msg_kept_files_disagree =
    "Files '%s' and '%s' keep their LBAs and share bytes of the ISO file, but byte %lld of the "
    "first is not byte %lld of the second (byte %lld of the ISO file): make them agree there, "
    "or rebuild without --keep-lba!\n";
// Where a file goes, and what its record says, was decided by the size it had when it was sized
// (every file first with --keep-lba, each as it is opened otherwise).
constexpr const char* msg_file_changed_size = "File '%s' changed its size during the rebuild!\n";
// After the path lines: one line for each file that no longer fitted its room, or the other.
constexpr const char* msg_file_moved = "%s moved from LBA %lld to LBA %lld\n";
constexpr const char* msg_no_file_moved = "no file moved\n";
constexpr const char* msg_cannot_write_moved_list =
    "Could not write the '%s' list of moved files!\n";
// Before the completion: a file of the files directory that no list line names, spelled as a
// list line would spell it. The new image holds no record for it.
constexpr const char* msg_file_not_listed = "%s is not in the files log and was not added\n";
// Before the completion, the patch is decoded against the old image as xdelta3 decodes it and
// compared with the new image: one that would not apply, or that gives other bytes, is a fault
// of the tool. The last %s says what was found, %lld the byte of the new image where.
constexpr const char* msg_patch_check_failed =
    "The '%s' patch as written does not turn '%s' into '%s' (%s, at byte %lld of the new "
    "image); this is a fault of Tessalune: the new image and the patch were removed, and "
    "earlier ones keep their names!\n";
constexpr const char* msg_cannot_write_patch = "Could not write the '%s' patch!\n";
// A packed rebuild moves files: the list an earlier keep-LBA rebuild left would name wrong LBAs.
constexpr const char* msg_cannot_remove_moved_list =
    "Could not remove the '%s' list of moved files of an earlier rebuild!\n";
// A rebuild without --patch: a patch an earlier rebuild left would give the earlier image.
constexpr const char* msg_cannot_remove_patch =
    "Could not remove the '%s' patch of an earlier rebuild!\n";
// Before the completion, once the new image has its name: the companion of an earlier image
// that this rebuild wrote none of is gone, so that none is shared with the wrong image.
constexpr const char* msg_earlier_moved_list_removed =
    "removed '%s', the list of moved files of an earlier rebuild\n";
constexpr const char* msg_earlier_patch_removed = "removed '%s', the patch of an earlier rebuild\n";
// After a failure: an earlier image's companion, set aside while the new image was to take its
// name, could not get its name back; it is left under the first name.
constexpr const char* msg_cannot_put_back = "Could not rename '%s' back to '%s'!\n";

// After the problems that the check of the new image found in it (each a line of its own): the
// rebuild wrote an image that does not describe itself, which is the tool's fault, not the
// input's.
constexpr const char* msg_new_image_check_failed =
    "The '%s' ISO file as written fails its own check (the lines above); this is a fault of "
    "Tessalune: the new image was removed, and an earlier one keeps its name!\n";

// -- dual-layer images, both modes --
// Before a failure or warning that concerns the second layer, whose files directory and files
// log carry "-LAYER1"; %lld is the sector of its volume descriptor, the layer break.
constexpr const char* msg_in_second_layer =
    "In the second layer of the '%s' ISO file (from sector %lld):\n";
// rebuild --keep-lba: files of the first layer moved behind its old data, so the layer break
// moved and the second layer with it; its records keep their LBAs, which a game adds to the
// break (new, old, and the difference).
constexpr const char* msg_second_layer_moved =
    "the second layer now starts at sector %lld, was %lld: its files moved by %lld sectors as a "
    "game counts them\n";

// -- list mode --
// Standard output of `tessalune list`, its header line and a line per file, is made from the
// columns of report/list_columns.h.
// On standard error, after the list: a rebuild with --keep-lba would refuse the layer (no header
// region behind the entries the walk counts, or no whole last sector behind it), so no file of
// it can grow in place.
constexpr const char* msg_rooms_unknown =
    "A rebuild with --keep-lba refuses the '%s' ISO file, so the room of every file listed for "
    "it is 0!\n";

// -- command line --
constexpr const char* msg_usage =
    "Usage: tessalune dump [--overwrite] IMAGE\n"
    "       tessalune rebuild [--keep-lba] [--patch] IMAGE\n"
    "       tessalune list IMAGE\n"
    "       tessalune check IMAGE\n"
    "       tessalune [FILE]\n"
    "       tessalune --help | /? | --version\n"
    "Started without arguments, tessalune shows its menu and asks for the image name. Given an\n"
    "existing FILE alone (an image dropped on the program, or opened with it), it shows the\n"
    "menu for that image, asks for no name and works in the image's folder.\n"
    "\n"
    "IMAGE is the image file, GAME.ISO in any letter case, or GAME for GAME.ISO, with a\n"
    "folder part if it lies elsewhere. The files directory @GAME.ISO, the files log\n"
    "GAME.ISO-FILELIST-LSN.TXT and the new image NEW_GAME.ISO are made and looked for in\n"
    "the folder that holds the image.\n"
    "\n"
    "A dual-layer image (DVD9) has a second layer with a tree of its own: dump writes it to\n"
    "@GAME.ISO-LAYER1 and GAME.ISO-LAYER1-FILELIST-LSN.TXT, and rebuild needs both of them\n"
    "too. With --keep-lba the layer break stays where it was unless files of the first layer\n"
    "have to move behind its data; rebuild then says by how many sectors it moved.\n"
    "\n"
    "  dump     copy every file of IMAGE into the files directory and write the files log\n"
    "           --overwrite: dump even over files changed after the files log was written\n"
    "  rebuild  write the new image from the files log and the files directory, and check\n"
    "           it as check does before it takes its name\n"
    "           --keep-lba: start from a copy of IMAGE and keep each file at its LBA while it\n"
    "           fits the room it had there; files that no longer fit move behind the old\n"
    "           data and are listed in NEW_GAME.ISO-MOVED.TXT (path, old LBA, new LBA)\n"
    "           --patch: also write NEW_GAME.ISO.xdelta, a VCDIFF patch that turns IMAGE\n"
    "           into NEW_GAME.ISO (xdelta3 -d -s GAME.ISO NEW_GAME.ISO.xdelta OUT.ISO)\n"
    "  list     print every file of IMAGE, one line each: layer, LBA, size in bytes, room in\n"
    "           sectors (how far it can grow and keep its LBA), path, separated by tabs\n"
    "  check    read every structure of IMAGE, no file data, and list each problem: records,\n"
    "           extents, volume size, path tables, UDF anchors and the UDF view\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on standard error; for check, a problem\n"
    "found), 2 wrong arguments.\n";
constexpr const char* msg_version = "tessalune %s\n";
// Usage errors: one line each on standard error, exit status 2.
constexpr const char* msg_unknown_mode = "tessalune: unknown mode '%s' (see tessalune --help)\n";
constexpr const char* msg_unknown_option =
    "tessalune: unknown option '%s' (see tessalune --help)\n";
constexpr const char* msg_missing_image =
    "tessalune: %s needs the image to work on (see tessalune --help)\n";
constexpr const char* msg_extra_argument =
    "tessalune: one image at a time; '%s' is one argument too many (see tessalune --help)\n";
constexpr const char* msg_no_image_file =
    "tessalune: '%s' names no image file (see tessalune --help)\n";

// -- check mode (tessalune check IMAGE) --
// Each problem is one line naming the image, and the file or the structure at fault with its
// byte offset in the image file. A file or folder is named by its path as dump names it
// (@GAME.ISO/DATA/X.BIN, the second layer's @GAME.ISO-LAYER1/...), its record by the byte
// where the record starts; a structure by the image, or by the image and its layer:
constexpr const char* msg_check_second_layer = "%s, second layer";
constexpr const char* msg_check_no_volume =
    "%s: no ISO 9660 primary volume descriptor at byte %lld\n";
constexpr const char* msg_check_volume_size_orders =
    "%s: the volume space size at byte %lld is %lld sectors little-endian, %lld big-endian\n";
constexpr const char* msg_check_volume_size =
    "%s: the volume space size at byte %lld is %lld sectors where %lld are there\n";
constexpr const char* msg_check_record_orders =
    "%s (record at byte %lld): its big-endian extent or data length differs from the "
    "little-endian one\n";
constexpr const char* msg_check_past_image =
    "%s (record at byte %lld): its extent (LBA %lld, %llu bytes) ends past the image's end\n";
constexpr const char* msg_check_past_volume =
    "%s (record at byte %lld): its extent (LBA %lld, %llu bytes) ends past its volume's end at "
    "sector %lld\n";
constexpr const char* msg_check_overlap =
    "%s (record at byte %lld) overlaps %s (record at byte %lld)\n";
constexpr const char* msg_check_folder_damaged =
    "%s (record at byte %lld): its folder's records are damaged at byte %lld\n";
// A folder's extent is read for the data length of its own "." record.
constexpr const char* msg_check_folder_length =
    "%s (record at byte %lld): %llu bytes, but its \".\" record at byte %lld says %llu\n";
constexpr const char* msg_check_path_table_size_orders =
    "%s: the path table size at byte %lld is %lld bytes little-endian, %lld big-endian\n";
// %c is the path table's type, L (little-endian numbers) or M (big-endian).
constexpr const char* msg_check_path_table_outside =
    "%s: the type %c path table at byte %lld (%lld bytes) lies past the image's end\n";
constexpr const char* msg_check_path_table_damaged =
    "%s: the type %c path table at byte %lld is damaged at its byte %lld\n";
constexpr const char* msg_check_path_table_no_folder =
    "%s (record at byte %lld): the type %c path table at byte %lld has no entry of its name, "
    "LBA and parent\n";
constexpr const char* msg_check_path_table_stray =
    "%s: the type %c path table at byte %lld names a folder at LBA %lld that no directory "
    "record names (its entry %lld)\n";
constexpr const char* msg_check_anchor_damaged =
    "%s: the UDF anchor at byte %lld is damaged (tag checksum, CRC or location)\n";
constexpr const char* msg_check_anchor_missing =
    "%s: no UDF anchor at byte %lld, where the one at byte %lld stands\n";
constexpr const char* msg_check_anchors_differ =
    "%s: the UDF anchors at byte %lld and at byte %lld differ\n";
constexpr const char* msg_check_udf_damaged =
    "%s: the UDF volume descriptors or file set behind the anchor at byte %lld are damaged\n";
constexpr const char* msg_check_no_udf_twin =
    "%s (record at byte %lld): no UDF file entry of its name in its folder\n";
constexpr const char* msg_check_no_iso_twin =
    "%s (UDF file entry at byte %lld): no ISO 9660 record of its name in its folder\n";
constexpr const char* msg_check_udf_entry_damaged =
    "%s (record at byte %lld): its UDF file entry at byte %lld is damaged\n";
constexpr const char* msg_check_udf_size =
    "%s (record at byte %lld): %llu bytes, but its UDF file entry at byte %lld says %llu\n";
constexpr const char* msg_check_udf_extent =
    "%s (record at byte %lld): at LBA %lld, but its UDF file entry at byte %lld says LBA %lld\n";
constexpr const char* msg_check_udf_extent_split =
    "%s (record at byte %lld): its UDF file entry at byte %lld does not record its data as one "
    "run of sectors from LBA %lld\n";
constexpr const char* msg_check_read_failed =
    "%s: a read inside the image failed; what it held is not checked\n";
// The summary: standard output for a sound image (exit 0), standard error otherwise (exit 1).
constexpr const char* msg_check_sound =
    "The '%s' ISO file is sound: its records, path tables and UDF view agree\n";
constexpr const char* msg_check_problems = "Problems found in the '%s' ISO file: %lld\n";
