// Rebuilding with every file at its old LBA while it fits the room it had there, for games that
// find their files through tables of sector numbers rather than by name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data_area/rooms.h"
#include "image/image_reader.h"
#include "image/volume.h"
#include "platform/written_aside.h"
#include "rebuild/checked.h"
#include "rebuild/file_list.h"
#include "rebuild/patch.h"
#include "text/names.h"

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
    // The file holds the old image's bytes of its record's extent, byte for byte: it is not
    // written, and the old bytes stay where they are, the rest of its last sector included.
    bool unchanged = false;
    // Where the file's room ends, in sectors, as far as find_room_end looked (see there); the
    // file fits while its sectors end there or before.
    std::int64_t room_end = 0;
};

// sectors_in_use of the files' old extents.
std::vector<SectorRun> sectors_in_use(const std::vector<KeptFile>& files);

// An old LBA where one or more files' data started (two names for one data share one).
struct OldPlace {
    std::int64_t start = 0;   // in sectors
    std::int64_t old_end = 0; // the byte of the old image where the longest of their data ended
    std::int64_t taker = -1;  // the file that keeps its LBA here, by index; -1: none, the old
                              // data is zeroed
    bool written = false;     // the taker was edited: its bytes go there, zeros behind them up
                              // to old_end
};

struct KeptPlacement {
    std::int64_t lba = 0; // where the file's data lies in the new image
    bool moved = false;   // behind the old image's data, on fresh sectors
};

struct KeptLayout {
    std::vector<KeptPlacement> placements; // one per file, in log order
    std::vector<OldPlace> places;          // ascending start
    std::int64_t moved_start = 0;          // the old image's last sector: moved files start there
    std::int64_t moved_end = 0;            // the sector behind the last moved file's
    bool any_moved = false;
};

// Decides where every file goes. first_data_lba is the first sector behind the header region,
// last_lba the old image's last sector. A file with bytes keeps its LBA when no earlier file
// took its old place and it is unchanged or fits its room (room_end); one with the bytes of an
// earlier file of its old place (same_bytes_as) goes where that one went; one unchanged in the
// header region stays; every other file with bytes moves, in log order, each on fresh sectors
// from last_lba on. A file now empty keeps its record's LBA. Only files that had bytes behind
// the header region have a room: a zero-byte file shares its LBA with the file behind it, so it
// cannot grow in place.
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

// What plan_kept_image decided for one layer, for write_kept_image to write.
struct KeptPlan {
    std::vector<KeptFile> files; // in log order
    KeptLayout layout;
    std::int64_t image_end = 0;
};

// Takes the log's list lines as the log check passed them, with their records' old extents,
// sizes every listed file, finds which hold their old bytes and how far their rooms run, and
// decides where each goes, before anything is written: the image is one layer of the old
// image, its record offsets those of the log less the layer's base. Refuses a layout in which
// files that keep their LBAs would disagree on bytes their extents share.
// volume_end is where the old volume ends in image (its end anchor's sector the last).
Checked<KeptPlan> plan_kept_image(const Volume& image, std::int64_t volume_end,
                                  const CheckedList& list, std::int64_t header_end,
                                  const char* image_name, const std::string& new_image_name);

struct KeptImage {
    PlacementTable table;
    std::int64_t image_end = 0;
    std::vector<MovedFile> moved; // in log order
};

// Writes the whole new image to new_image (empty) by the plan that plan_kept_image made of the same
// layer, as a copy of the old image with these changes only: each edited file that keeps its LBA
// holds its new bytes there, zeros behind them up to its old data length; the old data of a file
// that moved is zeroed (sectors a file kept unchanged holds excepted); the moved files follow the
// old image's data, then the fill with room for the anchor. Unchanged files, bytes behind a file's
// old end in its last sector, and sectors no record names stay as the old image has them. Prints
// the path lines in log order (the moved files are the caller's to print). Leaves image open: the
// header region is written again from it, patched. Both are volumes: one layer of the old image,
// written to its place in the new one, its record offsets those of the log less the layer's base.
// volume_end is where the old volume ends in image (its end anchor's sector the last): before
// zero sectors padded behind it, which stay when no file moves, and which moved files take.
Checked<KeptImage> write_kept_image(const Volume& image, std::int64_t volume_end,
                                    std::int64_t header_end, const KeptPlan& plan,
                                    const Volume& new_image, const char* image_name,
                                    const std::string& new_image_name);

// After the path lines of every layer: one line for each moved file, or the line that says none
// moved.
void print_moved_files(const std::vector<MovedFile>& moved);

// One "path old new" line each, CR LF as in the files log; nothing when no file moved. A note
// (the line that says the second layer moved, its line end included) goes last, CR LF ended.
std::string moved_list_text(const std::vector<MovedFile>& moved, const std::string& note = "");

// Writes the list aside (start_file_aside beside list_name) and completes it, forced onto the
// disc; put_file_in_place then gives it its name. False when it could not be written (nothing is
// left behind then).
bool write_moved_list_aside(const std::string& list_name, const std::vector<MovedFile>& moved,
                            const std::string& note, FileAside& aside);
