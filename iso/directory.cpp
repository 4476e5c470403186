// Reading an ISO 9660 directory's extent record by record, by one set of rules for every reader.
#include "iso/directory.h"

#include "image/bytes.h"
#include "iso/record.h"

bool is_own_dot_record(std::span<const std::uint8_t> dot, std::int64_t lba)
{
    return dot.size() >= dot_record_head && dot[record::length] >= record::shortest_length &&
           dot[record::name_length] == 1 && dot[record::name] == 0 &&
           std::int64_t(get_le32(dot, record::extent_lba)) == lba;
}

bool open_directory(std::span<const std::uint8_t> dot, int parent_length, std::int64_t lba,
                    DirectoryCursor& cursor)
{
    if (lba < 0 || !is_own_dot_record(dot, lba) || parent_length < record::shortest_length)
        return false;
    const std::int64_t extent = lba * sector_size;
    cursor.next = extent + dot[record::length] + parent_length;
    cursor.end = extent + get_le32(dot, record::data_length);
    return true;
}

bool at_directory_end(const DirectoryCursor& cursor)
{
    return cursor.next >= cursor.end;
}

RecordStep step_record(DirectoryCursor& cursor, int length)
{
    if (at_directory_end(cursor) || length < 0) {
        cursor.next = cursor.end;
        return RecordStep::end;
    }
    const std::int64_t at = cursor.next;
    if (length == 0) {
        cursor.next = (at / sector_size + 1) * sector_size;
        return RecordStep::fill;
    }
    if (!can_start_record(at, length) || at + length > cursor.end)
        return RecordStep::damaged;
    cursor.next = at + length;
    return RecordStep::record;
}
