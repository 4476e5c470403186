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
    // Not empty: the name of the file's UDF identifier, where it differs from the ISO 9660 one
    // (the last part of path), as in "TRAIL" beside the ISO 9660 "TRAIL.;1".
    std::string udf_name;
};

enum class UdfPlacement {
    before_data, // the PS2 layout: the file entries are the last structures before the file data
    after_data,  // behind the file data, so data can start right after the directory extents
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
    // The order of the files' data on the image.
    DataOrder data_order = DataOrder::depth_first;
    // A zero-byte file takes no sector: its LBA is where the next file's data starts.
    bool zero_size_shares_next = true;
    // Sectors of zeros left between two files' data (gaps), 0 for a tight image.
    std::uint32_t gap_sectors = 0;
    UdfPlacement udf = UdfPlacement::before_data;
    // Write holes by seeking, so that an image of several GiB costs only its written sectors.
    bool sparse = true;
    std::string volume_name = "TESSALUNE";
    // Not empty: a dual-layer (DVD9) image. These files form the second layer's own ISO 9660
    // tree (no UDF), whose volume descriptor lies at the first layer's volume size V0 and whose
    // LBAs (lba included) count from sector V0 - 16.
    std::vector<FileSpec> second_layer;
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

struct BuiltImage {
    std::vector<BuiltFile> files;            // in tree (depth-first record) order
    std::vector<BuiltDirectory> directories; // root first, then path table order
    std::uint32_t total_sectors = 0;         // of the whole image, both layers of a dual-layer one
    std::uint32_t second_layer_start = 0;    // V0 of a dual-layer image, 0 for one layer
    std::vector<BuiltFile> second_layer_files; // in tree order; LBAs count from V0 - 16
    std::int64_t header_end = 0;    // end of the sector of the last UDF file entry (before_data)
    std::uint32_t data_start = 0;   // first sector open to file data
    std::uint32_t file_set_lba = 0; // the UDF file set descriptor's sector
};

// The byte at index i of a pattern file with this seed. A pattern file is 16 non-zero bytes that
// name the seed and the place at the start of every 64 KiB, zeros elsewhere: a piece copied to
// the wrong place or lost shows, and a sparse image of several GiB costs only the stamps.
std::uint8_t pattern_byte(std::uint32_t seed, std::uint64_t index);

// Writes the image; false with a message in error when the tree cannot be laid out.
bool build_image(const TreeSpec& tree, const std::string& image_path, BuiltImage* built,
                 std::string* error);

} // namespace iso_builder
