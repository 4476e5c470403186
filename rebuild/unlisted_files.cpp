// Files of the files directory that no list line names: the new image holds no record for them.
#include "rebuild/unlisted_files.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"

std::vector<std::string> find_unlisted_files(const CheckedList& list,
                                             const std::string& files_directory_name)
{
    std::vector<std::string> unlisted;
    const std::string folder = resolve_case_blind(files_directory_name.c_str());
    std::vector<FolderFile> files;
    if (!list_files_below(folder.c_str(), files, FolderTimes::not_wanted))
        return unlisted;
    // A line that spells a found file exactly names that file, known without a lookup and
    // without a copy of its name: a log of 100,000 lines cost a stat and two names a line.
    std::unordered_map<std::string_view, std::size_t> found;
    found.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        found.emplace(files[i].path, i);
    std::vector<bool> named(files.size(), false);
    // The other lines through one key with the files: a line that spells a file in other
    // letters, or with '\' on Windows, names the file rebuild opens for it.
    const std::string prefix = folder + "/";
    std::unordered_set<std::string> blind;
    for (const CheckedFile& file : list.files) {
        const std::string_view path = listed_path(list, file);
        if (path.starts_with(prefix)) {
            const auto exact = found.find(path.substr(prefix.size()));
            if (exact != found.end()) {
                named[exact->second] = true;
                continue;
            }
        }
        blind.insert(case_blind_key(std::string(path).c_str()));
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!named[i] &&
            (blind.empty() || blind.count(listed_file_key(prefix + files[i].path)) == 0))
            unlisted.push_back(files_directory_name + "/" + files[i].path);
    std::sort(unlisted.begin(), unlisted.end());
    return unlisted;
}
