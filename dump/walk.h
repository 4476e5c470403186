// The dump walk: every file of the image's directory tree copied out and entered in the
// FileTable, as a function that returns, so that tests can look at what it did.
#pragma once

#include <cstdint>
#include <string>

#include "dump/files_log.h"
#include "image/image_reader.h"
#include "image/visited.h"

// True when the image holds what the walk relies on: an ISO 9660 primary volume descriptor
// ("CD001", type 1) at sector 16 whose type L path table lies at sector 257, and a root
// directory, named by the path table's first record, whose "." record (identifier 00) points
// at itself. Everything else about the tree is trusted, and the walk guards against it.
bool has_dump_layout(ImageReader& image);

enum class WalkEnd {
    done,            // the walk came to its end: every file found is extracted and entered
    unsafe_name,     // a record's name cannot be a file or folder below the files directory
    unlistable_path, // an output path that the files log cannot hold
    write_failed,    // an output file could not be created or written
    damaged,         // the walk ran off the image or came round to where it had been
};

struct WalkResult {
    WalkEnd end = WalkEnd::done;
    std::int64_t at = 0; // the record (or, for damaged, the position) where the walk stopped
    std::string path;    // the output path concerned: unlistable_path and write_failed
};

// Walks the tree from the root's first entry in passes, extracting each file found to its path
// below files_directory_name and entering it in table (in the order of extraction). visited
// holds the walk's story: the slots it wrote, the files it extracted. Stops at the first
// failure; the files extracted until then stay where they are.
WalkResult walk_tree(ImageReader& image, const std::string& files_directory_name,
                     VisitedList& visited, FileTable& table);
