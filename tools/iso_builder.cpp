// Builds PS2-layout DVD images (ISO 9660 with a UDF 1.02 bridge) for tests, the demo and
// benchmarks.
#include "tools/iso_builder.h"

#include "image/bytes.h"
#include "tools/udf_tag.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <string_view>

namespace iso_builder {

namespace {

// A signed int, so record positions can be divided and multiplied without mixing signs. Byte
// offsets into the image cast one operand to 64 bits or size_t first: in 32 bits, lba * 2048 would
// wrap from sector 2,097,152 (4 GiB) on.
constexpr int sector = 2048;

// Where the volume structures sit on these discs, in sectors.
constexpr std::uint32_t primary_descriptor_lba = 16;
constexpr std::uint32_t terminator_lba = 17;
constexpr std::uint32_t recognition_lba = 18; // BEA01, NSR02, TEA01
constexpr std::uint32_t main_sequence_lba = 32;
constexpr std::uint32_t reserve_sequence_lba = 48;
constexpr std::uint32_t sequence_length = 16; // sectors each sequence extent claims
constexpr std::uint32_t integrity_lba = 64;
constexpr std::uint32_t anchor_lba = 256;
constexpr std::uint32_t path_table_lba = 257;
// The image's size is a multiple of this many sectors (32768 bytes).
constexpr std::uint32_t fill_multiple = 16;

// The largest piece of a file one UDF allocation descriptor may describe: below 2^30 and a
// whole number of sectors.
constexpr std::uint64_t largest_extent = 0x3FFFF800;

// Every record of a directory carries 14 bytes of system use (zeros), so "." and ".." are 48.
constexpr int system_use_length = 14;
// What record_length gives for a one-byte identifier: 33 + 1 + no padding + 14 = 48.
// lay_out_records and put_iso_volume rely on the two agreeing.
constexpr int dot_record_length = 48;
// A record states its own length in a single byte. With the 14 bytes of system use, the longest
// identifier is 207 bytes (33 + 207 + 14 = 254); 208 would need a padding byte and reach 256.
constexpr int largest_record = 255;

// Pattern files: a stamp of this many bytes starts every stamp interval; the rest is zero, so
// that a pattern file of several GiB costs only its stamps when written sparsely.
constexpr std::uint64_t stamp_interval = 65536;
constexpr std::uint64_t stamp_length = 16;

namespace udf_id {
constexpr std::uint16_t primary = 1, anchor = 2, implementation_use = 4, partition = 5,
                        logical_volume = 6, unallocated = 7, terminating = 8, integrity = 9,
                        file_set = 256, file_identifier = 257, file_entry = 261,
                        extended_attribute_header = 262;
} // namespace udf_id

namespace file_entry {
// Offsets count from the start of the file entry; the 16-byte descriptor tag comes first. The file
// type is a byte inside the ICB tag, 16 + 11 = 27.
constexpr int icb_tag = 16;
constexpr int file_type = 27;
constexpr int uid = 36;
constexpr int gid = 40;
constexpr int permissions = 44;
constexpr int link_count = 48;
constexpr int information_length = 56;
constexpr int blocks_recorded = 64;
constexpr int access_time = 72;
constexpr int modification_time = 84;
constexpr int attribute_time = 96;
constexpr int checkpoint = 108;
constexpr int implementation = 128;
constexpr int unique_id = 160;
constexpr int ea_length = 168;
constexpr int ad_length = 172;
constexpr int extended_attributes = 176;
// Header 24, "*UDF FreeEASpace" 52, "*UDF DVD CGMS Info" 56: the CGMS identifier lands at
// byte 269 of the sector, which is what rebuild's header search counts on.
constexpr int ea_header_length = 24;
constexpr int free_ea_length = 52;
constexpr int cgms_length = 56;
// 24 + 52 + 56 = 132, so the allocation descriptors start at 176 + 132 = 308 and an embedded file
// may have 2048 - 308 = 1740 bytes. The CGMS attribute starts at 176 + 24 + 52 = 252; its
// identifier field lies 16 further, and the text one byte behind the flags, at 269. Changing any
// of these lengths moves that text.
constexpr int total_ea_length = ea_header_length + free_ea_length + cgms_length;
constexpr int allocation_descriptors = extended_attributes + total_ea_length;
constexpr std::uint64_t largest_embedded = sector - allocation_descriptors;
constexpr std::uint16_t ad_long = 1, ad_embedded = 3; // ICB flags, bits 0-2
constexpr std::uint8_t type_directory = 4, type_file = 5;
constexpr std::uint16_t directory_permissions = 0x14A5, file_permissions = 0x1084;
} // namespace file_entry

namespace fid {
constexpr int version = 16;
constexpr int characteristics = 18;
constexpr int identifier_length = 19;
constexpr int icb = 20;
constexpr int implementation_use_length = 36;
constexpr int identifier = 38;
constexpr std::uint8_t directory = 0x02, parent = 0x08;
} // namespace fid

// The build date of every image: fixed, so that the same tree always gives the same bytes.
struct BuildDate {
    int year = 2004, month = 5, day = 6, hour = 7, minute = 8, second = 9;
};
constexpr BuildDate build_date{};

constexpr const char* developer_id = "*Tessalune";

// A reference into Tree::dirs or Tree::files, chosen by is_directory. Indexes are used in place of
// pointers because both vectors grow while the tree is made; directory indexes are rewritten once,
// in order_directories, while file indexes stay as they are.
struct Child {
    bool is_directory;
    int index;
};

// Filled in stages: make_tree sets the names and links, order_directories the number,
// lay_out_records the record positions and data_length, lay_out_iso_tree the lba and
// record_offset. The UDF fields come last, in lay_out_volume, and stay 0 in a volume without UDF.
struct DirNode {
    std::string name; // "" for the root
    std::string path;
    // The root is its own parent (index 0), which gives its ".." record, its path table entry and
    // its UDF parent identifier the right target without a special case.
    int parent = 0;
    std::vector<Child> children;
    std::uint32_t data_length = 0; // exact end of its last record
    std::uint32_t lba = 0;
    // Stays -1 for the root, whose record is in no directory extent; report_volume hands that -1
    // on without adding the layer's origin to it.
    std::int64_t record_offset = -1;
    std::uint16_t number = 0; // in the path table, from 1
    // Bytes of all its identifier descriptors together, the one for the parent included. It must
    // equal what put_file_structures writes, as the stream buffer there is sized from it.
    std::uint32_t fid_length = 0;
    std::uint32_t entry_lba = 0; // its UDF file entry; its identifiers follow in the next sector
    std::uint64_t unique_id = 0;
    std::vector<std::int32_t> child_offsets; // record positions within its extent
};

struct FileNode {
    // Points into the caller's list of files, which therefore has to outlive the layout and the
    // writing and must not be changed meanwhile.
    const FileSpec* given;
    std::string name;
    std::string udf_name; // its UDF identifier's
    int parent = 0;
    // Taken once in make_tree. Sector claims, records and UDF entries are all computed from it, so
    // the data written later has to match it.
    std::uint64_t size = 0;
    std::uint32_t lba = 0;
    std::uint32_t sectors = 0; // sectors its data claims; 0 for a zero-byte file sharing the next
    std::int64_t record_offset = 0;
    std::uint32_t entry_lba = 0;
    std::uint64_t unique_id = 0;
};

struct Tree {
    std::vector<DirNode> dirs; // dirs[0] is the root; after layout, in path table order
    std::vector<FileNode> files;
    // The UDF partition's first sector: every file structure counts blocks from it.
    std::uint32_t partition_start = 0;
};

// The identifier as it stands in a record: a file gets the version ";1", a directory does not.
// lay_out_records measures this same string and put_iso_volume writes it, so the positions fit the
// records.
std::string iso_identifier(const Tree& tree, const Child& child)
{
    if (child.is_directory)
        return tree.dirs[child.index].name;
    return tree.files[child.index].name + ";1";
}

// ECMA-119 ordering: the name part, then the extension, each padded with spaces on the right;
// a directory's identifier is all name.
void split_name(const Tree& tree, const Child& child, std::string_view* name,
                std::string_view* extension)
{
    if (child.is_directory) {
        *name = tree.dirs[child.index].name;
        *extension = {};
        return;
    }
    // The views handed back point into the tree's own names and hold as long as those strings are
    // left alone. The split is at the first dot: "A.B.C" gives the name "A" and the extension
    // "B.C".
    std::string_view whole = tree.files[child.index].name;
    std::size_t dot = whole.find('.');
    *name = whole.substr(0, dot);
    *extension = dot == std::string_view::npos ? std::string_view{} : whole.substr(dot + 1);
}

// Returns -1, 0 or 1. The shorter text counts as filled up with spaces: "AB" against "ABC"
// compares ' ' with 'C' at the third place and comes first. Bytes are taken as unsigned, so those
// above 127 sort behind ASCII on platforms with a signed char too.
int compare_padded(std::string_view a, std::string_view b)
{
    std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char ca = i < a.size() ? a[i] : ' ';
        unsigned char cb = i < b.size() ? b[i] : ' ';
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

// Strictly less, as std::sort needs: equal identifiers give false both ways. Sorting whole strings
// would differ: "GAME.BIN" comes before "GAME-2.BIN" here, since the padded "GAME " is less than
// "GAME-", whereas by plain bytes '-' (0x2D) comes before '.' (0x2E).
bool record_order(const Tree& tree, const Child& a, const Child& b)
{
    std::string_view a_name, a_ext, b_name, b_ext;
    split_name(tree, a, &a_name, &a_ext);
    split_name(tree, b, &b_name, &b_ext);
    if (int c = compare_padded(a_name, b_name))
        return c < 0;
    return compare_padded(a_ext, b_ext) < 0;
}

int record_length(std::size_t identifier_length)
{
    // The padding byte stands behind an identifier of even length and makes the record's length
    // even. "SUBDIR" gives 33 + 6 + 1 + 14 = 54, and "GAME.ISO;1" gives 33 + 10 + 1 + 14 = 58.
    int pad = identifier_length % 2 == 0 ? 1 : 0;
    return 33 + int(identifier_length) + pad + system_use_length;
}

// Rounds up: 0 bytes need 0 sectors, 1 to 2048 need one, 2049 need two.
std::uint32_t sectors_for(std::uint64_t bytes)
{
    return std::uint32_t((bytes + sector - 1) / sector);
}

// Returns false in every case, so that a caller can report and leave in one statement. A null
// error is allowed and drops the message.
bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// Walks the path from the root, adds the levels that are not there yet and gives back the index of
// the last one. A level already in by_path is reused, so a directory may be listed more than once
// or be implied by its files. file_paths must hold all file paths beforehand, or a clash of file
// and directory would depend on their order. On failure *index is not set, and levels added so far
// stay in the tree.
bool add_directory(Tree& tree, std::map<std::string, int>& by_path,
                   const std::set<std::string>& file_paths, const std::string& path, int* index,
                   std::string* error)
{
    int parent = 0;
    std::string so_far;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string name = path.substr(start, slash - start);
        if (name.empty())
            return fail(error, "empty name in the path '" + path + "'");
        so_far += (so_far.empty() ? "" : "/") + name;
        if (file_paths.count(so_far))
            return fail(error, "'" + so_far + "' is both a file and a directory");
        auto found = by_path.find(so_far);
        if (found == by_path.end()) {
            if (record_length(name.size()) > largest_record)
                return fail(error, "the directory name '" + name + "' is too long for a record");
            DirNode dir;
            dir.name = name;
            dir.path = so_far;
            dir.parent = parent;
            tree.dirs.push_back(dir);
            int added = int(tree.dirs.size()) - 1;
            // The parent is reached by its index again after the push_back, because growing the
            // vector may have moved every DirNode.
            tree.dirs[parent].children.push_back({true, added});
            found = by_path.emplace(so_far, added).first;
        }
        // This level becomes the parent of the next part. For "A/B" the loop sees so_far as "A",
        // then "A/B", and ends with the index of "A/B".
        parent = found->second;
        start = slash + 1;
    }
    *index = parent;
    return true;
}

bool make_tree(const std::vector<std::string>& directories, const std::vector<FileSpec>& files,
               Tree& tree, std::string* error)
{
    tree.dirs.push_back(DirNode{});
    std::map<std::string, int> by_path{{"", 0}};
    std::set<std::string> file_paths;
    auto has_empty_part = [](const std::string& path) {
        return path.empty() || path.front() == '/' || path.back() == '/' ||
               path.find("//") != std::string::npos;
    };
    for (const std::string& d : directories)
        if (!d.empty() && has_empty_part(d))
            return fail(error, "the directory path '" + d + "' has an empty part");
    for (const FileSpec& f : files) {
        if (has_empty_part(f.path))
            return fail(error, "the file path '" + f.path + "' has an empty part");
        if (!file_paths.insert(f.path).second)
            return fail(error, "the file '" + f.path + "' is listed twice");
    }
    for (const std::string& d : directories) {
        int index = 0;
        if (d.empty())
            continue;
        if (!add_directory(tree, by_path, file_paths, d, &index, error))
            return false;
    }
    for (const FileSpec& f : files) {
        std::size_t slash = f.path.rfind('/');
        std::string folder = slash == std::string::npos ? "" : f.path.substr(0, slash);
        std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
        int parent = 0;
        if (!folder.empty() && !add_directory(tree, by_path, file_paths, folder, &parent, error))
            return false;
        if (by_path.count(f.path))
            return fail(error, "'" + f.path + "' is both a file and a directory");
        if (record_length(name.size() + 2) > largest_record)
            return fail(error, "the file name '" + name + "' is too long for a record");
        FileNode file;
        file.given = &f;
        file.name = name;
        file.udf_name = f.udf_name.empty() ? name : f.udf_name;
        if (file.udf_name.size() > 254 || file.udf_name.find('/') != std::string::npos)
            return fail(error, "the UDF name '" + file.udf_name + "' cannot be an identifier");
        file.parent = parent;
        if (!f.within.empty()) {
            file.size = f.within_size;
            if (f.udf_form == UdfForm::embedded)
                return fail(error, "the file '" + f.path + "' has no bytes of its own to embed");
        } else if (!f.source_path.empty()) {
            std::error_code size_error;
            file.size = std::filesystem::file_size(f.source_path, size_error);
            if (size_error)
                return fail(error, "cannot read the size of '" + f.source_path + "'");
        } else {
            file.size = f.pattern_size > 0 ? f.pattern_size : f.content.size();
        }
        if (f.udf_form == UdfForm::embedded && file.size > file_entry::largest_embedded)
            return fail(error, "the file '" + f.path + "' is too large to embed in its UDF entry");
        if (file.size > 0xFFFFFFFFull)
            return fail(error, "the file '" + f.path +
                                   "' is 4 GiB or more: a directory "
                                   "record cannot hold its size");
        tree.files.push_back(file);
        tree.dirs[parent].children.push_back({false, int(tree.files.size()) - 1});
    }
    return true;
}

// Renumbers the directories into path table order (level by level, parents in number order,
// each parent's children in identifier order), so that dirs[i] has path table number i + 1.
void order_directories(Tree& tree)
{
    // Sorting comes first, while child indexes still refer to the old directory order that
    // record_order reads. The children keep this order from here on: records, path table and UDF
    // identifiers all follow it.
    for (DirNode& dir : tree.dirs)
        std::sort(dir.children.begin(), dir.children.end(),
                  [&](const Child& a, const Child& b) { return record_order(tree, a, b); });
    // order lists old indexes by new place and grows while it is walked, which makes the walk
    // level by level. The loop goes by index because push_back may move the vector's storage.
    std::vector<int> order{0};
    for (std::size_t i = 0; i < order.size(); ++i)
        for (const Child& child : tree.dirs[order[i]].children)
            if (child.is_directory)
                order.push_back(child.index);
    // The inverse of order, from old index to new. If the directories were added as root, B, B/C,
    // A, order becomes 0, 3, 1, 2 and new_index 0, 2, 3, 1: A moves to place 1, B to 2 and B/C to
    // 3.
    std::vector<int> new_index(tree.dirs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        new_index[order[i]] = int(i);
    std::vector<DirNode> ordered;
    for (int old : order)
        ordered.push_back(tree.dirs[old]);
    // Every stored directory index has to change with the move: the parents and the directory
    // children here, the files' parents below. One left out would point at another directory.
    for (DirNode& dir : ordered) {
        dir.parent = new_index[dir.parent];
        for (Child& child : dir.children)
            if (child.is_directory)
                child.index = new_index[child.index];
    }
    for (FileNode& file : tree.files)
        file.parent = new_index[file.parent];
    tree.dirs = std::move(ordered);
    for (std::size_t i = 0; i < tree.dirs.size(); ++i)
        tree.dirs[i].number = std::uint16_t(i + 1);
}

// Records never cross a sector end: one that does not fit starts the next sector.
void lay_out_records(Tree& tree)
{
    for (DirNode& dir : tree.dirs) {
        // The first 96 bytes are for "." and "..", which put_iso_volume writes at 0 and 48.
        std::int32_t position = 2 * dot_record_length;
        dir.child_offsets.clear();
        for (const Child& child : dir.children) {
            int length = record_length(iso_identifier(tree, child).size());
            // A record that ends exactly at the sector's end still fits: 58 bytes at 1990 end at
            // 2048. At 2000 they would end at 2058, so the record goes to 2048 instead. The bytes
            // left free stay zero, and a length byte of zero is how ISO 9660 readers know to go on
            // with the next sector.
            if (position % sector + length > sector)
                position = (position / sector + 1) * sector;
            dir.child_offsets.push_back(position);
            position += length;
        }
        dir.data_length = std::uint32_t(position);
    }
}

// Called once while the directories' LBAs are still 0, just for the size, and again when they are
// known, for the bytes. Entries follow dirs in order, so order_directories must have run: an
// entry's place in the table is its number.
std::vector<std::uint8_t> make_path_table(const Tree& tree, bool big_endian)
{
    std::vector<std::uint8_t> table;
    for (const DirNode& dir : tree.dirs) {
        // The root's identifier is a single zero byte, which makes its entry 8 + 1 + 1 = 10 bytes
        // long.
        std::string identifier = dir.number == 1 ? std::string(1, '\0') : dir.name;
        std::size_t at = table.size();
        // An identifier of odd length gets one zero byte behind it, so entries start at even
        // offsets. The span below is taken after the resize, as an earlier one could point at
        // storage the vector has given up.
        table.resize(at + 8 + identifier.size() + identifier.size() % 2);
        std::span<std::uint8_t> entry(table.data() + at, table.size() - at);
        entry[0] = std::uint8_t(identifier.size());
        std::uint16_t parent_number = tree.dirs[dir.parent].number;
        if (big_endian) {
            put_be32(entry, 2, dir.lba);
            entry[6] = std::uint8_t(parent_number >> 8);
            entry[7] = std::uint8_t(parent_number);
        } else {
            put_le32(entry, 2, dir.lba);
            put_le16(entry, 6, parent_number);
        }
        std::memcpy(entry.data() + 8, identifier.data(), identifier.size());
    }
    return table;
}

// Appends the file indexes below dir, depth first. Files and subdirectories are taken together in
// record order, so a subdirectory's files come at the place of its record and not behind the
// directory's own files.
void tree_order(const Tree& tree, int dir, std::vector<int>& out)
{
    for (const Child& child : tree.dirs[dir].children) {
        if (child.is_directory)
            tree_order(tree, child.index, out);
        else
            out.push_back(child.index);
    }
}

// The directories stand in path table order, level by level from the root: their files in
// that order are breadth first.
std::vector<int> breadth_first_order(const Tree& tree)
{
    std::vector<int> out;
    for (const DirNode& dir : tree.dirs)
        for (const Child& child : dir.children)
            if (!child.is_directory)
                out.push_back(child.index);
    return out;
}

std::vector<int> data_order_of(const Tree& tree, DataOrder order,
                               const std::vector<int>& depth_first)
{
    std::vector<int> out;
    switch (order) {
    case DataOrder::depth_first:
        return depth_first;
    case DataOrder::breadth_first:
        return breadth_first_order(tree);
    case DataOrder::reverse_depth_first:
        return std::vector<int>(depth_first.rbegin(), depth_first.rend());
    case DataOrder::listed:
        for (std::size_t i = 0; i < tree.files.size(); ++i)
            out.push_back(int(i));
        return out;
    }
    // The switch returns for each enumerator it names; this covers a value outside them.
    return depth_first;
}

// The size of one UDF identifier descriptor: 38 fixed bytes, the compression id and the name,
// rounded up to a multiple of 4. An 8-character name gives 38 + 9 = 47, so 48. The parent's
// descriptor has no name, and no compression id either, and takes 40.
std::uint32_t fid_length(std::size_t name_length)
{
    std::size_t identifier_length = name_length == 0 ? 0 : name_length + 1;
    return std::uint32_t((fid::identifier + identifier_length + 3) & ~std::size_t(3));
}

// Puts each file's data on the sectors it claims, in data order; a zero-byte file that shares
// the next file's sector waits for that file (or takes the sector where data would go on).
bool place_files(const TreeSpec& tree_spec, Tree& tree, const std::vector<int>& data_order,
                 std::uint32_t data_start, std::uint32_t* data_end, std::string* error)
{
    std::uint32_t cursor = data_start;
    bool placed_any = false;
    std::vector<int> waiting;
    for (int index : data_order) {
        FileNode& file = tree.files[index];
        if (!file.given->within.empty())
            continue; // placed below, once the file it lies in is
        bool shares = file.size == 0 && tree_spec.zero_size_shares_next;
        file.sectors = file.size == 0 ? (shares ? 0 : 1) : sectors_for(file.size);
        if (file.given->lba >= 0) {
            if (file.given->lba > 0xFFFFFFFFll - file.sectors)
                return fail(error, "the LBA of '" + file.given->path + "' is too large");
            file.lba = std::uint32_t(file.given->lba);
            if (file.lba < data_start)
                return fail(error, "the LBA " + std::to_string(file.lba) + " of '" +
                                       file.given->path + "' lies before the file data (sector " +
                                       std::to_string(data_start) + ")");
            if (!shares)
                cursor = file.lba + file.sectors;
        } else if (shares) {
            waiting.push_back(index);
            continue;
        } else {
            if (placed_any)
                cursor += tree_spec.gap_sectors;
            file.lba = cursor;
            cursor += file.sectors;
        }
        if (file.sectors > 0) {
            placed_any = true;
            for (int w : waiting)
                tree.files[w].lba = file.lba;
            waiting.clear();
        }
    }
    for (int w : waiting)
        tree.files[w].lba = cursor;

    std::uint32_t inner_end = 0;
    for (FileNode& file : tree.files) {
        const FileSpec& given = *file.given;
        if (given.within.empty())
            continue;
        const auto outer =
            std::find_if(tree.files.begin(), tree.files.end(), [&](const FileNode& f) {
                return f.given->path == given.within && f.given->within.empty();
            });
        if (outer == tree.files.end())
            return fail(error, "'" + given.path + "' lies inside '" + given.within +
                                   "', which is no file of its own sectors");
        if (given.within_offset % sector != 0)
            return fail(error,
                        "'" + given.path + "' starts inside a sector of '" + given.within + "'");
        file.lba = outer->lba + std::uint32_t(given.within_offset / sector);
        inner_end = std::max(inner_end, file.lba + sectors_for(file.size));
    }

    std::vector<const FileNode*> on_disc;
    for (const FileNode& file : tree.files)
        if (file.sectors > 0)
            on_disc.push_back(&file);
    std::sort(on_disc.begin(), on_disc.end(),
              [](const FileNode* a, const FileNode* b) { return a->lba < b->lba; });
    *data_end = data_start;
    for (std::size_t i = 0; i < on_disc.size(); ++i) {
        if (i > 0 && on_disc[i]->lba < on_disc[i - 1]->lba + on_disc[i - 1]->sectors)
            return fail(error, "the data of '" + on_disc[i]->given->path + "' overlaps '" +
                                   on_disc[i - 1]->given->path + "'");
        *data_end = std::max(*data_end, on_disc[i]->lba + on_disc[i]->sectors);
    }
    *data_end = std::max({*data_end, cursor, inner_end});
    return true;
}

// --- Bytes of the structures ---------------------------------------------------------------

using Bytes = std::span<std::uint8_t>;

// Writes exactly width bytes: a longer text is cut, a shorter one filled up. No terminator is
// added.
void put_text(Bytes b, std::size_t at, std::size_t width, std::string_view text, char fill)
{
    for (std::size_t i = 0; i < width; ++i)
        b[at + i] = std::uint8_t(i < text.size() ? text[i] : fill);
}

// Little-endian, then big-endian, as ISO 9660 stores its numbers: 1 becomes 01 00 00 01.
void put_both16(Bytes b, std::size_t at, std::uint16_t v)
{
    put_le16(b, at, v);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}

void put_le64(Bytes b, std::size_t at, std::uint64_t v)
{
    put_le32(b, at, std::uint32_t(v));
    put_le32(b, at + 4, std::uint32_t(v >> 32));
}

// The 17-byte date of the volume descriptor: sixteen digits and the zone, 0 = UTC.
void put_long_date(Bytes b, std::size_t at)
{
    // Sixteen characters and snprintf's terminator. The last two are hundredths of a second, so
    // build_date gives 2004050607080900.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", build_date.year,
                  build_date.month, build_date.day, build_date.hour, build_date.minute,
                  build_date.second);
    put_text(b, at, 16, digits, '0');
    b[at + 16] = 0;
}

// Sixteen '0' characters and a zero byte are how ISO 9660 marks a date as not given. The digits
// are characters, not zero bytes.
void put_unspecified_date(Bytes b, std::size_t at)
{
    put_text(b, at, 16, "", '0');
    b[at + 16] = 0;
}

// Writes the fixed fields and the identifier but not the padding, the system use or the interleave
// bytes 26 and 27, so the target has to be zeroed beforehand. The length stored is that of
// record_length, the same one lay_out_records spaced the records by.
void put_record(Bytes b, std::size_t at, std::uint32_t lba, std::uint32_t length, bool directory,
                std::string_view identifier)
{
    int total = record_length(identifier.size());
    b[at] = std::uint8_t(total);
    b[at + 1] = 0;
    put_both32(b, at + 2, lba);
    put_both32(b, at + 10, length);
    // Record dates count years from 1900, so 2004 is stored as 104.
    b[at + 18] = std::uint8_t(build_date.year - 1900);
    b[at + 19] = std::uint8_t(build_date.month);
    b[at + 20] = std::uint8_t(build_date.day);
    b[at + 21] = std::uint8_t(build_date.hour);
    b[at + 22] = std::uint8_t(build_date.minute);
    b[at + 23] = std::uint8_t(build_date.second);
    b[at + 24] = 0;
    b[at + 25] = directory ? 0x02 : 0x00;
    put_both16(b, at + 28, 1);
    b[at + 32] = std::uint8_t(identifier.size());
    std::memcpy(b.data() + at + 33, identifier.data(), identifier.size());
    // padding and system use stay zero
}

void put_charspec(Bytes b, std::size_t at)
{
    b[at] = 0;
    put_text(b, at + 1, 63, "OSTA Compressed Unicode", '\0');
}

// A dstring: compression id 8 (one byte per character), the characters, zeros, and in its
// last byte the count of bytes used.
void put_dstring(Bytes b, std::size_t at, std::size_t width, std::string_view text)
{
    // Two bytes of the width go to the compression id and the count. In a 32-byte field "GAME" is
    // stored as 8, the four letters, zeros and a final 5; a volume name of 31 or 32 characters is
    // cut to 30 there. An empty text leaves the whole field zero, its count included.
    std::fill(b.begin() + at, b.begin() + at + width, 0);
    if (text.empty())
        return;
    std::size_t length = std::min(text.size(), width - 2);
    b[at] = 8;
    std::memcpy(b.data() + at + 1, text.data(), length);
    b[at + width - 1] = std::uint8_t(length + 1);
}

// Decides what goes into the last 8 bytes of an entity identifier. domain and udf both store the
// UDF revision 1.02 there as 0x0102; none and developer leave them zero.
enum class Suffix { none, domain, udf, developer };

// Fills 32 bytes: one of flags, which stays 0, 23 of identifier and 8 of suffix.
void put_regid(Bytes b, std::size_t at, std::string_view identifier, Suffix suffix)
{
    std::fill(b.begin() + at, b.begin() + at + 32, 0);
    put_text(b, at + 1, 23, identifier, '\0');
    if (suffix == Suffix::domain || suffix == Suffix::udf)
        put_le16(b, at + 24, 0x0102);
}

void put_timestamp(Bytes b, std::size_t at)
{
    put_le16(b, at, 0x1000); // local time, offset 0 from UTC
    put_le16(b, at + 2, std::uint16_t(build_date.year));
    b[at + 4] = std::uint8_t(build_date.month);
    b[at + 5] = std::uint8_t(build_date.day);
    b[at + 6] = std::uint8_t(build_date.hour);
    b[at + 7] = std::uint8_t(build_date.minute);
    b[at + 8] = std::uint8_t(build_date.second);
    b[at + 9] = b[at + 10] = b[at + 11] = 0;
}

// The location here is a sector of the volume, whereas put_long_ad takes a block counted from the
// start of the partition. Mixing the two up shifts the target by 257 sectors.
void put_extent_ad(Bytes b, std::size_t at, std::uint32_t length, std::uint32_t location)
{
    put_le32(b, at, length);
    put_le32(b, at + 4, location);
}

void put_long_ad(Bytes b, std::size_t at, std::uint32_t length, std::uint32_t block,
                 std::uint32_t unique_id)
{
    put_le32(b, at, length);
    put_le32(b, at + 4, block);
    put_le16(b, at + 8, 0);  // partition reference
    put_le16(b, at + 10, 0); // implementation use: flags
    put_le32(b, at + 12, unique_id);
}

// One sector of a buffer that starts at sector first_lba: 0 for head, the file set descriptor's
// sector for the UDF structures. lba must lie within the buffer, as nothing is checked here. The
// view ends with the next resize of the vector.
Bytes sector_at(std::vector<std::uint8_t>& image, std::uint32_t first_lba, std::uint32_t lba)
{
    return Bytes(image.data() + std::size_t(lba - first_lba) * sector, sector);
}

struct Volume {
    std::string name;
    std::uint32_t total_sectors;
    std::uint32_t partition_start;
    std::uint32_t file_set_block;
    std::uint64_t next_unique_id;
    std::uint32_t file_count;
    std::uint32_t directory_count;
};

void put_primary_descriptor(Bytes d, const Tree& tree, const Volume& volume,
                            std::uint32_t path_table_size, std::uint32_t path_table_sectors)
{
    d[0] = 1;
    put_text(d, 1, 5, "CD001", ' ');
    d[6] = 1;
    put_text(d, 8, 32, "PLAYSTATION", ' ');
    put_text(d, 40, 32, volume.name, ' ');
    put_both32(d, 80, volume.total_sectors);
    put_both16(d, 120, 1);
    put_both16(d, 124, 1);
    put_both16(d, 128, sector);
    // The table's exact length in bytes, not rounded to sectors.
    put_both32(d, 132, path_table_size);
    // The four tables in the order put_iso_volume copies them: little-endian, its copy,
    // big-endian, its copy. With tables of one sector they stand at 257, 258, 259 and 260.
    put_le32(d, 140, path_table_lba);
    put_le32(d, 144, path_table_lba + path_table_sectors);
    put_be32(d, 148, path_table_lba + 2 * path_table_sectors);
    put_be32(d, 152, path_table_lba + 3 * path_table_sectors);
    // The root's record here is 34 bytes: identifier 00 and no system use.
    const DirNode& root = tree.dirs[0];
    put_record(d, 156, root.lba, root.data_length, true, std::string_view("\0", 1));
    // put_record has stored 48, with the system use counted in. The field in this descriptor has
    // room for 33 + 1 = 34 bytes, and the next one starts at 156 + 34 = 190. As put_record does
    // not write the system use, correcting the length byte is enough.
    d[156] = 34;
    put_text(d, 190, 128, volume.name, ' ');
    put_text(d, 318, 128, "", ' ');
    put_text(d, 446, 128, "", ' ');
    put_text(d, 574, 128, "PLAYSTATION", ' ');
    put_text(d, 702, 37, "", ' ');
    put_text(d, 739, 37, "", ' ');
    put_text(d, 776, 37, "", ' ');
    put_long_date(d, 813);
    put_long_date(d, 830);
    put_unspecified_date(d, 847);
    put_unspecified_date(d, 864);
    d[881] = 1;
}

// The first 16 characters of the volume set identifier must be unique: a time in hex, then a
// hash of the volume name.
std::string volume_set_identifier(const std::string& volume_name)
{
    std::uint32_t name_hash = 2166136261u;
    for (char c : volume_name)
        name_hash = (name_hash ^ std::uint8_t(c)) * 16777619u;
    char set_id[17];
    std::snprintf(set_id, sizeof set_id, "%08X%08X", 0x40999A99u, name_hash);
    return set_id;
}

// The UDF partition ends at the sector before the anchor's copy.
std::uint32_t partition_length(const Volume& volume)
{
    return volume.total_sectors - 1 - volume.partition_start;
}

void put_udf_primary_descriptor(Bytes pvd, std::uint32_t lba, const Volume& volume)
{
    put_le32(pvd, 16, 0);
    put_le32(pvd, 20, 0);
    put_dstring(pvd, 24, 32, volume.name);
    put_le16(pvd, 56, 1);
    put_le16(pvd, 58, 1);
    put_le16(pvd, 60, 2);
    put_le16(pvd, 62, 2);
    put_le32(pvd, 64, 1);
    put_le32(pvd, 68, 1);
    put_dstring(pvd, 72, 128, volume_set_identifier(volume.name));
    put_charspec(pvd, 200);
    put_charspec(pvd, 264);
    put_timestamp(pvd, 376);
    put_regid(pvd, 388, developer_id, Suffix::developer);
    finish_tag(pvd, udf_id::primary, lba, 512);
}

void put_implementation_use_descriptor(Bytes iuvd, std::uint32_t lba, const Volume& volume)
{
    put_le32(iuvd, 16, 1);
    put_regid(iuvd, 20, "*UDF LV Info", Suffix::udf);
    put_charspec(iuvd, 52);
    put_dstring(iuvd, 116, 128, volume.name);
    put_regid(iuvd, 352, developer_id, Suffix::developer);
    finish_tag(iuvd, udf_id::implementation_use, lba, 512);
}

void put_partition_descriptor(Bytes pd, std::uint32_t lba, const Volume& volume)
{
    put_le32(pd, 16, 2);
    put_le16(pd, 20, 1);
    put_le16(pd, 22, 0);
    put_regid(pd, 24, "+NSR02", Suffix::none);
    put_le32(pd, 184, 1);
    put_le32(pd, 188, volume.partition_start);
    put_le32(pd, 192, partition_length(volume));
    put_regid(pd, 196, developer_id, Suffix::developer);
    finish_tag(pd, udf_id::partition, lba, 512);
}

void put_logical_volume_descriptor(Bytes lvd, std::uint32_t lba, const Volume& volume)
{
    put_le32(lvd, 16, 3);
    put_charspec(lvd, 20);
    put_dstring(lvd, 84, 128, volume.name);
    put_le32(lvd, 212, sector);
    put_regid(lvd, 216, "*OSTA UDF Compliant", Suffix::domain);
    put_long_ad(lvd, 248, 2 * sector, volume.file_set_block, 0);
    put_le32(lvd, 264, 6);
    put_le32(lvd, 268, 1);
    put_regid(lvd, 272, developer_id, Suffix::developer);
    put_extent_ad(lvd, 432, 2 * sector, integrity_lba);
    lvd[440] = 1;
    lvd[441] = 6;
    put_le16(lvd, 442, 1);
    put_le16(lvd, 444, 0);
    finish_tag(lvd, udf_id::logical_volume, lba, 446);
}

void put_unallocated_space_descriptor(Bytes usd, std::uint32_t lba)
{
    put_le32(usd, 16, 4);
    put_le32(usd, 20, 0);
    finish_tag(usd, udf_id::unallocated, lba, 24);
}

// One volume descriptor sequence from sector first on, ended by its terminating descriptor.
void put_volume_sequence(std::vector<std::uint8_t>& head, std::uint32_t first, const Volume& volume)
{
    put_udf_primary_descriptor(sector_at(head, 0, first), first, volume);
    put_implementation_use_descriptor(sector_at(head, 0, first + 1), first + 1, volume);
    put_partition_descriptor(sector_at(head, 0, first + 2), first + 2, volume);
    put_logical_volume_descriptor(sector_at(head, 0, first + 3), first + 3, volume);
    put_unallocated_space_descriptor(sector_at(head, 0, first + 4), first + 4);
    finish_tag(sector_at(head, 0, first + 5), udf_id::terminating, first + 5, 512);
}

void put_integrity(std::vector<std::uint8_t>& head, const Volume& volume)
{
    Bytes lvid = sector_at(head, 0, integrity_lba);
    put_timestamp(lvid, 16);
    put_le32(lvid, 28, 1); // closed
    put_le64(lvid, 40, volume.next_unique_id);
    put_le32(lvid, 72, 1);
    put_le32(lvid, 76, 46);
    put_le32(lvid, 80, 0);
    put_le32(lvid, 84, partition_length(volume));
    put_regid(lvid, 88, developer_id, Suffix::developer);
    put_le32(lvid, 120, volume.file_count);
    put_le32(lvid, 124, volume.directory_count);
    put_le16(lvid, 128, 0x0102);
    put_le16(lvid, 130, 0x0102);
    put_le16(lvid, 132, 0x0102);
    finish_tag(lvid, udf_id::integrity, integrity_lba, 134);
    finish_tag(sector_at(head, 0, integrity_lba + 1), udf_id::terminating, integrity_lba + 1, 512);
}

// The anchor is written at sector 256 and in the volume's last sector. Both point to the same two
// sequences, and just the tag's own location differs.
void put_anchor(Bytes d, std::uint32_t lba)
{
    put_extent_ad(d, 16, sequence_length * sector, main_sequence_lba);
    put_extent_ad(d, 24, sequence_length * sector, reserve_sequence_lba);
    finish_tag(d, udf_id::anchor, lba, 512);
}

// The implementation use attribute's header checksum: the 48 header bytes summed in 16 bits.
std::uint16_t attribute_checksum(std::span<const std::uint8_t> attribute)
{
    // The checksum field follows these 48 bytes and is not part of the sum. The identifier must be
    // in place before this runs, as it belongs to the bytes summed.
    unsigned sum = 0;
    for (int i = 0; i < 48; ++i)
        sum += attribute[i];
    return std::uint16_t(sum);
}

// A header of 48 bytes, 16 of fields and 32 of identifier, followed by use_length bytes that start
// with the checksum. length has to be 48 + use_length: 52 for the free space attribute with 4, 56
// for the CGMS one with 8.
void put_implementation_attribute(Bytes fe, std::size_t at, std::uint32_t length,
                                  std::uint32_t use_length, std::string_view identifier)
{
    put_le32(fe, at, 2048);
    fe[at + 4] = 1;
    put_le32(fe, at + 8, length);
    put_le32(fe, at + 12, use_length);
    put_regid(fe, at + 16, identifier, Suffix::udf);
    put_le16(fe, at + 48, attribute_checksum(fe.subspan(at, 48)));
}

// One piece of a file or of a directory's stream: its length in bytes and its first block, counted
// from the start of the partition.
struct Extent {
    std::uint32_t length;
    std::uint32_t block;
};

// form long_ad writes each extent as a long_ad of partition 0; embedded writes embedded_data
// in place of descriptors.
void put_file_entry(Bytes fe, std::uint32_t block, bool directory, std::uint16_t links,
                    std::uint64_t length, const std::vector<Extent>& extents, std::uint64_t id,
                    UdfForm form = UdfForm::short_ad,
                    const std::vector<std::uint8_t>& embedded_data = {})
{
    using namespace file_entry;
    // Fields that are 0 are not written, so the sector has to arrive zeroed.
    put_le16(fe, icb_tag + 4, 4); // strategy 4: a single direct entry
    put_le16(fe, icb_tag + 8, 1);
    // The flags for short descriptors are 0, which the zeroed sector already holds.
    if (form != UdfForm::short_ad)
        put_le16(fe, icb_tag + 18, form == UdfForm::long_ad ? ad_long : ad_embedded);
    fe[file_type] = directory ? type_directory : type_file;
    put_le32(fe, uid, 0xFFFFFFFF);
    put_le32(fe, gid, 0xFFFFFFFF);
    put_le32(fe, permissions, directory ? directory_permissions : file_permissions);
    put_le16(fe, link_count, links);
    put_le64(fe, information_length, length);
    // Embedded data occupies no blocks of its own, so the count is 0 even though the file has a
    // length.
    put_le64(fe, blocks_recorded, form == UdfForm::embedded ? 0 : (length + sector - 1) / sector);
    put_timestamp(fe, access_time);
    put_timestamp(fe, modification_time);
    put_timestamp(fe, attribute_time);
    put_le32(fe, checkpoint, 1);
    put_regid(fe, implementation, developer_id, Suffix::developer);
    put_le64(fe, unique_id, id);
    put_le32(fe, ea_length, total_ea_length);
    const std::size_t descriptor_size = form == UdfForm::long_ad ? 16 : 8;
    // Counts what stands behind the attributes: the data itself for an embedded file, otherwise 8
    // bytes for each short and 16 for each long descriptor.
    put_le32(fe, ad_length,
             std::uint32_t(form == UdfForm::embedded ? embedded_data.size()
                                                     : extents.size() * descriptor_size));

    Bytes header = fe.subspan(extended_attributes, ea_header_length);
    put_le32(header, 16, ea_header_length); // implementation attributes right behind
    put_le32(header, 20, total_ea_length);  // no application attributes
    // The header is a descriptor with a tag of its own inside the entry, and that tag names the
    // entry's block. It has to be finished before the entry's tag, whose range covers it.
    finish_tag(header, udf_id::extended_attribute_header, block, ea_header_length);
    std::size_t free_at = extended_attributes + ea_header_length;
    put_implementation_attribute(fe, free_at, free_ea_length, 4, "*UDF FreeEASpace");
    put_implementation_attribute(fe, free_at + free_ea_length, cgms_length, 8,
                                 "*UDF DVD CGMS Info");

    std::size_t at = allocation_descriptors;
    if (form == UdfForm::embedded) {
        std::copy(embedded_data.begin(), embedded_data.end(), fe.begin() + std::ptrdiff_t(at));
        at += embedded_data.size();
    }
    // An embedded file still has extents handed in, because its data is also written to the
    // sectors its ISO record names. They are left out here, as the bytes have taken the
    // descriptors' place.
    for (const Extent& extent : form == UdfForm::embedded ? std::vector<Extent>{} : extents) {
        // A long_ad's partition reference and implementation use stay 0.
        put_le32(fe, at, extent.length);
        put_le32(fe, at + 4, extent.block);
        at += descriptor_size;
    }
    // at is now the end of the last descriptor or embedded byte, which is the length the tag has
    // to cover.
    finish_tag(fe, udf_id::file_entry, block, at);
}

// One identifier descriptor of a directory's stream; the tag names the block its first byte is in.
std::size_t put_identifier(std::vector<std::uint8_t>& stream, std::size_t at,
                           std::uint32_t first_block, std::uint8_t characteristics,
                           std::string_view name, std::uint32_t target_block,
                           std::uint64_t target_unique_id)
{
    // Adds one descriptor at byte at and returns where the next one starts. Unlike ISO records
    // these may cross a sector's end: 48 bytes at 2040 begin in the stream's first block, so the
    // tag names that block. An empty name marks the parent's descriptor.
    std::uint32_t length = fid_length(name.size());
    Bytes d(stream.data() + at, length);
    put_le16(d, fid::version, 1);
    d[fid::characteristics] = characteristics;
    d[fid::identifier_length] = std::uint8_t(name.empty() ? 0 : name.size() + 1);
    // The unique id is cut to its low 32 bits, the room this field has for it.
    put_long_ad(d, fid::icb, sector, target_block, std::uint32_t(target_unique_id));
    put_le16(d, fid::implementation_use_length, 0);
    if (!name.empty()) {
        d[fid::identifier] = 8;
        std::memcpy(d.data() + fid::identifier + 1, name.data(), name.size());
    }
    finish_tag(d, udf_id::file_identifier, first_block + std::uint32_t(at / sector), length);
    return at + length;
}

std::uint32_t block_of(const Tree& tree, std::uint32_t lba)
{
    return lba - tree.partition_start;
}

std::vector<Extent> file_extents(const Tree& tree, const FileNode& file)
{
    std::vector<Extent> extents;
    std::uint64_t left = file.size;
    std::uint32_t block = block_of(tree, file.lba);
    while (left > 0) {
        std::uint64_t piece = std::min(left, largest_extent);
        extents.push_back({std::uint32_t(piece), block});
        block += std::uint32_t(piece / sector);
        left -= piece;
    }
    return extents;
}

// The bytes of a file small enough to embed in its entry.
std::vector<std::uint8_t> small_file_bytes(const FileNode& file)
{
    std::vector<std::uint8_t> bytes(std::size_t(file.size));
    if (!file.given->source_path.empty()) {
        std::ifstream in(file.given->source_path, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    } else if (file.given->pattern_size > 0) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = pattern_byte(file.given->seed, i);
    } else {
        bytes = file.given->content;
    }
    return bytes;
}

// The file set descriptor, naming the root's file entry, and its terminator.
void put_file_set(std::vector<std::uint8_t>& udf, std::uint32_t udf_start, const Tree& tree,
                  const std::string& volume_name)
{
    std::uint32_t fsd_block = block_of(tree, udf_start);
    Bytes fsd = sector_at(udf, udf_start, udf_start);
    put_timestamp(fsd, 16);
    put_le16(fsd, 28, 3);
    put_le16(fsd, 30, 3);
    put_le32(fsd, 32, 1);
    put_le32(fsd, 36, 1);
    put_charspec(fsd, 48);
    put_dstring(fsd, 112, 128, volume_name);
    put_charspec(fsd, 240);
    put_dstring(fsd, 304, 32, volume_name);
    put_long_ad(fsd, 400, sector, block_of(tree, tree.dirs[0].entry_lba), 0);
    put_regid(fsd, 416, "*OSTA UDF Compliant", Suffix::domain);
    finish_tag(fsd, udf_id::file_set, fsd_block, 512);
    finish_tag(sector_at(udf, udf_start, udf_start + 1), udf_id::terminating, fsd_block + 1, 512);
}

// A directory's file entry and, in the sectors behind it, its identifiers: its parent's first,
// then its children's in record order.
void put_directory(std::vector<std::uint8_t>& udf, std::uint32_t udf_start, const Tree& tree,
                   const DirNode& dir)
{
    std::uint16_t subdirectories = 0;
    for (const Child& child : dir.children)
        subdirectories += child.is_directory ? 1 : 0;
    std::uint32_t stream_block = block_of(tree, dir.entry_lba + 1);
    put_file_entry(sector_at(udf, udf_start, dir.entry_lba), block_of(tree, dir.entry_lba), true,
                   std::uint16_t(1 + subdirectories), dir.fid_length,
                   {{dir.fid_length, stream_block}}, dir.unique_id);

    std::vector<std::uint8_t> stream(std::size_t(sectors_for(dir.fid_length)) * sector);
    const DirNode& parent = tree.dirs[dir.parent];
    std::size_t at = put_identifier(stream, 0, stream_block, fid::directory | fid::parent, {},
                                    block_of(tree, parent.entry_lba), parent.unique_id);
    for (const Child& child : dir.children) {
        if (child.is_directory) {
            const DirNode& sub = tree.dirs[child.index];
            at = put_identifier(stream, at, stream_block, fid::directory, sub.name,
                                block_of(tree, sub.entry_lba), sub.unique_id);
        } else {
            const FileNode& file = tree.files[child.index];
            at = put_identifier(stream, at, stream_block, 0, file.udf_name,
                                block_of(tree, file.entry_lba), file.unique_id);
        }
    }
    std::copy(stream.begin(), stream.end(),
              udf.begin() + std::size_t(dir.entry_lba + 1 - udf_start) * sector);
}

// The UDF file structures, from the file set descriptor to the last file entry.
void put_file_structures(std::vector<std::uint8_t>& udf, std::uint32_t udf_start, const Tree& tree,
                         const std::vector<int>& data_order, const std::string& volume_name)
{
    put_file_set(udf, udf_start, tree, volume_name);
    for (const DirNode& dir : tree.dirs)
        put_directory(udf, udf_start, tree, dir);
    for (int index : data_order) {
        const FileNode& file = tree.files[index];
        put_file_entry(sector_at(udf, udf_start, file.entry_lba), block_of(tree, file.entry_lba),
                       false, 1, file.size, file_extents(tree, file), file.unique_id,
                       file.given->udf_form,
                       file.given->udf_form == UdfForm::embedded ? small_file_bytes(file)
                                                                 : std::vector<std::uint8_t>{});
    }
}

// --- The ISO 9660 volume ---------------------------------------------------------------------

struct IsoLayout {
    std::uint32_t path_table_size = 0;
    std::uint32_t path_table_sectors = 0;
    std::uint32_t directories_end = 0; // first sector behind the directory extents
};

// Orders the tree, lays out its records, and puts the path tables at sector 257 and the
// directory extents right behind them. Record offsets count from the volume's sector 0.
IsoLayout lay_out_iso_tree(Tree& tree)
{
    // The order matters: records are placed in the sorted order of the children, and the path
    // table needs the final numbers.
    order_directories(tree);
    lay_out_records(tree);
    // Path tables first, to know where the root's extent starts; the table's bytes wait for
    // the directories' LBAs, which do not change its size.
    IsoLayout iso;
    iso.path_table_size = std::uint32_t(make_path_table(tree, false).size());
    iso.path_table_sectors = std::max<std::uint32_t>(1, sectors_for(iso.path_table_size));
    // Four tables: little-endian, big-endian and a copy of each. With one sector apiece the root's
    // extent starts at 257 + 4 = 261.
    std::uint32_t next = path_table_lba + 4 * iso.path_table_sectors;
    for (DirNode& dir : tree.dirs) {
        dir.lba = next;
        next += sectors_for(dir.data_length);
    }
    iso.directories_end = next;
    // A pass of its own, once every extent has its place: a record's offset in the image is that
    // of its directory's extent plus its position in it. The cast keeps the product in 64 bits.
    for (DirNode& dir : tree.dirs) {
        for (std::size_t i = 0; i < dir.children.size(); ++i) {
            std::int64_t offset = std::int64_t(dir.lba) * sector + dir.child_offsets[i];
            const Child& child = dir.children[i];
            if (child.is_directory)
                tree.dirs[child.index].record_offset = offset;
            else
                tree.files[child.index].record_offset = offset;
        }
    }
    return iso;
}

// The primary volume descriptor and its terminator, the path tables and the directory extents,
// into head, which holds the volume's sectors 0 to the end of its directories.
void put_iso_volume(std::vector<std::uint8_t>& head, const Tree& tree, const Volume& volume,
                    const IsoLayout& iso)
{
    put_primary_descriptor(sector_at(head, 0, primary_descriptor_lba), tree, volume,
                           iso.path_table_size, iso.path_table_sectors);
    Bytes terminator = sector_at(head, 0, terminator_lba);
    terminator[0] = 255;
    put_text(terminator, 1, 5, "CD001", ' ');
    terminator[6] = 1;
    const std::uint32_t path_table_sectors = iso.path_table_sectors;
    std::vector<std::uint8_t> l_table = make_path_table(tree, false);
    std::vector<std::uint8_t> m_table = make_path_table(tree, true);
    // Copy 0 and copy 1 of each table; the places must match those put_primary_descriptor names.
    for (int copy = 0; copy < 2; ++copy) {
        std::copy(l_table.begin(), l_table.end(),
                  head.begin() + std::size_t(path_table_lba + copy * path_table_sectors) * sector);
        std::copy(m_table.begin(), m_table.end(),
                  head.begin() +
                      std::size_t(path_table_lba + (2 + copy) * path_table_sectors) * sector);
    }

    for (const DirNode& dir : tree.dirs) {
        Bytes extent(head.data() + std::size_t(dir.lba) * sector,
                     std::size_t(sectors_for(dir.data_length)) * sector);
        // For the root this is the root itself, so its ".." names its own extent.
        const DirNode& parent = tree.dirs[dir.parent];
        put_record(extent, 0, dir.lba, dir.data_length, true, std::string_view("\0", 1));
        put_record(extent, dot_record_length, parent.lba, parent.data_length, true,
                   std::string_view("\1", 1));
        for (std::size_t i = 0; i < dir.children.size(); ++i) {
            const Child& child = dir.children[i];
            std::string identifier = iso_identifier(tree, child);
            if (child.is_directory) {
                const DirNode& sub = tree.dirs[child.index];
                put_record(extent, dir.child_offsets[i], sub.lba, sub.data_length, true,
                           identifier);
            } else {
                const FileNode& file = tree.files[child.index];
                put_record(extent, dir.child_offsets[i], file.lba, std::uint32_t(file.size), false,
                           identifier);
            }
        }
    }
}

// --- Writing --------------------------------------------------------------------------------

struct ImageWriter {
    std::ofstream out;
    // Where the next write lands, counted from the start of the image with origin included. It is
    // kept by hand because seeking over a hole and writing zeros must both leave it right.
    std::int64_t position = 0;
    bool sparse = true;
    // Where the volume being written starts: a second layer's LBAs count from its own origin.
    std::int64_t origin = 0;
};

// Holes are either skipped (a sparse file on disk reads them as zeros) or written out.
void skip_to(ImageWriter& writer, std::int64_t volume_target)
{
    // Callers count from their volume's start; the origin is added here alone. A target behind the
    // position does nothing, since the writer does not go back, so the calls have to come in
    // ascending order.
    const std::int64_t target = writer.origin + volume_target;
    if (target <= writer.position)
        return;
    // Seeking alone does not make the file longer: a hole comes about when something is written
    // behind it. write_volume's final sector is what closes the last one.
    if (writer.sparse) {
        writer.out.seekp(target);
    } else {
        static const std::vector<char> zeros(1 << 20, 0);
        while (writer.position < target) {
            std::int64_t piece = std::min<std::int64_t>(target - writer.position, zeros.size());
            writer.out.write(zeros.data(), piece);
            writer.position += piece;
        }
    }
    writer.position = target;
}

void write_at(ImageWriter& writer, std::int64_t at, const std::uint8_t* bytes, std::size_t count)
{
    skip_to(writer, at);
    writer.out.write(reinterpret_cast<const char*>(bytes), std::streamsize(count));
    writer.position += std::int64_t(count);
}

// Copies a file from disk; false when it cannot be read or no longer has the size laid out.
bool copy_source(ImageWriter& writer, const FileNode& file, std::string* error)
{
    std::ifstream in(file.given->source_path, std::ios::binary);
    if (!in)
        return fail(error, "cannot open '" + file.given->source_path + "'");
    skip_to(writer, std::int64_t(file.lba) * sector);
    std::vector<char> buffer(1 << 20);
    std::uint64_t left = file.size;
    while (left > 0) {
        std::size_t piece = std::size_t(std::min<std::uint64_t>(left, buffer.size()));
        // Asks for exactly the bytes still to come, so a source that has become shorter fails
        // here. Reading stops at file.size, which keeps the sectors of the next file free of this
        // one's data.
        if (!in.read(buffer.data(), std::streamsize(piece)))
            return fail(error, "cannot read all of '" + file.given->source_path + "'");
        writer.out.write(buffer.data(), std::streamsize(piece));
        writer.position += std::int64_t(piece);
        left -= piece;
    }
    return true;
}

bool write_file_data(ImageWriter& writer, const FileNode& file, std::string* error)
{
    std::int64_t start = std::int64_t(file.lba) * sector;
    if (!file.given->source_path.empty())
        return copy_source(writer, file, error);
    if (file.given->pattern_size == 0) {
        write_at(writer, start, file.given->content.data(), file.given->content.size());
        return true;
    }
    // Zeroed once and used for every interval: only the first 16 bytes are rewritten, so the rest
    // stays zero.
    std::vector<std::uint8_t> block(stamp_interval);
    for (std::uint64_t offset = 0; offset < file.size; offset += stamp_interval) {
        std::uint64_t length = std::min(stamp_interval, file.size - offset);
        // The last interval may be shorter than a stamp. A file of 65546 bytes has a full stamp at
        // 0 and one of 10 bytes at 65536.
        std::uint64_t stamped = std::min(stamp_length, length);
        for (std::uint64_t i = 0; i < stamped; ++i)
            block[i] = pattern_byte(file.given->seed, offset + i);
        // A sparse image gets just the stamps, and the next write skips over the rest. For close
        // to 4 GiB that is about 1 MiB of real data.
        std::size_t count = writer.sparse ? std::size_t(stamped) : std::size_t(length);
        write_at(writer, start + std::int64_t(offset), block.data(), count);
    }
    return true;
}

bool write_all_file_data(ImageWriter& writer, const Tree& tree, std::string* error)
{
    std::vector<const FileNode*> by_lba;
    for (const FileNode& file : tree.files)
        if (file.size > 0 && file.given->within.empty())
            by_lba.push_back(&file);
    std::sort(by_lba.begin(), by_lba.end(),
              [](const FileNode* a, const FileNode* b) { return a->lba < b->lba; });
    for (const FileNode* file : by_lba)
        if (!write_file_data(writer, *file, error))
            return false;
    return true;
}

// --- One volume -----------------------------------------------------------------------------

// What one layer's volume is made of.
struct LayerSpec {
    // Both lists are borrowed from the caller, and the file nodes keep pointing into the second
    // one until the volume is written and reported.
    const std::vector<std::string>* directories;
    const std::vector<FileSpec>* files;
    bool udf;                    // with its UDF bridge
    std::uint32_t least_sectors; // its volume space size at least, 0 for none
};

// One ISO 9660 volume, with or without its UDF bridge, laid out from its own sector 0: layer 0
// of every image, and layer 1 of a dual-layer one, whose sector 0 is the image's sector L - 16.
// Every sector number in it, and every record offset, counts from its own sector 0.
struct LaidOutVolume {
    Tree tree;
    IsoLayout iso;
    bool udf = false;
    // write_volume reads it to decide whether the structures are written before or after the file
    // data, which must match where they were laid out.
    bool udf_first = false; // the UDF file structures before the file data
    std::vector<int> depth_first;
    std::vector<int> data_order;
    std::uint32_t udf_start = 0;    // the file set descriptor's sector, 0 without UDF
    std::uint32_t data_start = 0;   // first sector open to file data
    std::uint32_t header_end = 0;   // first sector behind the last UDF file entry, or behind the
                                    // directory extents without UDF
    std::uint64_t total = 0;        // its volume space size
    std::vector<std::uint8_t> head; // its sectors 0 to the end of its directory extents
    std::vector<std::uint8_t> udf_structures; // from the file set descriptor to the last entry
};

// The sectors the UDF file structures take: the file set descriptor and its terminator, every
// directory's entry and identifiers, and one entry a file. Sets every directory's fid_length.
std::uint32_t measure_udf_structures(Tree& tree)
{
    std::uint32_t udf_sectors = 2; // file set descriptor and its terminator
    for (DirNode& dir : tree.dirs) {
        dir.fid_length = fid_length(0);
        for (const Child& child : dir.children)
            dir.fid_length +=
                fid_length(child.is_directory ? tree.dirs[child.index].name.size()
                                              : tree.files[child.index].udf_name.size());
        udf_sectors += 1 + sectors_for(dir.fid_length);
    }
    udf_sectors += std::uint32_t(tree.files.size());
    return udf_sectors;
}

// Places the file data, and the UDF file structures before or behind it, and sizes the volume.
bool place_data_and_udf(const TreeSpec& settings, const LayerSpec& layer, std::uint32_t udf_sectors,
                        LaidOutVolume& v, std::string* error)
{
    const std::uint32_t directories_end = v.iso.directories_end;
    v.udf_first = v.udf && settings.udf == UdfPlacement::before_data;
    v.data_start = v.udf_first ? directories_end + udf_sectors : directories_end;
    std::uint32_t data_end = 0;
    if (!place_files(settings, v.tree, v.data_order, v.data_start, &data_end, error))
        return false;
    std::uint64_t content_end = data_end;
    if (v.udf) {
        v.udf_start = v.udf_first ? directories_end : data_end;
        content_end = v.udf_first ? data_end : std::uint64_t(v.udf_start) + udf_sectors;
        // Behind the data, the file set descriptor cannot start the partition that holds it.
        const bool pressed = v.udf_first && settings.udf_partition == UdfPartition::at_file_set;
        v.tree.partition_start = pressed ? v.udf_start : path_table_lba;
    }
    // At least one sector of fill behind everything, which the anchor's copy takes as the last.
    v.total = (content_end / fill_multiple + 1) * fill_multiple;
    v.total = std::max<std::uint64_t>(v.total, layer.least_sectors);
    if (v.total > 0xFFFFFFFFull)
        return fail(error, "the image would have 2^32 sectors or more");
    return true;
}

// UDF file structure: root first, every directory's entry then its identifiers, then the file
// entries in data order, so that the last file entry ends the header region. Gives the sector
// behind the last file entry, and in next_unique_id the unique id no entry took.
std::uint32_t place_udf_entries(Tree& tree, const std::vector<int>& data_order,
                                std::uint32_t udf_start, std::uint64_t& next_unique_id)
{
    std::uint32_t at = udf_start + 2;
    std::uint64_t unique_id = 16;
    for (std::size_t i = 0; i < tree.dirs.size(); ++i) {
        DirNode& dir = tree.dirs[i];
        dir.entry_lba = at;
        dir.unique_id = i == 0 ? 0 : unique_id++;
        at += 1 + sectors_for(dir.fid_length);
    }
    for (int index : data_order) {
        tree.files[index].entry_lba = at++;
        tree.files[index].unique_id = unique_id++;
    }
    next_unique_id = unique_id;
    return at;
}

void put_recognition_sequence(std::vector<std::uint8_t>& head)
{
    const char* recognition[] = {"BEA01", "NSR02", "TEA01"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        Bytes d = sector_at(head, 0, recognition_lba + i);
        put_text(d, 1, 5, recognition[i], ' ');
        d[6] = 1;
    }
}

// The bytes of the volume's structures: the ISO 9660 volume and, with UDF, the UDF volume
// structures in head and the file structures in udf_structures.
void put_volume_structures(LaidOutVolume& v, const Volume& volume, std::uint32_t udf_sectors)
{
    v.head.assign(std::size_t(v.iso.directories_end) * sector, 0);
    put_iso_volume(v.head, v.tree, volume, v.iso);
    if (!v.udf)
        return;
    put_recognition_sequence(v.head);
    put_volume_sequence(v.head, main_sequence_lba, volume);
    put_volume_sequence(v.head, reserve_sequence_lba, volume);
    put_integrity(v.head, volume);
    put_anchor(sector_at(v.head, 0, anchor_lba), anchor_lba);
    v.udf_structures.assign(std::size_t(udf_sectors) * sector, 0);
    put_file_structures(v.udf_structures, v.udf_start, v.tree, v.data_order, volume.name);
}

// Lays the volume out and makes the bytes of its structures; nothing is written yet, so that a
// tree either layer refuses leaves no image.
bool lay_out_volume(const TreeSpec& settings, const LayerSpec& layer, LaidOutVolume& v,
                    std::string* error)
{
    if (!make_tree(*layer.directories, *layer.files, v.tree, error))
        return false;
    Tree& tree = v.tree;
    v.iso = lay_out_iso_tree(tree);
    tree_order(tree, 0, v.depth_first);
    v.data_order = data_order_of(tree, settings.data_order, v.depth_first);
    v.udf = layer.udf;
    const std::uint32_t udf_sectors = v.udf ? measure_udf_structures(tree) : 0;
    if (!place_data_and_udf(settings, layer, udf_sectors, v, error))
        return false;
    std::uint64_t next_unique_id = 0;
    v.header_end = v.udf ? place_udf_entries(tree, v.data_order, v.udf_start, next_unique_id)
                         : v.iso.directories_end;
    const Volume volume{settings.volume_name,
                        std::uint32_t(v.total),
                        tree.partition_start,
                        v.udf ? block_of(tree, v.udf_start) : 0,
                        next_unique_id,
                        std::uint32_t(tree.files.size()),
                        std::uint32_t(tree.dirs.size())};
    put_volume_structures(v, volume, udf_sectors);
    return true;
}

// Writes the volume from the image's byte origin on, leaving its sectors below first_sector
// alone (layer 1's first 16 are layer 0's last). Its last sector holds the anchor's copy with
// UDF, zeros without.
bool write_volume(ImageWriter& writer, const LaidOutVolume& v, std::int64_t origin,
                  std::uint32_t first_sector, std::string* error)
{
    writer.origin = origin;
    // For layer 1 this is 16 sectors, 32768 bytes. Its origin lies 16 sectors before the layer
    // break, so its first write lands exactly where layer 0 ended.
    const std::size_t skipped = std::size_t(first_sector) * sector;
    write_at(writer, std::int64_t(skipped), v.head.data() + skipped, v.head.size() - skipped);
    const std::int64_t udf_at = std::int64_t(v.udf_start) * sector;
    // The writer cannot go back, so structures in front of the data have to go out before it, and
    // those behind it after.
    if (v.udf_first)
        write_at(writer, udf_at, v.udf_structures.data(), v.udf_structures.size());
    if (!write_all_file_data(writer, v.tree, error))
        return false;
    if (v.udf && !v.udf_first)
        write_at(writer, udf_at, v.udf_structures.data(), v.udf_structures.size());
    std::array<std::uint8_t, sector> last{};
    if (v.udf)
        put_anchor(last, std::uint32_t(v.total - 1));
    // Written even when it holds just zeros: it gives a sparse image its full length, and for
    // layer 0 it brings the position to where layer 1 begins.
    write_at(writer, std::int64_t(v.total - 1) * sector, last.data(), last.size());
    return true;
}

// What the caller learns of a volume: its files in tree order and its directories, sector
// numbers as the volume counts them, record offsets moved by origin_bytes into the image.
void report_volume(const LaidOutVolume& v, std::int64_t origin_bytes, std::vector<BuiltFile>& files,
                   std::vector<BuiltDirectory>& directories)
{
    // Depth first whatever the data order was, so a caller gets the same sequence of files for the
    // same tree. entry_lba is 0 in a volume without UDF.
    for (int index : v.depth_first) {
        const FileNode& file = v.tree.files[index];
        files.push_back({file.given->path, origin_bytes + file.record_offset, file.lba, file.size,
                         file.entry_lba});
    }
    for (const DirNode& dir : v.tree.dirs)
        directories.push_back({dir.path, dir.lba, dir.data_length,
                               dir.record_offset < 0 ? -1 : origin_bytes + dir.record_offset,
                               dir.entry_lba});
}

// --- The image -------------------------------------------------------------------------------

// Both layers of an image laid out; second is empty for an image of one layer.
struct LaidOutImage {
    LaidOutVolume first;
    LaidOutVolume second;
    bool dual_layer = false;
    std::uint32_t layer_break = 0;  // L: layer 0's volume space size
    std::int64_t second_origin = 0; // the image byte of layer 1's sector 0 (L - 16)
};

// The settings that bind the whole image: the volume name and the first layer's least size.
bool check_tree_spec(const TreeSpec& tree_spec, std::string* error)
{
    if (tree_spec.volume_name.empty() || tree_spec.volume_name.size() > 32)
        return fail(error, "the volume name must have 1 to 32 characters");
    for (char c : tree_spec.volume_name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return fail(error, "the volume name '" + tree_spec.volume_name +
                                   "' holds other than A-Z, 0-9 and _");
    if (tree_spec.first_layer_sectors % fill_multiple != 0)
        return fail(error, "the first layer's least size of " +
                               std::to_string(tree_spec.first_layer_sectors) +
                               " sectors is not a multiple of 16");
    return true;
}

bool lay_out_image(const TreeSpec& tree_spec, LaidOutImage& image, std::string* error)
{
    if (!lay_out_volume(
            tree_spec,
            {&tree_spec.directories, &tree_spec.files, true, tree_spec.first_layer_sectors},
            image.first, error))
        return false;
    image.layer_break = std::uint32_t(image.first.total);
    image.dual_layer =
        !tree_spec.second_layer.empty() || !tree_spec.second_layer_directories.empty();
    if (image.dual_layer) {
        if (!lay_out_volume(tree_spec,
                            {&tree_spec.second_layer_directories, &tree_spec.second_layer,
                             tree_spec.second_layer_udf, 0},
                            image.second, error))
            return false;
        if (image.layer_break - primary_descriptor_lba + image.second.total > 0xFFFFFFFFull)
            return fail(error, "the image would have 2^32 sectors or more");
    }
    image.second_origin = std::int64_t(image.layer_break - primary_descriptor_lba) * sector;
    return true;
}

// Writes both layers; no half-written image is left behind.
bool write_image(const LaidOutImage& image, bool sparse, std::uint32_t trailing_sectors,
                 const std::string& image_path, std::string* error)
{
    ImageWriter writer;
    writer.sparse = sparse;
    writer.out.open(image_path, std::ios::binary | std::ios::trunc | std::ios::out);
    if (!writer.out)
        return fail(error, "cannot create the image '" + image_path + "'");
    std::error_code ignored;
    if (!write_volume(writer, image.first, 0, 0, error) ||
        (image.dual_layer &&
         !write_volume(writer, image.second, image.second_origin, primary_descriptor_lba, error))) {
        writer.out.close();
        std::filesystem::remove(image_path, ignored);
        return false;
    }
    // Written out, not skipped: a hole at the end would leave the file short of them.
    const LaidOutVolume& last = image.dual_layer ? image.second : image.first;
    const std::vector<std::uint8_t> zeros(std::size_t(trailing_sectors) * sector, 0);
    if (!zeros.empty())
        write_at(writer, std::int64_t(last.total) * sector, zeros.data(), zeros.size());
    writer.out.close();
    if (!writer.out) {
        std::filesystem::remove(image_path, ignored);
        return fail(error, "cannot write the image '" + image_path + "'");
    }
    return true;
}

void report_image(const LaidOutImage& image, BuiltImage& built)
{
    built = BuiltImage{};
    const LaidOutVolume& first = image.first;
    report_volume(first, 0, built.files, built.directories);
    built.total_sectors = image.layer_break;
    built.header_end = std::int64_t(first.header_end) * sector;
    built.data_start = first.data_start;
    built.file_set_lba = first.udf_start;
    built.partition_start = first.tree.partition_start;
    if (!image.dual_layer)
        return;
    const LaidOutVolume& second = image.second;
    report_volume(second, image.second_origin, built.second_layer_files,
                  built.second_layer_directories);
    built.second_layer_start = image.layer_break;
    built.second_layer_sectors = std::uint32_t(second.total);
    built.total_sectors = std::uint32_t(image.layer_break - primary_descriptor_lba + second.total);
    built.second_layer_header_end = std::int64_t(second.header_end) * sector;
    built.second_layer_data_start = second.data_start;
    built.second_layer_file_set_lba = second.udf_start;
    built.second_layer_partition_start = second.tree.partition_start;
}

} // namespace

std::uint8_t pattern_byte(std::uint32_t seed, std::uint64_t index)
{
    // index is the offset within the file. Outside the stamps the answer is 0, which is what lets
    // write_file_data leave holes there.
    std::uint64_t within = index % stamp_interval;
    if (within >= stamp_length)
        return 0;
    // Each stamp names the seed and the stamp's place, so a piece copied to the wrong place,
    // or from another pattern file, shows.
    std::uint64_t x = (std::uint64_t(seed) << 40) ^ index;
    // Shifts and multiplications spread each bit of seed and index over the whole number. The
    // result is then brought to 1 to 255, so a stamp byte is not zero and cannot be taken for part
    // of a hole.
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return std::uint8_t(1 + x % 255);
}

bool build_image(const TreeSpec& tree_spec, const std::string& image_path, BuiltImage* built,
                 std::string* error)
{
    LaidOutImage image;
    if (!check_tree_spec(tree_spec, error) || !lay_out_image(tree_spec, image, error) ||
        !write_image(image, tree_spec.sparse, tree_spec.trailing_sectors, image_path, error))
        return false;
    if (built)
        report_image(image, *built);
    return true;
}

} // namespace iso_builder
