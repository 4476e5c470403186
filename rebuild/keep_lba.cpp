// Rebuilding with every file at its old LBA while it fits the room it had there, for games that
// find their files through tables of sector numbers rather than by name.
#include "rebuild/keep_lba.h"

#include <algorithm>
#include <array>
#include <map>

#include "image/image_reader.h"
#include "image/layout.h"
#include "image/piece_writer.h"
#include "platform/block_clone.h"
#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "rebuild/listed_file.h"
#include "rebuild/new_image.h"
#include "text/messages.h"

namespace {

constexpr std::size_t compare_piece = std::size_t(piece_size);
// Below this a file is compared by reading it: asking where its blocks lie costs more.
constexpr std::uint64_t shared_block_least = 4096;

bool has_room(const KeptFile& file, std::int64_t first_data_lba, std::int64_t last_lba)
{
    return ::has_room(file.old_lba, file.old_size, first_data_lba, last_lba);
}

// True when both files can be read and hold the same bytes.
bool same_file_bytes(const std::string& first, const std::string& second)
{
    const FileHandle first_file(open_regular_file(first.c_str()).file);
    const FileHandle second_file(open_regular_file(second.c_str()).file);
    std::FILE* a = first_file.get();
    std::FILE* b = second_file.get();
    bool same = a && b;
    std::vector<std::uint8_t> piece_a(compare_piece), piece_b(compare_piece);
    while (same) {
        const std::size_t got_a = std::fread(piece_a.data(), 1, piece_a.size(), a);
        const std::size_t got_b = std::fread(piece_b.data(), 1, piece_b.size(), b);
        same =
            got_a == got_b &&
            std::equal(piece_a.begin(), piece_a.begin() + std::ptrdiff_t(got_a), piece_b.begin());
        if (got_a < piece_a.size())
            break;
    }
    return same && !std::ferror(a) && !std::ferror(b);
}

// Sizes every listed file; its old extent is its record's, as the log check read it.
std::string list_files(const Volume& old, const CheckedList& list, std::vector<KeptFile>& files)
{
    files.reserve(list.files.size());
    for (const CheckedFile& listed : list.files) {
        KeptFile file;
        file.path = listed_path(list, listed);
        // The log names the record in the image file, the layer's patch by its own offset.
        file.record_offset = std::int32_t(listed.record_offset - old.base);
        file.old_lba = listed.old_lba;
        file.old_size = listed.old_size;
        InputFile opened;
        const std::string failure = open_listed_file(file.path.c_str(), opened);
        if (!failure.empty())
            return failure;
        close_input_file(opened);
        file.size = std::uint64_t(opened.size);
        file.same_bytes_as = files.size();
        files.push_back(std::move(file));
    }
    return "";
}

// Two buffers of compare_piece bytes, made once for all the files compared.
struct ComparePieces {
    std::vector<std::uint8_t> file = std::vector<std::uint8_t>(compare_piece);
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(compare_piece);
};

// True when the file holds, byte for byte, the old image's bytes of its record's extent. The
// extent is trusted to lie inside the image: bytes the image cannot supply are no match.
bool holds_old_bytes(const KeptFile& file, ImageReader& old, ComparePieces& pieces)
{
    if (file.size != file.old_size || file.size == 0 || file.old_lba < 0)
        return false;
    const FileHandle handle(open_regular_file(file.path.c_str()).file);
    std::FILE* opened = handle.get();
    bool same = opened != nullptr;
    // A file that a dump made by sharing the image's blocks, and that nobody wrote into since,
    // still lies in those very blocks: that much of it needs no read.
    std::int64_t unread = 0;
    if (same && file.size >= shared_block_least)
        unread = same_blocks_length(opened, 0, old.file, old.base + file.old_lba * sector_size,
                                    std::int64_t(file.size));
    same = same && seek_file(opened, unread, SEEK_SET) == 0;
    seek_image(old, file.old_lba * sector_size + unread);
    std::vector<std::uint8_t>& piece_file = pieces.file;
    std::vector<std::uint8_t>& piece_image = pieces.image;
    std::uint64_t count = file.size - std::uint64_t(unread);
    while (same && count > 0) {
        const std::size_t length = std::size_t(std::min<std::uint64_t>(count, compare_piece));
        same = std::fread(piece_file.data(), 1, length, opened) == length &&
               read_image_bytes(old, piece_image.data(), length) == length &&
               std::equal(piece_file.begin(), piece_file.begin() + std::ptrdiff_t(length),
                          piece_image.begin());
        count -= length;
    }
    return same;
}

// Two names for one data: the files that still hold the same bytes are told so, so that they
// go on sharing one place.
void find_shared_bytes(std::vector<KeptFile>& files)
{
    std::map<std::int64_t, std::vector<std::size_t>> by_old_lba;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].old_size > 0 && files[i].size > 0)
            by_old_lba[files[i].old_lba].push_back(i);
    for (const auto& [lba, sharing] : by_old_lba)
        for (std::size_t k = 1; k < sharing.size(); ++k) {
            KeptFile& file = files[sharing[k]];
            for (std::size_t j = 0; j < k; ++j) {
                const KeptFile& earlier = files[sharing[j]];
                if (earlier.same_bytes_as == sharing[j] && earlier.size == file.size &&
                    same_file_bytes(earlier.path, file.path)) {
                    file.same_bytes_as = sharing[j];
                    break;
                }
            }
        }
}

