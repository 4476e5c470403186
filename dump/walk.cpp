// The dump walk: each directory's extent read once, record by record, depth first.
#include "dump/walk.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dump/extract.h"
#include "files_log/files_log.h"
#include "image/bytes.h"
#include "image/descriptor.h"
#include "image/layout.h"
#include "image/record.h"
#include "platform/console.h"
#include "platform/name_policy.h"
#include "text/names.h"

// A path holds no more bytes than a list line of the files log, which holds it with its bars and
// record offset.
constexpr std::size_t longest_path = longest_list_line;

static std::uint32_t read_le32_at(ImageReader& image, std::int64_t at)
{
    std::uint8_t bytes[4];
    seek_image(image, at);
    read_image_bytes(image, bytes, sizeof bytes);
    return get_le32(bytes, 0);
}

bool has_dump_layout(ImageReader& image)
{
    std::uint8_t head[descriptor::head_length];
    seek_image(image, primary_descriptor_at);
    if (read_image_bytes(image, head, sizeof head) != sizeof head || !is_primary_descriptor(head))
        return false;
    if (read_le32_at(image, primary_descriptor_at + descriptor::path_table_l) !=
        path_table_at / sector_size)
        return false;

    // The path table's first record is the root's: its identifier is the one byte 00.
    std::uint8_t root_entry[10];
    seek_image(image, path_table_at);
    if (read_image_bytes(image, root_entry, sizeof root_entry) != sizeof root_entry ||
        root_entry[path_record::name_length] != 1 || root_entry[path_record::name] != 0)
        return false;
    std::uint32_t root_lba = get_le32(root_entry, path_record::extent_lba);

    std::uint8_t dot[record::name + 1];
    seek_image(image, std::int64_t(root_lba) * sector_size);
    return read_image_bytes(image, dot, sizeof dot) == sizeof dot &&
           dot[record::length] >= record::shortest_length && dot[record::name_length] == 1 &&
           dot[record::name] == 0 && get_le32(dot, record::extent_lba) == root_lba;
}

std::string files_directory_for(const char* image_name)
{
    std::string files_directory_name = std::string(files_directory_prefix) + image_name;
    raise_name(files_directory_name.data());
    return files_directory_name;
}

// A name from the disc becomes one component of a path below the files directory. It must pass
// the naming policy, and hold no zero byte (which the decoded name stops at, and which would cut
// the name short where the platform reads it).
static bool is_safe_record_name(std::span<const std::uint8_t> raw, const RecordInfo& info)
{
    std::span<const std::uint8_t> identifier = record_identifier(raw);
    const bool has_version =
        std::find(identifier.begin(), identifier.end(), ';') != identifier.end();
    std::size_t name_part = identifier.size();
    if (info.kind == RecordKind::file && has_version)
        name_part = name_part > 2 ? name_part - 2 : 0;
    if (info.name.size() != name_part)
        return false; // a zero byte inside the name
    return is_safe_name(info.name);
}

// A refused identifier as a message can show it: a control byte, a zero byte included, as \xNN,
// the rest as it is, the version (";1") too, so that the name reads as the disc holds it.
static std::string shown_name(std::span<const std::uint8_t> identifier)
{
    std::string shown;
    for (std::uint8_t byte : identifier) {
        if (byte < 0x20 || byte == 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        } else {
            shown += char(byte);
        }
    }
    return shown;
}

namespace {

// A name met in a directory: the path it makes and its record, for the message of a collision.
struct NameMet {
    std::string path;
    std::int64_t record_offset = 0;
};

// One directory on the way from the root to the record in hand.
struct Level {
    std::int64_t next = 0;       // the length byte of its next record
    std::int64_t end = 0;        // its LBA × 2048 plus the data length of its own "."
    std::size_t path_length = 0; // the path up to and with the '/' behind its name
    // Its records' names by folded_name: two that fold to one would be one file or folder.
    std::unordered_map<std::string, NameMet> names;
};

// A directory to enter: where its records begin and end, read from its own "." and ".." records.
// False when its extent holds no such records.
bool open_directory(ImageReader& image, std::int64_t lba, Level& level)
{
    const std::int64_t extent = lba * sector_size;
    if (lba < 0 || extent >= image.size)
        return false;
    std::uint8_t dot[record::name + 1];
    seek_image(image, extent);
    if (read_image_bytes(image, dot, sizeof dot) != sizeof dot ||
        dot[record::length] < record::shortest_length || dot[record::name_length] != 1 ||
        dot[record::name] != 0 || get_le32(dot, record::extent_lba) != std::uint32_t(lba))
        return false;
    seek_image(image, extent + dot[record::length]);
    const int parent_length = read_image_byte(image);
    if (parent_length < record::shortest_length)
        return false;
    level.next = extent + dot[record::length] + parent_length;
    level.end = extent + get_le32(dot, record::data_length);
    return true;
}

// Bytes of the image a file needs: none for an empty file, wherever its LBA points.
bool lies_inside_image(const RecordInfo& info, std::int64_t image_size)
{
    if (info.size == 0)
        return true;
    return info.lba >= 0 && info.lba * sector_size + std::int64_t(info.size) <= image_size;
}

} // namespace

