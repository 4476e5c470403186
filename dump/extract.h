// Copying one file's extent out of the image into the files directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files_log/files_log.h"
#include "image/image_reader.h"
#include "image/piece_writer.h"
#include "iso/walk.h"
#include "platform/files.h"

// The folder that the previous file of the same dump went into: as the image spells it, as it
// is spelled on disc (on POSIX a folder already there in another letter case is that folder),
// and held open, reached without following a link (held.path empty when that failed).
struct MadeFolder {
    std::string folder;
    std::string on_disc;
    LinkFreeFolder held;
    // Set once the system or the file system refused a file without a name
    // (platform/files.h create_unnamed_file_in): the dump's later files are written under a
    // name, without a refused call for each.
    bool unnamed_refused = false;
};

// Creates every folder that path names before its last '/', none through a link. made_folder,
// when given, holds the folder that the previous call of the same dump made: a file in that
// same folder asks for no folder again, which is most of the cost of dumping many small files.
void create_folders(const char* path, MadeFolder* made_folder = nullptr);

// The first path below the working directory at which the dump of records would meet a link
// (platform/files.h is_link): the files directory itself, a folder on a record's path, or the
// name a file would take; empty when there is none. Folders are looked up letter case aside,
// as extract_file finds them.
std::string find_link_in_the_way(const std::string& files_directory_name,
                                 const std::vector<FileRecord>& records);

// Copies the extent at lba (size bytes) to path through writer, whose buffer serves one file
// after the other, creating the path's folders; then prints path. The file goes into the folder
// that resolve_case_blind finds for the path's folder part, under the file's own name, which
// it takes only once whole. With no file of that name there, it is written without a name
// where the system offers that (platform/files.h create_unnamed_file_in); otherwise aside
// under that name + "." + process number + unfinished_suffix (platform/written_aside.h), which
// an interrupt removes. A copy that fails is removed. Neither the folders nor the file are
// reached through a link. Bytes the image cannot supply (past its end, or a negative lba) are
// written as zeros. False (nothing printed, no unfinished copy left, a file of that name
// untouched) when the output could not be created or written completely, when a read of the
// image inside its size failed (image.read_failed), or when the path would leave the working
// directory (absolute, a drive, a ".." component).
bool extract_file(const char* path, ImageReader& image, std::int32_t lba, std::uint64_t size,
                  PieceWriter& writer, MadeFolder* made_folder = nullptr);

// Enters each file in table in the order of records. Stops at the first failure; the files
// extracted until then stay where they are.
WalkResult extract_files(ImageReader& image, const std::vector<FileRecord>& records,
                         FileTable& table);

// list_file_records, and only when the whole tree passed, extract_files.
WalkResult walk_tree(ImageReader& image, const std::string& files_directory_name, FileTable& table);
