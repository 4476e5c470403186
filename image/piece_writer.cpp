// One output's bytes on their way out, gathered in one buffer of large writes.
#include "image/piece_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/layout.h"
#include "platform/block_clone.h"

constexpr std::size_t capacity = std::size_t(piece_size);

PieceWriter start_piece_writer(std::FILE* out, std::int64_t at, const CopyScreen& screen)
{
    PieceWriter writer;
    writer.screen = screen;
    writer.storage.resize(capacity + piece_alignment);
    const std::size_t past =
        std::size_t(reinterpret_cast<std::uintptr_t>(writer.storage.data()) % piece_alignment);
    writer.first = (piece_alignment - past) % piece_alignment;
    start_next_output(writer, out, at);
    return writer;
}

PieceWriter start_volume_writer(const Volume& volume, std::int64_t at, const CopyScreen& screen)
{
    PieceWriter writer = start_piece_writer(volume.file, at, screen);
    writer.base = volume.base;
    writer.own_from = volume.own_from;
    return writer;
}

void start_next_output(PieceWriter& writer, std::FILE* out, std::int64_t at)
{
    writer.out = out;
    writer.at = at;
    writer.used = 0;
}

// Makes room by writing the buffer out when it is full; false when that write failed. A full
// buffer goes out only once more bytes come, so the last piece is left to the caller's flush.
static bool make_room(PieceWriter& writer)
{
    return writer.used < capacity || flush_piece_writer(writer);
}

bool flush_piece_writer(PieceWriter& writer)
{
    if (writer.used == 0)
        return true;
    const Volume output{writer.out, writer.base, 0, writer.own_from};
    const bool written = write_volume_at(output, writer.at, writer_buffer(writer), writer.used);
    if (written && writer.written_out_as_it_goes)
        start_writing_out(writer.out, writer.base + writer.at, std::int64_t(writer.used));
    writer.at += std::int64_t(writer.used);
    writer.used = 0;
    // A long run of data without a printed line (one big file) still lets the screen follow.
    writer.screen.follow();
    return written;
}

bool finish_output(PieceWriter& writer)
{
    const bool flushed = flush_piece_writer(writer);
    const bool closed = std::fclose(writer.out) == 0;
    writer.out = nullptr;
    return flushed && closed;
}

void abandon_output(PieceWriter& writer)
{
    writer.used = 0;
    std::fclose(writer.out);
    writer.out = nullptr;
}

bool append_zeros(PieceWriter& writer, std::int64_t count)
{
    while (count > 0) {
        if (!make_room(writer))
            return false;
        const std::size_t length =
            std::size_t(std::min<std::int64_t>(count, std::int64_t(capacity - writer.used)));
        std::memset(writer_buffer(writer) + writer.used, 0, length);
        writer.used += length;
        count -= std::int64_t(length);
    }
    return true;
}

static CopyResult copy_image_bytes(PieceWriter& writer, ImageReader& image, std::uint64_t count)
{
    const std::uint64_t total = count;
    while (count > 0 && !image.read_failed) {
        if (!make_room(writer))
            return CopyResult::write_failed;
        writer.screen.show_progress(total - count);
        const std::size_t length =
            std::size_t(std::min<std::uint64_t>(count, capacity - writer.used));
        // Every byte of the length is written: zeros where the image cannot supply one, so the
        // buffer, reused from file to file, never passes older bytes on.
        read_image_bytes(image, writer_buffer(writer) + writer.used, length);
        writer.used += length;
        count -= length;
    }
    // A failed read leaves zeros in the buffer, and they must not pass for the image's bytes.
    return image.read_failed ? CopyResult::read_failed : CopyResult::ok;
}

// Fewer bytes than the smallest block there is cannot hold a whole one: no file system is
// asked for the small files of a dump or a rebuild.
constexpr std::uint64_t smallest_block = 512;

// Shared in pieces of 1 GiB: a volume may limit one request, and the screen follows between.
constexpr std::int64_t share_piece = std::int64_t(1) << 30;

