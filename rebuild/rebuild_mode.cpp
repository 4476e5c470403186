// Rebuild mode: a new image from the old header region and the files directory.
#include "rebuild/rebuild_mode.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "dump/files_log.h"
#include "image/image_reader.h"
#include "image/layers.h"
#include "image/layout.h"
#include "image/piece_writer.h"
#include "platform/console.h"
#include "platform/files.h"
#include "rebuild/complete.h"
#include "rebuild/header_region.h"
#include "rebuild/keep_lba.h"
#include "rebuild/patch.h"
#include "rebuild/udf_view.h"
#include "text/messages.h"
#include "text/names.h"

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
    std::FILE* log = nullptr;   // read again by the keep-LBA writer
    std::FILE* image = nullptr; // the old image, read again for the header region at the end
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
    if (rebuild.image)
        std::fclose(rebuild.image);
    if (rebuild.new_image)
        std::fclose(rebuild.new_image);
    if (!rebuild.unfinished_name.empty())
        std::remove(rebuild.unfinished_name.c_str());
    remove_on_interrupt(nullptr);
    report(format, args...);
    end_process();
}

bool fits_sector_count(std::int64_t image_size)
{
    return image_size / sector_size < record_size_limit;
}

// The next multiple of multiple from position on.
static std::int64_t round_up(std::int64_t position, std::int64_t multiple)
{
    return (position + multiple - 1) / multiple * multiple;
}

// The list lines of the files log, read whole before the new image is started.
struct ListedFile {
    std::int32_t record_offset = 0;
    std::size_t path_at = 0; // in FileList::paths, terminated by a zero byte
};
struct FileList {
    std::vector<ListedFile> files;
    std::string paths; // one allocation for every path, not one for each
};

// Reads every list line before anything is read from the image or written. A log comes from
// outside: a line naming a file outside the working directory, or one record twice (the later
// line would win, and the other file's record would point into someone else's data), leaves
// nothing behind. Gives false after the message and its key.
static bool read_file_list(std::FILE* log, const LogTrailer& trailer, const char* files_log_name,
                           FileList& list)
{
    std::unordered_map<std::int32_t, int> line_of_offset;
    int line_number = 0;
    std::int64_t line_start = tell_file(log);
    while (line_start != trailer.list_end) {
        ++line_number;
        ListLine line = read_list_line(log, trailer.list_end);
        std::int64_t next_line = tell_file(log);
        // A reader that did not move on would make this loop spin.
        if (line.verdict != LineVerdict::ok || next_line <= line_start) {
            report(msg_malformed_line, line_number, files_log_name);
            return false;
        }
        line_start = next_line;
        if (!stays_in_working_directory(line.path)) {
            report(msg_path_outside, line_number, files_log_name, line.path.c_str());
            return false;
        }
        auto [earlier, first] = line_of_offset.emplace(line.record_offset, line_number);
        if (!first) {
            report(msg_repeated_offset, earlier->second, line_number, files_log_name,
                   int(line.record_offset));
            return false;
        }
        list.files.push_back({line.record_offset, list.paths.size()});
        list.paths += line.path;
        list.paths += '\0';
    }
    return true;
}

// Tells whether the record bytes at record_offset of the old image are a file's record.
static bool names_a_file_record(ImageReader& image, std::int64_t header_end,
                                std::int32_t record_offset)
{
    std::array<std::uint8_t, 33> bytes{};
    std::size_t got = 0;
    if (record_offset >= 0 && record_offset < header_end) {
        std::size_t wanted =
            std::size_t(std::min<std::int64_t>(bytes.size(), header_end - record_offset));
        seek_image(image, record_offset);
        got = read_image_bytes(image, bytes.data(), wanted);
    }
    return is_file_record(std::span(bytes.data(), got), record_offset, header_end);
}

