// Copying the listed files into the new image through one buffer of large writes.
#include "rebuild/copy_pieces.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"

ImageWriter start_image_writer(std::FILE* out, std::int64_t at)
{
    ImageWriter writer;
    writer.out = out;
    writer.bytes.resize(image_buffer_size);
    writer.at = at;
    return writer;
}

bool flush_image_writer(ImageWriter& writer)
{
    if (writer.used == 0)
        return true;
    const bool written = write_file_at(writer.out, writer.at, writer.bytes.data(), writer.used);
    writer.at += std::int64_t(writer.used);
    writer.used = 0;
    // A long run of data without a printed line (one big file) still lets the screen follow.
    flush_output_if_due();
    return written;
}

CopyResult append_file(ImageWriter& writer, InputFile& file, std::int64_t fill_multiple)
{
    std::int64_t remaining = file.size;
    for (;;) {
        if (writer.used == writer.bytes.size() && !flush_image_writer(writer))
            return CopyResult::write_failed;
        // Where the rest fits, one byte more is asked for: a file that grew since its size was
        // taken shows it, and the end of one that did not needs no read of its own.
        const std::int64_t room = std::int64_t(writer.bytes.size() - writer.used);
        const std::int64_t wanted = std::min(remaining + 1, room);
        const std::int64_t got = read_input(file, writer.bytes.data() + writer.used, wanted);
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
    // The buffer starts on a multiple of the fill, so the fill fits in it.
    const std::size_t fill = std::size_t((fill_multiple - writer_position(writer) % fill_multiple) %
                                         fill_multiple);
    std::memset(writer.bytes.data() + writer.used, 0, fill);
    writer.used += fill;
    return CopyResult::ok;
}

CopyResult copy_in_pieces(std::FILE* from, std::FILE* to, std::uint64_t size)
{
    std::vector<std::uint8_t> piece(std::size_t(std::min<std::uint64_t>(size, image_buffer_size)));
    for (std::uint64_t remaining = size; remaining > 0;) {
        const std::size_t length = std::size_t(std::min<std::uint64_t>(remaining, piece.size()));
        if (std::fread(piece.data(), 1, length, from) != length)
            return CopyResult::read_failed;
        if (std::fwrite(piece.data(), 1, length, to) != length)
            return CopyResult::write_failed;
        remaining -= length;
        flush_output_if_due();
    }
    return CopyResult::ok;
}
