// The dump walk: passes over the directory tree from the root's first entry, with no tree in
// memory, each pass extracting the next file that is not done.
#include "dump/walk.h"

#include <array>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string_view>

#include "dump/extract.h"
#include "image/bytes.h"
#include "image/layout.h"
#include "image/record.h"
#include "image/scan.h"

namespace descriptor {            // the primary volume descriptor, counted from its first byte
constexpr int type = 0;           // 1 for the primary volume descriptor
constexpr int standard_id = 1;    // "CD001"
constexpr int path_table_l = 140; // sector of the type L path table, little-endian
constexpr int primary_type = 1;
} // namespace descriptor

namespace path_record {        // the path table's first record, the root's
constexpr int name_length = 0; // 1: the root's identifier is the one byte 00
constexpr int extent_lba = 2;
constexpr int name = 8;
} // namespace path_record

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
    std::uint8_t head[6];
    seek_image(image, primary_descriptor_at);
    if (read_image_bytes(image, head, sizeof head) != sizeof head ||
        head[descriptor::type] != descriptor::primary_type ||
        std::string_view(reinterpret_cast<const char*>(head) + descriptor::standard_id, 5) !=
            "CD001")
        return false;
    if (read_le32_at(image, primary_descriptor_at + descriptor::path_table_l) !=
        path_table_at / sector_size)
        return false;

    std::uint8_t root_entry[10];
    seek_image(image, path_table_at);
    if (read_image_bytes(image, root_entry, sizeof root_entry) != sizeof root_entry ||
        root_entry[path_record::name_length] != 1 || root_entry[path_record::name] != 0)
        return false;
    std::uint32_t root_lba = get_le32(root_entry, path_record::extent_lba);

    std::uint8_t dot[record::name + 1];
    seek_image(image, std::int64_t(root_lba) * sector_size);
    return read_image_bytes(image, dot, sizeof dot) == sizeof dot &&
           dot[record::length] >= record::min_length && dot[record::name_length] == 1 &&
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

// Guards the walk against images that would keep it going forever. Between two steps of
// progress (a file extracted, an LBA new to the VisitedList) the walk is a fixed function of
// its position and its state, and only jumps (a pass starting again at the root, a directory
// entered) move it backwards. So if it jumps to where it jumped before with the same state and
// nothing gained in between, it can only go round again: that is stopped, and it never cuts
// short a walk that would end. A budget of steps since the last progress (four reads of every
// byte of the image; a pass on a sound image reads each directory byte about once) bounds the
// rest.
struct LoopGuard {
    std::int64_t step_budget = 0;
    std::int64_t steps = 0;
    std::size_t files = 0;
    std::size_t lbas = 0;
    std::set<std::array<std::int64_t, 8>> jumps;
};

void note_progress(LoopGuard& guard, const FileTable& table, const VisitedList& visited)
{
    if (table.size() != guard.files || visited.lba_counts.size() != guard.lbas) {
        guard.files = table.size();
        guard.lbas = visited.lba_counts.size();
        guard.steps = 0;
        guard.jumps.clear();
    }
}

} // namespace