// No more lines than the trailer counts, and every listed record a file's record of the header
// region, which the patch then overwrites: a hand-edited offset would otherwise land in file
// data or a directory's extent. Gives false after the message and its key.
static bool check_records(std::FILE* image, const HeaderSearch& search, const FileList& list,
                          const LogTrailer& trailer, const char* files_log_name)
{
    // The count covers directories as well as files, so a log that dump wrote always fits.
    if (std::int64_t(list.files.size()) > std::max<std::int64_t>(trailer.entry_count, 0)) {
        report(msg_too_many_lines, files_log_name, int(trailer.entry_count));
        return false;
    }
    // The records of a folder's files follow each other: the reader's cache serves most of them
    // from one read of 64 KiB. The reader is not closed, the image stays open.
    ImageReader reader = open_image_reader(image);
    for (const ListedFile& listed : list.files)
        if (!names_a_file_record(reader, search.header_end, listed.record_offset)) {
            report(msg_not_a_file_record, files_log_name, int(listed.record_offset),
                   list.paths.c_str() + listed.path_at);
            return false;
        }
    return true;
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

// Copies the listed files in the order of the log's lines, each on a fresh sector behind the
// header region, and fills the table; gives the position after the last file's fill. Ends the
// process on any failure.
static std::int64_t place_files(Rebuild& rebuild, const FileList& list, std::int64_t header_end,
                                PlacementTable& table)
{
    PieceWriter writer = start_piece_writer(rebuild.new_image, header_end);
    table.reserve(list.files.size());
    for (const ListedFile& listed : list.files) {
        const char* path = list.paths.c_str() + listed.path_at;
        // A FIFO would block the open and a device never end: only regular files are read.
        InputFile file;
        const InputOpen opened = open_input_file(path, file);
        if (opened == InputOpen::not_regular)
            abandon(rebuild, msg_not_regular_file, path);
        if (opened != InputOpen::opened)
            abandon(rebuild, msg_file_not_found, path);
        if (file.size >= record_size_limit) {
            close_input_file(file);
            abandon(rebuild, msg_file_too_large, path);
        }
        // A file of 0 bytes takes no sector of its own: its LBA is where the next file starts.
        PlacementEntry entry;
        entry.lba = std::int32_t(writer_position(writer) / sector_size);
        entry.size = std::uint64_t(file.size);
        entry.record_offset = listed.record_offset;
        const CopyResult copied = append_file(writer, file, file_fill_multiple);
        close_input_file(file);
        if (copied == CopyResult::read_failed)
            abandon(rebuild, msg_cannot_read_file, path);
        if (copied == CopyResult::write_failed)
            abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());
        if (copied == CopyResult::changed)
            abandon(rebuild, msg_file_changed_size, path);
        table.push_back(entry);
        if (!fits_sector_count(writer_position(writer)))
            abandon(rebuild, msg_image_too_large, rebuild.new_image_name.c_str());
        print_line(path);
    }
    if (!flush_piece_writer(writer))
        abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());
    return writer_position(writer);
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
    // A line is read a byte at a time: a large buffer keeps the reads few.
    std::setvbuf(log, nullptr, _IOFBF, 65536);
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
    // The log is read whole here; only the files remain to be read once the new image starts.
    FileList list;
    if (!read_file_list(log, trailer, files_log_name, list)) {
        std::fclose(log);
        std::fclose(image);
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
    if (!check_records(image, search, list, trailer, files_log_name)) {
        std::fclose(image);
        std::fclose(log);
        return;
    }

    Rebuild rebuild;
    rebuild.log = log;
    rebuild.new_image_name = std::string(new_image_prefix) + new_image_source_name;
    rebuild.image = image;
    rebuild.new_image = create_unfinished_image(rebuild);
    if (!rebuild.new_image)
        abandon(rebuild, msg_cannot_create_new_image, rebuild.new_image_name.c_str());

    // The files go first, behind the place kept for the header region (or each at its old LBA
    // while it fits, the old image's bytes around them); the region follows once every file's
    // place and size is known, patched in memory and written once.
    PlacementTable table;
    std::int64_t image_end = 0;
    KeptImage kept;
    if (layout == RebuildLayout::keep_lba) {
        // That writer reads the log's lines again, and writes the header region as the old image
        // has it; it is written again below, patched.
        seek_file(rebuild.log, 0, SEEK_SET);
        kept =
            write_kept_image(image, rebuild.log, trailer, search.header_end, image_size,
                             rebuild.new_image, files_log_name, image_name, rebuild.new_image_name);
        if (!kept.failure.empty())
            abandon(rebuild, "%s", kept.failure.c_str());
        table.swap(kept.table);
        image_end = kept.image_end;
        // It writes through the stream; what follows goes by position.
        if (std::fflush(rebuild.new_image) != 0)
            abandon(rebuild, msg_cannot_write_new_image, rebuild.new_image_name.c_str());
    } else {
        const std::int64_t position = place_files(rebuild, list, search.header_end, table);
        // The anchor goes into the last sector. When the data ends on a 32768-byte boundary
        // that sector would be the last file's, so a block of fill is added to hold the anchor.
        image_end = round_up(position, image_fill_multiple);
        if (image_end == position)
            image_end += image_fill_multiple;
        if (!fits_sector_count(image_end))
            abandon(rebuild, msg_image_too_large, rebuild.new_image_name.c_str());
    }
    std::fclose(rebuild.log);
    rebuild.log = nullptr;
    FileList().files.swap(list.files);
    std::string().swap(list.paths);

    HeaderPatches patches;
    patches.records = record_patches(table);
    patches.fields = {volume_size_patch(image_end)};
    patches.table = &table;
    // The header region is read from the old image until it is written; the data of files whose
    // entries embed it, from the new.
    patches.udf_source.file = rebuild.new_image;
    patches.udf_source.header_file = image;
    patches.udf_source.header_end = search.header_end;
    // Every UDF field is decided before the region is written: a view that cannot be brought
    // up to date is left whole, as the old image had it.
    const UdfPlan udf =
        plan_udf_update(patches.udf_source, search.header_end, table, image_size, image_end);
    UdfRefusal udf_refusal = udf.refusal;
    if (udf_refusal == UdfRefusal::none)
        patches.udf = &udf;
    UdfRefusal entry_refusal = UdfRefusal::none;
    bool written = write_header_region(image, search, rebuild.new_image, patches, entry_refusal);
    if (written && entry_refusal != UdfRefusal::none) {
        // An entry turned out not to take the new layout: the region again, without the view.
        udf_refusal = entry_refusal;
        patches.udf = nullptr;
        written = write_header_region(image, search, rebuild.new_image, patches, entry_refusal);
    }
    std::fclose(image);
    rebuild.image = nullptr;
    const std::vector<std::uint8_t> last_sector = anchor_for(anchor, image_end);
    written = written && write_file_at(rebuild.new_image, image_end - sector_size,
                                       last_sector.data(), last_sector.size());
    std::FILE* finished = rebuild.new_image;
    rebuild.new_image = nullptr;
    if (std::fclose(finished) != 0 || !written)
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
    if (udf_refusal != UdfRefusal::none)
        print_text(msg_udf_view_not_updated, rebuild.new_image_name.c_str(),
                   udf_refusal_text(udf_refusal));
    signal_rebuild_complete();
}
