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
// of 0x80 and above reads the same on the console, in the files log and on disc. Bytes that
// are no character of that page give an empty name, which opens nothing: a guess could be
// another file's name.
static std::wstring wide(const char* text)
{
    int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring converted(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, converted.data(), length);
    converted.pop_back(); // the terminator
    return converted;
}

static bool is_separator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// The folder enter_folder entered in its \\?\ form when Windows would not take it for the
// working directory: a path of 260 characters or more, in a process that is not long-path aware.
// Relative names stand below it then.
static std::wstring entered_folder;

// The working directory's full path, in the form GetCurrentDirectoryW gives it, or the folder
// entered in its place.
static std::wstring current_folder()
{
    if (!entered_folder.empty())
        return entered_folder;
    DWORD room = GetCurrentDirectoryW(0, nullptr);
    if (room == 0)
        return {};
    std::wstring folder(room, L'\0');
    folder.resize(GetCurrentDirectoryW(room, folder.data()));
    return folder;
}

// The \\?\ form of a full path's root, ending in '\', and where its parts begin: C:\ and
// \\server\share\. False for any other path.
static bool split_root(const std::wstring& path, std::wstring& root, std::size_t& parts_at)
{
    if (path.size() >= 3 && path[1] == L':' && is_separator(path[2])) {
        root = L"\\\\?\\" + path.substr(0, 2) + L"\\";
        parts_at = 3;
        return true;
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) &&
        path.compare(0, 4, L"\\\\?\\") != 0) {
        const std::size_t server_end = path.find_first_of(L"/\\", 2);
        if (server_end == std::wstring::npos || server_end == 2)
            return false;
        std::size_t share_end = path.find_first_of(L"/\\", server_end + 1);
        if (share_end == server_end + 1)
            return false;
        if (share_end == std::wstring::npos)
            share_end = path.size();
        root = L"\\\\?\\UNC\\" + path.substr(2, server_end - 2) + L"\\" +
               path.substr(server_end + 1, share_end - server_end - 1) + L"\\";
        parts_at = share_end;
        return true;
    }
    return false;
}

// How much of a path already in the \\?\ form is its root: \\?\C:\ or \\?\UNC\server\share\.
static std::size_t exact_root_length(const std::wstring& exact)
{
    std::size_t at = 4;
    if (exact.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        at = exact.find(L'\\', 8);
        if (at == std::wstring::npos)
            return exact.size();
        ++at;
    }
    const std::size_t end = exact.find(L'\\', at);
    return end == std::wstring::npos ? exact.size() : end + 1;
}

