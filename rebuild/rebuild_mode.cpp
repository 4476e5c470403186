// Rebuild mode: a new image from the old header region and the files directory.
#include "rebuild/rebuild_mode.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/messages.h"
#include "app/names.h"
#include "dump/files_log.h"
#include "image/layers.h"
#include "image/layout.h"
#include "platform/console.h"
#include "platform/files.h"
#include "rebuild/complete.h"
#include "rebuild/copy_pieces.h"
#include "rebuild/header_region.h"
#include "rebuild/keep_lba.h"
#include "rebuild/patch.h"
#include "rebuild/udf_view.h"

constexpr std::int64_t file_fill_multiple = 2048;
constexpr std::int64_t image_fill_multiple = 32768;
// ISO 9660 records and the volume size hold 32 bits.
constexpr std::int64_t record_size_limit = std::int64_t(1) << 32;
// The primary volume descriptor, which is patched, must lie in the header region.
constexpr std::int64_t descriptors_end = primary_descriptor_at + sector_size;

// One message, one key.
template <typename... Args> static void report(const char* format, Args... args)
{
    print_failure(format, args...);
    read_key();
}

// What a rebuild holds open once the new image is started.
struct Rebuild {
    std::FILE* log = nullptr;
    std::FILE* new_image = nullptr;
    std::string unfinished_name; // the new image while it is written
    std::string new_image_name;
};

// Closes everything, removes the unfinished new image (an earlier complete one keeps its name
// and its bytes), shows the message and ends the process after a key.
template <typename... Args>
[[noreturn]] static void abandon(Rebuild& rebuild, const char* format, Args... args)
{
    if (rebuild.log)
        std::fclose(rebuild.log);
    if (rebuild.new_image)
        std::fclose(rebuild.new_image);
    if (!rebuild.unfinished_name.empty())
        std::remove(rebuild.unfinished_name.c_str());
    remove_on_interrupt(nullptr);
    report(format, args...);
    end_process();
}

// Appends count zero bytes; gives position + count, or -1 when a write failed.
static std::int64_t append_zeros(std::FILE* out, std::int64_t position, std::int64_t count)
{
    static const std::array<std::uint8_t, image_fill_multiple> zeros{};
    while (count > 0) {
        std::size_t length = std::size_t(std::min<std::int64_t>(count, zeros.size()));
        if (std::fwrite(zeros.data(), 1, length, out) != length)
            return -1;
        count -= std::int64_t(length);
        position += std::int64_t(length);
    }
    return position;
}

std::int64_t pad_with_zeros(std::FILE* out, std::int64_t position, std::int64_t multiple)
{
    if (multiple <= 0 || position < 0)
        return position;
    return append_zeros(out, position, (multiple - position % multiple) % multiple);
}

bool fits_sector_count(std::int64_t image_size)
{
    return image_size / sector_size < record_size_limit;
}

// Reads the record bytes at record_offset back from the new image, which holds the header
// region by now, and tells whether they are a file's record; leaves the image at its end.
static bool names_a_file_record(std::FILE* new_image, std::int64_t header_end,
                                std::int32_t record_offset)
{
    std::int64_t end = tell_file(new_image);
    std::array<std::uint8_t, 33> bytes{};
    std::size_t got = 0;
    if (record_offset >= 0 && record_offset < header_end &&
        seek_file(new_image, record_offset, SEEK_SET) == 0) {
        std::size_t wanted =
            std::size_t(std::min<std::int64_t>(bytes.size(), header_end - record_offset));
        got = std::fread(bytes.data(), 1, wanted, new_image);
    }
    bool file_record = is_file_record(std::span(bytes.data(), got), record_offset, header_end);
    seek_file(new_image, end, SEEK_SET);
    return file_record;
}

