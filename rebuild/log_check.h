// Holding a files log to the image it names: its list lines, its trailer's count and the record
// each line gives against what dump's walk finds in the layer. One check, in three calls that
// the rebuild makes in this order, each refusing with the first problem it meets:
//   read_list_lines       before anything is read of the image: a line that is no list line,
//                         or one that names a file outside the working directory, is refused
//                         whatever the image holds;
//   check_entry_count     once the layer is walked, before the count is trusted to find the
//                         header region;
//   check_listed_records  once the header region is known: every line's record a file's record
//                         inside it, the walk's own, under the line's path; every file listed.
// Between them the rebuild's own refusals of the image (a tree the walk cannot read, a header
// region the count does not fit) come first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "files_log/files_log.h"
#include "image/volume.h"
#include "iso/walk.h"
#include "rebuild/checked.h"
#include "rebuild/file_list.h"

// A layer as dump walks it: the count that dump writes as its files log's trailer (its folders
// below the root, from the path table, and its files), and its file records in walk order.
struct WalkedLayer {
    // False for an image without the tree the walk reads (has_dump_layout): dump writes no log
    // for it, and its lines are held to its header region alone.
    bool walked = false;
    std::int64_t entry_count = 0;
    std::vector<FileRecord> records;
};

// Reads every list line from the log's position up to list_end (read_log_trailer). A log comes
// from outside: a line naming a file outside the working directory or by a name that no file
// could carry, or one record twice (the later line would win, and the other file's record would
// point into someone else's data), is refused here.
Checked<FileList> read_list_lines(std::FILE* log, std::int64_t list_end,
                                  const char* files_log_name);

// The count is where the header region is looked for: one below the image's own ends the
// region early, and file data would overwrite the UDF file entries behind it. Gives the walk
// back when the trailer holds the count dump writes, or when there was no walk to hold it to.
Checked<WalkedLayer> check_entry_count(const LogTrailer& trailer, WalkedLayer walked,
                                       const char* files_log_name, const char* image_name);

// No more lines than the trailer counts; every line's record a file's record wholly inside the
// first header_end bytes of old (the patch overwrites it: a hand-edited offset would otherwise
// land in file data or a directory's extent); and, in a walked layer, every line's record one
// the walk finds, under the path dump gives it (letter case aside, as rebuild finds the files),
// and every record with its line: a record left out would keep its old LBA, which the new image
// fills with other files' bytes, and two lines whose offsets were swapped would give each file
// the other's record. The refusals come in that order, each for the first line it concerns.
// old is the layer whose log this is: its record offsets are those of the log less its base.
Checked<CheckedList> check_listed_records(FileList list, std::int32_t entry_count,
                                          const WalkedLayer& walked, const Volume& old,
                                          std::int64_t header_end, const char* files_log_name);
