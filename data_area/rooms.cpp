// The keep-LBA data area: its bounds, its sectors in use, and the rooms.
#include "data_area/rooms.h"

#include <algorithm>

#include "image/layout.h"

namespace {

constexpr std::size_t compare_piece = std::size_t(piece_size);

bool sector_is_zero(const std::uint8_t* sector)
{
    return std::all_of(sector, sector + sector_size, [](std::uint8_t b) { return b == 0; });
}

} // namespace

bool has_room(std::int64_t old_lba, std::uint64_t old_size, std::int64_t first_data_lba,
              std::int64_t last_lba)
{
    return old_size > 0 && old_lba >= first_data_lba && old_lba < last_lba;
}

std::vector<SectorRun> merge_runs(std::vector<SectorRun> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const SectorRun& a, const SectorRun& b) { return a.start < b.start; });
    std::vector<SectorRun> merged;
    for (const SectorRun& run : runs)
        if (!merged.empty() && run.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, run.end);
        else
            merged.push_back(run);
    return merged;
}

std::vector<SectorRun>::const_iterator run_ending_behind(const std::vector<SectorRun>& runs,
                                                         std::int64_t from)
{
    return std::upper_bound(runs.begin(), runs.end(), from,
                            [](std::int64_t lba, const SectorRun& run) { return lba < run.end; });
}

std::vector<SectorRun> sectors_in_use(const std::vector<OldExtent>& extents)
{
    std::vector<SectorRun> runs;
    for (const OldExtent& extent : extents)
        if (extent.size > 0 && extent.lba >= 0)
            runs.push_back({extent.lba, extent.lba + sectors_for(extent.size)});
    return merge_runs(std::move(runs));
}

DataAreaBounds find_data_area_bounds(std::int64_t image_size, std::int64_t header_end)
{
    DataAreaBounds bounds;
    // The anchor's sector ends the old data area.
    bounds.found = image_size % sector_size == 0 && image_size - sector_size >= header_end;
    bounds.first_data_lba = header_end / sector_size;
    bounds.last_lba = image_size / sector_size - 1;
    return bounds;
}

std::int64_t find_room_end(OldDataArea& area, std::int64_t old_lba, std::uint64_t old_size,
                           std::int64_t wanted_end)
{
    if (!has_room(old_lba, old_size, area.first_data_lba, area.last_lba))
        return old_lba;
    const std::int64_t own_end = std::min(old_lba + sectors_for(old_size), area.last_lba);
    // No file's data lies between own_end and limit; the sectors there are read until one
    // holds a byte that is not zero.
    std::int64_t limit = std::min(wanted_end, area.last_lba);
    const auto next = run_ending_behind(area.in_use, own_end);
    if (next != area.in_use.end())
        limit = std::min(limit, std::max(next->start, own_end));
    std::vector<std::uint8_t> piece;
    std::int64_t end = own_end;
    while (end < limit) {
        const std::int64_t count =
            std::min<std::int64_t>(limit - end, std::int64_t(compare_piece) / sector_size);
        piece.resize(std::max(piece.size(), std::size_t(count * sector_size)));
        seek_image(*area.old, end * sector_size);
        read_image_bytes(*area.old, piece.data(), std::size_t(count * sector_size));
        if (area.old->read_failed)
            return -1;
        for (std::int64_t k = 0; k < count; ++k)
            if (!sector_is_zero(piece.data() + k * sector_size))
                return end + k;
        end += count;
    }
    return end;
}
