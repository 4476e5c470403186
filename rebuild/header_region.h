// Finding where the old image's header region ends, and copying it into the new image.
#pragma once

#include <cstdint>

#include "data_area/header_end.h"
#include "image/volume.h"
#include "rebuild/patch.h"
#include "rebuild/udf_view.h"

// What goes into the header region on its way out, in this order: the record patches, the UDF
// view's rewritten sectors (when udf is set; the data of embedded files is read from
// udf_source), the fields. Both lists of patches are ordered by offset.
struct HeaderPatches {
    FieldPatches records;
    FieldPatches fields;
    const UdfPlan* udf = nullptr;
    const PlacementTable* table = nullptr;
    ImageSource udf_source;
};

// Writes the first header_end bytes of the old image to the start of out (volumes both: a layer
// of each image, whose bytes before own_from are neither read nor written), piece by piece: what
// start holds, then the rest read from image, each piece patched in memory on its way, so the
// region is written once. False when a read or a write failed. udf_refusal is set when a file
// entry of the UDF view could not be rewritten; the region is then only partly written, and
// must be written again without the view.
bool write_header_region(const Volume& image, const HeaderSearch& search, const Volume& out,
                         const HeaderPatches& patches, UdfRefusal& udf_refusal);