// Appends the old image's bytes from the writer's position up to byte end: they keep their place,
// on a file system that shares blocks without a copy of them.
std::string copy_old_bytes(PieceWriter& writer, ImageReader& old, std::int64_t end,
                           const char* image_name, const std::string& new_image_name)
{
    const std::int64_t at = writer_position(writer);
    if (end <= at)
        return "";
    // The reader would give zeros for bytes the image no longer holds: they are no copy of it.
    if (end > old.size)
        return formatted(msg_cannot_read_image, image_name);
    seek_image(old, at);
    const CopyResult copied = append_image_shared(writer, old, std::uint64_t(end - at));
    if (copied == CopyResult::read_failed)
        return formatted(msg_cannot_read_image, image_name);
    if (copied == CopyResult::write_failed)
        return formatted(msg_cannot_write_new_image, new_image_name.c_str());
    return "";
}

// Appends a listed file, then zeros up to byte end of the new image.
std::string copy_listed_file(const KeptFile& file, PieceWriter& writer, std::int64_t end,
                             const std::string& new_image_name)
{
    InputFile input;
    const std::string failure = open_listed_file(file.path.c_str(), input);
    if (!failure.empty())
        return failure;
    // Its place was decided by the size it had then; the copy notices a change after the open.
    const CopyResult copied = std::uint64_t(input.size) == file.size ? append_file(writer, input, 1)
                                                                     : CopyResult::changed;
    close_input_file(input);
    if (copied == CopyResult::read_failed)
        return formatted(msg_cannot_read_file, file.path.c_str());
    if (copied == CopyResult::changed)
        return formatted(msg_file_changed_size, file.path.c_str());
    if (copied == CopyResult::write_failed || !append_zeros(writer, end - writer_position(writer)))
        return formatted(msg_cannot_write_new_image, new_image_name.c_str());
    return "";
}

struct KeptRun {
    const Volume& image;
    std::int64_t header_end;
    std::int64_t image_size;
    std::int64_t volume_end; // the old data area ends at its last sector
    const Volume& new_image;
    const char* image_name;
    const std::string& new_image_name;
};

// Which files hold their record's old bytes, and how far each one's room runs, as far as its
// new size asks.
std::string find_unchanged_and_rooms(const KeptRun& run, ImageReader& old,
                                     std::vector<KeptFile>& files, std::int64_t last_lba)
{
    ComparePieces pieces;
    for (KeptFile& file : files)
        file.unchanged = holds_old_bytes(file, old, pieces);
    OldDataArea area{&old, run.header_end / sector_size, last_lba, sectors_in_use(files)};
    for (KeptFile& file : files) {
        file.room_end =
            find_room_end(area, file.old_lba, file.old_size, file.old_lba + sectors_for(file.size));
        if (file.room_end < 0)
            break;
    }
    // A failed read gave zeros, which must pass neither for a match nor for free sectors.
    if (old.read_failed)
        return formatted(msg_cannot_read_image, run.image_name);
    return "";
}

