// Files and folders on a Windows file system, which already matches names without regard to
// case.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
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

// A stream over a handle that CreateFileA opened; the handle is the stream's from then on.
static std::FILE* stream_of(HANDLE handle, int flags, const char* mode)
{
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, mode);
    if (!file)
        _close(descriptor);
    return file;
}

OpenedFile open_regular_file(const char* path)
{
    OpenedFile result;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return result;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        result.verdict = OpenVerdict::not_regular;
        return result;
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return result;
    // CON, NUL, COM1 and pipes open like files; only a disk file holds an end.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        result.verdict = OpenVerdict::not_regular;
        return result;
    }
    result.file = stream_of(handle, _O_RDONLY, "rb");
    if (result.file)
        result.verdict = OpenVerdict::opened;
    return result;
}

// Shared for deletion: the console control handler removes the file while it is still open.
std::FILE* create_new_file(const char* path, bool* taken)
{
    *taken = false;
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    std::FILE* file = stream_of(handle, _O_RDWR, "w+b");
    if (!file)
        DeleteFileA(path);
    return file;
}

long process_number()
{
    return long(GetCurrentProcessId());
}
