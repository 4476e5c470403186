// The list lines of the files log, read whole before the new image is started: as the log gives
// them, and once checked against the old image, with what each line's record says there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ListedFile {
    std::int64_t record_offset = 0; // in the image file, as the files log gives it
    std::size_t path_at = 0;        // in FileList::paths, terminated by a zero byte
};
struct FileList {
    std::vector<ListedFile> files; // in log order
    std::string paths;             // one allocation for every path, not one for each
};

inline const char* listed_path(const FileList& list, const ListedFile& listed)
{
    return list.paths.c_str() + listed.path_at;
}

// A list line that the log check passed (check_listed_records), with its record as the old image
// holds it: the record that the patch overwrites, and the extent that keep-LBA finds the file's
// old bytes and room by.
struct CheckedFile {
    std::int64_t record_offset = 0; // in the image file, as the files log gives it
    std::size_t path_at = 0; // the line's path, the file rebuild reads, in CheckedList::paths
    // The path dump gives the record, in CheckedList::paths: the line's own (path_at) unless the
    // line spells it in other letters, or where no walk of the tree names the record.
    std::size_t record_path_at = 0;
    std::int64_t old_lba = 0;   // the record's extent (little-endian copy)
    std::uint64_t old_size = 0; // the record's data length (little-endian copy)
};
struct CheckedList {
    std::vector<CheckedFile> files; // in log order
    std::string paths;              // every path, zero-terminated, in one allocation
};

inline const char* listed_path(const CheckedList& list, const CheckedFile& listed)
{
    return list.paths.c_str() + listed.path_at;
}

inline const char* record_path(const CheckedList& list, const CheckedFile& listed)
{
    return list.paths.c_str() + listed.record_path_at;
}