// The first of length bytes at which two files differ, from byte first_at of one and
// second_at of the other on, counted from there; -1 when they agree. failure names a file that
// could not be read or that is shorter now than when it was sized.
std::int64_t first_difference(const KeptFile& first, std::int64_t first_at, const KeptFile& second,
                              std::int64_t second_at, std::int64_t length, ComparePieces& pieces,
                              std::string& failure)
{
    const FileHandle first_file(open_regular_file(first.path.c_str()).file);
    const FileHandle second_file(open_regular_file(second.path.c_str()).file);
    const std::pair<const KeptFile*, std::FILE*> opened[] = {{&first, first_file.get()},
                                                             {&second, second_file.get()}};
    const std::int64_t at[] = {first_at, second_at};
    std::vector<std::uint8_t>* piece[] = {&pieces.file, &pieces.image};
    for (int k = 0; k < 2; ++k)
        if (!opened[k].second || seek_file(opened[k].second, at[k], SEEK_SET) != 0) {
            failure = formatted(msg_cannot_read_file, opened[k].first->path.c_str());
            return -1;
        }
    for (std::int64_t done = 0; done < length;) {
        const std::size_t count =
            std::size_t(std::min<std::int64_t>(length - done, std::int64_t(compare_piece)));
        for (int k = 0; k < 2; ++k)
            if (std::fread(piece[k]->data(), 1, count, opened[k].second) != count) {
                failure = formatted(std::ferror(opened[k].second) ? msg_cannot_read_file
                                                                  : msg_file_changed_size,
                                    opened[k].first->path.c_str());
                return -1;
            }
        const auto end = pieces.file.begin() + std::ptrdiff_t(count);
        const auto differs = std::mismatch(pieces.file.begin(), end, pieces.image.begin()).first;
        if (differs != end)
            return done + (differs - pieces.file.begin());
        done += std::int64_t(count);
    }
    return -1;
}

// Where the extents of two files that both keep their old LBA overlap (a file inside another's
// extent, as an archive's members are listed one by one), one set of bytes serves both: the
// rebuild goes on only when, wherever an edited one of them shares bytes with another, both
// files hold the same bytes there. A file that moved reads nothing there any more, and the
// shared bytes are those both files now cover, from their LBA up to their new sizes. Two
// records of one extent never both stay unless they hold the same bytes (one place, one
// taker), so only the first of such names (same_bytes_as) is compared.
std::string check_shared_extents(const KeptRun& run, const std::vector<KeptFile>& files,
                                 const KeptLayout& layout)
{
    struct Staying {
        std::size_t index;
        std::int64_t start, end; // bytes of the layer
    };
    std::vector<Staying> staying;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].size > 0 && !layout.placements[i].moved && files[i].same_bytes_as == i) {
            const std::int64_t start = layout.placements[i].lba * sector_size;
            staying.push_back({i, start, start + std::int64_t(files[i].size)});
        }
    std::sort(staying.begin(), staying.end(),
              [](const Staying& a, const Staying& b) { return a.start < b.start; });
    ComparePieces pieces;
    for (std::size_t a = 0; a < staying.size(); ++a)
        for (std::size_t b = a + 1; b < staying.size() && staying[b].start < staying[a].end; ++b) {
            const KeptFile& first = files[staying[a].index];
            const KeptFile& second = files[staying[b].index];
            // Both hold the old image's bytes of their extents, which agree where they overlap.
            if (first.unchanged && second.unchanged)
                continue;
            const std::int64_t from = staying[b].start;
            const std::int64_t length = std::min(staying[a].end, staying[b].end) - from;
            std::string failure;
            const std::int64_t at = first_difference(first, from - staying[a].start, second, 0,
                                                     length, pieces, failure);
            if (!failure.empty())
                return failure;
            if (at >= 0)
                return formatted(msg_kept_files_disagree, first.path.c_str(), second.path.c_str(),
                                 static_cast<long long>(from - staying[a].start + at),
                                 static_cast<long long>(at),
                                 static_cast<long long>(run.image.base + from + at));
        }
    return "";
}

