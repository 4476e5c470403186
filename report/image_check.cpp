// The image check: each layer's records, extents, volume size, path tables and UDF view held
// against one another, without reading a byte of file data.
#include "report/image_check.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <deque>
#include <set>
#include <span>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "image/bytes.h"
#include "image/image_reader.h"
#include "image/layout.h"
#include "image/volume.h"
#include "iso/descriptor.h"
#include "iso/layers.h"
#include "iso/record.h"
#include "iso/tree_reader.h"
#include "platform/files.h"
#include "text/messages.h"
#include "text/names.h"
#include "udf/pairing.h"
#include "udf/udf_entry.h"
#include "udf/udf_tag.h"
#include "udf/udf_tree.h"

namespace {

// No path table of these discs comes near this; a larger size is damage, and is not read into
// memory.
constexpr std::uint32_t largest_path_table = 16 * 1024 * 1024;

// The descriptor an anchor is, 512 bytes: what lies behind it in its sector is no part of it.
constexpr int anchor_descriptor_size = 512;

// One directory record of the tree, or the root's record in the primary volume descriptor.
struct TreeRecord {
    std::string name; // as dump names it; path_of gives its whole path
    bool root = false;
    std::int64_t record_offset = 0; // in the image file
    std::uint32_t lba = 0;          // the little-endian copies
    std::uint32_t size = 0;         // an entered folder's: the data length of its own "."
    bool directory = false;
    std::vector<std::uint8_t> identifier;
    std::size_t parent = 0; // the record of its folder; the root's is itself
};

struct Layer {
    int index = 0;     // 0, or 1 for the second layer
    std::string label; // the image, or the image and its layer, for structures' messages
    std::string files_directory;
    Volume volume;
    ImageReader reader;
    std::int64_t available = 0;        // the image's bytes from the layer's sector 0 on
    std::int64_t expected_sectors = 0; // what the volume space size must say
    std::vector<TreeRecord> records;   // the root first
};

struct Report {
    std::vector<ImageProblem> problems;
};

#if defined(__GNUC__)
__attribute__((format(printf, 5, 6)))
#endif
void add(Report& report, const Layer& layer, ProblemKind kind, std::string subject,
         const char* format, ...)
{
    char line[1024];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // A line cut short (a hostile image's names) still ends as a line.
    if (length >= int(sizeof line))
        line[sizeof line - 2] = '\n';
    report.problems.push_back({kind, layer.index, std::move(subject), line});
}

// False when the image does not hold all count bytes.
bool read_layer(Layer& layer, std::int64_t at, std::uint8_t* out, std::size_t count)
{
    seek_image(layer.reader, at);
    return read_image_bytes(layer.reader, out, count) == count;
}

long long image_byte(const Layer& layer, std::int64_t at)
{
    return static_cast<long long>(layer.volume.base + at);
}

// The record's path below its files directory, put together only for a problem: a hostile
// tree nested thousands of folders deep would make a path held for every record cost
// gigabytes. A parent stands before its records, so the walk up ends at the root.
std::string tree_path(const Layer& layer, const TreeRecord& r)
{
    std::string path;
    for (const TreeRecord* at = &r; !at->root; at = &layer.records[at->parent])
        path.insert(0, "/" + at->name);
    return path;
}

// The record's path as dump names it.
std::string path_of(const Layer& layer, const TreeRecord& r)
{
    return layer.files_directory + tree_path(layer, r);
}

// The caller has already read the length byte, so raw[0] is record byte 1.
constexpr std::size_t past_length = 1;

// A record of the tree at byte at of the layer, raw from its second byte on.
TreeRecord read_tree_record(const Layer& layer, std::span<const std::uint8_t> raw, std::int64_t at)
{
    TreeRecord found;
    RecordInfo info;
    decode_record(raw, info);
    found.record_offset = layer.volume.base + at;
    found.lba = std::uint32_t(info.lba);
    found.size = std::uint32_t(info.size);
    found.directory = info.kind == RecordKind::directory;
    const auto identifier = record_identifier(raw);
    found.identifier.assign(identifier.begin(), identifier.end());
    found.name = info.name;
    return found;
}

// A record's fields, checked where they stand: both byte orders, and its extent inside the
// volume and the image. raw holds the record from its second byte on, a whole record's at least
// record::shortest_length - 1 bytes.
void check_record_fields(Report& report, const Layer& layer, const TreeRecord& found,
                         std::span<const std::uint8_t> raw, std::int64_t volume_sectors)
{
    if (get_be32(raw, record::extent_lba + big_endian_half - past_length) != found.lba ||
        get_be32(raw, record::data_length + big_endian_half - past_length) != found.size)
        add(report, layer, ProblemKind::record_orders, tree_path(layer, found),
            msg_check_record_orders, path_of(layer, found).c_str(),
            static_cast<long long>(found.record_offset));
    // An empty file takes no sector, wherever its LBA points.
    if (found.size == 0)
        return;
    const std::int64_t end = std::int64_t(found.lba) * sector_size + found.size;
    if (end > layer.available)
        add(report, layer, ProblemKind::past_image, tree_path(layer, found), msg_check_past_image,
            path_of(layer, found).c_str(), static_cast<long long>(found.record_offset),
            static_cast<long long>(found.lba), static_cast<unsigned long long>(found.size));
    else if (end > volume_sectors * sector_size)
        add(report, layer, ProblemKind::past_volume, tree_path(layer, found), msg_check_past_volume,
            path_of(layer, found).c_str(), static_cast<long long>(found.record_offset),
            static_cast<long long>(found.lba), static_cast<unsigned long long>(found.size),
            static_cast<long long>(volume_sectors));
}

void add_folder_damaged(Report& report, const Layer& layer, const TreeRecord& folder,
                        std::int64_t at)
{
    add(report, layer, ProblemKind::folder_damaged, tree_path(layer, folder),
        msg_check_folder_damaged, path_of(layer, folder).c_str(),
        static_cast<long long>(folder.record_offset), image_byte(layer, at));
}

// Reads the records of the folder records[folder] as the dump walk reads them, appending each
// (its fields checked) and queueing the folders not entered yet. Damage ends the folder: what
// lies behind it is no record of the tree.
void read_folder(Report& report, Layer& layer, std::size_t folder, std::int64_t volume_sectors,
                 std::unordered_set<std::uint32_t>& entered, std::deque<std::size_t>& waiting)
{
    const std::uint32_t lba = layer.records[folder].lba;
    const std::uint32_t size = layer.records[folder].size;
    // A folder whose extent the image does not hold has had its message.
    if (std::int64_t(lba) * sector_size + size > layer.available)
        return;
    DirectoryCursor cursor;
    if (!enter_directory(layer.reader, lba, cursor)) {
        // A failed read has the layer's line.
        if (!layer.reader.read_failed)
            add_folder_damaged(report, layer, layer.records[folder],
                               std::int64_t(lba) * sector_size);
        return;
    }
    const std::int64_t own = own_length(cursor, lba);
    if (own != size) {
        const TreeRecord& f = layer.records[folder];
        add(report, layer, ProblemKind::folder_length, tree_path(layer, f), msg_check_folder_length,
            path_of(layer, f).c_str(), static_cast<long long>(f.record_offset),
            static_cast<unsigned long long>(size),
            image_byte(layer, std::int64_t(lba) * sector_size),
            static_cast<unsigned long long>(own));
        // Its extent, as the extents are held against one another, is the one its records fill.
        layer.records[folder].size = std::uint32_t(own);
    }
    DirectoryRecord read;
    for (;;) {
        switch (read_directory_record(layer.reader, cursor, read)) {
        case DirectoryRead::end:
        case DirectoryRead::read_failed: // the layer's line says so
            return;
        case DirectoryRead::damaged:
            add_folder_damaged(report, layer, layer.records[folder], read.at);
            return;
        case DirectoryRead::record:
            break;
        }
        TreeRecord found = read_tree_record(layer, read.raw(), read.at);
        found.parent = folder;
        check_record_fields(report, layer, found, read.raw(), volume_sectors);
        const std::size_t index = layer.records.size();
        // Each folder is entered once, so that no image can lead the check in circles.
        if (found.directory && entered.insert(found.lba).second)
            waiting.push_back(index);
        layer.records.push_back(std::move(found));
    }
}

// The whole tree, breadth first from the root record of the primary volume descriptor.
void read_tree(Report& report, Layer& layer, std::span<const std::uint8_t> descriptor,
               std::int64_t volume_sectors)
{
    const auto root_raw = descriptor.subspan(descriptor::root_record + past_length,
                                             record::shortest_length - past_length);
    TreeRecord root;
    root.record_offset = layer.volume.base + primary_descriptor_at + descriptor::root_record;
    root.lba = get_le32(root_raw, record::extent_lba - past_length);
    root.size = get_le32(root_raw, record::data_length - past_length);
    root.directory = true;
    root.identifier = {0};
    root.root = true;
    check_record_fields(report, layer, root, root_raw, volume_sectors);
    layer.records.push_back(root);
    std::unordered_set<std::uint32_t> entered{root.lba};
    std::deque<std::size_t> waiting{0};
    while (!waiting.empty()) {
        const std::size_t folder = waiting.front();
        waiting.pop_front();
        read_folder(report, layer, folder, volume_sectors, entered, waiting);
    }
}

void check_overlaps(Report& report, const Layer& layer)
{
    struct Extent {
        std::int64_t first, end; // sectors
        std::size_t record;
    };
    std::vector<Extent> extents;
    for (std::size_t i = 0; i < layer.records.size(); ++i) {
        const TreeRecord& r = layer.records[i];
        if (r.size > 0)
            extents.push_back({r.lba, std::int64_t(r.lba) + sectors_for(r.size), i});
    }
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        return std::tie(a.first, a.end, a.record) < std::tie(b.first, b.end, b.record);
    });
    // The extent that reaches furthest so far: any extent starting before its end shares a
    // sector with it.
    std::int64_t reach = -1;
    std::size_t reacher = 0;
    for (const Extent& e : extents) {
        const TreeRecord& r = layer.records[e.record];
        const TreeRecord& other = layer.records[reacher];
        // Two records of one extent and length are one data under two names.
        const bool same_data = other.lba == r.lba && other.size == r.size;
        if (e.first < reach && !same_data) {
            // Either may be the one met first once a rebuild has moved them: the pair is the
            // subject, whichever order.
            const std::string paths[2] = {tree_path(layer, r), tree_path(layer, other)};
            const bool in_order = paths[0] < paths[1];
            add(report, layer, ProblemKind::overlap,
                paths[in_order ? 0 : 1] + '\n' + paths[in_order ? 1 : 0], msg_check_overlap,
                path_of(layer, r).c_str(), static_cast<long long>(r.record_offset),
                path_of(layer, other).c_str(), static_cast<long long>(other.record_offset));
        }
        if (e.end > reach) {
            reach = e.end;
            reacher = e.record;
        }
    }
}

