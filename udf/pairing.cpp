// Each ISO 9660 record of a layer with its UDF twin's entry, or why it has none, and each UDF
// directory's identifiers that no record took.
#include "udf/pairing.h"

#include <algorithm>
#include <set>
#include <span>
#include <unordered_set>

#include "image/bytes.h"
#include "image/layout.h"
#include "iso/directory.h"
#include "udf/udf_names.h"

using namespace udf_tree;

namespace {

constexpr std::int64_t root_record_at = primary_descriptor_at + descriptor::root_record;

// A folder still to be walked: its ISO 9660 extent, the record that leads to it, and either
// its twin's block or why its records have none.
struct WaitingFolder {
    std::uint32_t lba = 0;
    std::int64_t record_offset = 0;
    std::uint32_t block = 0;
    TwinState state = TwinState::paired; // paired: walked against block
};

struct Walk {
    const Header& header;
    // The ISO 9660 directories, read through a block of their own: they lie together, apart
    // from the UDF entries read between them, which would otherwise load a block for each.
    const Header& directories;
    const UdfVolume& volume;
    Pairing pairing;
    std::vector<WaitingFolder> waiting;    // to be walked against their twins, last first
    std::vector<WaitingFolder> not_walked; // without a twin: read once the twins are walked
    std::set<std::uint32_t> seen_lbas, seen_blocks;
    std::vector<Identifier> identifiers;
    Bytes extent;
};

// The extent of the ISO 9660 directory at lba, read whole, and the cursor on its first record
// after "." and "..". False when it cannot be read or holds no records.
bool read_iso_directory(const Header& header, std::uint32_t lba, Bytes& extent,
                        DirectoryCursor& cursor)
{
    const std::int64_t extent_at = std::int64_t(lba) * sector_size;
    Bytes dot;
    if (!read_bytes(header.image, extent_at, dot_record_head, header.end, dot) ||
        !is_own_dot_record(dot, lba) ||
        !read_bytes(header.image, extent_at, get_le32(dot, record::data_length), header.end,
                    extent))
        return false;
    const std::size_t parent_at = dot[record::length];
    const int parent_length = parent_at < extent.size() ? extent[parent_at] : -1;
    return open_directory(dot, parent_length, lba, cursor);
}

TwinState state_of(TwinFound found)
{
    return found == TwinFound::one       ? TwinState::paired
           : found == TwinFound::several ? TwinState::no_single_twin
                                         : TwinState::no_twin;
}

// What a folder's records inherit from a folder whose twin they cannot be sought in.
TwinState inherited(TwinState folder_state)
{
    return folder_state == TwinState::folder_damaged || folder_state == TwinState::folder_no_twin
               ? folder_state
               : TwinState::folder_no_twin;
}

// Appends the records of one directory's extent, each sought among names (none: each gets
// outside, for a folder not walked against a twin), and queues its folders. A record that is
// none ends the directory: nothing behind it can be told from fill.
void read_records(Walk& walk, std::int64_t extent_at, DirectoryCursor cursor,
                  const NameIndex* names, TwinState outside)
{
    const std::uint32_t folder = std::uint32_t(walk.pairing.folders.size() - 1);
    for (;;) {
        const std::int64_t record_offset = cursor.next;
        const int length = at_directory_end(cursor) ? -1 : walk.extent[record_offset - extent_at];
        const RecordStep step = step_record(cursor, length);
        if (step == RecordStep::fill)
            continue;
        if (step != RecordStep::record)
            return;
        const std::span<const std::uint8_t> record =
            std::span(walk.extent)
                .subspan(std::size_t(record_offset - extent_at), std::size_t(length));
        PairedRecord paired;
        paired.record_offset = record_offset;
        paired.directory = (record[record::file_flags] & record::directory_flag) != 0;
        paired.folder = folder;
        paired.state = names ? TwinState::no_twin : outside;
        const std::size_t name_length = record[record::name_length];
        // A name that runs past its record, or a "." or ".." further on, names nothing of its
        // own: it is sought nowhere.
        const bool named = std::size_t(record::name) + name_length <= record.size() &&
                           !(name_length == 1 && record[record::name] <= 1);
        if (named && names) {
            const Twin twin = find_twin(
                *names, iso_twin_names(record.subspan(record::name, name_length), paired.directory),
                paired.directory);
            paired.state = state_of(twin.found);
            if (paired.state == TwinState::paired)
                paired.block = twin.block;
        }
        if (named && paired.directory) {
            const std::uint32_t lba = get_le32(record, record::extent_lba);
            if (paired.state == TwinState::paired)
                walk.waiting.push_back({lba, record_offset, paired.block, TwinState::paired});
            else
                walk.not_walked.push_back({lba, record_offset, 0, inherited(paired.state)});
        }
        walk.pairing.records.push_back(paired);
    }
}

// The identifiers of the folder's twin whose entry none of its records took.
void note_unpaired(Walk& walk, PairedFolder& folder)
{
    std::unordered_set<std::uint32_t> taken;
    for (std::size_t i = 0; i < folder.record_count; ++i) {
        const PairedRecord& r = walk.pairing.records[folder.first_record + i];
        if (r.state == TwinState::paired)
            taken.insert(r.block);
    }
    for (Identifier& id : walk.identifiers)
        if (!taken.count(id.block))
            folder.unpaired.push_back(std::move(id));
}

// Walks one folder against its twin: the records of its extent each sought among the twin's
// identifiers. A folder whose extent or twin was walked already is walked no further, so that
// no tree can lead the walk in circles.
void walk_folder(Walk& walk, const WaitingFolder& waiting)
{
    if (!walk.seen_lbas.insert(waiting.lba).second ||
        !walk.seen_blocks.insert(waiting.block).second)
        return;
    DirectoryCursor cursor;
    if (!read_iso_directory(walk.directories, waiting.lba, walk.extent, cursor))
        return;
    PairedFolder folder;
    folder.record_offset = waiting.record_offset;
    folder.lba = waiting.lba;
    folder.block = waiting.block;
    folder.first_record = walk.pairing.records.size();
    const bool readable = read_directory(walk.header, walk.volume, waiting.block, walk.identifiers);
    folder.walk = readable ? FolderWalk::walked : FolderWalk::udf_damaged;
    walk.pairing.folders.push_back(std::move(folder));
    const std::int64_t extent_at = std::int64_t(waiting.lba) * sector_size;
    if (readable) {
        const NameIndex names = index_names(walk.identifiers);
        read_records(walk, extent_at, cursor, &names, TwinState::paired);
    } else {
        read_records(walk, extent_at, cursor, nullptr, TwinState::folder_damaged);
    }
    PairedFolder& walked = walk.pairing.folders.back();
    walked.record_count = walk.pairing.records.size() - walked.first_record;
    if (readable)
        note_unpaired(walk, walked);
}

// Reads the records of the folders that have no twin to be walked against, each once, and
// none whose extent a twin's walk has read.
void read_not_walked(Walk& walk)
{
    std::set<std::uint32_t> seen;
    while (!walk.not_walked.empty()) {
        const WaitingFolder waiting = walk.not_walked.back();
        walk.not_walked.pop_back();
        DirectoryCursor cursor;
        if (walk.seen_lbas.count(waiting.lba) || !seen.insert(waiting.lba).second ||
            !read_iso_directory(walk.directories, waiting.lba, walk.extent, cursor))
            continue;
        PairedFolder folder;
        folder.record_offset = waiting.record_offset;
        folder.lba = waiting.lba;
        folder.walk = FolderWalk::not_walked;
        folder.first_record = walk.pairing.records.size();
        walk.pairing.folders.push_back(std::move(folder));
        read_records(walk, std::int64_t(waiting.lba) * sector_size, cursor, nullptr, waiting.state);
        PairedFolder& read = walk.pairing.folders.back();
        read.record_count = walk.pairing.records.size() - read.first_record;
    }
}

} // namespace

