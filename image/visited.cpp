// The VisitedList and the test whether every entry of a directory is done.
#include "image/visited.h"

#include <algorithm>

#include "image/bytes.h"
#include "image/layout.h"
#include "image/record.h"
#include "image/scan.h"

void mark_visited(std::uint32_t lba, VisitedList& visited, std::size_t slot)
{
    if (slot >= visited.slots.size()) {
        visited.slots.resize(slot + 1, 0);
        visited.written.resize(slot + 1, false);
    }
    if (visited.written[slot]) {
        auto old = visited.lba_counts.find(visited.slots[slot]);
        if (--old->second == 0)
            visited.lba_counts.erase(old);
    }
    visited.slots[slot] = lba;
    visited.written[slot] = true;
    ++visited.lba_counts[lba];
}

char is_visited(std::uint32_t lba, const VisitedList& visited)
{
    return visited.lba_counts.contains(lba) ? flag_yes : flag_no;
}

void mark_file_visited(std::int64_t record_offset, VisitedList& visited)
{
    visited.file_records.insert(record_offset);
}

char is_file_visited(std::int64_t record_offset, const VisitedList& visited)
{
    return visited.file_records.contains(record_offset) ? flag_yes : flag_no;
}

static std::uint32_t read_le32_at(ImageReader& image, std::int64_t at)
{
    std::uint8_t bytes[4];
    seek_image(image, at);
    read_image_bytes(image, bytes, sizeof bytes);
    return get_le32(bytes, 0);
}

// The first sector of a directory extent begins with its "." record: identifier 00 at byte 33,
// and the system use behind it starts with three zero bytes. A later sector of the extent
// begins with an ordinary record, whose name starts at byte 33.
static bool is_directory_start(ImageReader& image, std::int64_t sector_start)
{
    if (sector_start + record::name + 4 > image.size)
        return false;
    std::uint8_t bytes[4];
    seek_image(image, sector_start + record::name);
    read_image_bytes(image, bytes, sizeof bytes);
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}

// The first sector, at or before the one holding the byte before the position, that begins a
// directory extent; -1 when the search reaches the start of the image without finding one.
static std::int64_t find_directory_start(ImageReader& image)
{
    std::int64_t last_sector = image.size > 0 ? (image.size - 1) / sector_size * sector_size : 0;
    std::int64_t q = image_position(image) - 1;
    if (q < 0)
        return -1;
    q = std::min(q / sector_size * sector_size, last_sector);
    for (; q >= 0; q -= sector_size) {
        if (is_directory_start(image, q))
            return q;
    }
    return -1;
}

std::size_t check_directory_done(ImageReader& image, VisitedList& visited, std::size_t slot,
                                 char mode)
{
    std::int64_t start = find_directory_start(image);
    if (start < 0)
        return slot; // no directory holds the position: nothing is stored

    // In a directory's first sector, "." at byte 0 points at the directory itself and ".." at
    // byte 48 at its parent.
    std::int64_t selected_at = start + (mode == flag_no ? parent_record : 0) + record::extent_lba;
    std::uint32_t lba = read_le32_at(image, selected_at);
    std::int64_t extent = std::int64_t(lba) * sector_size;
    // Trusted: the data length in the directory's own "." record ends at its last record.
    std::int64_t dir_end = extent + read_le32_at(image, extent + record::data_length);

    seek_image(image, extent + first_entry);
    int missing = 0;
    while (image_position(image) < dir_end) {
        std::int64_t record_offset = image_position(image);
        int length = read_image_byte(image);
        if (length < 0)
            break; // the image ends inside the directory: what it held is all there is
        // A data length that runs past the records meets fill where a record should start.
        if (length == 0)
            break;
        std::uint8_t raw[256];
        read_image_bytes(image, raw, std::size_t(length - 1));
        std::span<const std::uint8_t> record_bytes(raw, std::size_t(length - 1));

        // A file is done once its own record has been extracted, whatever LBA it shares with
        // others (a zero-byte file shares its LBA with the file that follows it); a directory
        // once its LBA is in the list.
        bool done;
        if (kind_of_identifier(record_identifier(record_bytes)) == kind_file) {
            done = is_file_visited(record_offset, visited) == flag_yes;
        } else {
            std::uint32_t entry_lba = length > record::extent_lba + 3
                                          ? get_le32(record_bytes, record::extent_lba - 1)
                                          : 0;
            done = is_visited(entry_lba, visited) == flag_yes;
        }
        if (!done)
            ++missing;

        std::int64_t after_record = image_position(image);
        int next = read_image_byte(image);
        if (next < 0)
            break;
        if (next != 0) {
            seek_image(image, after_record); // the next record follows directly
            continue;
        }
        if (scan_record_guarded(image, dir_end) == flag_no)
            break;
    }
    if (missing == 0)
        mark_visited(lba, visited, slot);
    return slot;
}