// Appends the listed files in the order of the log's lines, each on a fresh sector, and
// fills the table; gives the position after the last file's fill. Ends the process on any
// failure.
static std::int64_t place_files(Rebuild& rebuild, const LogTrailer& trailer,
                                std::int64_t header_end, PlacementTable& table,
                                const char* files_log_name)
{
    std::int64_t position = header_end;
    int line_number = 0;
    std::int64_t line_start = tell_file(rebuild.log);
    while (line_start != trailer.list_end) {
        ++line_number;
        ListLine line = read_list_line(rebuild.log, trailer.list_end);
        std::int64_t next_line = tell_file(rebuild.log);
        // A reader that did not move on would make this loop spin.
        if (line.verdict != LineVerdict::ok || next_line <= line_start)
            abandon(rebuild, msg_malformed_line, line_number, files_log_name);
        line_start = next_line;
        // The table has room for the trailer's count, which counts directories as well.
        if (std::int64_t(table.size()) >= trailer.entry_count)
            abandon(rebuild, msg_too_many_lines, files_log_name, int(trailer.entry_count));
        const char* path = line.path.c_str();
        if (!names_a_file_record(rebuild.new_image, header_end, line.record_offset))
            abandon(rebuild, msg_not_a_file_record, files_log_name, int(line.record_offset), path);

        // A FIFO would block the open and a device never end: only regular files are read.
        OpenedFile opened = open_regular_file(path);
        if (opened.verdict == OpenVerdict::not_regular)
            abandon(rebuild, msg_not_regular_file, path);
        if (!opened.file)
            abandon(rebuild, msg_file_not_found, path);
        std::FILE* file = opened.file;
        std::int64_t size = -1;
        if (seek_file(file, 0, SEEK_END) == 0)
            size = tell_file(file);
        if (size < 0 || seek_file(file, 0, SEEK_SET) != 0) {
            std::fclose(file);
            abandon(rebuild, msg_cannot_read_file, path);
        }
        if (size >= record_size_limit) {
            std::fclose(file);
            abandon(rebuild, msg_file_too_large, path);
        }
        CopyResult copied = copy_in_pieces(file, rebuild.new_image, std::uint64_t(size));
        std::fclose(file);
        if (copied == CopyResult::read_failed)
            abandon(rebuild, msg_cannot_read_file, path);
        if (copied == CopyResult::write_failed)
            abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());

        std::int64_t after_copy = position + size;
        position = pad_with_zeros(rebuild.new_image, after_copy, file_fill_multiple);
        if (position < 0)
            abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());
        if (!fits_sector_count(position))
            abandon(rebuild, msg_image_too_large, rebuild.new_image_name.c_str());
        // A file of 0 bytes takes no sector of its own: its LBA is where the next file starts.
        PlacementEntry entry;
        entry.lba = std::int32_t((after_copy - size) / sector_size);
        entry.size = std::uint64_t(size);
        entry.record_offset = line.record_offset;
        table.push_back(entry);
        print_line(path);
    }
    return position;
}

// A log comes from outside: every list line is read once before the new image is started, so
// that one naming a file outside the working directory, or one record twice (the later line
// would win, and the other file's record would point into someone else's data), leaves nothing
// behind. Gives false after the message and its key; leaves the log at its start.
static bool check_list_lines(std::FILE* log, const LogTrailer& trailer, const char* files_log_name)
{
    std::unordered_map<std::int32_t, int> line_of_offset;
    int line_number = 0;
    std::int64_t line_start = tell_file(log);
    bool fine = true;
    while (fine && line_start != trailer.list_end) {
        ++line_number;
        ListLine line = read_list_line(log, trailer.list_end);
        std::int64_t next_line = tell_file(log);
        if (line.verdict != LineVerdict::ok || next_line <= line_start) {
            report(msg_malformed_line, line_number, files_log_name);
            fine = false;
        } else if (!stays_in_working_directory(line.path)) {
            report(msg_path_outside, line_number, files_log_name, line.path.c_str());
            fine = false;
        } else {
            auto [earlier, first] = line_of_offset.emplace(line.record_offset, line_number);
            if (!first) {
                report(msg_repeated_offset, earlier->second, line_number, files_log_name,
                       int(line.record_offset));
                fine = false;
            }
        }
        line_start = next_line;
    }
    seek_file(log, 0, SEEK_SET);
    return fine;
}

