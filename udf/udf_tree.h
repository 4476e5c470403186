// Reading a UDF 1.02 bridge's structures: the volume descriptors, the partition, the file set,
// directories and their identifiers, and the name matching that pairs them with ISO 9660 records.
// The rebuild's UDF view and the image check both read the tree through these, so that what a
// sound tree is, and which UDF name is an ISO 9660 name's twin, is decided in one place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "udf/udf_entry.h"

// Where the new image's bytes are read from: bytes (the whole image) when file is not set, else
// file. While the UDF view is planned and written the header region is not in file yet: with
// header_file set, what lies wholly in its first header_end bytes comes from header_file (the
// old image), where the region is the same. A layer of a dual-layer image starts at the
// stream's byte file_base (header_base in header_file): its byte positions count from there.
struct ImageSource {
    std::FILE* file = nullptr;
    std::span<const std::uint8_t> bytes;
    std::FILE* header_file = nullptr;
    std::int64_t header_end = 0;
    std::int64_t file_base = 0;
    std::int64_t header_base = 0;
    // The UDF file entries of a tree lie one after the other, a sector each: reads of a stream
    // that nothing writes while the source is read (header_file, or file when no header_file is
    // set) are served from the last block read of it, where a tree of 40,000 files cost a seek
    // and a read of the stream for every entry. file, when header_file is set, is the new image
    // being written, and is never kept here.
    struct Block {
        std::FILE* file = nullptr;
        std::int64_t at = 0; // the stream's byte of bytes[0]
        std::vector<std::uint8_t> bytes;
    };
    mutable Block block;
};

namespace udf_tree {

namespace anchor {
constexpr int main_sequence = 16; // extent_ad: length in bytes, then absolute sector
constexpr int reserve_sequence = 24;
} // namespace anchor

namespace partition_descriptor {
constexpr int number = 22;
constexpr int start = 188; // absolute sector of block 0
constexpr int length = 192;
} // namespace partition_descriptor

namespace logical_volume {
constexpr int block_size = 212;
constexpr int file_set = 248; // long_ad
constexpr int map_count = 268;
constexpr int integrity_sequence = 432; // extent_ad
constexpr int first_map = 440;
} // namespace logical_volume

namespace integrity {
constexpr int next_extent = 32;
constexpr int partition_count = 72;
constexpr int free_space_table = 80; // the size table follows it, one Uint32 per partition
} // namespace integrity

constexpr int file_set_root = 400; // long_ad of the root directory's entry

namespace identifier {
constexpr int characteristics = 18;
constexpr int name_length = 19;
constexpr int icb = 20; // long_ad
constexpr int implementation_use_length = 36;
constexpr int fixed_part = 38;
constexpr std::uint8_t directory = 0x02, deleted = 0x04, parent = 0x08;
} // namespace identifier

namespace long_ad {
constexpr int block = 4;
constexpr int partition = 8;
} // namespace long_ad

constexpr std::uint8_t file_type_directory = 4;

using Bytes = std::vector<std::uint8_t>;

// With limit >= 0, only inside the image's first limit bytes.
bool read_bytes(const ImageSource& image, std::int64_t at, std::uint64_t count, std::int64_t limit,
                Bytes& out);

// The image and the end of what may be read of it: the UDF structures read lie before end.
struct Header {
    const ImageSource& image;
    std::int64_t end;
};

bool read_sector(const Header& header, std::int64_t lba, Bytes& out);

// What the volume descriptors say about the one partition.
struct UdfVolume {
    std::uint32_t partition_number = 0;
    std::uint32_t partition_start = 0;
    std::uint32_t partition_length = 0;
    std::vector<std::int64_t> partition_descriptors; // their sectors, main sequence first
    std::uint32_t file_set_block = 0;
    std::uint32_t integrity_start = 0, integrity_length = 0;
    std::int64_t integrity_lba = -1; // the prevailing integrity descriptor; -1: none recorded
};

enum class VolumeRead {
    sound,
    no_udf,  // no anchor tag at sector 256
    damaged, // an anchor, sequence, partition, logical volume or integrity descriptor that is
             // damaged or holds what these discs never do
};

// From the anchor at sector 256, both volume descriptor sequences and the integrity sequence.
VolumeRead read_volume(const Header& header, UdfVolume& volume);

// The block of the root directory's entry, from the file set descriptor; false when the file
// set is damaged or names another partition.
bool read_root_block(const Header& header, const UdfVolume& volume, std::uint32_t& root_block);

// A file identifier that names a file or a directory (not the parent, not a deleted one).
struct Identifier {
    std::u16string name;
    bool directory = false;
    std::uint32_t block = 0; // its entry's block
};

// The data must lie before header.end.
bool read_entry_data(const Header& header, const UdfVolume& volume,
                     std::span<const std::uint8_t> entry, const FileEntryLayout& layout,
                     Bytes& data);

// False on a damaged stream.
bool read_identifiers(std::span<const std::uint8_t> stream, std::vector<Identifier>& found);

// False when the entry is damaged or not a directory, or its stream is unreadable or damaged.
bool read_directory(const Header& header, const UdfVolume& volume, std::uint32_t block,
                    std::vector<Identifier>& found);

// A directory's identifiers by kind (directory or not) and name, as spelled and raised; each
// name leads to the blocks of the entries of the identifiers that carry it.
struct NamedBlock {
    std::size_t hash = 0; // of the name: most comparisons end on it
    bool directory = false;
    std::u16string_view name;
    std::uint32_t block = 0;
};
// Ordered by the names' hashes, kind and name: a folder of 40,000 files is indexed with one
// sort, not 80,000 nodes, and its names, which share long beginnings, are seldom compared. The
// names are those of the identifiers indexed, not copies (a disc's names are mostly capitals
// already, and raised are the same): the identifiers must outlive the index. raised holds the
// raised names that differ from their spelling.
struct NamedBlocks {
    std::vector<NamedBlock> sorted;
    // Where each run of hashes of the same top bits starts in sorted, and one end past the
    // last: a name is looked for among the few of its run, not by a search over 40,000.
    std::vector<std::uint32_t> run_starts;
    int shift = 63; // a hash's run: hash >> shift
};
struct NameIndex {
    NamedBlocks exact, blind;
    std::vector<std::u16string> raised;
};

NameIndex index_names(const std::vector<Identifier>& identifiers);

enum class TwinFound { one, none, several };
struct Twin {
    TwinFound found = TwinFound::none;
    std::uint32_t block = 0; // one: the entry's block
};

// The identifier of this kind that carries one of names (iso_twin_names): the exact spellings
// first, in their order, else the ones that match letter case aside. The first name carried
// decides: by one identifier it is the twin, by several there is no single one.
Twin find_twin(const NameIndex& index, const std::vector<std::u16string>& names, bool directory);

} // namespace udf_tree
