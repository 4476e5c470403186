// Dual-layer (DVD9) images: a second ISO 9660 volume behind the first.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image/volume.h"

// The sector V0 at which a dual-layer image's second volume descriptor lies, or 0 for an image
// of one layer. The console and its loaders take an image for dual layer when the volume space
// size V0 in the primary volume descriptor at sector 16 is smaller than the image's count of
// sectors and sector V0 holds a primary volume descriptor (type 1, "CD001"). The second layer
// has a path table and a directory tree of its own, with every LBA counted from sector V0 - 16.
// The stream's position is left anywhere.
std::int64_t second_layer_sector(std::FILE* image);

// The sectors of the second layer that are the first layer's: its system area, 0 to 15.
constexpr std::int64_t second_layer_system_sectors = 16;

// The first layer's volume of an image of image_size bytes whose second layer's descriptor lies
// at sector v0 (0: one layer, the whole image): its first v0 sectors.
Volume first_layer_volume(std::FILE* image, std::int64_t image_size, std::int64_t v0);

// The second layer's volume: from sector v0 - 16 to the image's end, its first 16 sectors the
// first layer's.
Volume second_layer_volume(std::FILE* image, std::int64_t image_size, std::int64_t v0);