// Sizes every listed file and decides where each goes; the image's end follows.
std::string plan_image(const KeptRun& run, const CheckedList& list, ImageReader& old,
                       std::vector<KeptFile>& files, KeptLayout& layout, std::int64_t& image_end)
{
    const DataAreaBounds bounds = find_data_area_bounds(run.volume_end, run.header_end);
    if (!bounds.found)
        return formatted(msg_no_sector_for_kept_lbas, run.image_name);
    std::string failure = list_files(run.image, list, files);
    if (!failure.empty())
        return failure;
    find_shared_bytes(files);
    const std::int64_t last_lba = bounds.last_lba;
    failure = find_unchanged_and_rooms(run, old, files, last_lba);
    if (!failure.empty())
        return failure;

    layout = plan_kept_layout(files, run.header_end / sector_size, last_lba);
    failure = check_shared_extents(run, files, layout);
    if (!failure.empty())
        return failure;
    image_end = kept_image_size(layout, run.image_size);
    if (!fits_sector_count(image_end))
        return formatted(msg_image_too_large, run.new_image_name.c_str());
    return "";
}

// Not on the sectors of kept (merged runs).
bool zero_around(PieceWriter& writer, std::int64_t from, std::int64_t to,
                 const std::vector<SectorRun>& kept)
{
    while (from < to) {
        const auto run = run_ending_behind(kept, from / sector_size);
        std::int64_t gap_end = to;
        if (run != kept.end()) {
            if (run->start * sector_size <= from) {
                from = run->end * sector_size;
                continue;
            }
            gap_end = std::min(to, run->start * sector_size);
        }
        if (!flush_piece_writer(writer))
            return false;
        start_next_output(writer, writer.out, from);
        if (!append_zeros(writer, gap_end - from))
            return false;
        from = gap_end;
    }
    return flush_piece_writer(writer);
}

// The sectors that files kept unchanged at their old LBA in the data area hold: the old data
// of a moved file that shares them stays there.
std::vector<SectorRun> sectors_kept_unchanged(const std::vector<KeptFile>& files,
                                              const KeptLayout& layout)
{
    std::vector<SectorRun> kept;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].unchanged && !layout.placements[i].moved && files[i].old_size > 0)
            kept.push_back({files[i].old_lba, files[i].old_lba + sectors_for(files[i].old_size)});
    return merge_runs(std::move(kept));
}

// The byte of a place's old data from which it is zeroed: all of it when no file kept the place,
// what lies behind the new end of the edited file that kept it, none when the file that kept it
// holds its old bytes.
std::int64_t old_data_zeroed_from(const OldPlace& place, const std::vector<KeptFile>& files)
{
    if (place.taker < 0)
        return place.start * sector_size;
    if (!place.written)
        return place.old_end;
    return place.start * sector_size + std::int64_t(files[std::size_t(place.taker)].size);
}

// The changes to the old data area, written over the copy of the old image: first the old data
// of places no file kept is zeroed, and that of each edited file that kept its LBA behind its
// new end up to the old end of its place's data; then each edited file that kept its LBA is
// written there. The zeros go first because extents may overlap: the zeros behind one file's new
// end may lie on another's bytes, which check_shared_extents found to agree with every file that
// keeps them. Nothing goes into the old last sector: the anchor or the first moved file takes it.
std::string write_changes_in_place(const KeptRun& run, const std::vector<KeptFile>& files,
                                   const KeptLayout& layout, PieceWriter& writer)
{
    const std::vector<SectorRun> kept = sectors_kept_unchanged(files, layout);
    const std::int64_t data_end = layout.moved_start * sector_size;
    for (const OldPlace& place : layout.places)
        if (!zero_around(writer, old_data_zeroed_from(place, files),
                         std::min(place.old_end, data_end), kept))
            return formatted(msg_cannot_write_new_image, run.new_image_name.c_str());
    for (const OldPlace& place : layout.places) {
        if (!place.written)
            continue;
        const KeptFile& file = files[std::size_t(place.taker)];
        const std::int64_t start = place.start * sector_size;
        start_next_output(writer, writer.out, start);
        const std::string failure =
            copy_listed_file(file, writer, start + std::int64_t(file.size), run.new_image_name);
        if (!failure.empty())
            return failure;
        if (!flush_piece_writer(writer))
            return formatted(msg_cannot_write_new_image, run.new_image_name.c_str());
    }
    return "";
}

