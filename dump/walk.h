// The dump walk: every file of the image's directory tree copied out and entered in the
// FileTable, as a function that returns, so that tests can look at what it did.
#pragma once

#include <cstdint>
#include <string>

#include "dump/files_log.h"
#include "image/image_reader.h"

// True when the image holds what the walk relies on: an ISO 9660 primary volume descriptor
// ("CD001", type 1) at sector 16 whose type L path table lies at sector 257, and a root
// directory, named by the path table's first record, whose "." record (identifier 00) points
// at itself. Everything else about the tree is trusted, and the walk guards against it.
bool has_dump_layout(ImageReader& image);

enum class WalkEnd {
    done,            // the walk came to its end: every file found is extracted and entered
    unsafe_name,     // a record's name cannot be a file or folder below the files directory
    unlistable_path, // an output path that the files log cannot hold
    case_collision,  // two names of one folder that differ only in letter case
    write_failed,    // an output file could not be created or written
    read_failed,     // a read inside the image failed or came back short
    damaged,         // a record or directory that is none: cut short, crossing a sector end
};

struct WalkResult {
    WalkEnd end = WalkEnd::done;
    std::int64_t at = 0;    // the record where the walk stopped (damaged, unsafe_name)
    std::string path;       // the output path concerned: unlistable_path, write_failed, and
                            // for case_collision the one written first
    std::string other_path; // case_collision: the one that would have overwritten it
};

// Walks the tree depth first from the root, each directory's records in their order: a file is
// extracted to its path below files_directory_name and entered in table when its record is
// met, a directory entered when its record is met. Just before the first file is written the
// earlier files log (files_log_name) is removed, so that no log names files of a dump that does
// not finish. Stops at the first failure; the files extracted until then stay where they are.
WalkResult walk_tree(ImageReader& image, const std::string& files_directory_name,
                     const char* files_log_name, FileTable& table);
