// Dual-layer (DVD9) images: a second ISO 9660 volume behind the first.
#pragma once

#include <cstdint>
#include <cstdio>

// The sector V0 at which a dual-layer image's second volume descriptor lies, or 0 for an image
// of one layer. The console and its loaders take an image for dual layer when the volume space
// size V0 in the primary volume descriptor at sector 16 is smaller than the image's count of
// sectors and sector V0 holds a primary volume descriptor (type 1, "CD001"). The second layer
// has a path table and a directory tree of its own, with every LBA counted from sector V0 - 16.
// The stream's position is left anywhere.
std::int64_t second_layer_sector(std::FILE* image);