// A name of this run's own, created exclusively: two rebuilds of one image at once never write
// into one file, and whichever renames last leaves a whole image. The interrupt handlers learn
// the name before the file exists; the process number in it keeps any other live run's file
// out of their reach.
static std::FILE* create_unfinished_image(Rebuild& rebuild)
{
    // Names left by an earlier process of the same number are stepped over.
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = rebuild.new_image_name + "." + std::to_string(process_number());
        if (attempt > 0)
            name += "-" + std::to_string(attempt);
        name += unfinished_suffix;
        remove_on_interrupt(name.c_str());
        bool taken = false;
        std::FILE* file = create_new_file(name.c_str(), &taken);
        if (file) {
            rebuild.unfinished_name = name;
            return file;
        }
        remove_on_interrupt(nullptr);
        if (!taken)
            break;
    }
    return nullptr;
}

// The header region, then the listed files packed behind it in log order, then the fill; gives
// the new image's size. Closes image. Ends the process on any failure.
static std::int64_t write_packed_image(Rebuild& rebuild, std::FILE* image, HeaderSearch& search,
                                       const LogTrailer& trailer, PlacementTable& table,
                                       const char* files_log_name)
{
    bool copied = copy_header_region(image, search, rebuild.new_image);
    std::fclose(image);
    if (!copied)
        abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());

    std::int64_t position = place_files(rebuild, trailer, search.header_end, table, files_log_name);

    // The anchor goes into the last sector. When the data ends on a 32768-byte boundary that
    // sector would be the last file's, so a block of fill is added to hold the anchor.
    std::int64_t image_end = pad_with_zeros(rebuild.new_image, position, image_fill_multiple);
    if (image_end == position)
        image_end = append_zeros(rebuild.new_image, position, image_fill_multiple);
    if (image_end < 0)
        abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());
    if (!fits_sector_count(image_end))
        abandon(rebuild, msg_image_too_large, rebuild.new_image_name.c_str());
    return image_end;
}

