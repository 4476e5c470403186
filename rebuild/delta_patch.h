// A patch that turns the old image into the new one (a VCDIFF delta, rebuild/vcdiff.h), made
// from what the rebuild knows of where each stretch of the new image came from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/volume.h"
#include "rebuild/patch.h"

// A stretch of the new image and where in the old image its bytes are expected: the header
// region and the bytes around the files at their own offsets in the layer, a file at its old
// extent. Only bytes found equal become copies; the rest is added as it stands. Copies read
// the old image from source_low to source_high only. With search set, bytes that differ from the
// expected place are looked for anywhere in that range by a rolling hash, so that an edited
// file costs about the bytes that changed even where its bytes shifted.
struct PatchSpan {
    std::int64_t target_at = 0; // first byte in the new image
    std::int64_t length = 0;
    std::int64_t source_at = 0; // the old image's byte expected at target_at
    std::int64_t source_low = 0;
    std::int64_t source_high = 0;
    bool search = false;
};
using PatchSpans = std::vector<PatchSpan>;

// Target bytes per window at most: each window is decoded in memory of about its size. A window
// ends sooner where one more copy would take its source segment to 4 GiB or more, which
// xdelta3 does not decode.
constexpr std::int64_t patch_window_size = std::int64_t(1) << 23;

// Adds the spans of one layer, the stretch [new_layer.own_from, new_layer_end) of its volume:
// each placed file (table) at the old extent its record in old_layer names, sector fill
// included, and between them the layer's bytes at the same offset of old_layer. The spans of
// the layers are added in order; spans keeps ascending target order.
void add_layer_spans(PatchSpans& spans, const Volume& old_layer, const Volume& new_layer,
                     std::int64_t new_layer_end, const PlacementTable& table);

// Window after window, reading each image through its stream. Bytes that no span covers are
// added as they stand.
enum class DeltaResult { written, old_read_failed, new_read_failed, write_failed };
DeltaResult write_delta_patch(std::FILE* old_image, std::FILE* new_image, std::int64_t new_size,
                              const PatchSpans& spans, std::FILE* out);