// The old image's bytes and the moved files go out in order through one writer; the changes
// in the old data area are then written over the copy.
std::string write_planned_image(const KeptRun& run, ImageReader& old,
                                const std::vector<KeptFile>& files, const KeptLayout& layout,
                                std::int64_t image_end)
{
    PieceWriter writer = start_volume_writer(run.new_image, 0, console_copy_screen());
    writer.written_out_as_it_goes = true;
    // Without moved files the old last sector stays, to take the anchor again; with them the
    // first moved file takes its place.
    const std::int64_t old_data_end =
        layout.any_moved ? layout.moved_start * sector_size : run.image_size;
    std::string failure =
        copy_old_bytes(writer, old, old_data_end, run.image_name, run.new_image_name);
    if (!failure.empty())
        return failure;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const KeptPlacement& placed = layout.placements[i];
        if (!placed.moved || files[i].same_bytes_as != i)
            continue;
        const std::int64_t end = (placed.lba + sectors_for(files[i].size)) * sector_size;
        failure = copy_listed_file(files[i], writer, end, run.new_image_name);
        if (!failure.empty())
            return failure;
    }
    if (!append_zeros(writer, image_end - writer_position(writer)) || !flush_piece_writer(writer))
        return formatted(msg_cannot_write_new_image, run.new_image_name.c_str());
    return write_changes_in_place(run, files, layout, writer);
}

// The records' new places and the moved files, once all are written; the screen shows the
// paths in log order (what moved follows once every layer is written: print_moved_files).
void tell_placements(const std::vector<KeptFile>& files, const KeptLayout& layout,
                     KeptImage& result)
{
    for (std::size_t i = 0; i < files.size(); ++i) {
        const KeptPlacement& placed = layout.placements[i];
        PlacementEntry entry;
        entry.lba = std::int32_t(placed.lba);
        entry.size = files[i].size;
        entry.record_offset = files[i].record_offset;
        result.table.push_back(entry);
        if (placed.moved)
            result.moved.push_back({files[i].path, files[i].old_lba, placed.lba});
    }
    for (const KeptFile& file : files)
        print_line(file.path.c_str());
}

std::string write_image(const KeptRun& run, const KeptPlan& plan, KeptImage& result)
{
    // The reader is not closed: the stream stays the caller's, for the header region.
    ImageReader old = open_volume_reader(run.image);
    result.image_end = plan.image_end;
    const std::string failure =
        write_planned_image(run, old, plan.files, plan.layout, result.image_end);
    if (failure.empty())
        tell_placements(plan.files, plan.layout, result);
    return failure;
}

// The old places of the files with a room, ascending; two names for one data make one place,
// as long as the longer of them.
std::vector<OldPlace> find_old_places(const std::vector<KeptFile>& files,
                                      std::int64_t first_data_lba, std::int64_t last_lba)
{
    std::vector<OldPlace> starts;
    for (const KeptFile& file : files)
        if (has_room(file, first_data_lba, last_lba))
            starts.push_back({file.old_lba,
                              file.old_lba * sector_size + std::int64_t(file.old_size), -1, false});
    std::sort(starts.begin(), starts.end(),
              [](const OldPlace& a, const OldPlace& b) { return a.start < b.start; });
    std::vector<OldPlace> places;
    for (const OldPlace& place : starts)
        if (!places.empty() && places.back().start == place.start)
            places.back().old_end = std::max(places.back().old_end, place.old_end);
        else
            places.push_back(place);
    return places;
}

