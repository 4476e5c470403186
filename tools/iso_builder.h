// Builds PS2-layout DVD images (ISO 9660 with a UDF 1.02 bridge) for tests, the demo and
// benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iso_builder {

// How a file's UDF entry records where its data lies.
enum class UdfForm {
    short_ad, // extents counted in the partition of the entry
    long_ad,  // extents that name their partition (reference 0)
    embedded, // the bytes inside the entry itself (at most 1740 of them); the ISO 9660 view
              // still finds them on sectors of their own
};

struct FileSpec {
    std::string path;                  // "DATA/MAIN.BIN": folders joined by '/', no ";1"
    std::vector<std::uint8_t> content; // the file's bytes, unless pattern_size is set
    std::uint64_t pattern_size = 0;    // > 0: the content is pattern_byte(seed, i) for i below it,
                                       // generated while writing (large files, sparse images)
    std::uint32_t seed = 0;
    std::int64_t lba = -1; // -1: the next free sector in data order
    // Not empty: the content is this file's on disk, read while writing; its size is taken
    // when the image is laid out.
    std::string source_path;
    UdfForm udf_form = UdfForm::short_ad;
    // Not empty: the path of another file of the layer, laid out on sectors of its own, inside
    // whose data this file's extent starts, as an archive's members are listed one by one: at
    // that file's LBA plus within_offset bytes (a multiple of 2048), within_size bytes long,
    // over whatever the image holds there (it may run past that file's end, over the next
    // file's). The file takes no sectors and writes nothing; content, pattern_size,
    // source_path and lba are not used, and its UDF form is short_ad or long_ad.
    std::string within;
    std::uint64_t within_offset = 0;
    std::uint64_t within_size = 0;
    // Not empty: the name of the file's UDF identifier, where it differs from the ISO 9660 one
    // (the last part of path), as in "TRAIL" beside the ISO 9660 "TRAIL.;1".
    std::string udf_name;
};

enum class UdfPlacement {
    before_data, // the PS2 layout: the file entries are the last structures before the file data
    after_data,  // behind the file data, so data can start right after the directory extents
};

// Where the UDF partition starts, and so which block the file set descriptor is.
enum class UdfPartition {
    at_file_set,    // at the file set descriptor's sector (its block 0), where public sources put
                    // it on pressed discs and genisoimage writes it; with the UDF structures
                    // behind the data, which the partition must hold, at_path_tables is taken
    at_path_tables, // at sector 257, where the path tables start, so that the file set
                    // descriptor lies at a later block
};

enum class DataOrder {
    depth_first,         // as a depth-first walk of the tree meets the records (the order dump
                         // writes them back)
    breadth_first,       // the root's files, then those one level down, folder by folder
    reverse_depth_first, // depth first from the last record to the first
    listed,              // in the order of TreeSpec::files
};

struct TreeSpec {
    std::vector<std::string> directories; // directories that hold no file, "A/B" (those on a
                                          // file's path are made without being listed)
    std::vector<FileSpec> files;
    DataOrder data_order = DataOrder::depth_first;
    // A zero-byte file takes no sector: its LBA is where the next file's data starts.
    bool zero_size_shares_next = true;
    // Sectors of zeros left between two files' data (gaps), 0 for a tight image.
    std::uint32_t gap_sectors = 0;
    UdfPlacement udf = UdfPlacement::before_data;
    UdfPartition udf_partition = UdfPartition::at_file_set;
    // Write holes by seeking, so that an image of several GiB costs only its written sectors.
    bool sparse = true;
    std::string volume_name = "TESSALUNE"; // of both layers of a dual-layer image
    // Not 0: layer 0 has at least this many sectors (a multiple of 16), zeros before the anchor
    // in its last sector, so that its volume space size, the layer break of a dual-layer image,
    // leaves room to spare.
    std::uint32_t first_layer_sectors = 0;
    // Sectors of zeros behind the last volume, which no volume space size counts, as padding
    // tools leave them: the image's last sector then holds no anchor. BuiltImage::total_sectors
    // leaves them out.
    std::uint32_t trailing_sectors = 0;