// A folder as the path table and the directory records both name it.
using FolderKey = std::tuple<std::uint32_t, std::vector<std::uint8_t>, std::uint32_t>;

// table_name is the table among the descriptor's four: "L", "L copy", "M" or "M copy".
void check_path_table(Report& report, Layer& layer, const std::string& table_name,
                      std::uint32_t lba, std::uint32_t size)
{
    const char type = table_name[0];
    const bool big_endian = type == 'M';
    const long long table_at = image_byte(layer, std::int64_t(lba) * sector_size);
    if (size > largest_path_table || std::int64_t(lba) * sector_size + size > layer.available) {
        add(report, layer, ProblemKind::path_table_outside, table_name,
            msg_check_path_table_outside, layer.label.c_str(), type, table_at,
            static_cast<long long>(size));
        return;
    }
    std::vector<std::uint8_t> table(size);
    if (!read_layer(layer, std::int64_t(lba) * sector_size, table.data(), table.size()))
        return;
    // Its entries' LBAs, by number from 1, and the folders they name.
    std::vector<std::uint32_t> lbas;
    std::vector<FolderKey> entries;
    std::size_t at = 0;
    while (at < table.size()) {
        const std::size_t name_length = table[at + path_record::name_length];
        const std::size_t next = at + path_record::name + name_length + (name_length & 1);
        if (name_length == 0 || at + path_record::name + name_length > table.size()) {
            add(report, layer, ProblemKind::path_table_damaged, table_name,
                msg_check_path_table_damaged, layer.label.c_str(), type, table_at,
                static_cast<long long>(at));
            return;
        }
        const std::uint32_t entry_lba = big_endian ? get_be32(table, at + path_record::extent_lba)
                                                   : get_le32(table, at + path_record::extent_lba);
        const std::size_t parent = big_endian ? get_be16(table, at + path_record::parent)
                                              : get_le16(table, at + path_record::parent);
        // A parent comes before its children; the root is its own parent.
        if (parent == 0 || parent > lbas.size() + 1) {
            add(report, layer, ProblemKind::path_table_damaged, table_name,
                msg_check_path_table_damaged, layer.label.c_str(), type, table_at,
                static_cast<long long>(at));
            return;
        }
        lbas.push_back(entry_lba);
        const auto name = std::span(table).subspan(at + path_record::name, name_length);
        entries.emplace_back(lbas[parent - 1], std::vector<std::uint8_t>(name.begin(), name.end()),
                             entry_lba);
        at = std::min(next, table.size());
    }
    std::multiset<FolderKey> unmatched(entries.begin(), entries.end());
    std::set<std::uint32_t> folders_seen;
    for (const TreeRecord& r : layer.records) {
        // A folder that two records name is one folder of the path table.
        if (!r.directory || !folders_seen.insert(r.lba).second)
            continue;
        const TreeRecord& parent = layer.records[r.parent];
        const auto match = unmatched.find(FolderKey{parent.lba, r.identifier, r.lba});
        if (match == unmatched.end())
            add(report, layer, ProblemKind::path_table_no_folder,
                table_name + '\n' + tree_path(layer, r), msg_check_path_table_no_folder,
                path_of(layer, r).c_str(), static_cast<long long>(r.record_offset), type, table_at);
        else
            unmatched.erase(match);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto match = unmatched.find(entries[i]);
        if (match == unmatched.end())
            continue;
        add(report, layer, ProblemKind::path_table_stray,
            table_name + '\n' + std::to_string(std::get<2>(entries[i])), msg_check_path_table_stray,
            layer.label.c_str(), type, table_at, static_cast<long long>(std::get<2>(entries[i])),
            static_cast<long long>(i + 1));
        unmatched.erase(match);
    }
}