// Where file i goes, the files before it placed already; a moved file takes the sectors from
// next_free on.
void place_file(const std::vector<KeptFile>& files, std::size_t i, std::int64_t first_data_lba,
                std::int64_t last_lba, KeptLayout& layout, std::int64_t& next_free)
{
    const KeptFile& file = files[i];
    KeptPlacement& placed = layout.placements[i];
    // A file of 0 bytes takes no sector: its record keeps the LBA it had.
    if (file.size == 0) {
        placed.lba = file.old_lba;
        return;
    }
    if (file.same_bytes_as < i) {
        placed = layout.placements[file.same_bytes_as];
        return;
    }
    // The header region is copied as it is, so the bytes of a file unchanged there are
    // already in place.
    if (file.unchanged && file.old_lba >= 0 &&
        file.old_lba + sectors_for(file.old_size) <= first_data_lba) {
        placed.lba = file.old_lba;
        return;
    }
    if (has_room(file, first_data_lba, last_lba)) {
        OldPlace& place =
            *std::lower_bound(layout.places.begin(), layout.places.end(), file.old_lba,
                              [](const OldPlace& p, std::int64_t lba) { return p.start < lba; });
        if (place.taker < 0 &&
            (file.unchanged || file.old_lba + sectors_for(file.size) <= file.room_end)) {
            place.taker = std::int64_t(i);
            place.written = !file.unchanged;
            placed.lba = place.start;
            return;
        }
    }
    placed.lba = next_free;
    placed.moved = true;
    next_free += sectors_for(file.size);
}

} // namespace

std::vector<SectorRun> sectors_in_use(const std::vector<KeptFile>& files)
{
    std::vector<OldExtent> extents;
    extents.reserve(files.size());
    for (const KeptFile& file : files)
        extents.push_back({file.old_lba, file.old_size});
    return sectors_in_use(extents);
}

KeptLayout plan_kept_layout(const std::vector<KeptFile>& files, std::int64_t first_data_lba,
                            std::int64_t last_lba)
{
    KeptLayout layout;
    layout.moved_start = last_lba;
    layout.placements.resize(files.size());
    layout.places = find_old_places(files, first_data_lba, last_lba);
    std::int64_t next_free = last_lba;
    for (std::size_t i = 0; i < files.size(); ++i)
        place_file(files, i, first_data_lba, last_lba, layout, next_free);
    layout.moved_end = next_free;
    layout.any_moved = next_free != last_lba;
    return layout;
}

std::int64_t kept_image_size(const KeptLayout& layout, std::int64_t old_image_size)
{
    if (!layout.any_moved)
        return old_image_size;
    return image_end_after(layout.moved_end * sector_size);
}

Checked<KeptPlan> plan_kept_image(const Volume& image, std::int64_t volume_end,
                                  const CheckedList& list, std::int64_t header_end,
                                  const char* image_name, const std::string& new_image_name)
{
    const Volume nothing_written;
    const KeptRun run{image,           header_end, image.size,    volume_end,
                      nothing_written, image_name, new_image_name};
    // The reader is not closed: the stream stays the caller's.
    ImageReader old = open_volume_reader(run.image);
    KeptPlan plan;
    std::string failure = plan_image(run, list, old, plan.files, plan.layout, plan.image_end);
    if (!failure.empty())
        return Failure{std::move(failure)};
    return plan;
}

Checked<KeptImage> write_kept_image(const Volume& image, std::int64_t volume_end,
                                    std::int64_t header_end, const KeptPlan& plan,
                                    const Volume& new_image, const char* image_name,
                                    const std::string& new_image_name)
{
    KeptImage result;
    const KeptRun run{image,     header_end, image.size,    volume_end,
                      new_image, image_name, new_image_name};
    std::string failure = write_image(run, plan, result);
    if (!failure.empty())
        return Failure{std::move(failure)};
    return result;
}

void print_moved_files(const std::vector<MovedFile>& moved)
{
    for (const MovedFile& file : moved)
        print_text(msg_file_moved, file.path.c_str(), static_cast<long long>(file.old_lba),
                   static_cast<long long>(file.new_lba));
    if (moved.empty())
        print_text("%s", msg_no_file_moved);
}

std::string moved_list_text(const std::vector<MovedFile>& moved, const std::string& note)
{
    std::string text;
    for (const MovedFile& file : moved)
        text += file.path + " " + std::to_string(file.old_lba) + " " +
                std::to_string(file.new_lba) + "\r\n";
    if (!note.empty())
        text += note.substr(0, note.find_last_not_of('\n') + 1) + "\r\n";
    return text;
}

bool write_moved_list_aside(const std::string& list_name, const std::vector<MovedFile>& moved,
                            const std::string& note, FileAside& aside)
{
    if (!start_file_aside(list_name, aside))
        return false;
    const std::string text = moved_list_text(moved, note);
    const bool written = std::fwrite(text.data(), 1, text.size(), aside.file) == text.size();
    return complete_file_aside(aside, written);
}
