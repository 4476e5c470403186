// Each layer of an image as dump walks it, for dump and list alike.
#include "iso/layer_walk.h"

#include "iso/descriptor.h"
#include "iso/dir_count.h"
#include "iso/layers.h"
#include "platform/console.h"
#include "platform/formatted.h"
#include "text/messages.h"
#include "text/names.h"

std::vector<LayerWalk> open_layer_walks(std::FILE* image_file, const char* image_name,
                                        std::int64_t second_layer)
{
    const Volume whole = whole_file_volume(image_file);
    std::vector<LayerWalk> layers(second_layer != 0 ? 2 : 1);
    layers[0].volume = first_layer_volume(image_file, whole.size, second_layer);
    layers[0].files_directory_name = files_directory_for(image_name);
    if (second_layer != 0) {
        layers[1].volume = second_layer_volume(image_file, whole.size, second_layer);
        layers[1].files_directory_name =
            files_directory_for((std::string(image_name) + second_layer_suffix).c_str());
    }
    for (LayerWalk& layer : layers)
        layer.image = open_volume_reader(layer.volume);
    return layers;
}

void tell_layer(std::size_t layer, const char* image_name, std::int64_t second_layer)
{
    if (layer > 0)
        print_failure(msg_in_second_layer, image_name, static_cast<long long>(second_layer));
}

std::string refuse_other_descriptor(ImageReader& image, const char* image_name)
{
    const OtherDescriptor other = find_other_descriptor(image);
    if (other.type < 0)
        return "";
    const char* what = other.joliet      ? msg_descriptor_joliet
                       : other.el_torito ? msg_descriptor_el_torito
                       : other.type == 0 ? msg_descriptor_boot
                       : other.type == 2 ? msg_descriptor_supplementary
                       : other.type == 3 ? msg_descriptor_partition
                                         : msg_descriptor_other;
    return formatted(msg_other_descriptor, image_name, what, static_cast<long long>(other.sector));
}

std::string refuse_unwalkable_layers(std::vector<LayerWalk>& layers, const char* image_name,
                                     std::int64_t second_layer)
{
    for (std::size_t i = 0; i < layers.size(); ++i) {
        ImageReader& image = layers[i].image;
        const bool dump_layout = has_dump_layout(image);
        std::string refusal;
        if (dump_layout && !image.read_failed)
            refusal = refuse_other_descriptor(image, image_name);
        if (!dump_layout || image.read_failed || !refusal.empty()) {
            const bool read_failed = image.read_failed;
            tell_layer(i, image_name, second_layer);
            if (read_failed)
                return formatted(msg_cannot_read_image, image_name);
            return dump_layout ? refusal : formatted(msg_not_dump_image, image_name);
        }
    }
    return "";
}

std::string walk_layers(std::vector<LayerWalk>& layers, const char* image_name,
                        std::int64_t second_layer)
{
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerWalk& layer = layers[i];
        layer.directory_count = count_directories(layer.image);
        const WalkResult result =
            layer.image.read_failed
                ? WalkResult{WalkEnd::read_failed, 0, "", "", 0}
                : list_file_records(layer.image, layer.files_directory_name, layer.records);
        if (result.end != WalkEnd::done) {
            tell_layer(i, image_name, second_layer);
            return walk_failure(result, image_name);
        }
    }
    return "";
}

// A walk that stopped short writes no files log: its trailer would not describe the image. An
// earlier log stays as it was; only a complete log replaces it.
std::string walk_failure(const WalkResult& result, const char* image_name)
{
    switch (result.end) {
    case WalkEnd::unsafe_name:
        return formatted(msg_unsafe_name, image_name, result.path.c_str(),
                         static_cast<long long>(result.at));
    case WalkEnd::unlistable_path:
        return formatted(msg_path_unlistable, result.path.c_str());
    case WalkEnd::case_collision:
        return formatted(msg_case_collision, image_name, result.path.c_str(),
                         result.other_path.c_str());
    case WalkEnd::same_name:
        return formatted(msg_same_name, image_name, result.path.c_str(),
                         static_cast<long long>(result.other_at),
                         static_cast<long long>(result.at));
    case WalkEnd::multi_extent:
        return formatted(msg_multi_extent, image_name, result.path.c_str(),
                         static_cast<long long>(result.at));
    case WalkEnd::extent_past_end:
        return formatted(msg_extent_past_end, image_name, result.path.c_str(),
                         static_cast<long long>(result.at));
    case WalkEnd::write_failed:
        return formatted(msg_cannot_write_file, result.path.c_str());
    case WalkEnd::read_failed:
        return formatted(msg_cannot_read_image, image_name);
    case WalkEnd::damaged:
    case WalkEnd::done:
        break;
    }
    return formatted(msg_tree_damaged, image_name, static_cast<long long>(result.at));
}