void check_path_tables(Report& report, Layer& layer, std::span<const std::uint8_t> descriptor)
{
    const std::uint32_t size = get_le32(descriptor, descriptor::path_table_size);
    const std::uint32_t size_be =
        get_be32(descriptor, descriptor::path_table_size + big_endian_half);
    if (size != size_be)
        add(report, layer, ProblemKind::path_table_size_orders, "",
            msg_check_path_table_size_orders, layer.label.c_str(),
            image_byte(layer, primary_descriptor_at + descriptor::path_table_size),
            static_cast<long long>(size), static_cast<long long>(size_be));
    check_path_table(report, layer, "L", get_le32(descriptor, descriptor::path_table_l), size);
    if (const std::uint32_t copy = get_le32(descriptor, descriptor::path_table_l_copy))
        check_path_table(report, layer, "L copy", copy, size);
    check_path_table(report, layer, "M", get_be32(descriptor, descriptor::path_table_m), size);
    if (const std::uint32_t copy = get_be32(descriptor, descriptor::path_table_m_copy))
        check_path_table(report, layer, "M copy", copy, size);
}

// The anchors at sector 256 and in the layer's last sector. True when the one at 256 is sound,
// so that the UDF view can be read from it.
bool check_anchors(Report& report, Layer& layer, bool& has_udf)
{
    const std::int64_t lbas[2] = {anchor_lba, layer.expected_sectors - 1};
    std::array<std::array<std::uint8_t, sector_size>, 2> sectors{};
    bool tagged[2], sound[2];
    for (int i = 0; i < 2; ++i) {
        // A layer too small for either sector holds no UDF structures there.
        tagged[i] = lbas[i] >= 0 &&
                    read_layer(layer, lbas[i] * sector_size, sectors[i].data(), sector_size) &&
                    get_le16(sectors[i], udf_tag::identifier) == tag_id::anchor;
        sound[i] = tagged[i] && is_sound_tag(sectors[i], tag_id::anchor, std::uint32_t(lbas[i]));
    }
    has_udf = tagged[0] || tagged[1];
    if (!has_udf)
        return false;
    // The last sector moves with the layer's end: the anchor is named by its place.
    const char* const anchor_names[2] = {"256", "last"};
    for (int i = 0; i < 2; ++i) {
        const long long at = image_byte(layer, lbas[i] * sector_size);
        if (!tagged[i])
            add(report, layer, ProblemKind::anchor_missing, anchor_names[i],
                msg_check_anchor_missing, layer.label.c_str(), at,
                image_byte(layer, lbas[1 - i] * sector_size));
        else if (!sound[i])
            add(report, layer, ProblemKind::anchor_damaged, anchor_names[i],
                msg_check_anchor_damaged, layer.label.c_str(), at);
    }
    // Past the tag, whose location differs, the two say the same.
    if (sound[0] && sound[1] &&
        !std::equal(sectors[0].begin() + udf_tag::size, sectors[0].begin() + anchor_descriptor_size,
                    sectors[1].begin() + udf_tag::size))
        add(report, layer, ProblemKind::anchors_differ, "", msg_check_anchors_differ,
            layer.label.c_str(), image_byte(layer, lbas[0] * sector_size),
            image_byte(layer, lbas[1] * sector_size));
    return sound[0];
}

