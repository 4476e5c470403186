// The list lines of the files log, read whole before the new image is started.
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
