// Sharing blocks between files on Linux: FICLONERANGE, which btrfs and XFS with reflink take.
#include "platform/block_clone.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

std::int64_t clone_block_size(std::FILE* to)
{
#if defined(FICLONERANGE)
    struct stat info;
    if (fstat(fileno(to), &info) != 0 || info.st_blksize <= 0)
        return 0;
    return std::int64_t(info.st_blksize);
#else
    (void)to;
    return 0;
#endif
}

bool share_blocks(std::FILE* from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                  std::int64_t count)
{
#if defined(FICLONERANGE)
    file_clone_range range{};
    range.src_fd = fileno(from);
    range.src_offset = std::uint64_t(from_at);
    range.src_length = std::uint64_t(count);
    range.dest_offset = std::uint64_t(to_at);
    int result;
    do
        result = ioctl(fileno(to), FICLONERANGE, &range);
    while (result != 0 && errno == EINTR);
    return result == 0;
#else
    (void)from, (void)from_at, (void)to, (void)to_at, (void)count;
    return false;
#endif
}