// A UDF name as a path component: ASCII as it is, anything else as '?'.
std::string narrow_name(const std::u16string& name)
{
    std::string narrow;
    for (char16_t c : name)
        narrow += c < 0x80 ? char(c) : '?';
    return narrow;
}

// The file's entry against its record: size, and where its data starts and runs.
void compare_file_entry(Report& report, Layer& layer, const udf_tree::Header& header,
                        const udf_tree::UdfVolume& volume, const TreeRecord& file,
                        std::uint32_t block)
{
    const std::int64_t entry_lba = std::int64_t(volume.partition_start) + block;
    const long long entry_at = image_byte(layer, entry_lba * sector_size);
    const auto record_at = static_cast<long long>(file.record_offset);
    udf_tree::Bytes entry;
    FileEntryLayout entry_layout;
    if (!udf_tree::read_sector(header, entry_lba, entry) ||
        !read_file_entry(entry, block, entry_layout) ||
        entry_layout.file_type == udf_tree::file_type_directory) {
        add(report, layer, ProblemKind::udf_entry_damaged, tree_path(layer, file),
            msg_check_udf_entry_damaged, path_of(layer, file).c_str(), record_at, entry_at);
        return;
    }
    if (entry_layout.information_length != file.size) {
        add(report, layer, ProblemKind::udf_size, tree_path(layer, file), msg_check_udf_size,
            path_of(layer, file).c_str(), record_at, static_cast<unsigned long long>(file.size),
            entry_at, static_cast<unsigned long long>(entry_layout.information_length));
        return;
    }
    // Embedded data has no extent of its own; an empty file none at all.
    if (entry_layout.form == AdForm::embedded || file.size == 0)
        return;
    const std::vector<EntryExtent> extents = entry_extents(entry, entry_layout);
    if (extents.empty() || extents[0].partition != 0) {
        add(report, layer, ProblemKind::udf_extent_split, tree_path(layer, file),
            msg_check_udf_extent_split, path_of(layer, file).c_str(), record_at, entry_at,
            static_cast<long long>(file.lba));
        return;
    }
    const std::int64_t first = std::int64_t(volume.partition_start) + extents[0].block;
    if (first != std::int64_t(file.lba)) {
        add(report, layer, ProblemKind::udf_extent, tree_path(layer, file), msg_check_udf_extent,
            path_of(layer, file).c_str(), record_at, static_cast<long long>(file.lba), entry_at,
            static_cast<long long>(first));
        return;
    }
    // The ISO 9660 extent is one run of sectors: the UDF extents must follow one another
    // through it, each recorded, until they hold the file's size.
    std::uint64_t covered = 0;
    std::int64_t next = first;
    for (const EntryExtent& extent : extents) {
        if (covered >= file.size)
            break;
        if (!extent.recorded || extent.partition != 0 ||
            std::int64_t(volume.partition_start) + extent.block != next)
            break;
        covered += extent.length;
        next += sectors_for(extent.length);
    }
    if (covered < file.size)
        add(report, layer, ProblemKind::udf_extent_split, tree_path(layer, file),
            msg_check_udf_extent_split, path_of(layer, file).c_str(), record_at, entry_at,
            static_cast<long long>(file.lba));
}

