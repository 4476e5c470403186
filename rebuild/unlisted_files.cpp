// Files of the files directory that no list line names: the new image holds no record for them.
#include "rebuild/unlisted_files.h"

#include <algorithm>
#include <unordered_set>

#include "platform/files.h"

std::vector<std::string> find_unlisted_files(const FileList& list,
                                             const std::string& files_directory_name)
{
    std::vector<std::string> unlisted;
    const std::string folder = resolve_case_blind(files_directory_name.c_str());
    std::vector<FolderFile> files;
    if (!list_files_below(folder.c_str(), files, FolderTimes::not_wanted))
        return unlisted;
    std::unordered_set<std::string> found;
    found.reserve(files.size());
    for (const FolderFile& file : files)
        found.insert(folder + "/" + file.path);
    // Both sides through one key: a line that spells a file in other letters, or with '\' on
    // Windows, names the file rebuild opens for it. A line that spells a found file exactly
    // names it without a lookup, which spares a stat a file where a log lists 100,000.
    std::unordered_set<std::string> listed;
    listed.reserve(list.files.size());
    for (const ListedFile& file : list.files) {
        const std::string path = listed_path(list, file);
        listed.insert(found.count(path) ? listed_file_key(path) : case_blind_key(path.c_str()));
    }
    for (const FolderFile& file : files)
        if (listed.count(listed_file_key(folder + "/" + file.path)) == 0)
            unlisted.push_back(files_directory_name + "/" + file.path);
    std::sort(unlisted.begin(), unlisted.end());
    return unlisted;
}
