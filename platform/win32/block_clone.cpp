// Sharing blocks between files on Windows: FSCTL_DUPLICATE_EXTENTS_TO_FILE, on volumes that
// count references to their blocks (ReFS, a Dev Drive).
#include "platform/block_clone.h"

#include <io.h>
#include <windows.h>
#include <winioctl.h>

// The toolchain's headers lack these; the values and layouts are those of the Windows SDK.
#ifndef FILE_SUPPORTS_BLOCK_REFCOUNTING
#define FILE_SUPPORTS_BLOCK_REFCOUNTING 0x08000000
#endif
#ifndef FSCTL_DUPLICATE_EXTENTS_TO_FILE
#define FSCTL_DUPLICATE_EXTENTS_TO_FILE                                                            \
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_ACCESS)
#endif
#ifndef FSCTL_GET_INTEGRITY_INFORMATION
#define FSCTL_GET_INTEGRITY_INFORMATION                                                            \
    CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 159, METHOD_BUFFERED, FILE_ANY_ACCESS)
#endif

namespace {

struct DuplicateExtents {
    HANDLE source;
    LARGE_INTEGER source_offset;
    LARGE_INTEGER target_offset;
    LARGE_INTEGER byte_count;
};

struct IntegrityInformation {
    WORD checksum_algorithm;
    WORD reserved;
    DWORD flags;
    DWORD checksum_chunk_size;
    DWORD cluster_size;
};

HANDLE handle_of(std::FILE* file)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

} // namespace

std::int64_t clone_block_size(std::FILE* to)
{
    const HANDLE handle = handle_of(to);
    DWORD flags = 0;
    if (handle == INVALID_HANDLE_VALUE ||
        !GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
        (flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) == 0)
        return 0;
    // The ranges must start and end on the volume's clusters.
    IntegrityInformation integrity{};
    DWORD returned = 0;
    if (!DeviceIoControl(handle, FSCTL_GET_INTEGRITY_INFORMATION, nullptr, 0, &integrity,
                         sizeof integrity, &returned, nullptr) ||
        integrity.cluster_size == 0)
        return 0;
    return std::int64_t(integrity.cluster_size);
}

static bool share_handle_blocks(HANDLE source, std::int64_t from_at, HANDLE target,
                                std::int64_t to_at, std::int64_t count)
{
    // The target range must lie inside the file before its blocks can be shared.
    LARGE_INTEGER size;
    if (source == INVALID_HANDLE_VALUE || target == INVALID_HANDLE_VALUE ||
        !GetFileSizeEx(target, &size))
        return false;
    if (size.QuadPart < to_at + count) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = to_at + count;
        if (!SetFileInformationByHandle(target, FileEndOfFileInfo, &end, sizeof end))
            return false;
    }
    DuplicateExtents extents{};
    extents.source = source;
    extents.source_offset.QuadPart = from_at;
    extents.target_offset.QuadPart = to_at;
    extents.byte_count.QuadPart = count;
    DWORD returned = 0;
    return DeviceIoControl(target, FSCTL_DUPLICATE_EXTENTS_TO_FILE, &extents, sizeof extents,
                           nullptr, 0, &returned, nullptr) != 0;
}

bool share_blocks(std::FILE* from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                  std::int64_t count)
{
    return share_handle_blocks(handle_of(from), from_at, handle_of(to), to_at, count);
}

bool share_input_blocks(InputFile& from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                        std::int64_t count)
{
    const HANDLE source = reinterpret_cast<HANDLE>(_get_osfhandle(from.descriptor));
    const bool shared = share_handle_blocks(source, from_at, handle_of(to), to_at, count);
    return _lseeki64(from.descriptor, shared ? from_at + count : from_at, SEEK_SET) >= 0 && shared;
}

// Windows shows no file's blocks by their place on the disc here: every byte is compared.
std::int64_t same_blocks_length(std::FILE*, std::int64_t, std::FILE*, std::int64_t, std::int64_t)
{
    return 0;
}
