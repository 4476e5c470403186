// The data area of a layer under keep-LBA: where it lies behind the header region, which of its
// sectors hold files, and how far each file's room runs. Rebuild plans with it; list shows the
// same rooms.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image_reader.h"

// Sectors [start, end) of the old image.
struct SectorRun {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// A file's data in the old image, as its record gives it.
struct OldExtent {
    std::int64_t lba = 0;
    std::uint64_t size = 0;
};

// The sectors that hold the old data of the files with bytes: their extents, merged where they
// touch or overlap, in ascending order.
std::vector<SectorRun> sectors_in_use(const std::vector<OldExtent>& extents);

// Sorts the runs and joins those that touch or overlap.
std::vector<SectorRun> merge_runs(std::vector<SectorRun> runs);

// The first run of merged runs that ends behind sector from: the one holding it, or the next.
std::vector<SectorRun>::const_iterator run_ending_behind(const std::vector<SectorRun>& runs,
                                                         std::int64_t from);

// Only a file that had bytes on sectors of the old data area has a room there.
bool has_room(std::int64_t old_lba, std::uint64_t old_size, std::int64_t first_data_lba,
              std::int64_t last_lba);

// The old image's data area: behind the header region (first_data_lba on), before the last
// sector (last_lba, the anchor's), and which of its sectors files hold.
struct OldDataArea {
    ImageReader* old = nullptr;
    std::int64_t first_data_lba = 0;
    std::int64_t last_lba = 0;
    std::vector<SectorRun> in_use; // sectors_in_use of every listed file
};

// Where the old data area of a layer of image_size bytes lies, its header region header_end
// bytes long: from first_data_lba up to last_lba, the anchor's sector, which ends it. A layer
// without a whole last sector behind its header region, or with a part sector at its end, has
// none (found false): no LBA names where its data ends, so no file keeps its LBA.
struct DataAreaBounds {
    bool found = false;
    std::int64_t first_data_lba = 0;
    std::int64_t last_lba = 0;
};
DataAreaBounds find_data_area_bounds(std::int64_t image_size, std::int64_t header_end);

// A file's room: its own old sectors (those its data length covers from its old LBA, up to the
// last sector at most) plus the sectors behind them that hold only zeros, up to the next sector
// in use: another file's data, a sector holding a non-zero byte, or the old last sector. The
// files log names every file record of the image, so a sector outside every listed extent that
// holds a byte is data no record names, which a game may read by its LBA. Only a file that had
// bytes on sectors of the data area has a room; for any other the room ends at its old LBA. The
// sectors behind its own are read only as far as wanted_end asks: the room found ends at
// wanted_end when it reaches that far, and a file that needs no more than its own sectors costs
// no read. Gives -1 when a read of the image failed.
std::int64_t find_room_end(OldDataArea& area, std::int64_t old_lba, std::uint64_t old_size,
                           std::int64_t wanted_end);
