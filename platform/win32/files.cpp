// Files and folders on a Windows file system, which already matches names without regard to
// case.
#include "platform/files.h"
#include "platform/name_policy.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

// Names in the ANSI code page, the one the console is switched to, so that a name with bytes
// of 0x80 and above reads the same on the console, in the files log and on disc.
static std::wstring wide(const char* text)
{
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring converted(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, converted.data(), length);
    converted.pop_back(); // the terminator
    return converted;
}

// Whether a \\?\ form can stand for path: relative, and no part empty, "." or "..", which
// that form would take as names. The paths dump writes and its files log lists are all such.
static bool has_plain_parts(const std::wstring& path)
{
    if (path.empty() || path[0] == L'/' || path[0] == L'\\' ||
        (path.size() >= 2 && path[1] == L':'))
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find_first_of(L"/\\", start);
        std::wstring part = path.substr(start, end == std::wstring::npos ? end : end - start);
        if (part.empty() || part == L"." || part == L"..")
            return false;
        if (end == std::wstring::npos)
            return true;
        start = end + 1;
    }
}

// The working directory's full \\?\ form with path behind it: Windows then neither takes
// NUL.BIN or COM1 for a device nor cuts a trailing dot or space off a name. Any other path
// stays as it is.
static std::wstring exact_form(const char* path)
{
    std::wstring relative = wide(path);
    if (!has_plain_parts(relative))
        return relative;
    DWORD room = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(room, L'\0');
    folder.resize(GetCurrentDirectoryW(room, folder.data()));
    if (folder.empty())
        return relative;
    std::wstring full;
    if (folder.compare(0, 4, L"\\\\?\\") == 0)
        full = folder;
    else if (folder.compare(0, 2, L"\\\\") == 0)
        full = L"\\\\?\\UNC\\" + folder.substr(2); // a share: \\server\share
    else
        full = L"\\\\?\\" + folder;
    if (full.back() != L'\\')
        full += L'\\';
    for (wchar_t& c : relative)
        if (c == L'/')
            c = L'\\';
    return full + relative;
}

// The file system ignores case itself; a name that matches letter case aside opens as it is.
std::string resolve_case_blind(const char* path)
{
    return path;
}

std::FILE* open_case_blind(const char* path, const char* mode)
{
    return open_exact(path, mode);
}

std::FILE* open_exact(const char* path, const char* mode)
{
    return _wfopen(exact_form(path).c_str(), wide(mode).c_str());
}

void make_folder(const char* path)
{
    CreateDirectoryW(exact_form(path).c_str(), nullptr);
}

// A listing opens only for a folder: a file of that name gives no listing.
bool folder_exists(const char* path)
{
    std::wstring pattern = exact_form(path) + L"\\*";
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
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

std::string working_folder()
{
    DWORD room = GetCurrentDirectoryA(0, nullptr);
    if (room == 0)
        return {};
    std::string folder(room, '\0');
    folder.resize(GetCurrentDirectoryA(room, folder.data()));
    return folder;
}

static std::string narrow(const std::wstring& text)
{
    int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string converted(std::size_t(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, converted.data(), length, nullptr, nullptr);
    converted.pop_back(); // the terminator
    return converted;
}

static std::int64_t modified_of(const FILETIME& time)
{
    return std::int64_t(std::uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

// Through the \\?\ form, as dump wrote the files.
static bool list_below(const std::wstring& folder, const std::string& below,
                       std::vector<FolderFile>& files)
{
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    std::vector<WIN32_FIND_DATAW> entries;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back(entry);
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    for (const WIN32_FIND_DATAW& found : entries) {
        const std::string name = narrow(found.cFileName);
        // A junction or a folder link is not entered: no loop of links can make this endless.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                list_below(folder + L"\\" + found.cFileName, below + name + "/", files);
            continue;
        }
        files.push_back({below + name, modified_of(found.ftLastWriteTime)});
    }
    return true;
}

bool list_files_below(const char* folder, std::vector<FolderFile>& files)
{
    return list_below(exact_form(folder), "", files);
}

bool modification_time(const char* path, std::int64_t& modified)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(exact_form(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    modified = modified_of(data.ftLastWriteTime);
    return true;
}

// '/' is '\\' there, and the rest folds as the naming policy folds a name.
std::string case_blind_key(const char* path)
{
    std::string name = path;
    for (char& c : name)
        if (c == '/')
            c = '\\';
    return folded_name(name);
}

// Through the exact form, as dump wrote the file: NUL.BIN is then a file, not the device.
InputOpen open_input_file(const char* path, InputFile& file)
{
    const std::wstring name = exact_form(path);
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder does not open as a file at all.
        DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return InputOpen::not_regular;
        return InputOpen::missing;
    }
    // CON, NUL, COM1 and pipes open like files; only a disc file holds an end.
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        return InputOpen::not_regular;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return InputOpen::missing;
    }
    file.descriptor = descriptor;
    file.size = std::int64_t(size.QuadPart);
    return InputOpen::opened;
}

void close_input_file(InputFile& file)
{
    if (file.descriptor >= 0)
        _close(file.descriptor);
    file.descriptor = -1;
}

// _write takes at most an unsigned int at a time, and a seek goes before every write: the
// descriptor's position is ours alone, the stream over it is never written through.
static bool write_descriptor_at(int to, std::int64_t at, const std::uint8_t* bytes,
                                std::size_t count)
{
    if (_lseeki64(to, at, SEEK_SET) != at)
        return false;
    for (std::size_t written = 0; written < count;) {
        unsigned length = unsigned(std::min<std::size_t>(count - written, 1u << 30));
        int put = _write(to, bytes + written, length);
        if (put <= 0)
            return false;
        written += std::size_t(put);
    }
    return true;
}

std::int64_t read_input(InputFile& in, std::uint8_t* buffer, std::int64_t count)
{
    int got = _read(in.descriptor, buffer, unsigned(std::min<std::int64_t>(count, 1 << 30)));
    return got < 0 ? input_read_failed : got;
}

bool write_file_at(std::FILE* out, std::int64_t at, const void* bytes, std::size_t count)
{
    return write_descriptor_at(_fileno(out), at, static_cast<const std::uint8_t*>(bytes), count);
}
// A stream over a handle that CreateFile opened; the handle is the stream's from then on.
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
    const std::wstring exact = exact_form(path);
    DWORD attributes = GetFileAttributesW(exact.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return result;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        result.verdict = OpenVerdict::not_regular;
        return result;
    }
    HANDLE handle = CreateFileW(exact.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
