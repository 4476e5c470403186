// Rebuilding with every file at its old LBA while it fits the room it had there, for games that
// find their files through tables of sector numbers rather than by name.
#include "rebuild/keep_lba.h"

#include <algorithm>
#include <array>
#include <map>

#include "image/bytes.h"
#include "image/image_reader.h"
#include "image/layout.h"
#include "image/piece_writer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "rebuild/rebuild_mode.h"
#include "text/messages.h"

namespace {

constexpr std::size_t compare_piece = 1 << 20;

std::int64_t sectors_of(std::uint64_t size)
{
    return std::int64_t((size + sector_size - 1) / sector_size);
}

// Only a file that had bytes on sectors of the old data area has a room there.
bool has_room(const KeptFile& file, std::int64_t first_data_lba, std::int64_t last_lba)
{
    return file.old_size > 0 && file.old_lba >= first_data_lba && file.old_lba < last_lba;
}

// The old record at record_offset: a file's record inside the header region, whose extent and
// data length say where the file's data lay.
bool read_old_record(ImageReader& old, std::int64_t header_end, std::int32_t record_offset,
                     KeptFile& file)
{
    RecordHead head;
    if (!read_file_record(old, header_end, record_offset, head))
        return false;
    file.old_lba = get_le32(head, record::extent_lba);
    file.old_size = get_le32(head, record::data_length);
    return true;
}

// True when both files can be read and hold the same bytes.
bool same_file_bytes(const std::string& first, const std::string& second)
{
    std::FILE* a = open_regular_file(first.c_str()).file;
    std::FILE* b = open_regular_file(second.c_str()).file;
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
    same = same && !std::ferror(a) && !std::ferror(b);
    if (a)
        std::fclose(a);
    if (b)
        std::fclose(b);
    return same;
}

// Sizes every listed file and reads its old record.
std::string list_files(ImageReader& old, const FileList& list, std::int64_t header_end,
                       const char* files_log_name, std::vector<KeptFile>& files)
{
    files.reserve(list.files.size());
    for (const ListedFile& listed : list.files) {
        KeptFile file;
        file.path = listed_path(list, listed);
        file.record_offset = listed.record_offset;
        if (!read_old_record(old, header_end, listed.record_offset, file))
            return formatted(msg_not_a_file_record, files_log_name, int(listed.record_offset),
                             file.path.c_str());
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

// True when the file holds the count bytes that the old image holds from byte at on.
bool holds_old_bytes(const std::string& path, std::FILE* image, std::int64_t at,
                     std::uint64_t count)
{
    std::FILE* file = open_regular_file(path.c_str()).file;
    bool same = file && seek_file(image, at, SEEK_SET) == 0;
    std::vector<std::uint8_t> piece_file(compare_piece), piece_image(compare_piece);
    while (same && count > 0) {
        const std::size_t length = std::size_t(std::min<std::uint64_t>(count, compare_piece));
        same = std::fread(piece_file.data(), 1, length, file) == length &&
               std::fread(piece_image.data(), 1, length, image) == length &&
               std::equal(piece_file.begin(), piece_file.begin() + std::ptrdiff_t(length),
                          piece_image.begin());
        count -= length;
    }
    if (file)
        std::fclose(file);
    return same;
}

// Files whose old data lies in the header region have no room; those not edited stay.
void find_unchanged_in_header(std::vector<KeptFile>& files, std::FILE* image,
                              std::int64_t header_end)
{
    for (KeptFile& file : files)
        if (file.size > 0 && file.size == file.old_size && file.old_lba >= 0 &&
            (file.old_lba + sectors_of(file.size)) * sector_size <= header_end)
            file.unchanged_in_header =
                holds_old_bytes(file.path, image, file.old_lba * sector_size, file.size);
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

// Appends the old image's bytes from the writer's position up to byte end: they keep their place.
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
    const CopyResult copied = append_image_bytes(writer, old, std::uint64_t(end - at));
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
    std::FILE* image;
    const FileList& list;
    std::int64_t header_end;
    std::int64_t image_size;
    std::FILE* new_image;
    const char* files_log_name;
    const char* image_name;
    const std::string& new_image_name;
};

// Sizes every listed file and decides where each goes; the image's end follows.
std::string plan_image(const KeptRun& run, ImageReader& old, std::vector<KeptFile>& files,
                       KeptLayout& layout, std::int64_t& image_end)
{
    // The anchor's sector ends the old data area; without one behind the header region, or
    // with a part sector at the end, no LBA names where the data ends.
    if (run.image_size % sector_size != 0 || run.image_size - sector_size < run.header_end)
        return formatted(msg_no_sector_for_kept_lbas, run.image_name);
    std::string failure = list_files(old, run.list, run.header_end, run.files_log_name, files);
    if (!failure.empty())
        return failure;
    find_shared_bytes(files);
    find_unchanged_in_header(files, run.image, run.header_end);

    const std::int64_t last_lba = run.image_size / sector_size - 1;
    layout = plan_kept_layout(files, run.header_end / sector_size, last_lba);
    image_end = kept_image_size(layout, run.image_size);
    if (!fits_sector_count(image_end))
        return formatted(msg_image_too_large, run.new_image_name.c_str());
    return "";
}

// The whole new image goes out in order through one writer.
std::string write_planned_image(const KeptRun& run, ImageReader& old,
                                const std::vector<KeptFile>& files, const KeptLayout& layout,
                                std::int64_t image_end)
{
    PieceWriter writer = start_piece_writer(run.new_image, 0);
    // The old image's bytes wherever no room lies: the header region and the gap before the
    // first room. Rooms are bounded by the listed files alone, trusting the log to list every
    // file: bytes that no listed record names, behind a listed file, count as its slack.
    std::string failure;
    for (const Room& room : layout.rooms) {
        const std::int64_t room_start = room.start * sector_size;
        const std::int64_t room_end = room.end * sector_size;
        failure = copy_old_bytes(writer, old, room_start, run.image_name, run.new_image_name);
        if (failure.empty() && room.taker >= 0)
            failure = copy_listed_file(files[std::size_t(room.taker)], writer, room_end,
                                       run.new_image_name);
        else if (failure.empty() && !append_zeros(writer, room_end - room_start))
            failure = formatted(msg_cannot_write_new_image, run.new_image_name.c_str());
        if (!failure.empty())
            return failure;
    }
    // Without moved files the old last sector stays, to take the anchor again; with them the
    // first moved file takes its place.
    const std::int64_t old_data_end =
        layout.any_moved ? layout.moved_start * sector_size : run.image_size;
    failure = copy_old_bytes(writer, old, old_data_end, run.image_name, run.new_image_name);
    if (!failure.empty())
        return failure;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const KeptPlacement& placed = layout.placements[i];
        if (!placed.moved || files[i].same_bytes_as != i)
            continue;
        const std::int64_t end = (placed.lba + sectors_of(files[i].size)) * sector_size;
        failure = copy_listed_file(files[i], writer, end, run.new_image_name);
        if (!failure.empty())
            return failure;
    }
    if (!append_zeros(writer, image_end - writer_position(writer)) || !flush_piece_writer(writer))
        return formatted(msg_cannot_write_new_image, run.new_image_name.c_str());
    return "";
}

// The records' new places and the moved files, once all are written; the screen shows the
// paths in log order, then what moved.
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
    for (const MovedFile& moved : result.moved)
        print_text(msg_file_moved, moved.path.c_str(), static_cast<long long>(moved.old_lba),
                   static_cast<long long>(moved.new_lba));
    if (result.moved.empty())
        print_text("%s", msg_no_file_moved);
}

std::string write_image(const KeptRun& run, KeptImage& result)
{
    // The records and the old bytes are read through one reader, which is not closed: the
    // stream stays the caller's, for the header region.
    ImageReader old = open_image_reader(run.image);
    std::vector<KeptFile> files;
    KeptLayout layout;
    std::string failure = plan_image(run, old, files, layout, result.image_end);
    if (failure.empty())
        failure = write_planned_image(run, old, files, layout, result.image_end);
    if (failure.empty())
        tell_placements(files, layout, result);
    return failure;
}

} // namespace

