// One output's bytes on their way out, gathered in one buffer of large writes.
#include "image/piece_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/layout.h"
#include "platform/console.h"

constexpr std::size_t capacity = std::size_t(piece_size);

PieceWriter start_piece_writer(std::FILE* out, std::int64_t at)
{
    PieceWriter writer;
    writer.storage.resize(capacity + piece_alignment);
    const std::size_t past =
        std::size_t(reinterpret_cast<std::uintptr_t>(writer.storage.data()) % piece_alignment);
    writer.first = (piece_alignment - past) % piece_alignment;
    start_next_output(writer, out, at);
    return writer;
}

PieceWriter start_volume_writer(const Volume& volume, std::int64_t at)
{
    PieceWriter writer = start_piece_writer(volume.file, at);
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
    writer.at += std::int64_t(writer.used);
    writer.used = 0;
    // A long run of data without a printed line (one big file) still lets the screen follow.
    flush_output_if_due();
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
        show_copy_progress(total - count);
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

static CopyResult copy_file(PieceWriter& writer, InputFile& file, std::int64_t fill_multiple)
{
    std::int64_t remaining = file.size;
    for (;;) {
        if (!make_room(writer))
            return CopyResult::write_failed;
        show_copy_progress(std::uint64_t(file.size - remaining));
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
    begin_copy_progress(count);
    const CopyResult copied = copy_image_bytes(writer, image, count);
    end_copy_progress();
    return copied;
}

CopyResult append_file(PieceWriter& writer, InputFile& file, std::int64_t fill_multiple)
{
    begin_copy_progress(std::uint64_t(file.size));
    const CopyResult copied = copy_file(writer, file, fill_multiple);
    end_copy_progress();
    return copied;
}