// Appends path's parts from parts_at to full, which ends in '\', resolving them by their text
// alone: '/' is '\', empty parts and "." go, ".." takes the part before it away (never the
// root). A part keeps its trailing dots and spaces, and a device's name (AUX.ISO) stays a
// file's name: the path names exactly the file the user gave, which GetFullPathNameW would not.
static void append_parts(std::wstring& full, std::size_t root_length, const std::wstring& path,
                         std::size_t parts_at)
{
    for (std::size_t start = parts_at; start < path.size();) {
        std::size_t end = path.find_first_of(L"/\\", start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring part = path.substr(start, end - start);
        if (part == L"..") {
            if (full.size() > root_length)
                full.resize(full.find_last_of(L'\\', full.size() - 2) + 1);
        } else if (!part.empty() && part != L".") {
            full += part;
            full += L'\\';
        }
        start = end + 1;
    }
    if (full.size() > root_length)
        full.pop_back();
}

// The full \\?\ form of path: Windows then neither takes NUL.BIN or AUX.ISO for a device, nor
// cuts a trailing dot or space off a name, nor stops at 260 characters. A relative path stands
// below the working directory, a full one (C:\..., \\server\share\...) below its own root, one
// in the \\?\ form already stays; so does a drive-relative one (C:GAME.ISO, \GAME.ISO), whose
// folder only Windows knows. Empty when path holds bytes that are no characters of the ANSI
// code page.
static std::wstring exact_form(const char* path)
{
    const std::wstring given = wide(path);
    if (given.empty() || given.compare(0, 4, L"\\\\?\\") == 0)
        return given;
    std::wstring full;
    std::size_t root_length = 0, parts_at = 0;
    if (split_root(given, full, parts_at)) {
        root_length = full.size();
    } else if (is_separator(given[0]) || (given.size() >= 2 && given[1] == L':')) {
        return given;
    } else {
        const std::wstring folder = current_folder();
        std::size_t folder_parts = 0;
        if (folder.compare(0, 4, L"\\\\?\\") == 0) {
            full = folder;
            root_length = exact_root_length(folder);
        } else if (split_root(folder, full, folder_parts)) {
            root_length = full.size();
            append_parts(full, root_length, folder, folder_parts);
        } else {
            return given;
        }
        if (full.back() != L'\\')
            full += L'\\';
    }
    append_parts(full, root_length, given, parts_at);
    return full;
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
    const std::wstring folder = exact_form(path);
    if (folder.empty())
        return false;
    std::wstring pattern = folder + L"\\*";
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

// Set by the last create_new_file, replace_file, rename_to_free_name or remove_file that failed;
// a call that works leaves it, so that the removal of an unfinished file after a failed rename
// keeps the reason. rename_to_free_name alone sets it afresh whatever its verdict.
static bool failed_in_use = false;

// Another program holds the file open without sharing it, or holds a lock on its bytes.
static bool in_use(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool last_failure_in_use()
{
    return failed_in_use;
}

// Whether another program holds the file open without letting it be deleted: an open for
// deletion that shares everything meets a sharing violation then. A rename onto such a file
// fails only as "access denied", which a read-only file or a folder of that name gives too.
static bool held_by_another(const std::wstring& exact)
{
    HANDLE handle =
        CreateFileW(exact.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return in_use(GetLastError());
}

// Why the change of the file exact failed with error: the file in another program's use, or
// something else.
static bool failed_as_in_use(DWORD error, const std::wstring& exact)
{
    return in_use(error) || (error == ERROR_ACCESS_DENIED && held_by_another(exact));
}

// rename refuses to replace an existing file on Windows.
bool replace_file(const char* from, const char* to)
{
    const std::wstring exact_from = exact_form(from), exact_to = exact_form(to);
    if (exact_from.empty() || exact_to.empty()) {
        failed_in_use = false;
        return false;
    }
    if (MoveFileExW(exact_from.c_str(), exact_to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    failed_in_use = failed_as_in_use(GetLastError(), exact_to);
    return false;
}

// Without MOVEFILE_REPLACE_EXISTING, MoveFileEx refuses a name in use in the same step.
RenameVerdict rename_to_free_name(const char* from, const char* to)
{
    const std::wstring exact_from = exact_form(from), exact_to = exact_form(to);
    failed_in_use = false;
    if (exact_from.empty() || exact_to.empty())
        return RenameVerdict::failed;
    const DWORD attributes = GetFileAttributesW(exact_from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return RenameVerdict::folder;
    if (MoveFileExW(exact_from.c_str(), exact_to.c_str(), 0))
        return RenameVerdict::renamed;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return RenameVerdict::missing;
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return RenameVerdict::taken;
    failed_in_use = failed_as_in_use(error, exact_from);
    return RenameVerdict::failed;
}

bool remove_file(const char* path)
{
    const std::wstring exact = exact_form(path);
    if (exact.empty()) {
        failed_in_use = false;
        return false;
    }
    if (DeleteFileW(exact.c_str()))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    failed_in_use = failed_as_in_use(error, exact);
    return false;
}

bool is_folder_separator(char c)
{
    return c == '/' || c == '\\' || c == ':';
}

// In the exact form: a folder of 260 characters or more, or one named like a device. Where
// Windows refuses such a folder as the working directory, the names of this process stand below
// it all the same.
bool enter_folder(const char* path)
{
    const std::wstring exact = exact_form(path);
    if (exact.empty())
        return false;
    if (SetCurrentDirectoryW(exact.c_str())) {
        entered_folder.clear();
        return true;
    }
    const DWORD attributes = GetFileAttributesW(exact.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    entered_folder = exact;
    return true;
}

// A character that the ANSI code page has no byte for becomes '?', which no file name holds,
// never a look-alike letter that names another file; *exact tells whether that happened.
static std::string narrow(const std::wstring& text, bool* exact = nullptr)
{
    if (exact)
        *exact = true;
    BOOL defaulted = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0,
                                     nullptr, &defaulted);
    if (length <= 1)
        return {};
    std::string converted(std::size_t(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, converted.data(), length,
                        nullptr, &defaulted);
    converted.pop_back(); // the terminator
    if (exact)
        *exact = !defaulted;
    return converted;
}

// Unknown (empty) when the folder's name has a character the ANSI code page lacks: no other
// folder is ever entered in its place.
std::string working_folder()
{
    bool exact = false;
    const std::string folder = narrow(current_folder(), &exact);
    return exact ? folder : std::string();
}

static std::int64_t modified_of(const FILETIME& time)
{
    return std::int64_t(std::uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

// Through the \\?\ form, as dump wrote the files. The folder's own listing gives each file's
// ChangeTime beside its other times and its size, where FindFirstFileW gives none: no file is
// opened for it.
static bool list_below(const std::wstring& folder, const std::string& below,
                       std::vector<FolderFile>& files)
{
    HANDLE listing = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (listing == INVALID_HANDLE_VALUE)
        return false;
    struct Entry {
        std::wstring name;
        DWORD attributes;
        FolderFile file;
    };
    std::vector<Entry> entries;
    // DWORDs, for the alignment of the entries inside.
    std::vector<DWORD> buffer(16384);
    const DWORD buffer_bytes = DWORD(buffer.size() * sizeof(DWORD));
    while (GetFileInformationByHandleEx(listing, FileIdBothDirectoryInfo, buffer.data(),
                                        buffer_bytes)) {
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring name(info.FileName, info.FileNameLength / sizeof(WCHAR));
            if (name != L"." && name != L"..")
                entries.push_back({std::move(name),
                                   info.FileAttributes,
                                   {"", info.LastWriteTime.QuadPart, info.ChangeTime.QuadPart,
                                    info.EndOfFile.QuadPart}});
            if (info.NextEntryOffset == 0)
                break;
            at += info.NextEntryOffset;
        }
    }
    // A folder without "." and ".." (a drive's root) that holds nothing has no first entry.
    const DWORD end = GetLastError();
    const bool listed = end == ERROR_NO_MORE_FILES || end == ERROR_FILE_NOT_FOUND;
    CloseHandle(listing);
    if (!listed)
        return false;
    for (Entry& found : entries) {
        const std::string name = narrow(found.name);
        // A junction or a folder link is not entered: no loop of links can make this endless.
        if (found.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(found.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                list_below(folder + L"\\" + found.name, below + name + "/", files);
            continue;
        }
        found.file.path = below + name;
        files.push_back(std::move(found.file));
    }
    return true;
}

// The listing gives every file's times with its name: times are never left out.
bool list_files_below(const char* folder, std::vector<FolderFile>& files, FolderTimes)
{
    const std::wstring exact = exact_form(folder);
    return !exact.empty() && list_below(exact, "", files);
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

std::string listed_file_key(const std::string& path)
{
    return case_blind_key(path.c_str());
}

void start_writing_out(std::FILE*, std::int64_t, std::int64_t) {}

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

// As write_descriptor_at, a seek before the reads: an image's stream is never read or written
// through, so moving its descriptor leaves no buffer of the stream out of step.
std::size_t read_file_at(std::FILE* in, std::int64_t at, void* bytes, std::size_t count)
{
    std::uint8_t* to = static_cast<std::uint8_t*>(bytes);
    const int from = _fileno(in);
    if (from < 0 || at < 0 || _lseeki64(from, at, SEEK_SET) != at)
        return 0;
    std::size_t done = 0;
    while (done < count) {
        unsigned length = unsigned(std::min<std::size_t>(count - done, 1u << 30));
        int got = _read(from, to + done, length);
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    return done;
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
    const std::wstring exact = exact_form(path);
    if (exact.empty()) {
        failed_in_use = false;
        return nullptr;
    }
    HANDLE handle = CreateFileW(exact.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        failed_in_use = in_use(error);
        return nullptr;
    }
    std::FILE* file = stream_of(handle, _O_RDWR, "w+b");
    if (!file)
        DeleteFileW(exact.c_str());
    return file;
}

long process_number()
{
    return long(GetCurrentProcessId());
}

// A name-surrogate tag names another place: a symbolic link, a junction, a mount point. Other
// reparse points (a deduplicated or cloud file) are files of their own. A reparse point whose tag
// is not told (0: wine shows a Unix symbolic link to a folder so) counts as a link.
static bool leads_elsewhere(DWORD attributes, DWORD tag)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// The listing's entry of the name carries the tag.
static bool exact_is_link(const std::wstring& exact)
{
    const DWORD attributes = GetFileAttributesW(exact.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(exact.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return true;
    FindClose(listing);
    return leads_elsewhere(attributes, entry.dwReserved0);
}

bool is_link(const char* path)
{
    const std::wstring exact = exact_form(path);
    return !exact.empty() && exact_is_link(exact);
}

LinkFreeFolder::~LinkFreeFolder()
{
    close_link_free_folder(*this);
}

void close_link_free_folder(LinkFreeFolder& folder)
{
    for (std::intptr_t handle : folder.held)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    folder.held.clear();
    folder.path.clear();
}

// The part itself, not what a reparse point there leads to; held without FILE_SHARE_DELETE, so
// that it cannot be renamed or removed (and a link put in its place) until it is let go. A part
// whose kind cannot be told counts as a link.
static HANDLE hold_folder_part(const std::wstring& exact)
{
    HANDLE handle = CreateFileW(exact.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    FILE_ATTRIBUTE_TAG_INFO kind{};
    bool folder = false;
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &kind, sizeof kind)) {
        folder = (kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                 !leads_elsewhere(kind.FileAttributes, kind.ReparseTag);
    } else {
        BY_HANDLE_FILE_INFORMATION information;
        folder = GetFileInformationByHandle(handle, &information) &&
                 (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                 !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    // Looked at by name too, now that the part is held: wine opens the folder a Unix link leads
    // to and tells of the link only by name.
    if (folder && !exact_is_link(exact))
        return handle;
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
}

// Every part from the first on is held before the next is made: the path that the calls below
// take then runs through these very folders.
bool open_link_free_folder(const char* path, LinkFreeFolder& folder)
{
    close_link_free_folder(folder);
    const std::string text = path;
    for (std::size_t start = 0; start < text.size();) {
        // The second byte of a double-byte character is no separator, whatever its value.
        std::size_t end = start;
        while (end < text.size() && !is_folder_separator(text[end]))
            end = next_character(text, end);
        const std::string part = text.substr(start, end - start);
        const std::string up_to = text.substr(0, end);
        start = end + 1;
        if (part.empty() || part == "." || part.back() == ':')
            continue;
        const std::wstring exact = exact_form(up_to.c_str());
        HANDLE handle = INVALID_HANDLE_VALUE;
        if (!exact.empty()) {
            CreateDirectoryW(exact.c_str(), nullptr);
            handle = hold_folder_part(exact);
        }
        if (handle == INVALID_HANDLE_VALUE) {
            close_link_free_folder(folder);
            return false;
        }
        folder.held.push_back(reinterpret_cast<std::intptr_t>(handle));
    }
    // A path of "." parts alone is the working directory, the user's own: nothing to hold.
    folder.path = text.empty() ? "." : text;
    return true;
}

static std::string inside(const LinkFreeFolder& folder, const char* name)
{
    return folder.path + "/" + name;
}

// CREATE_NEW fails on any existing name, a link's too: it never follows one.
std::FILE* create_new_file_in(const LinkFreeFolder& folder, const char* name, bool* taken)
{
    *taken = false;
    if (folder.path.empty())
        return nullptr;
    return create_new_file(inside(folder, name).c_str(), taken);
}

// MoveFileEx replaces a link named to itself, never what it leads to.
bool replace_file_in(const LinkFreeFolder& folder, const char* from, const char* to)
{
    return !folder.path.empty() &&
           replace_file(inside(folder, from).c_str(), inside(folder, to).c_str());
}

bool remove_file_in(const LinkFreeFolder& folder, const char* name)
{
    return !folder.path.empty() && remove_file(inside(folder, name).c_str());
}

UnnamedFile::~UnnamedFile()
{
    if (stream)
        std::fclose(stream);
}

// Windows gives no file without a name: every file is written under one.
UnnamedVerdict create_unnamed_file_in(const LinkFreeFolder&, const char*, UnnamedFile&)
{
    return UnnamedVerdict::refused;
}

UnnamedVerdict name_unnamed_file_in(const LinkFreeFolder&, UnnamedFile&, const char*)
{
    return UnnamedVerdict::refused;
}
