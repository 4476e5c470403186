// Files and folders on a POSIX file system, made to behave as the tool expects Windows to.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Image positions go past 4 GiB; a 32-bit off_t would wrap them silently.
static_assert(sizeof(off_t) == 8, "build with a 64-bit off_t");

// Windows folds only the ASCII letters for these names; bytes above 127 must match exactly.
static char fold_ascii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

static bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i]))
            return false;
    return true;
}

static bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The entry of folder whose name matches name letter case aside. Of several, the first in byte
// order, so the same folder always gives the same answer whatever order the listing comes in.
static bool find_case_blind(const std::string& folder, std::string_view name, std::string& found)
{
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing)
        return false;
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(listing)) {
        std::string_view entry_name = entry->d_name;
        if (same_letters(entry_name, name))
            matches.emplace_back(entry_name);
    }
    closedir(listing);
    if (matches.empty())
        return false;
    found = *std::min_element(matches.begin(), matches.end());
    return true;
}

// Components are resolved one by one against what is on disc. Once one has no match, it and
// everything behind it stay as written: a file about to be created inside an existing folder
// still lands in that folder, spelled as the folder is.
std::string resolve_case_blind(const char* path)
{
    const std::string_view wanted = path;
    std::string resolved;
    std::size_t at = 0;
    while (at < wanted.size()) {
        if (wanted[at] == '/') {
            resolved += '/';
            ++at;
            continue;
        }
        std::size_t end = wanted.find('/', at);
        if (end == std::string_view::npos)
            end = wanted.size();
        const std::string_view component = wanted.substr(at, end - at);
        std::string found;
        if (component == "." || component == ".." || exists(resolved + std::string(component))) {
            resolved += component;
        } else if (find_case_blind(resolved, component, found)) {
            resolved += found;
        } else {
            resolved += wanted.substr(at);
            break;
        }
        at = end;
    }
    return resolved;
}

// A folder opens with fopen here but not on Windows, and reading one only gives errors; a
// folder that happens to carry the image's name is refused as Windows refuses it.
std::FILE* open_case_blind(const char* path, const char* mode)
{
    std::FILE* file = open_exact(resolve_case_blind(path).c_str(), mode);
    if (!file)
        return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

// No name is a device here.
std::FILE* open_exact(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

// Case-blind like Windows: asking for @GAME.ISO where @game.iso exists makes no second folder,
// and a folder inside it lands in the existing one.
void make_folder(const char* path)
{
    mkdir(resolve_case_blind(path).c_str(), 0777);
}

bool folder_exists(const char* path)
{
    DIR* listing = opendir(resolve_case_blind(path).c_str());
    if (!listing)
        return false;
    closedir(listing);
    return true;
}

int seek_file(std::FILE* file, std::int64_t offset, int origin)
{
    return fseeko(file, off_t(offset), origin);
}

std::int64_t tell_file(std::FILE* file)
{
    return std::int64_t(ftello(file));
}

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}
