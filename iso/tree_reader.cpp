// The one reading of an ISO 9660 tree's directories from an image, record by record.
#include "iso/tree_reader.h"

#include "image/layout.h"

// The length byte is read first, so bytes[0] is record byte 1.
constexpr std::size_t past_length = 1;

bool enter_directory(ImageReader& image, std::int64_t lba, DirectoryCursor& cursor)
{
    const std::int64_t extent = lba * sector_size;
    if (lba < 0 || extent >= image.size)
        return false;
    std::uint8_t dot[dot_record_head];
    seek_image(image, extent);
    const std::size_t got = read_image_bytes(image, dot, sizeof dot);
    if (!is_own_dot_record(std::span(dot, got), lba))
        return false;
    seek_image(image, extent + dot[record::length]);
    return open_directory(dot, read_image_byte(image), lba, cursor);
}

DirectoryRead read_directory_record(ImageReader& image, DirectoryCursor& cursor,
                                    DirectoryRecord& record)
{
    // A byte behind the directory's end is never read: it may lie where a read fails.
    while (!at_directory_end(cursor)) {
        record.at = cursor.next;
        seek_image(image, record.at);
        const int length = read_image_byte(image);
        if (image.read_failed)
            return DirectoryRead::read_failed;
        switch (step_record(cursor, length)) {
        case RecordStep::fill:
            continue;
        case RecordStep::end:
            return DirectoryRead::end;
        case RecordStep::damaged:
            return DirectoryRead::damaged;
        case RecordStep::record:
            break;
        }
        record.size = std::size_t(length - past_length);
        const bool whole = read_image_bytes(image, record.bytes, record.size) == record.size;
        if (image.read_failed)
            return DirectoryRead::read_failed;
        // A record holds its identifier: one whose identifier runs past its end is none.
        const int identifier_length = record.bytes[record::name_length - past_length];
        if (!whole || record::name + identifier_length > length)
            return DirectoryRead::damaged;
        return DirectoryRead::record;
    }
    return DirectoryRead::end;
}
