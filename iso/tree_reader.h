// The one reading of an ISO 9660 tree's directories from an image, record by record, for every
// reader of the tree: the dump walk (and so list and rebuild) and the image check. What a
// directory's extent is and which bytes are damage is decided here and in iso/directory.h only,
// so that no reader takes for a tree what another refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/image_reader.h"
#include "iso/directory.h"

// Opens the directory whose extent starts at sector lba of the image, by its own "." record
// and the length byte of the ".." behind it (open_directory): its extent runs for the "."'s data
// length, whatever the record that led to it says. False when the image holds no such records
// there; image.read_failed then tells a failed read from damage.
bool enter_directory(ImageReader& image, std::int64_t lba, DirectoryCursor& cursor);

// The data length of the directory's own "." record: its extent's length in bytes.
inline std::int64_t own_length(const DirectoryCursor& cursor, std::int64_t lba)
{
    return cursor.end - lba * sector_size;
}

// A record as a directory gives it: from its second byte on, as decode_record takes it (the
// length byte is size + 1).
struct DirectoryRecord {
    std::int64_t at = 0;       // its length byte, as the reader counts; or where damage lies
    std::uint8_t bytes[255]{}; // a length byte holds at most 255
    std::size_t size = 0;
    std::span<const std::uint8_t> raw() const
    {
        return {bytes, size};
    }
};

enum class DirectoryRead {
    record,      // a record, whole; the cursor stands behind it
    end,         // the directory holds no more records
    damaged,     // no record starts at record.at (a length below any record's, or one that
                 // crosses a sector end or the directory's end), its identifier runs past its
                 // end, or the image ends inside it
    read_failed, // a read at record.at failed: what it gave is no byte of the image
};

// Steps over the zeros that fill a sector behind its last record.
DirectoryRead read_directory_record(ImageReader& image, DirectoryCursor& cursor,
                                    DirectoryRecord& record);
