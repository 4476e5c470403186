// Files and folders on a Windows file system, which already matches names without regard to
// case.
#include "platform/files.h"

#include <string>
#include <windows.h>

// The file system ignores case itself; a name that matches letter case aside opens as it is.
std::string resolve_case_blind(const char* path)
{
    return path;
}

std::FILE* open_case_blind(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

void make_folder(const char* path)
{
    CreateDirectoryA(path, nullptr);
}

// A listing opens only for a folder: a file of that name gives no listing.
bool folder_exists(const char* path)
{
    std::string pattern = std::string(path) + "/*";
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA(pattern.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    FindClose(listing);
    return true;
}

// fseek and ftell take a 32-bit long on Windows, even in a 64-bit program.
int seek_file(std::FILE* file, std::int64_t offset, int origin)
{
    return _fseeki64(file, offset, origin);
}

std::int64_t tell_file(std::FILE* file)
{
    return _ftelli64(file);
}

// rename refuses to replace an existing file on Windows.
bool replace_file(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool is_folder_separator(char c)
{
    return c == '/' || c == '\\' || c == ':';
}

bool enter_folder(const char* path)
{
    return SetCurrentDirectoryA(path) != 0;
}
