// Rebuilding with the files packed behind the header region, each on a fresh sector in the order
// of the log's lines.
#pragma once

#include <cstdint>
#include <string>

#include "image/volume.h"
#include "rebuild/checked.h"
#include "rebuild/file_list.h"
#include "rebuild/patch.h"

struct PackedImage {
    PlacementTable table;
    std::int64_t image_end = 0;
};

// Copies the listed files (as the log check passed them) into new_image from header_end on, each
// from a sector start, and fills the table; the layer ends where image_end_after says. old is the
// layer of the old image whose log this is: its record offsets are those of the log less the
// layer's base. Prints each path once its file is written. The header region is the caller's to
// write.
Checked<PackedImage> write_packed_files(const Volume& old, const CheckedList& list,
                                        std::int64_t header_end, const Volume& new_image,
                                        const std::string& new_image_name);