KeptLayout plan_kept_layout(const std::vector<KeptFile>& files, std::int64_t first_data_lba,
                            std::int64_t last_lba)
{
    KeptLayout layout;
    layout.moved_start = last_lba;
    layout.placements.resize(files.size());
    std::vector<std::int64_t> starts;
    for (const KeptFile& file : files)
        if (has_room(file, first_data_lba, last_lba))
            starts.push_back(file.old_lba);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (std::size_t i = 0; i < starts.size(); ++i)
        layout.rooms.push_back({starts[i], i + 1 < starts.size() ? starts[i + 1] : last_lba, -1});

    std::int64_t next_free = last_lba;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const KeptFile& file = files[i];
        KeptPlacement& placed = layout.placements[i];
        // A file of 0 bytes takes no sector: its record keeps the LBA it had.
        if (file.size == 0) {
            placed.lba = file.old_lba;
            continue;
        }
        if (file.same_bytes_as < i) {
            placed = layout.placements[file.same_bytes_as];
            continue;
        }
        // The header region is copied as it is, so its bytes are already there.
        if (file.unchanged_in_header) {
            placed.lba = file.old_lba;
            continue;
        }
        if (has_room(file, first_data_lba, last_lba)) {
            Room& room =
                *std::lower_bound(layout.rooms.begin(), layout.rooms.end(), file.old_lba,
                                  [](const Room& r, std::int64_t lba) { return r.start < lba; });
            if (room.taker < 0 && sectors_of(file.size) <= room.end - room.start) {
                room.taker = std::int64_t(i);
                placed.lba = room.start;
                continue;
            }
        }
        placed.lba = next_free;
        placed.moved = true;
        next_free += sectors_of(file.size);
    }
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

KeptImage write_kept_image(std::FILE* image, const FileList& list, std::int64_t header_end,
                           std::int64_t image_size, std::FILE* new_image,
                           const char* files_log_name, const char* image_name,
                           const std::string& new_image_name)
{
    KeptImage result;
    const KeptRun run{image,     list,           header_end, image_size,
                      new_image, files_log_name, image_name, new_image_name};
    result.failure = write_image(run, result);
    return result;
}

std::string moved_list_text(const std::vector<MovedFile>& moved)
{
    std::string text;
    for (const MovedFile& file : moved)
        text += file.path + " " + std::to_string(file.old_lba) + " " +
                std::to_string(file.new_lba) + "\r\n";
    return text;
}

bool write_moved_list_aside(const std::string& list_name, const std::vector<MovedFile>& moved,
                            FileAside& aside)
{
    if (!start_file_aside(list_name, aside))
        return false;
    const std::string text = moved_list_text(moved);
    const bool written = std::fwrite(text.data(), 1, text.size(), aside.file) == text.size();
    return complete_file_aside(aside, written);
}
