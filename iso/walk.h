// The walk over an ISO 9660 tree: every file record listed and checked, nothing written. Dump
// copies out what it lists, rebuild checks a files log against it, list prints it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_reader.h"

// True when the image holds what the walk relies on: an ISO 9660 primary volume descriptor
// ("CD001", type 1) at sector 16, a type L path table where it says, and a root directory,
// named by the path table's first record, whose "." record (identifier 00) points at itself.
// Everything else about the tree is trusted, and the walk guards against it.
bool has_dump_layout(ImageReader& image);

enum class WalkEnd {
    done,            // the walk came to its end: every file record is listed (and extracted)
    unsafe_name,     // a record's name cannot be a file or folder below the files directory
    unlistable_path, // an output path that the files log cannot hold
    case_collision,  // two names of one folder that the file system takes for one
    same_name,       // two records of one folder under one and the same name
    multi_extent,    // a file whose data goes on in a next record (file flags bit 7)
    extent_past_end, // a file whose extent ends past the image's end: the image is cut short
    write_failed,    // an output file could not be created or written
    read_failed,     // a read inside the image failed or came back short
    damaged,         // a record or directory that is none: cut short, crossing a sector end
};

struct WalkResult {
    WalkEnd end = WalkEnd::done;
    std::int64_t at = 0;       // the record where the walk stopped, in the image file
    std::string path;          // the output path concerned: unlistable_path, write_failed,
                               // extent_past_end, unsafe_name (with the name as the disc
                               // holds it), and for the collisions the one met first
    std::string other_path;    // case_collision, same_name: the one met second (at)
    std::int64_t other_at = 0; // case_collision, same_name: the record met first (path)
};

// lba and size: the extent as the record gives it.
struct FileRecord {
    std::int64_t record_offset = 0; // in the image file, as the files log names it
    std::string path;               // from the files directory name on, '/' separated
    std::int64_t lba = 0;
    std::uint64_t size = 0;
};

// The lowest sector where one of the records' files has data; -1 when none has any.
std::int64_t first_data_sector(const std::vector<FileRecord>& records);

// Walks the tree depth first from the root, each directory's records in their order, and lists
// every file record in records, in that order, without writing anything. The whole tree is
// checked on the way: every name by the naming policy, no two names of a folder the same to the
// file system, no multi-extent file, every path listable, every extent inside the image. Stops
// at the first record that fails; records then holds the files listed until there.
WalkResult list_file_records(ImageReader& image, const std::string& files_directory_name,
                             std::vector<FileRecord>& records);
