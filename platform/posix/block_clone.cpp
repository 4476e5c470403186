// Sharing blocks between files on Linux: FICLONERANGE, which btrfs and XFS with reflink take.
#include "platform/block_clone.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <vector>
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

static bool share_descriptor_blocks(int from, std::int64_t from_at, int to, std::int64_t to_at,
                                    std::int64_t count)
{
#if defined(FICLONERANGE)
    file_clone_range range{};
    range.src_fd = from;
    range.src_offset = std::uint64_t(from_at);
    range.src_length = std::uint64_t(count);
    range.dest_offset = std::uint64_t(to_at);
    int result;
    do
        result = ioctl(to, FICLONERANGE, &range);
    while (result != 0 && errno == EINTR);
    return result == 0;
#else
    (void)from, (void)from_at, (void)to, (void)to_at, (void)count;
    return false;
#endif
}

bool share_blocks(std::FILE* from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                  std::int64_t count)
{
    return share_descriptor_blocks(fileno(from), from_at, fileno(to), to_at, count);
}

bool share_input_blocks(InputFile& from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                        std::int64_t count)
{
    const bool shared = share_descriptor_blocks(from.descriptor, from_at, fileno(to), to_at, count);
    return lseek(from.descriptor, off_t(shared ? from_at + count : from_at), SEEK_SET) >= 0 &&
           shared;
}

#if defined(FS_IOC_FIEMAP)
namespace {

// One mapped stretch of a file: its bytes [start, end) lie on the disc from physical on.
struct MappedStretch {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t physical = 0;
    bool shared = false;
};

// Where the file's bytes [at, at + count) lie, in order, as far as the map goes without a gap;
// only stretches whose bytes are the disc's own, unencoded and written.
std::vector<MappedStretch> map_stretches(int descriptor, std::int64_t at, std::int64_t count)
{
    constexpr unsigned per_call = 64;
    constexpr std::uint32_t unusable = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                                       FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_ENCRYPTED |
                                       FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE |
                                       FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;
    std::vector<MappedStretch> stretches;
    std::vector<std::uint8_t> buffer(sizeof(fiemap) + per_call * sizeof(fiemap_extent));
    std::int64_t from = at;
    const std::int64_t end = at + count;
    std::uint32_t flags = FIEMAP_FLAG_SYNC;
    while (from < end) {
        std::fill(buffer.begin(), buffer.end(), 0);
        fiemap* map = reinterpret_cast<fiemap*>(buffer.data());
        map->fm_start = std::uint64_t(from);
        map->fm_length = std::uint64_t(end - from);
        map->fm_flags = flags;
        map->fm_extent_count = per_call;
        if (ioctl(descriptor, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0)
            break;
        // Written out once is enough.
        flags = 0;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            const std::int64_t start = std::int64_t(extent.fe_logical);
            if (start > from || (extent.fe_flags & unusable) != 0)
                return stretches;
            const std::int64_t stretch_end = start + std::int64_t(extent.fe_length);
            stretches.push_back({start, stretch_end, std::int64_t(extent.fe_physical),
                                 (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
            from = stretch_end;
            if (from >= end || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0)
                return stretches;
        }
    }
    return stretches;
}

} // namespace
#endif

std::int64_t same_blocks_length(std::FILE* a, std::int64_t a_at, std::FILE* b, std::int64_t b_at,
                                std::int64_t count)
{
#if defined(FS_IOC_FIEMAP)
    // Blocks of b that nothing else shares cannot be a's: one map settles most files.
    const std::vector<MappedStretch> in_b = map_stretches(fileno(b), b_at, count);
    if (in_b.empty() || !in_b.front().shared)
        return 0;
    const std::vector<MappedStretch> in_a = map_stretches(fileno(a), a_at, count);
    std::int64_t same = 0;
    std::size_t i = 0, k = 0;
    while (same < count && i < in_a.size() && k < in_b.size()) {
        const MappedStretch& sa = in_a[i];
        const MappedStretch& sb = in_b[k];
        const std::int64_t at_a = a_at + same, at_b = b_at + same;
        if (at_a < sa.start || at_b < sb.start || !sa.shared || !sb.shared ||
            sa.physical + (at_a - sa.start) != sb.physical + (at_b - sb.start))
            break;
        const std::int64_t step = std::min({sa.end - at_a, sb.end - at_b, count - same});
        same += step;
        if (a_at + same >= sa.end)
            ++i;
        if (b_at + same >= sb.end)
            ++k;
    }
    return same;
#else
    (void)a, (void)a_at, (void)b, (void)b_at, (void)count;
    return 0;
#endif
}
