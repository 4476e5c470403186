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

// Checks the image (named image_name, "GAME.ISO", as the files directory and messages name it)
// and gives one complete line, line end included, for each problem it finds; none when the image
// is sound. Each layer of a dual-layer image is checked as a volume of its own, its LBAs counted
// from its own sector 0:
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
std::vector<std::string> check_image(std::FILE* image, const char* image_name,
                                     const ImageCheckScope& scope);

// check_image as both rebuilds run it over the image they wrote, before it takes its name
// (rebuild_mode.h NewImageCheck): udf[layer] false where the rebuild left that layer's UDF
// view as the old image had it.
std::vector<std::string> check_rebuilt_image(std::FILE* image, const char* image_name,
                                             const std::array<bool, 2>& udf);
