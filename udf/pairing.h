// Each ISO 9660 record of a layer with its UDF twin's entry, or why it has none, and each UDF
// directory's identifiers that no record took: the two trees walked side by side once, for
// every mode that needs a file's UDF entry.
#pragma once

#include <cstdint>
#include <vector>

#include "udf/udf_tree.h"

// What became of an ISO 9660 record's search for its twin.
enum class TwinState : std::uint8_t {
    paired,         // Twin::block is its UDF entry's block
    no_twin,        // no identifier of its kind in its folder carries its name
    no_single_twin, // more than one does: spelled alike, or alike letter case aside
    folder_no_twin, // its folder, or one above it, has no single twin
    folder_damaged, // its folder's UDF directory, or one above it, cannot be read
};

struct PairedRecord {
    std::int64_t record_offset = 0; // in the layer, as a directory's extent is read
    std::uint32_t block = 0;        // paired: its twin's entry block
    TwinState state = TwinState::no_twin;
    bool directory = false;
    std::uint32_t folder = 0; // the folder holding it, in Pairing::folders
};

// How a folder's records were held against a UDF directory.
enum class FolderWalk : std::uint8_t {
    walked,      // against its twin's identifiers
    udf_damaged, // its twin's entry or identifiers cannot be read: its records are folder_damaged
    not_walked,  // no twin to walk it against: its records say why
};

struct PairedFolder {
    std::int64_t record_offset = 0; // the record that leads to it; the root's, in the descriptor
    std::uint32_t lba = 0;
    std::uint32_t block = 0; // walked, udf_damaged: its twin's entry block
    FolderWalk walk = FolderWalk::walked;
    std::size_t first_record = 0, record_count = 0; // its records in Pairing::records
    // walked: the identifiers of its twin whose entry no record of it took, in stream order.
    std::vector<udf_tree::Identifier> unpaired;
};

struct Pairing {
    // Those walked or udf_damaged first, in the order the walk took them (depth first, the
    // root first, each folder's subfolders from its last record back), then those not walked.
    std::vector<PairedFolder> folders;
    std::vector<PairedRecord> records;
    std::vector<std::uint32_t> by_offset; // indices of records, ordered by record offset
};

// Walks the ISO 9660 tree of header's layer from the descriptor's root record and the UDF tree
// from root_block together. A directory's records are read as the dump walk reads them (to the
// data length of its own "."; none behind a length byte that starts no record), and a folder
// is walked once: one whose extent or UDF directory was walked already is left, as is one whose
// extent cannot be read (its records are then none). Reads only what lies before header.end.
Pairing pair_trees(const udf_tree::Header& header, const udf_tree::UdfVolume& volume,
                   std::uint32_t root_block);

// The record at record_offset, nullptr when the walk met none there. A record met more than
// once (extents that overlap) is the last of them paired, else the first.
const PairedRecord* find_paired_record(const Pairing& pairing, std::int64_t record_offset);
