// Recognising a volume descriptor of the kind every image of these discs starts with, and where
// the primary one says its structures lie.
#pragma once

#include <cstdint>
#include <span>

#include "image/image_reader.h"

// True when head, the first descriptor::head_length bytes of a volume descriptor (or more),
// begins a primary volume descriptor: type 1 and the standard identifier "CD001".
bool is_primary_descriptor(std::span<const std::uint8_t> head);

// The byte of the image where the type L path table starts, as the primary volume descriptor at
// sector 16 gives its sector: 257 on a pressed PS2 DVD, near sector 18 on a CD and on the images
// other mastering tools write. 0 when there is no primary volume descriptor, or it names
// sector 0, where no table can lie. Moves the image position.
std::int64_t type_l_path_table_at(ImageReader& image);

// A volume descriptor of the set that starts at sector 16 other than the primary one and the
// set's terminator: a second directory tree (a supplementary volume descriptor, Joliet's among
// them), a boot record (El Torito's), a volume partition. A rebuild patches the primary tree
// alone, so such an image is not served.
struct OtherDescriptor {
    int type = -1; // -1: the set holds none
    std::int64_t sector = 0;
    bool joliet = false;    // type 2 with one of Joliet's escape sequences
    bool el_torito = false; // type 0 with El Torito's boot system identifier
};

// The first other descriptor of the set, read up to its terminator (type 255) or the first
// sector that holds no "CD001" descriptor. Moves the image position.
OtherDescriptor find_other_descriptor(ImageReader& image);