Pairing pair_trees(const Header& header, const UdfVolume& volume, std::uint32_t root_block)
{
    ImageSource directory_source = header.image;
    directory_source.block = {};
    const Header directories{directory_source, header.end};
    Walk walk{header, directories, volume, {}, {}, {}, {}, {}, {}, {}};
    Bytes root;
    if (!read_bytes(directory_source, root_record_at, record::shortest_length, header.end, root))
        return {};
    walk.waiting.push_back(
        {get_le32(root, record::extent_lba), root_record_at, root_block, TwinState::paired});
    while (!walk.waiting.empty()) {
        const WaitingFolder waiting = walk.waiting.back();
        walk.waiting.pop_back();
        walk_folder(walk, waiting);
    }
    read_not_walked(walk);

    Pairing& pairing = walk.pairing;
    pairing.by_offset.resize(pairing.records.size());
    for (std::size_t i = 0; i < pairing.by_offset.size(); ++i)
        pairing.by_offset[i] = std::uint32_t(i);
    std::sort(pairing.by_offset.begin(), pairing.by_offset.end(),
              [&](std::uint32_t a, std::uint32_t b) {
                  const std::int64_t at_a = pairing.records[a].record_offset;
                  const std::int64_t at_b = pairing.records[b].record_offset;
                  return at_a != at_b ? at_a < at_b : a < b;
              });
    return std::move(walk.pairing);
}

const PairedRecord* find_paired_record(const Pairing& pairing, std::int64_t record_offset)
{
    const auto offset_of = [&](std::uint32_t i) { return pairing.records[i].record_offset; };
    const auto first = std::lower_bound(
        pairing.by_offset.begin(), pairing.by_offset.end(), record_offset,
        [&](std::uint32_t i, std::int64_t offset) { return offset_of(i) < offset; });
    auto last = first;
    while (last != pairing.by_offset.end() && offset_of(*last) == record_offset)
        ++last;
    if (first == last)
        return nullptr;
    for (auto at = last; at != first;) {
        const PairedRecord& r = pairing.records[*--at];
        if (r.state == TwinState::paired)
            return &r;
    }
    return &pairing.records[*first];
}
