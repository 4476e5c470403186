// Rebuilding with every file at its old LBA while it fits the room it had there, for games that
// find their files through tables of sector numbers rather than by name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/written_aside.h"
#include "rebuild/file_list.h"
#include "rebuild/patch.h"

// One list line of the files log, with what the old image's record and the file now say.
struct KeptFile {
    std::string path;
    std::int32_t record_offset = 0;
    std::int64_t old_lba = 0;   // the record's extent in the old image
    std::uint64_t old_size = 0; // the record's data length in the old image
    std::uint64_t size = 0;     // the file's length at rebuild time
    // Files whose records share one old extent (two names for one data) and that still hold the
    // same bytes keep sharing: the index, in log order, of the first of them; a file's own
    // index when no earlier one holds its bytes.
    std::size_t same_bytes_as = 0;
    // The file's old data lies wholly in the header region (its UDF file entries lie behind the
    // data) and the file still holds it: it stays there, though it has no room to grow in.
    bool unchanged_in_header = false;
};

// A file's room: from its old LBA up to the next sector where another file's data starts, or
// up to the old image's last sector, which holds the anchor. Sectors are counted in LBAs.
struct Room {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t taker = -1; // the file written there, by index; -1: the room is zeroed
};

struct KeptPlacement {
    std::int64_t lba = 0; // where the file's data lies in the new image
    bool moved = false;   // behind the old image's data, on fresh sectors
};

struct KeptLayout {
    std::vector<KeptPlacement> placements; // one per file, in log order
    std::vector<Room> rooms;               // ascending start
    std::int64_t moved_start = 0;          // the old image's last sector: moved files start there
    std::int64_t moved_end = 0;            // the sector behind the last moved file's
    bool any_moved = false;
};

// Decides where every file goes. first_data_lba is the first sector behind the header region,
// last_lba the old image's last sector. A file with bytes keeps its LBA when its room is free
// and holds it; one with the bytes of an earlier file of its old place (same_bytes_as) goes
// where that one went; one unchanged in the header region stays; every other file with bytes
// moves, in log order, each on fresh sectors from last_lba on. A file now empty keeps its
// record's LBA. Only files that had bytes behind the header region have a room: a zero-byte
// file shares its LBA with the file behind it, so it cannot grow in place.
KeptLayout plan_kept_layout(const std::vector<KeptFile>& files, std::int64_t first_data_lba,
                            std::int64_t last_lba);

// The new image's size: the old one's when nothing moved, else the moved files filled up to a
// multiple of 32768 bytes, with a block more when they end on one (the anchor's sector).
std::int64_t kept_image_size(const KeptLayout& layout, std::int64_t old_image_size);

struct MovedFile {
    std::string path;
    std::int64_t old_lba = 0;
    std::int64_t new_lba = 0;
};

struct KeptImage {
    std::string failure; // the message to show, complete; empty when the image was written
    PlacementTable table;
    std::int64_t image_end = 0;
    std::vector<MovedFile> moved; // in log order
};

// Takes the log's list lines (checked already for their form, their paths, repeated offsets
// and their records), sizes every listed file, and writes the whole new image to new_image (empty),
// in order from its first byte: the old image's bytes wherever no room lies, each room holding its
// file's bytes and zeros behind them, the moved files behind the old image's data, and the fill
// with room for the anchor. Prints the path lines in log order and then the moved files. Leaves
// image open: the header region is written again from it, patched.
KeptImage write_kept_image(std::FILE* image, const FileList& list, std::int64_t header_end,
                           std::int64_t image_size, std::FILE* new_image,
                           const char* files_log_name, const char* image_name,
                           const std::string& new_image_name);

// The list of moved files beside the new image: NEW_GAME.ISO-MOVED.TXT.
constexpr const char* moved_list_suffix = "-MOVED.TXT";

// One "path old new" line each, CR LF as in the files log; nothing when no file moved.
std::string moved_list_text(const std::vector<MovedFile>& moved);

// Writes the list aside (start_file_aside beside list_name) and completes it, forced onto the
// disc; put_file_in_place then gives it its name. False when it could not be written (nothing is
// left behind then).
bool write_moved_list_aside(const std::string& list_name, const std::vector<MovedFile>& moved,
                            FileAside& aside);