WalkResult walk_tree(ImageReader& image, const std::string& files_directory_name,
                     VisitedList& visited, FileTable& table)
{
    // The root named by the path table's first record, and its data length from its own ".".
    const std::uint32_t root_lba = read_le32_at(image, path_table_at + path_record::extent_lba);
    const std::int64_t root = std::int64_t(root_lba) * sector_size;
    const std::int64_t root_end = root + read_le32_at(image, root + record::data_length);
    const std::int64_t root_first = root + first_entry;
    const std::int64_t stop_position = root_end + 1;

    // No top-level directory entered yet: a limit of 0 makes the scan after a visited root file
    // give up at once, and 0 is no record's offset.
    std::int64_t top_dir_end = 0;
    std::uint32_t top_dir_lba = 0;
    std::uint32_t top_last_lba = 0;
    std::int64_t top_last_record = 0;
    std::uint32_t nested_dir_lba = 0;
    std::int64_t nested_dir_end = 0;
    char at_root = flag_yes;
    std::size_t fill_index = 0;
    std::string path;
    std::string made_folder; // the folder of the file extracted last, made already
    RecordInfo info;
    std::map<std::pair<std::int64_t, std::int64_t>, LastEntry> last_entries;

    LoopGuard guard;
    guard.step_budget = 4 * image.size + 65536;
    auto jumped_back_to_where_it_was = [&]() {
        note_progress(guard, table, visited);
        std::array<std::int64_t, 8> state = {image_position(image), top_dir_lba,     top_dir_end,
                                             top_last_lba,          top_last_record, nested_dir_lba,
                                             nested_dir_end,        at_root};
        return !guard.jumps.insert(state).second;
    };
    auto damaged = [&](std::int64_t at) { return WalkResult{WalkEnd::damaged, at, ""}; };

    seek_image(image, root_first);
    for (;;) {
        note_progress(guard, table, visited);
        if (++guard.steps > guard.step_budget)
            return damaged(image_position(image));

        const std::int64_t record_offset = image_position(image);
        const int length = read_image_byte(image);
        // On a sound image the walk ends inside the directory extents, far from the image end.
        if (length < 0)
            return damaged(record_offset);
        // Fill between records. A record never crosses a sector boundary, so the walk meets
        // fill at the end of a sector and steps over it byte by byte.
        if (length < record::min_length) {
            if (image_position(image) == stop_position)
                break;
            continue;
        }

        std::uint8_t raw_bytes[256];
        read_image_bytes(image, raw_bytes, std::size_t(length - 1));
        const std::span<const std::uint8_t> raw(raw_bytes, std::size_t(length - 1));
        const std::int64_t after_record = image_position(image);
        decode_record(raw, info);
        const std::int64_t current_limit = nested_dir_lba != 0 ? nested_dir_end : top_dir_end;

        if (info.kind == kind_file && is_file_visited(record_offset, visited) == flag_yes) {
            scan_record_guarded(image, current_limit);
            if (image_position(image) == stop_position)
                break;
            continue;
        }

        if (info.kind == kind_file) {
            if (!is_safe_name(raw, info))
                return WalkResult{WalkEnd::unsafe_name, record_offset, ""};
            // A file in the root's extent goes to the top of the files directory, whatever
            // the path held; any other file into the directory entered last in this pass.
            if (record_offset < root_end)
                path = files_directory_name + "/";
            path += info.name;
            // The files log names the record by a 32-bit offset; the directories of these
            // discs lie in the first 2 GiB.
            if (record_offset > std::numeric_limits<std::int32_t>::max() ||
                !fits_list_line(std::int32_t(record_offset), path))
                return WalkResult{WalkEnd::unlistable_path, record_offset, path};
            if (!extract_file(path.c_str(), image, std::int32_t(info.lba), info.size, &made_folder))
                return WalkResult{WalkEnd::write_failed, record_offset, path};
            table.push_back({path, std::int32_t(info.lba), std::int32_t(record_offset)});

            // The file is done by its own record: a zero-byte file shares its LBA with the file
            // that follows it, and both are extracted. Its LBA still takes its slot.
            mark_file_visited(record_offset, visited);
            mark_visited(std::uint32_t(info.lba), visited, fill_index);
            std::size_t next_fill = fill_index + 1;

            seek_image(image, after_record);
            const bool ended_root = after_record == root_end;
            if (read_image_byte(image) == 0 &&
                scan_record_guarded(image, current_limit) == flag_no) {
                // Nothing more before the limit: the file was the last entry of its directory.
                if (record_offset == top_last_record) {
                    mark_visited(top_dir_lba, visited, next_fill++);
                } else if (nested_dir_lba == top_last_lba) {
                    mark_visited(top_dir_lba, visited, next_fill++);
                    nested_dir_lba = 0;
                } else {
                    // The directory that holds the file, then from where the scan stopped its
                    // parent, then from the parent's end the parent's parent.
                    mark_visited(nested_dir_lba, visited, next_fill);
                    check_directory_done(image, visited, fill_index + 2, flag_no);
                    check_directory_done(image, visited, fill_index + 3, flag_no);
                    next_fill = fill_index + 4;
                }
            }
            seek_image(image, root_first);
            at_root = flag_yes;
            fill_index = next_fill;
            if (ended_root)
                break;
            if (jumped_back_to_where_it_was())
                return damaged(record_offset);
            continue;
        }

        if (is_visited(std::uint32_t(info.lba), visited) == flag_no) {
            // Entering a directory. Its data length is trusted to end at its last record.
            if (!is_safe_name(raw, info))
                return WalkResult{WalkEnd::unsafe_name, record_offset, ""};
            const std::int64_t extent = info.lba * sector_size;
            const std::int64_t dir_end = extent + read_le32_at(image, extent + record::data_length);
            if (after_record <= stop_position) {
                // Its record lies in the root's extent: a top-level directory.
                top_dir_end = dir_end;
                top_dir_lba = std::uint32_t(info.lba);
                // The image never changes, so each top-level directory's last entry is found
                // once, not again on every pass that enters it.
                auto known = last_entries.find({extent, top_dir_end});
                if (known == last_entries.end()) {
                    seek_image(image, extent + first_entry);
                    known = last_entries
                                .emplace(std::pair{extent, top_dir_end},
                                         find_last_entry(image, top_dir_end))
                                .first;
                }
                const LastEntry& last = known->second;
                top_last_lba = last.lba;
                top_last_record = last.record_offset;
            } else {
                nested_dir_end = dir_end;
                nested_dir_lba = std::uint32_t(info.lba);
            }
            seek_image(image, extent + first_entry);
            if (at_root == flag_yes) {
                path = files_directory_name + "/" + info.name + "/";
                at_root = flag_no;
            } else {
                path += info.name + "/";
            }
            if (path.size() > longest_path)
                return WalkResult{WalkEnd::unlistable_path, record_offset, path};
            if (jumped_back_to_where_it_was())
                return damaged(record_offset);
            if (image_position(image) == stop_position)
                break;
            continue;
        }

        // A directory already done.
        if (after_record == top_dir_end) {
            // The last record of the top-level directory: see whether that one is done too,
            // and start a new pass either way.
            check_directory_done(image, visited, fill_index, flag_yes);
            ++fill_index;
            seek_image(image, root_first);
            at_root = flag_yes;
            if (jumped_back_to_where_it_was())
                return damaged(record_offset);
        } else {
            const int next = read_image_byte(image);
            if (next != 0) {
                seek_image(image, after_record); // the next record follows directly
            } else if (nested_dir_lba == 0) {
                scan_record_guarded(image, top_dir_end);
            } else if (scan_record_guarded(image, nested_dir_end) == flag_no &&
                       is_visited(nested_dir_lba, visited) == flag_no) {
                mark_visited(nested_dir_lba, visited, fill_index++);
                // The nested directory is done. Reading on would run through the fill behind
                // it into whatever extent follows, entering that one by its "." record under
                // the wrong path (or reading UDF structures as records) on trees nested four
                // deep or more. The next pass finds the next directory from the root instead.
                if (image_position(image) != stop_position) {
                    seek_image(image, root_first);
                    at_root = flag_yes;
                    if (jumped_back_to_where_it_was())
                        return damaged(record_offset);
                    continue;
                }
            }
        }
        if (image_position(image) == stop_position)
            break;
    }
    return WalkResult{};
}