void run_rebuild_mode(std::FILE* image, const char* files_log_name,
                      const char* directory_source_name, const char* new_image_source_name,
                      RebuildLayout layout)
{
    // The rebuilt image would hold the first layer's tree alone.
    const std::int64_t second_layer = second_layer_sector(image);
    if (second_layer != 0) {
        std::fclose(image);
        report(msg_dual_layer_image, directory_source_name, static_cast<long long>(second_layer));
        return;
    }
    // A FIFO of that name would block the open.
    std::FILE* log = open_regular_file(files_log_name).file;
    if (!log) {
        std::fclose(image);
        report(msg_no_files_log, files_log_name);
        return;
    }
    const std::string files_directory = std::string(files_directory_prefix) + directory_source_name;
    if (!folder_exists(resolve_case_blind(files_directory.c_str()).c_str())) {
        std::fclose(image);
        std::fclose(log);
        report(msg_no_files_directory, files_directory.c_str());
        return;
    }
    const LogTrailer trailer = read_log_trailer(log);
    if (trailer.verdict != TrailerVerdict::ok) {
        std::fclose(image);
        std::fclose(log);
        report(msg_no_files_log, files_log_name);
        return;
    }
    if (!check_list_lines(log, trailer, files_log_name)) {
        std::fclose(image);
        std::fclose(log);
        return;
    }

    // The header region: everything up to the end of the sector of the last UDF file entry.
    // The images trust the layout: nothing after the last file entry but file data.
    HeaderSearch search = search_header_region(image, trailer.entry_count);
    const char* image_name = directory_source_name;
    std::int64_t image_size = -1;
    if (seek_file(image, 0, SEEK_END) == 0)
        image_size = tell_file(image);
    const char* refusal = nullptr;
    if (!search.found)
        refusal = msg_too_few_entries;
    else if (search.header_end % sector_size != 0)
        refusal = msg_header_off_sector;
    else if (search.header_end < descriptors_end)
        refusal = msg_header_without_descriptors;
    else if (search.header_end > image_size)
        refusal = msg_header_cut_short;

    // The anchor sector is the old image's last one; its tag is set anew once the new image's
    // last sector is known.
    std::vector<std::uint8_t> anchor(sector_size);
    if (!refusal && (seek_file(image, image_size - sector_size, SEEK_SET) != 0 ||
                     std::fread(anchor.data(), 1, anchor.size(), image) != anchor.size()))
        refusal = msg_cannot_read_image;
    if (refusal) {
        std::fclose(image);
        std::fclose(log);
        if (refusal == msg_too_few_entries)
            report(refusal, files_log_name, image_name);
        else
            report(refusal, image_name);
        return;
    }
    anchor[anchor_tag_checksum] = 0;

    Rebuild rebuild;
    rebuild.log = log;
    rebuild.new_image_name = std::string(new_image_prefix) + new_image_source_name;
    // Read back as well as written: the records named by the log are checked in it.
    rebuild.new_image = create_unfinished_image(rebuild);
    if (!rebuild.new_image) {
        std::fclose(image);
        abandon(rebuild, msg_cannot_create_new_image, rebuild.new_image_name.c_str());
    }
    PlacementTable table;
    std::int64_t image_end = 0;
    KeptImage kept;
    if (layout == RebuildLayout::keep_lba) {
        kept =
            write_kept_image(image, rebuild.log, trailer, search.header_end, image_size,
                             rebuild.new_image, files_log_name, image_name, rebuild.new_image_name);
        if (!kept.failure.empty())
            abandon(rebuild, "%s", kept.failure.c_str());
        table.swap(kept.table);
        image_end = kept.image_end;
    } else {
        image_end = write_packed_image(rebuild, image, search, trailer, table, files_log_name);
    }
    std::fclose(rebuild.log);
    rebuild.log = nullptr;
    // The same stream goes on to the patching: on Windows only the handle that created the file
    // lets an interrupt delete it while it is open.
    if (std::fflush(rebuild.new_image) != 0)
        abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());
    bool patched = patch_records(rebuild.new_image, table);
    // Every UDF field is decided before the first one is written: a view that cannot be
    // brought up to date is left whole, as the old image had it.
    const UdfPlan udf =
        plan_udf_update({rebuild.new_image, {}}, search.header_end, table, image_size, image_end);
    patched = patched && write_udf_patches(rebuild.new_image, udf);
    PlacementTable().swap(table);
    patched = patched && patch_volume_end(rebuild.new_image, image_end, anchor);
    std::FILE* finished = rebuild.new_image;
    rebuild.new_image = nullptr;
    if (std::fclose(finished) != 0 || !patched)
        abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());
    // The list of moved files is written aside first and takes its own name just after the
    // image: an earlier image keeps its own list when this rebuild fails.
    const std::string moved_list_name = rebuild.new_image_name + moved_list_suffix;
    std::string moved_list_aside;
    if (layout == RebuildLayout::keep_lba) {
        moved_list_aside = write_moved_list_aside(moved_list_name, kept.moved);
        if (moved_list_aside.empty())
            abandon(rebuild, msg_cannot_write_moved_list, moved_list_name.c_str());
    }
    if (!replace_file(rebuild.unfinished_name.c_str(), rebuild.new_image_name.c_str())) {
        std::remove(moved_list_aside.c_str());
        abandon(rebuild, msg_cannot_create_new_image, rebuild.new_image_name.c_str());
    }
    // A list left from an earlier image would name the wrong sectors: none is better.
    if (!moved_list_aside.empty() &&
        !replace_file(moved_list_aside.c_str(), moved_list_name.c_str())) {
        std::remove(moved_list_aside.c_str());
        std::remove(moved_list_name.c_str());
        abandon(rebuild, msg_cannot_write_moved_list, moved_list_name.c_str());
    }
    remove_on_interrupt(nullptr);
    if (udf.refusal != UdfRefusal::none)
        print_text(msg_udf_view_not_updated, rebuild.new_image_name.c_str(),
                   udf_refusal_text(udf.refusal));
    signal_rebuild_complete();
}
