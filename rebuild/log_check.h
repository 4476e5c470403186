// Holding a files log to the image it names: what dump's walk finds in a layer against what the
// log's trailer and list lines say of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files_log/files_log.h"
#include "iso/walk.h"
#include "rebuild/file_list.h"

// A layer as dump walks it: the count that dump writes as its files log's trailer (its folders
// below the root, from the path table, and its files), and its file records in walk order.
struct WalkedLayer {
    std::int64_t entry_count = 0;
    std::vector<FileRecord> records;
};

// The count is where the header region is looked for: one below the image's own ends the
// region early, and file data would overwrite the UDF file entries behind it. "" when the
// trailer holds the count dump writes.
std::string check_entry_count(const LogTrailer& trailer, const WalkedLayer& walked,
                              const char* files_log_name, const char* image_name);

// Every line's record must be one the walk finds, under the path dump gives it (letter case
// aside, as rebuild finds the files), and every record must have its line: two lines whose
// offsets were swapped would give each file the other's record. "" when the log passes.
std::string check_listed_paths(const FileList& list, const WalkedLayer& walked,
                               const char* files_log_name);
