// Counting the directories below the root from the path table.
#include "iso/dir_count.h"

#include <algorithm>
#include <array>

#include "image/bytes.h"
#include "image/layout.h"
#include "iso/descriptor.h"

static bool is_directory_character(std::uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == ' ' ||
           byte == '_';
}

// The bytes of the type L path table that the primary volume descriptor records, or 0 when the
// image has no such descriptor where these discs keep it.
static std::uint32_t recorded_path_table_size(ImageReader& image)
{
    std::array<std::uint8_t, descriptor::head_length> head{};
    seek_image(image, primary_descriptor_at);
    if (read_image_bytes(image, head.data(), head.size()) != head.size() ||
        !is_primary_descriptor(head))
        return 0;
    std::array<std::uint8_t, 4> size{};
    seek_image(image, path_table_size_at);
    if (read_image_bytes(image, size.data(), size.size()) != size.size())
        return 0;
    return get_le32(size, 0);
}

// Every record after the root's, up to table_end: the records follow one another without
// gaps, each 8 bytes and its identifier, and one zero byte after an odd-length identifier.
// Whatever the identifiers hold (small letters, dots, hyphens), each record is one directory.
static std::int32_t count_records(ImageReader& image, std::int64_t table_at, std::int64_t table_end)
{
    std::int32_t count = 0;
    std::int64_t at = table_at + path_record::root_length;
    while (at < table_end) {
        seek_image(image, at + path_record::name_length);
        int name_length = read_image_byte(image);
        if (name_length < 0)
            break;
        // Not a record start: a stray zero (padding a table writer left in) is stepped over.
        if (name_length == 0) {
            ++at;
            continue;
        }
        // A record cut off by the table's end is none of its directories.
        if (at + path_record::name + name_length > table_end)
            break;
        ++count;
        at += path_record::name + name_length + (name_length & 1);
    }
    return count;
}

// Without a recorded table size, the records are read until an identifier holds a byte that is
// no directory character (the root record of a following table, whose identifier is 00, ends
// it), or the image ends. Directories named in small letters or with a dot end the count early.
static std::int32_t count_by_identifiers(ImageReader& image, std::int64_t table_at)
{
    const std::int64_t second_record_at = table_at + path_record::root_length;
    seek_image(image, second_record_at);
    int first = read_image_byte(image);
    if (first <= 0)
        return 0;
    seek_image(image, second_record_at);
    std::int32_t count = 0;
    std::array<std::uint8_t, 255> identifier{};
    for (;;) {
        int name_length;
        do
            name_length = read_image_byte(image);
        while (name_length == 0);
        if (name_length < 0)
            return count;
        seek_image(image, image_position(image) + path_record::name - 1);
        std::size_t got = read_image_bytes(image, identifier.data(), std::size_t(name_length));
        int directory_characters = 0;
        for (std::size_t i = 0; i < got; ++i)
            directory_characters += is_directory_character(identifier[i]) ? 1 : 0;
        if (directory_characters != name_length)
            return count;
        ++count;
    }
}

std::int32_t count_directories(ImageReader& image)
{
    const std::int64_t table_at = type_l_path_table_at(image);
    if (table_at == 0)
        return 0;
    std::uint32_t table_size = recorded_path_table_size(image);
    if (table_size == 0)
        return count_by_identifiers(image, table_at);
    // A table said to run past the image's end ends there: a cut-off image keeps what it has.
    std::int64_t table_end = std::min(table_at + std::int64_t(table_size), image.size);
    return count_records(image, table_at, table_end);
}
