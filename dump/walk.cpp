// The dump walk: each directory's extent read once, record by record, depth first.
#include "dump/walk.h"

#include <cstdio>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dump/extract.h"
#include "image/bytes.h"
#include "image/descriptor.h"
#include "image/layout.h"
#include "image/record.h"

// A path, and with its bars and record offset a list line of the files log, holds 259 bytes.
constexpr std::size_t longest_path = 259;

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

// A name from the disc becomes one component of a path below the files directory. It must
// name something there: not empty, not "." or "..", no separator of either platform, and no
// zero byte (which would cut the name short where the platform reads it).
static bool is_safe_name(std::span<const std::uint8_t> raw, const RecordInfo& info)
{
    std::span<const std::uint8_t> identifier = record_identifier(raw);
    std::size_t name_part = identifier.size();
    if (info.kind == kind_file)
        name_part = name_part > 2 ? name_part - 2 : 0;
    if (info.name.size() != name_part)
        return false; // a zero byte inside the name
    if (info.name.empty() || info.name == "." || info.name == "..")
        return false;
    return info.name.find_first_of("/\\") == std::string::npos;
}

namespace {

// One directory on the way from the root to the record in hand.
struct Level {
    std::int64_t next = 0;       // the length byte of its next record
    std::int64_t end = 0;        // its LBA × 2048 plus the data length of its own "."
    std::size_t path_length = 0; // the path up to and with the '/' behind its name
};

// What this dump has written below the files directory, each path by its letters folded to
// capitals: on Windows two names of one folder that differ only in letter case are one file,
// and the second would overwrite the first. Each path leads to the FileTable entry of the first
// file written at or below it, which spells it as it was written.
struct WrittenPaths {
    std::size_t below = 0; // bytes of the files directory name and its '/'
    std::unordered_map<std::string, std::size_t> entries;
    std::string last_folder; // the folder of the file written last, entered already
};

std::string folded(std::string_view text)
{
    std::string letters(text);
    for (char& c : letters)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return letters;
}

// Enters the first `length` bytes of path, the entry table_index to be written there. False,
// with the path written earlier in first, when that is another spelling of the same.
bool note_path(WrittenPaths& written, const FileTable& table, const std::string& path,
               std::size_t length, std::size_t table_index, std::string& first)
{
    auto [known, added] = written.entries.emplace(
        folded(std::string_view(path).substr(written.below, length - written.below)), table_index);
    if (added)
        return true;
    first = table[known->second].path.substr(0, length);
    return first == path.substr(0, length);
}

// Enters the file about to be written at path (as table entry table.size()) and the folders on
// its way. False, with both spellings in result, when one of them meets another spelling.
bool note_file(WrittenPaths& written, const FileTable& table, const std::string& path,
               std::int64_t record_offset, WalkResult& result)
{
    std::string first;
    const std::size_t folder_end = path.rfind('/');
    if (path.compare(0, folder_end, written.last_folder) != 0) {
        for (std::size_t slash = path.find('/', written.below); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            if (!note_path(written, table, path, slash, table.size(), first)) {
                result = WalkResult{WalkEnd::case_collision, record_offset, first,
                                    path.substr(0, slash)};
                return false;
            }
        }
        written.last_folder.assign(path, 0, folder_end);
    }
    if (!note_path(written, table, path, path.size(), table.size(), first)) {
        result = WalkResult{WalkEnd::case_collision, record_offset, first, path};
        return false;
    }
    return true;
}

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

} // namespace

WalkResult walk_tree(ImageReader& image, const std::string& files_directory_name,
                     const char* files_log_name, FileTable& table)
{
    auto stop = [](WalkEnd end, std::int64_t at, const std::string& path = "") {
        return WalkResult{end, at, path, ""};
    };
    // The root named by the path table's first record; has_dump_layout has seen its ".".
    const std::uint32_t root_lba = read_le32_at(image, path_table_at + path_record::extent_lba);
    std::vector<Level> levels(1);
    if (!open_directory(image, root_lba, levels[0]))
        return stop(image.read_failed ? WalkEnd::read_failed : WalkEnd::damaged,
                    std::int64_t(root_lba) * sector_size);
    std::string path = files_directory_name + "/";
    levels[0].path_length = path.size();
    WrittenPaths written;
    written.below = path.size();
    // Each directory is entered once, so that no image can lead the walk in circles. Depth
    // needs no bound of its own: every level adds at least two bytes to a path of at most 259.
    std::unordered_set<std::int64_t> entered{root_lba};
    std::string made_folder; // the folder of the file extracted last, made already
    PieceWriter writer = start_piece_writer(nullptr, 0); // one buffer for every file
    bool log_removed = false;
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
        if (length < record::shortest_length || record_offset % sector_size + length > sector_size ||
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
        if (!is_safe_name(raw, info))
            return stop(WalkEnd::unsafe_name, record_offset);

        if (info.kind == kind_directory) {
            if (!entered.insert(info.lba).second)
                continue; // met before: its files are extracted once
            Level inner;
            if (!open_directory(image, info.lba, inner))
                return stop(image.read_failed ? WalkEnd::read_failed : WalkEnd::damaged,
                            record_offset);
            path += info.name + "/";
            if (path.size() > longest_path)
                return stop(WalkEnd::unlistable_path, record_offset, path);
            inner.path_length = path.size();
            levels.push_back(std::move(inner));
            continue;
        }

        path.resize(level.path_length);
        path += info.name;
        // The files log names the record by a 32-bit offset; the directories of these discs lie
        // in the first 2 GiB.
        if (record_offset > std::numeric_limits<std::int32_t>::max() ||
            !fits_list_line(std::int32_t(record_offset), path))
            return stop(WalkEnd::unlistable_path, record_offset, path);
        WalkResult collision;
        if (!note_file(written, table, path, record_offset, collision))
            return collision;
        if (!log_removed) {
            // An earlier log would name files that this dump is about to overwrite.
            std::remove(files_log_name);
            log_removed = true;
        }
        if (!extract_file(path.c_str(), image, std::int32_t(info.lba), info.size, writer,
                          &made_folder))
            return stop(image.read_failed ? WalkEnd::read_failed : WalkEnd::write_failed,
                        record_offset, path);
        table.push_back({path, std::int32_t(info.lba), std::int32_t(record_offset)});
        path.resize(levels.back().path_length);
    }
    return WalkResult{};
}
