// What the dump walk has finished: the VisitedList, and the test whether a directory is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/image_reader.h"

// Slots of LBAs, written in rising order by the walk. The slots keep the walk's own story; the
// map behind them answers is_visited without comparing every slot. Unwritten slots never match.
// A file counts as done by its own directory record, not by its LBA: a zero-byte file shares
// its LBA with the file that follows it, and both must be extracted.
struct VisitedList {
    std::vector<std::uint32_t> slots;
    std::vector<bool> written;
    std::unordered_map<std::uint32_t, int> lba_counts; // how many written slots hold each LBA
    std::unordered_set<std::int64_t> file_records;     // record offsets of extracted files
};

void mark_visited(std::uint32_t lba, VisitedList& visited, std::size_t slot);
char is_visited(std::uint32_t lba, const VisitedList& visited);

void mark_file_visited(std::int64_t record_offset, VisitedList& visited);
char is_file_visited(std::int64_t record_offset, const VisitedList& visited);

// mode flag_no tests the parent of the directory that holds the byte before the position,
// any other mode that directory itself; stores its LBA in slot when every entry is done.
// Gives slot back. Leaves the image where its walk of the tested directory stopped.
std::size_t check_directory_done(ImageReader& image, VisitedList& visited, std::size_t slot,
                                 char mode);