// The ISO 9660 tree against the UDF tree, folder by folder from both roots.
void compare_udf_view(Report& report, Layer& layer)
{
    ImageSource source;
    source.file = layer.volume.file;
    source.file_base = layer.volume.base;
    const udf_tree::Header header{source, layer.volume.size};
    udf_tree::UdfVolume volume;
    std::uint32_t root_block = 0;
    if (udf_tree::read_volume(header, volume) != udf_tree::VolumeRead::sound ||
        !udf_tree::read_root_block(header, volume, root_block)) {
        add(report, layer, ProblemKind::udf_damaged, "", msg_check_udf_damaged, layer.label.c_str(),
            image_byte(layer, std::int64_t(anchor_lba) * sector_size));
        return;
    }
    const Pairing pairing = pair_trees(header, volume, root_block);
    // The pairing's records are found here by offset, the first of a folder met twice
    // (extents that overlap) being the one compared. The pairing reads each directory by the
    // dump walk's record rules: where a damaged tree reads otherwise here, a record or folder
    // that only one of the two readings holds is not compared.
    std::vector<std::pair<std::int64_t, std::size_t>> by_offset;
    by_offset.reserve(layer.records.size());
    for (std::size_t i = 0; i < layer.records.size(); ++i)
        by_offset.emplace_back(layer.records[i].record_offset - layer.volume.base, i);
    // A tree read breadth first from extents laid out in that order is sorted already.
    if (!std::is_sorted(by_offset.begin(), by_offset.end()))
        std::sort(by_offset.begin(), by_offset.end());
    // A folder's records follow one another in both readings: each is looked for first behind
    // the one before.
    auto last_found = by_offset.end();
    const auto record_at = [&](std::int64_t record_offset) -> const TreeRecord* {
        auto found = last_found;
        if (found == by_offset.end() || ++found == by_offset.end() ||
            found->first != record_offset || (found - 1)->first == record_offset)
            found = std::lower_bound(by_offset.begin(), by_offset.end(),
                                     std::pair<std::int64_t, std::size_t>(record_offset, 0));
        if (found == by_offset.end() || found->first != record_offset)
            return nullptr;
        last_found = found;
        return &layer.records[found->second];
    };
    const auto entry_at = [&](std::uint32_t block) {
        return image_byte(layer, (std::int64_t(volume.partition_start) + block) * sector_size);
    };
    for (const PairedFolder& paired : pairing.folders) {
        const TreeRecord* folder = record_at(paired.record_offset);
        if (paired.walk == FolderWalk::not_walked || !folder)
            continue;
        if (paired.walk == FolderWalk::udf_damaged) {
            add(report, layer, ProblemKind::udf_entry_damaged, tree_path(layer, *folder),
                msg_check_udf_entry_damaged, path_of(layer, *folder).c_str(),
                static_cast<long long>(folder->record_offset), entry_at(paired.block));
            continue;
        }
        for (std::size_t i = 0; i < paired.record_count; ++i) {
            const PairedRecord& twin = pairing.records[paired.first_record + i];
            const TreeRecord* r = record_at(twin.record_offset);
            if (!r)
                continue;
            if (twin.state != TwinState::paired)
                add(report, layer, ProblemKind::no_udf_twin, tree_path(layer, *r),
                    msg_check_no_udf_twin, path_of(layer, *r).c_str(),
                    static_cast<long long>(r->record_offset));
            else if (!twin.directory)
                compare_file_entry(report, layer, header, volume, *r, twin.block);
        }
        for (const udf_tree::Identifier& id : paired.unpaired)
            add(report, layer, ProblemKind::no_iso_twin,
                tree_path(layer, *folder) + "/" + narrow_name(id.name), msg_check_no_iso_twin,
                (path_of(layer, *folder) + "/" + narrow_name(id.name)).c_str(), entry_at(id.block));
    }
}