    // A dual-layer (DVD9) image when second_layer or second_layer_directories is not empty.
    // Layer 1 is a volume of its own, laid out and written as layer 0 is (data_order,
    // gap_sectors, zero_size_shares_next, sparse, udf and udf_partition apply to it alike): its
    // sector 0 is the image's sector L - 16, L being layer 0's volume space size, so its primary
    // volume descriptor lies at image sector L; every LBA in it (FileSpec::lba included) counts
    // from L - 16. Its sectors 0 to 15 are layer 0's last 16 and it never writes them.
    std::vector<FileSpec> second_layer;                // its files
    std::vector<std::string> second_layer_directories; // its directories that hold no file
    // Layer 1 carries a UDF bridge of its own, every absolute sector counted from L - 16 (its
    // anchors at its sectors 256 and V1 - 1); false: ISO 9660 alone.
    bool second_layer_udf = false;
};

struct BuiltFile {
    std::string path;           // as in FileSpec
    std::int64_t record_offset; // byte offset of its ISO 9660 directory record
    std::uint32_t lba;
    std::uint64_t size;
    std::uint32_t entry_lba = 0; // its UDF file entry's sector
};

struct BuiltDirectory {
    std::string path; // "" for the root
    std::uint32_t lba;
    std::uint32_t data_length;   // exact end of its last record
    std::int64_t record_offset;  // its record in the parent; -1 for the root
    std::uint32_t entry_lba = 0; // its UDF file entry's sector; its identifiers follow it
};

// Record offsets count bytes from the start of the image, on either layer; LBAs are those the
// records hold, so on layer 1 they count from its sector 0 (image sector L - 16).
struct BuiltImage {
    std::vector<BuiltFile> files;            // in tree (depth-first record) order
    std::vector<BuiltDirectory> directories; // root first, then path table order
    std::uint32_t total_sectors = 0;         // of the whole image, both layers of a dual-layer one
    // End of the sector of the last UDF file entry (with the UDF file structures behind the
    // data, that is the end of the UDF structures).
    std::int64_t header_end = 0;
    std::uint32_t data_start = 0;      // first sector open to file data
    std::uint32_t file_set_lba = 0;    // the UDF file set descriptor's sector
    std::uint32_t partition_start = 0; // the UDF partition's first sector

    // A dual-layer image's layer 1; all empty or 0 for one layer.
    std::uint32_t second_layer_start = 0;      // L: layer 0's volume space size, layer 1's PVD
    std::uint32_t second_layer_sectors = 0;    // V1: layer 1's own volume space size
    std::vector<BuiltFile> second_layer_files; // tree order; entry_lba relative, 0 without UDF
    std::vector<BuiltDirectory> second_layer_directories; // root first, path table order;
                                                          // lba and entry_lba relative
    // Bytes from layer 1's sector 0: with UDF, the end of the sector of its last UDF file entry
    // (as header_end); without, the end of its last directory extent's sector.
    std::int64_t second_layer_header_end = 0;
    std::uint32_t second_layer_data_start = 0;      // relative: first sector open to file data
    std::uint32_t second_layer_file_set_lba = 0;    // relative; 0 without UDF
    std::uint32_t second_layer_partition_start = 0; // relative; 0 without UDF
};

// The byte at index i of a pattern file with this seed. A pattern file is 16 non-zero bytes that
// name the seed and the place at the start of every 64 KiB, zeros elsewhere: a piece copied to
// the wrong place or lost shows, and a sparse image of several GiB costs only the stamps.
std::uint8_t pattern_byte(std::uint32_t seed, std::uint64_t index);

// False with a message in error when the tree cannot be laid out (nothing is written then) or
// the image cannot be written (no half-written image is left).
bool build_image(const TreeSpec& tree, const std::string& image_path, BuiltImage* built,
                 std::string* error);

} // namespace iso_builder
