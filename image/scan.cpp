// Stepping from one directory record to the next across sector fill, and the name test.
#include "image/scan.h"

#include "image/bytes.h"
#include "image/layout.h"
#include "image/record.h"

bool is_name_character(std::uint8_t byte)
{
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9'))
        return true;
    switch (byte) {
    case '@':
    case '_':
    case '#':
    case '~':
    case ';':
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
        return true;
    default:
        return false;
    }
}

char scan_record(ImageReader& image, std::int64_t limit)
{
    // A record never crosses a sector boundary, so the end of a sector can be zero fill.
    // Any byte below 48 where a record could start is fill, never a length.
    int length = -1;
    while (image_position(image) < limit) {
        length = read_image_byte(image);
        if (length < 0)
            return flag_no; // the image ends before the limit: nothing more to find
        if (length >= record::min_length)
            break;
    }
    if (length < record::min_length)
        return flag_no;

    std::int64_t past_length_byte = image_position(image);
    std::uint8_t raw[256];
    if (read_image_bytes(image, raw, std::size_t(length - 1)) < std::size_t(length - 1))
        return flag_no; // cut short by the end of the image: no record
    std::span<const std::uint8_t> record_bytes(raw, std::size_t(length - 1));

    // "." and ".." fail here: their identifiers are the bytes 00 and 01.
    std::size_t claimed = record_bytes[record::name_length - 1];
    std::span<const std::uint8_t> identifier = record_identifier(record_bytes);
    std::size_t accepted = 0;
    for (std::uint8_t byte : identifier)
        accepted += is_name_character(byte) ? 1 : 0;
    // Identifier bytes that the record does not hold count as failing the test.
    if (accepted < claimed)
        return flag_no; // the rejected record is stepped over
    seek_image(image, past_length_byte - 1);
    return flag_yes;
}

char scan_record_guarded(ImageReader& image, std::int64_t limit)
{
    if (limit == 0)
        return flag_no;
    return scan_record(image, limit);
}

LastEntry find_last_entry(ImageReader& image, std::int64_t limit)
{
    LastEntry last;
    while (image_position(image) < limit) {
        std::int64_t before = image_position(image);
        scan_record_guarded(image, limit);
        // Read wherever the scan left us: on the images served that is the next record; after a
        // rejected last record it is whatever follows the directory.
        std::int64_t at = image_position(image);
        std::uint8_t head[6];
        read_image_bytes(image, head, sizeof head);
        last.lba = get_le32(head, record::extent_lba);
        last.record_offset = at;
        seek_image(image, at + head[record::length]);
        // A limit past the end of the image (or a position before its start) would otherwise
        // hold the walk in place forever.
        if (image_position(image) <= before || image_position(image) >= image.size)
            break;
    }
    return last;
}

std::uint32_t last_entry_lba(ImageReader& image, std::int64_t limit)
{
    return find_last_entry(image, limit).lba;
}