void check_layer(Report& report, Layer& layer, bool compare_udf)
{
    std::array<std::uint8_t, sector_size> descriptor{};
    if (!read_layer(layer, primary_descriptor_at, descriptor.data(), descriptor.size()) ||
        !is_primary_descriptor(descriptor)) {
        add(report, layer, ProblemKind::no_volume, "", msg_check_no_volume, layer.label.c_str(),
            image_byte(layer, primary_descriptor_at));
        return;
    }
    const std::int64_t volume_sectors = get_le32(descriptor, descriptor::space_size);
    const std::int64_t volume_sectors_be =
        get_be32(descriptor, descriptor::space_size + big_endian_half);
    const long long size_at = image_byte(layer, primary_descriptor_at + descriptor::space_size);
    if (volume_sectors != volume_sectors_be)
        add(report, layer, ProblemKind::volume_size_orders, "", msg_check_volume_size_orders,
            layer.label.c_str(), size_at, static_cast<long long>(volume_sectors),
            static_cast<long long>(volume_sectors_be));
    if (volume_sectors != layer.expected_sectors)
        add(report, layer, ProblemKind::volume_size, "", msg_check_volume_size, layer.label.c_str(),
            size_at, static_cast<long long>(volume_sectors),
            static_cast<long long>(layer.expected_sectors));

    read_tree(report, layer, descriptor, volume_sectors);
    check_overlaps(report, layer);
    check_path_tables(report, layer, descriptor);
    bool has_udf = false;
    if (check_anchors(report, layer, has_udf) && compare_udf)
        compare_udf_view(report, layer);
    if (layer.reader.read_failed)
        add(report, layer, ProblemKind::read_failed, "", msg_check_read_failed,
            layer.label.c_str());
}

} // namespace

