// The dump walk: each directory's extent read once, record by record, depth first.
#include "iso/walk.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files_log/files_log.h"
#include "image/bytes.h"
#include "image/layout.h"
#include "iso/descriptor.h"
#include "iso/directory.h"
#include "iso/record.h"
#include "iso/tree_reader.h"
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
    const std::int64_t table_at = type_l_path_table_at(image);
    if (table_at == 0)
        return false;

    // The path table's first record is the root's: its identifier is the one byte 00.
    std::uint8_t root_entry[path_record::root_length];
    seek_image(image, table_at);
    if (read_image_bytes(image, root_entry, sizeof root_entry) != sizeof root_entry ||
        root_entry[path_record::name_length] != 1 || root_entry[path_record::name] != 0)
        return false;
    std::uint32_t root_lba = get_le32(root_entry, path_record::extent_lba);

    std::uint8_t dot[dot_record_head];
    seek_image(image, std::int64_t(root_lba) * sector_size);
    const std::size_t got = read_image_bytes(image, dot, sizeof dot);
    return is_own_dot_record(std::span(dot, got), root_lba);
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
    DirectoryCursor records;
    std::size_t path_length = 0; // the path up to and with the '/' behind its name
    // Its records' names by folded_name: two that fold to one would be one file or folder.
    std::unordered_map<std::string, NameMet> names;
};

// The walk in progress: the directories from the root down to the one being read, and the path
// of the record in hand.
struct Walk {
    ImageReader& image;
    // What the walk gives names records by their offset in the image file, as the files log
    // does: a second layer's from the file's start. It reads them by the layer's own offsets.
    std::int64_t logged = 0;
    std::vector<Level> levels;
    std::string path;
    // Each directory is entered once, so that no image can lead the walk in circles. Depth
    // needs no bound of its own: every level adds at least two bytes to a path of at most
    // longest_path.
    std::unordered_set<std::int64_t> entered;
    std::vector<FileRecord>& records;
};

// at counts from the layer's start, the result's from the image file's.
WalkResult stop(const Walk& walk, WalkEnd end, std::int64_t at, const std::string& path = "")
{
    return WalkResult{end, walk.logged + at, path, "", 0};
}

// Bytes of the image a file needs: none for an empty file, wherever its LBA points.
bool lies_inside_image(const RecordInfo& info, std::int64_t image_size)
{
    if (info.size == 0)
        return true;
    return info.lba >= 0 && info.lba * sector_size + std::int64_t(info.size) <= image_size;
}

// The record's name, checked and entered among its folder's names; the path then ends in it.
WalkResult take_name(Walk& walk, Level& level, const DirectoryRecord& read, const RecordInfo& info)
{
    const std::span<const std::uint8_t> raw = read.raw();
    if (!is_safe_record_name(raw, info))
        return stop(walk, WalkEnd::unsafe_name, read.at,
                    walk.path.substr(0, level.path_length) + shown_name(record_identifier(raw)));
    walk.path.resize(level.path_length);
    walk.path += info.name;
    // Files and folders alike: a folder that folds to a file's name is that file.
    auto [met, added] =
        level.names.emplace(folded_name(info.name), NameMet{walk.path, walk.logged + read.at});
    if (!added) {
        const WalkEnd end =
            met->second.path == walk.path ? WalkEnd::same_name : WalkEnd::case_collision;
        return WalkResult{end, walk.logged + read.at, met->second.path, walk.path,
                          met->second.record_offset};
    }
    return WalkResult{};
}

// A directory's record: the directory is walked next, unless it was met before.
WalkResult enter_subdirectory(Walk& walk, std::int64_t record_offset, const RecordInfo& info)
{
    if (!walk.entered.insert(info.lba).second)
        return WalkResult{}; // met before: its files are listed once
    Level inner;
    if (!enter_directory(walk.image, info.lba, inner.records))
        return stop(walk, walk.image.read_failed ? WalkEnd::read_failed : WalkEnd::damaged,
                    record_offset);
    walk.path += "/";
    if (walk.path.size() > longest_path)
        return stop(walk, WalkEnd::unlistable_path, record_offset, walk.path);
    inner.path_length = walk.path.size();
    walk.levels.push_back(std::move(inner));
    return WalkResult{};
}

// A file's record, listed once the files log and the image can hold it.
WalkResult list_file(Walk& walk, std::int64_t record_offset, const RecordInfo& info)
{
    // Rebuild patches a record by a 32-bit offset in its layer; the directories of these
    // discs lie in the first 2 GiB of it.
    if (record_offset > std::numeric_limits<std::int32_t>::max() ||
        !fits_list_line(walk.logged + record_offset, walk.path))
        return stop(walk, WalkEnd::unlistable_path, record_offset, walk.path);
    // Its parts lie in records of the same name, which the files log cannot tell apart.
    if (info.multi_extent)
        return stop(walk, WalkEnd::multi_extent, record_offset, walk.path);
    // Bytes past the image's end would read as zeros: the image is cut short, and neither a
    // dump nor a rebuild of it would hold the file.
    if (!lies_inside_image(info, walk.image.size))
        return stop(walk, WalkEnd::extent_past_end, record_offset, walk.path);
    walk.records.push_back({walk.logged + record_offset, walk.path, info.lba, info.size});
    return WalkResult{};
}

// The next step of the walk in the innermost directory: a record listed or entered, or the
// directory left at its end.
WalkResult walk_on(Walk& walk, DirectoryRecord& read, RecordInfo& info)
{
    Level& level = walk.levels.back();
    switch (read_directory_record(walk.image, level.records, read)) {
    case DirectoryRead::end:
        walk.levels.pop_back();
        if (!walk.levels.empty())
            walk.path.resize(walk.levels.back().path_length);
        return WalkResult{};
    case DirectoryRead::damaged:
        return stop(walk, WalkEnd::damaged, read.at);
    case DirectoryRead::read_failed:
        return stop(walk, WalkEnd::read_failed, read.at);
    case DirectoryRead::record:
        break;
    }
    decode_record(read.raw(), info);
    WalkResult result = take_name(walk, level, read, info);
    if (result.end != WalkEnd::done)
        return result;
    if (info.kind == RecordKind::directory)
        return enter_subdirectory(walk, read.at, info);
    return list_file(walk, read.at, info);
}

} // namespace

WalkResult list_file_records(ImageReader& image, const std::string& files_directory_name,
                             std::vector<FileRecord>& records)
{
    Walk walk{image, image.base, std::vector<Level>(1), files_directory_name + "/", {}, records};
    // The root named by the path table's first record; has_dump_layout has seen its ".".
    const std::uint32_t root_lba =
        read_le32_at(image, type_l_path_table_at(image) + path_record::extent_lba);
    if (!enter_directory(image, root_lba, walk.levels[0].records))
        return stop(walk, image.read_failed ? WalkEnd::read_failed : WalkEnd::damaged,
                    std::int64_t(root_lba) * sector_size);
    walk.levels[0].path_length = walk.path.size();
    walk.entered.insert(root_lba);
    DirectoryRecord read;
    RecordInfo info;
    while (!walk.levels.empty()) {
        const WalkResult result = walk_on(walk, read, info);
        if (result.end != WalkEnd::done)
            return result;
    }
    return WalkResult{};
}

std::int64_t first_data_sector(const std::vector<FileRecord>& records)
{
    std::int64_t first = -1;
    for (const FileRecord& record : records)
        if (record.size > 0 && (first < 0 || record.lba < first))
            first = record.lba;
    return first;
}
