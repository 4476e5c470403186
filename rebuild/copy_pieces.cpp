// Copying the listed files into the new image in large pieces.
#include "rebuild/copy_pieces.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"

CopyResult copy_listed_file(InputFile& file, std::FILE* out, std::int64_t at)
{
    std::int64_t remaining = file.size;
    for (;;) {
        // The last piece asks for one byte more: a file that grew since its size was taken
        // shows it without a call of its own, and so does the end of one that did not.
        std::int64_t wanted = std::min(remaining, copy_piece_size);
        if (wanted == remaining)
            ++wanted;
        const std::int64_t copied = copy_input_part(file, out, at, wanted);
        if (copied == copy_read_failed)
            return CopyResult::read_failed;
        if (copied == copy_write_failed)
            return CopyResult::write_failed;
        if (copied == 0)
            return remaining == 0 ? CopyResult::ok : CopyResult::changed;
        if (copied > remaining)
            return CopyResult::changed;
        at += copied;
        remaining -= copied;
        // Short of the byte more: the file ended where its size said.
        if (remaining == 0)
            return CopyResult::ok;
        flush_output_if_due();
    }
}

bool write_small_files(SmallFiles& small, std::FILE* out)
{
    bool written = small.used == 0 || write_file_at(out, small.at, small.bytes.data(), small.used);
    small.used = 0;
    return written;
}

CopyResult gather_small_file(SmallFiles& small, InputFile& file, std::FILE* out, std::int64_t at,
                             std::int64_t fill_multiple)
{
    const std::size_t size = std::size_t(file.size);
    const std::size_t filled =
        std::size_t((file.size + fill_multiple - 1) / fill_multiple * fill_multiple);
    // Room for one byte more than the size, as in copy_listed_file.
    if (small.used > 0 && small.used + std::max(filled, size + 1) > small_files_capacity &&
        !write_small_files(small, out))
        return CopyResult::write_failed;
    if (small.used == 0) {
        small.at = at;
        if (small.bytes.empty())
            small.bytes.resize(small_files_capacity);
    }
    std::uint8_t* place = small.bytes.data() + small.used;
    // One read as a rule: it asks for the byte more and gets the size, which ends the file.
    std::int64_t got = 0;
    for (;;) {
        const std::int64_t part = read_input(file, place + got, std::int64_t(size) + 1 - got);
        if (part == copy_read_failed)
            return CopyResult::read_failed;
        got += part;
        if (part == 0 || got >= std::int64_t(size))
            break;
    }
    if (got != std::int64_t(size))
        return CopyResult::changed;
    std::memset(place + size, 0, filled - size);
    small.used += filled;
    return CopyResult::ok;
}
