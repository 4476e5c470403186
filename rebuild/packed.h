// Rebuilding with the files packed behind the header region, each on a fresh sector in the order
// of the log's lines.
#pragma once

#include <cstdint>
#include <string>

#include "image/volume.h"
#include "rebuild/file_list.h"
#include "rebuild/patch.h"

struct PackedImage {
    std::string failure; // the message to show, complete; empty when the files were written
    PlacementTable table;
    std::int64_t image_end = 0;
};

// Copies the listed files (checked already for their form, their paths, repeated offsets and
// their records) into new_image from header_end on, each from a sector start, and fills the
// table; the layer ends where image_end_after says. old is the layer of the old image whose log
// this is: its record offsets are those of the log less the layer's base. Prints each path once
// its file is written. The header region is the caller's to write.
PackedImage write_packed_files(const Volume& old, const FileList& list, std::int64_t header_end,
                               const Volume& new_image, const std::string& new_image_name);
