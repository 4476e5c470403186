// Files and folders on a Windows file system, which already matches names without regard to
// case.
#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>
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

InputOpen open_input_file(const char* path, InputFile& file)
{
    int descriptor = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) {
        // A folder does not open as a file at all.
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return InputOpen::not_regular;
        return InputOpen::missing;
    }
    // CON, NUL, COM1 and pipes open like files; only a disc file holds an end.
    struct _stati64 info;
    if (_fstati64(descriptor, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        _close(descriptor);
        return InputOpen::not_regular;
    }
    file.descriptor = descriptor;
    file.size = std::int64_t(info.st_size);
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

// Through one buffer of 1 MiB: small enough to stay in the processor's caches between the read
// and the write.
std::int64_t copy_input_part(InputFile& in, std::FILE* out, std::int64_t at, std::int64_t count)
{
    constexpr std::int64_t buffer_size = 1048576;
    static std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(std::size_t(buffer_size));
    int got = _read(in.descriptor, buffer.data(), unsigned(std::min(count, buffer_size)));
    if (got <= 0)
        return got == 0 ? 0 : copy_read_failed;
    if (!write_descriptor_at(_fileno(out), at, buffer.data(), std::size_t(got)))
        return copy_write_failed;
    return got;
}

std::int64_t read_input(InputFile& in, std::uint8_t* buffer, std::int64_t count)
{
    std::int64_t got = 0;
    while (got < count) {
        int part = _read(in.descriptor, buffer + got,
                         unsigned(std::min<std::int64_t>(count - got, 1 << 30)));
        if (part < 0)
            return copy_read_failed;
        if (part == 0)
            break;
        got += part;
    }
    return got;
}

bool write_file_at(std::FILE* out, std::int64_t at, const void* bytes, std::size_t count)
{
    return write_descriptor_at(_fileno(out), at, static_cast<const std::uint8_t*>(bytes), count);
}