WalkResult list_file_records(ImageReader& image, const std::string& files_directory_name,
                             std::vector<FileRecord>& records)
{
    // What the walk gives names records by their offset in the image file, as the files log
    // does: a second layer's from the file's start. It reads them by the layer's own offsets.
    const std::int64_t logged = image.base;
    auto stop = [logged](WalkEnd end, std::int64_t at, const std::string& path = "") {
        return WalkResult{end, logged + at, path, "", 0};
    };
    // The root named by the path table's first record; has_dump_layout has seen its ".".
    const std::uint32_t root_lba = read_le32_at(image, path_table_at + path_record::extent_lba);
    std::vector<Level> levels(1);
    if (!open_directory(image, root_lba, levels[0]))
        return stop(image.read_failed ? WalkEnd::read_failed : WalkEnd::damaged,
                    std::int64_t(root_lba) * sector_size);
    std::string path = files_directory_name + "/";
    levels[0].path_length = path.size();
    // Each directory is entered once, so that no image can lead the walk in circles. Depth
    // needs no bound of its own: every level adds at least two bytes to a path of at most 259.
    std::unordered_set<std::int64_t> entered{root_lba};
    RecordInfo info;

    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next >= level.end) {
            levels.pop_back();
            if (!levels.empty())
                path.resize(levels.back().path_length);
            continue;
        }
        const std::int64_t record_offset = level.next;
        seek_image(image, record_offset);
        const int length = read_image_byte(image);
        if (image.read_failed)
            return stop(WalkEnd::read_failed, record_offset);
        // The directory runs on past the end of the image: nothing more is recorded in it.
        if (length < 0) {
            level.next = level.end;
            continue;
        }
        // No record crosses a sector end; zeros fill the rest of a sector after its last one.
        if (length == 0) {
            level.next = (record_offset / sector_size + 1) * sector_size;
            continue;
        }
        if (length < record::shortest_length ||
            record_offset % sector_size + length > sector_size ||
            record_offset + length > level.end)
            return stop(WalkEnd::damaged, record_offset);

        std::uint8_t raw_bytes[256];
        const std::size_t raw_size = std::size_t(length - 1);
        const bool whole = read_image_bytes(image, raw_bytes, raw_size) == raw_size;
        if (image.read_failed)
            return stop(WalkEnd::read_failed, record_offset);
        if (!whole)
            return stop(WalkEnd::damaged, record_offset);
        level.next = record_offset + length;
        const std::span<const std::uint8_t> raw(raw_bytes, raw_size);
        decode_record(raw, info);
        if (!is_safe_record_name(raw, info))
            return stop(WalkEnd::unsafe_name, record_offset,
                        path.substr(0, level.path_length) + shown_name(record_identifier(raw)));

        path.resize(level.path_length);
        path += info.name;
        // Files and folders alike: a folder that folds to a file's name is that file.
        auto [met, added] =
            level.names.emplace(folded_name(info.name), NameMet{path, logged + record_offset});
        if (!added) {
            const WalkEnd end =
                met->second.path == path ? WalkEnd::same_name : WalkEnd::case_collision;
            return WalkResult{end, logged + record_offset, met->second.path, path,
                              met->second.record_offset};
        }

        if (info.kind == RecordKind::directory) {
            if (!entered.insert(info.lba).second)
                continue; // met before: its files are listed once
            Level inner;
            if (!open_directory(image, info.lba, inner))
                return stop(image.read_failed ? WalkEnd::read_failed : WalkEnd::damaged,
                            record_offset);
            path += "/";
            if (path.size() > longest_path)
                return stop(WalkEnd::unlistable_path, record_offset, path);
            inner.path_length = path.size();
            levels.push_back(std::move(inner));
            continue;
        }

        // Rebuild patches a record by a 32-bit offset in its layer; the directories of these
        // discs lie in the first 2 GiB of it.
        if (record_offset > std::numeric_limits<std::int32_t>::max() ||
            !fits_list_line(logged + record_offset, path))
            return stop(WalkEnd::unlistable_path, record_offset, path);
        // Its parts lie in records of the same name, which the files log cannot tell apart.
        if (info.multi_extent)
            return stop(WalkEnd::multi_extent, record_offset, path);
        // Bytes past the image's end would read as zeros: the image is cut short, and neither a
        // dump nor a rebuild of it would hold the file.
        if (!lies_inside_image(info, image.size))
            return stop(WalkEnd::extent_past_end, record_offset, path);
        records.push_back({logged + record_offset, path, info.lba, info.size});
    }
    return WalkResult{};
}

WalkResult extract_files(ImageReader& image, const std::vector<FileRecord>& records,
                         FileTable& table)
{
    // One buffer for every file.
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    MadeFolder made_folder; // the folder of the file extracted last, made already
    for (const FileRecord& file : records) {
        if (!extract_file(file.path.c_str(), image, std::int32_t(file.lba), file.size, writer,
                          &made_folder))
            return WalkResult{image.read_failed ? WalkEnd::read_failed : WalkEnd::write_failed,
                              file.record_offset, file.path, "", 0};
        table.push_back({file.path, std::int32_t(file.lba), file.record_offset});
    }
    return WalkResult{};
}

WalkResult walk_tree(ImageReader& image, const std::string& files_directory_name, FileTable& table)
{
    std::vector<FileRecord> records;
    const WalkResult listed = list_file_records(image, files_directory_name, records);
    if (listed.end != WalkEnd::done)
        return listed;
    return extract_files(image, records, table);
}