CopyResult append_image_shared(PieceWriter& writer, ImageReader& image, std::uint64_t count)
{
    if (writer.share_block == 0 || count < smallest_block || image.read_failed)
        return append_image_bytes(writer, image, count);
    if (writer.share_block < 0)
        writer.share_block = clone_block_size(writer.out);
    const std::int64_t block = writer.share_block;
    // The output's byte p holds the image's byte p - shift.
    const std::int64_t shift = writer_position(writer) - image.position;
    const std::int64_t file_shift = writer.base + shift - image.base;
    if (block <= 0 || file_shift % block != 0)
        return append_image_bytes(writer, image, count);
    // Only what the image supplies, and only where the output is the writer's own, can be
    // shared; block edges are counted in the image's file.
    const std::int64_t wanted_end = image.position + std::int64_t(count);
    const std::int64_t from = std::max({image.position, std::int64_t(0), writer.own_from - shift});
    const std::int64_t to = std::min(wanted_end, image.size);
    const std::int64_t first = (image.base + from + block - 1) / block * block - image.base;
    const std::int64_t last = (image.base + to) / block * block - image.base;
    if (last - first < block)
        return append_image_bytes(writer, image, count);

    CopyResult copied = append_image_bytes(writer, image, std::uint64_t(first - image.position));
    if (copied != CopyResult::ok)
        return copied;
    if (!flush_piece_writer(writer))
        return CopyResult::write_failed;
    std::int64_t shared = first;
    while (shared < last) {
        const std::int64_t length = std::min(last - shared, share_piece);
        if (!share_blocks(image.file, image.base + shared, writer.out, writer.base + shared + shift,
                          length)) {
            writer.share_block = 0;
            break;
        }
        shared += length;
        writer.screen.follow();
    }
    writer.at = shared + shift;
    seek_image(image, shared);
    return append_image_bytes(writer, image, std::uint64_t(wanted_end - shared));
}

// Shares the whole blocks at the file's start with the output where its next byte starts a
// block of the output's file system; gives how many bytes it shared, or -1 when writing out the
// buffer before them failed. A file that shrank in the meantime is refused there, and its
// reading finds the change.
static std::int64_t share_file_start(PieceWriter& writer, InputFile& file)
{
    if (writer.share_block == 0 || file.size < std::int64_t(smallest_block) ||
        writer_position(writer) < writer.own_from)
        return 0;
    if (writer.share_block < 0)
        writer.share_block = clone_block_size(writer.out);
    const std::int64_t block = writer.share_block;
    const std::int64_t out_at = writer.base + writer_position(writer);
    if (block <= 0 || out_at % block != 0 || file.size < block)
        return 0;
    if (!flush_piece_writer(writer))
        return -1;
    const std::int64_t count = file.size / block * block;
    std::int64_t shared = 0;
    while (shared < count) {
        const std::int64_t length = std::min(count - shared, share_piece);
        if (!share_input_blocks(file, shared, writer.out, out_at + shared, length)) {
            writer.share_block = 0;
            break;
        }
        shared += length;
        writer.screen.follow();
    }
    writer.at += shared;
    return shared;
}

static CopyResult copy_file(PieceWriter& writer, InputFile& file, std::int64_t fill_multiple)
{
    const std::int64_t shared = share_file_start(writer, file);
    if (shared < 0)
        return CopyResult::write_failed;
    std::int64_t remaining = file.size - shared;
    for (;;) {
        if (!make_room(writer))
            return CopyResult::write_failed;
        // The read that only looks for growth behind the end is no progress to show.
        if (remaining > 0)
            writer.screen.show_progress(std::uint64_t(file.size - remaining));
        // Where the rest fits, one byte more is asked for: a file that grew since its size was
        // taken shows it, and the end of one that did not needs no read of its own.
        const std::int64_t room = std::int64_t(capacity - writer.used);
        const std::int64_t wanted = std::min(remaining + 1, room);
        const std::int64_t got = read_input(file, writer_buffer(writer) + writer.used, wanted);
        if (got == input_read_failed)
            return CopyResult::read_failed;
        if (got > remaining)
            return CopyResult::changed;
        writer.used += std::size_t(got);
        remaining -= got;
        if (got == 0 && remaining > 0)
            return CopyResult::changed;
        if (remaining == 0 && (got == 0 || got < wanted))
            break;
    }
    const std::int64_t fill =
        (fill_multiple - writer_position(writer) % fill_multiple) % fill_multiple;
    return append_zeros(writer, fill) ? CopyResult::ok : CopyResult::write_failed;
}

// Whatever a copy's result, its progress line is gone when it returns: the next line printed,
// a path or a failure, takes its place.
CopyResult append_image_bytes(PieceWriter& writer, ImageReader& image, std::uint64_t count)
{
    writer.screen.begin_progress(count);
    const CopyResult copied = copy_image_bytes(writer, image, count);
    writer.screen.end_progress();
    return copied;
}

CopyResult append_file(PieceWriter& writer, InputFile& file, std::int64_t fill_multiple)
{
    writer.screen.begin_progress(std::uint64_t(file.size));
    const CopyResult copied = copy_file(writer, file, fill_multiple);
    writer.screen.end_progress();
    return copied;
}
