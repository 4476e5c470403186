// Each layer of an image as dump walks it: the checks before the walk, the walk, and how a
// failure of either is told. Dump and list share them, so that both refuse the same images with
// the same messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/volume.h"
#include "iso/walk.h"

// One layer: its volume, the files directory that dump writes its files into, and, once walked,
// its directory count and file records in walk order. A dual-layer image has two, the second's
// files directory named with second_layer_suffix.
struct LayerWalk {
    Volume volume;
    std::string files_directory_name;
    ImageReader image; // reads the volume; the image file stays the caller's
    std::int32_t directory_count = 0;
    std::vector<FileRecord> records;
};

// The layers of image_file (one, or two when second_layer, the layer break, is not 0), each with
// its reader open.
std::vector<LayerWalk> open_layer_walks(std::FILE* image_file, const char* image_name,
                                        std::int64_t second_layer);

// What concerns the second layer says so first: its files directory and files log are other than
// the first layer's, and the record offsets count from the image's start.
void tell_layer(std::size_t layer, const char* image_name, std::int64_t second_layer);

// Dump's message when a layer lacks what the walk relies on or cannot be read, "" when every
// layer can be walked; a second layer's is told first (tell_layer). Tested before anything is
// created.
std::string refuse_unwalkable_layers(std::vector<LayerWalk>& layers, const char* image_name,
                                     std::int64_t second_layer);

// The refusal of a layer that holds a volume descriptor beside its primary one, "" when it holds
// none (iso/descriptor.h find_other_descriptor). Dump, list and rebuild all refuse such a layer.
std::string refuse_other_descriptor(ImageReader& image, const char* image_name);

// Counts each layer's directories and lists its file records; gives dump's message for the first
// walk that does not reach its end (its layer told first, tell_layer), "" when every walk did.
// Nothing is written.
std::string walk_layers(std::vector<LayerWalk>& layers, const char* image_name,
                        std::int64_t second_layer);

// The message for a walk that did not reach its end (result.end is not done), as dump tells it.
std::string walk_failure(const WalkResult& result, const char* image_name);