bool is_udf_problem(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::anchor_damaged:
    case ProblemKind::anchor_missing:
    case ProblemKind::anchors_differ:
    case ProblemKind::udf_damaged:
    case ProblemKind::no_udf_twin:
    case ProblemKind::no_iso_twin:
    case ProblemKind::udf_entry_damaged:
    case ProblemKind::udf_size:
    case ProblemKind::udf_extent:
    case ProblemKind::udf_extent_split:
        return true;
    default:
        return false;
    }
}

std::vector<ImageProblem> check_image(std::FILE* image, const char* image_name,
                                      const ImageCheckScope& scope)
{
    Report report;
    const Volume whole = whole_file_volume(image);
    const std::int64_t v0 = second_layer_sector(image);
    const std::int64_t image_sectors = sectors_for(std::uint64_t(whole.size));
    const int layer_count = v0 != 0 ? 2 : 1;
    for (int i = 0; i < layer_count; ++i) {
        Layer layer;
        layer.index = i;
        layer.volume = i == 0 ? first_layer_volume(image, whole.size, v0)
                              : second_layer_volume(image, whole.size, v0);
        layer.available = whole.size - layer.volume.base;
        char label[512];
        if (i == 0) {
            std::snprintf(label, sizeof label, "%s", image_name);
            layer.files_directory = files_directory_for(image_name);
            layer.expected_sectors = v0 != 0 ? v0 : image_sectors;
        } else {
            std::snprintf(label, sizeof label, msg_check_second_layer, image_name);
            layer.files_directory =
                files_directory_for((std::string(image_name) + second_layer_suffix).c_str());
            layer.expected_sectors = image_sectors - (v0 - second_layer_system_sectors);
        }
        layer.label = label;
        layer.reader = open_volume_reader(layer.volume);
        check_layer(report, layer, scope.udf[i]);
        close_image_reader(layer.reader);
    }
    return report.problems;
}
