// The image check: every structure of an image read and held against the others, file data
// never read.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

// Which comparisons the check makes. A rebuild that knowingly left a layer's UDF view as the
// old image had it leaves out that layer's ISO-UDF comparison; the anchors are checked whatever.
struct ImageCheckScope {
    bool udf[2] = {true, true}; // by layer: 0, and 1 of a dual-layer image
};

// What a problem is about, one kind for each line the check can give.
enum class ProblemKind {
    no_volume,
    volume_size_orders,
    volume_size,
    record_orders,
    past_image,
    past_volume,
    overlap,
    folder_damaged,
    folder_length,
    path_table_size_orders,
    path_table_outside,
    path_table_damaged,
    path_table_no_folder,
    path_table_stray,
    anchor_damaged,
    anchor_missing,
    anchors_differ,
    udf_damaged,
    no_udf_twin,
    no_iso_twin,
    udf_entry_damaged,
    udf_size,
    udf_extent,
    udf_extent_split,
    read_failed,
};

// One problem: its line, and what it names in terms that an image and its rebuild share. The
// line holds the image's name, byte offsets and sizes, which a rebuild changes without fault;
// kind, layer and subject stay, so that a rebuild can tell a problem it inherited from one it
// made.
struct ImageProblem {
    ProblemKind kind = ProblemKind::no_volume;
    int layer = 0; // 0, or 1 for the second layer of a dual-layer image
    // The file or folder by its path below its files directory ("/DATA/A.BIN", "" for the
    // root; for an overlap both paths, the lesser first), the path table by its type and place
    // among the descriptor's four, the anchor by its sector in the layer ("256", "last"); empty
    // for what a layer has once (its volume, its UDF volume).
    std::string subject;
    std::string line; // complete, line end included
};

// True for the problems of a layer's UDF view: its anchors, its descriptors and file set, and
// its file entries against the ISO 9660 tree.
bool is_udf_problem(ProblemKind kind);

// Checks the image (named image_name, "GAME.ISO", as the files directory and messages name it)
// and gives each problem it finds; none when the image is sound. Each layer of a dual-layer image
// is checked as a volume of its own, its LBAs counted from its own sector 0:
// - the tree is read as the dump walk reads it (iso/tree_reader.h), each folder for the data
//   length of its own "." record; a record that is none, or a folder without its own ".", is
//   its folder's damage, and a folder whose record gives another length than its "." says so;
// - every directory record of the tree has equal little- and big-endian extent and data length;
// - no two extents of files or folders share a sector (zero-byte files aside, and two records
//   of exactly the same extent and length, one data under two names), and every extent lies
//   inside its volume and the image;
// - the volume space size, both byte orders, holds the image's sectors: on a dual-layer image
//   the layer break L for layer 0, and N - (L - 16) for layer 1;
// - every path table the primary volume descriptor names (type L and M, and their optional
//   copies) holds the tree's folders, each with its name, LBA and parent, and no others; its
//   size is the same in both byte orders;
// - where the layer has a UDF anchor at sector 256 or in its last sector, both are there, sound
//   and alike;
// - with scope.udf[layer]: every file and folder of the ISO 9660 tree has a UDF twin of its
//   name in the twin of its folder, a file's with the same size and extent (embedded data: the
//   size alone; zero bytes: no extent), and every UDF entry of a folder has its ISO 9660 twin.
// The stream's position is left anywhere.
std::vector<ImageProblem> check_image(std::FILE* image, const char* image_name,
                                      const ImageCheckScope& scope);
