// List mode: the dump walk's file records, each with the room a keep-LBA rebuild gives it.
#include "report/list_mode.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "data_area/header_end.h"
#include "data_area/rooms.h"
#include "files_log/files_log.h"
#include "image/image_reader.h"
#include "image/layout.h"
#include "image/volume.h"
#include "iso/layer_walk.h"
#include "iso/layers.h"
#include "iso/walk.h"
#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/formatted.h"
#include "report/list_columns.h"
#include "text/messages.h"
#include "text/names.h"

namespace {

struct LayerList {
    LayerWalk walk;
    bool rooms_known = true; // false: a keep-LBA rebuild refuses the layer
};

// In walk order, each room 0 until find_rooms finds it.
void add_rows(std::vector<ListRow>& rows, const LayerList& layer, int layer_number)
{
    // The walk names each path from the files directory on: the list names it inside.
    const std::size_t inside = layer.walk.files_directory_name.size() + 1;
    for (const FileRecord& record : layer.walk.records)
        rows.push_back({.layer = layer_number,
                        .lba = record.lba,
                        .size = record.size,
                        .path = record.path.substr(inside)});
}

// The rooms of a layer, as keep-LBA finds them, into rows (the layer's, in walk order): its data
// area starts behind the header region found from the entry count, and ends before the layer's
// last sector, which a layer of whole sectors keeps for the anchor; every file record's extent
// is in use. False when a read failed.
bool find_rooms(LayerList& layer, std::span<ListRow> rows)
{
    LayerHeaderRegion region;
    if (!find_walked_header_region(layer.walk, region)) {
        layer.rooms_known = false;
        return true;
    }
    // Where a keep-LBA rebuild refuses the layer before it plans a file.
    const DataAreaBounds bounds =
        find_data_area_bounds(layer.walk.volume.size, region.search.header_end);
    if (region.end != HeaderRegionEnd::found || !bounds.found) {
        layer.rooms_known = false;
        return true;
    }
    std::vector<OldExtent> extents(layer.walk.records.size());
    for (std::size_t i = 0; i < layer.walk.records.size(); ++i)
        extents[i] = {layer.walk.records[i].lba, layer.walk.records[i].size};
    OldDataArea area{&layer.walk.image, bounds.first_data_lba, bounds.last_lba,
                     sectors_in_use(extents)};
    for (std::size_t i = 0; i < layer.walk.records.size(); ++i) {
        const FileRecord& record = layer.walk.records[i];
        // As far as the room runs: the wanted end is the data area's.
        const std::int64_t room_end = find_room_end(area, record.lba, record.size, area.last_lba);
        if (room_end < 0)
            return false;
        rows[i].room = room_end - record.lba;
    }
    return !layer.walk.image.read_failed;
}

} // namespace

// Every layer is checked and walked as dump does it, and refused where dump refuses it, in the
// same order, before a line is printed: a list is complete or there is none.
static std::string walk_and_measure(std::vector<LayerList>& layers, std::vector<ListRow>& rows,
                                    std::FILE* image_file, const char* image_name,
                                    std::int64_t second_layer)
{
    std::vector<LayerWalk> walks = open_layer_walks(image_file, image_name, second_layer);
    std::string failure = refuse_unwalkable_layers(walks, image_name, second_layer);
    if (failure.empty())
        failure = walk_layers(walks, image_name, second_layer);
    if (!failure.empty())
        return failure;
    layers.resize(walks.size());
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i].walk = std::move(walks[i]);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerList& layer = layers[i];
        const std::size_t first = rows.size();
        add_rows(rows, layer, int(i));
        if (!find_rooms(layer, std::span(rows).subspan(first))) {
            tell_layer(i, image_name, second_layer);
            return formatted(msg_cannot_read_image, image_name);
        }
        close_image_reader(layer.walk.image);
    }
    // Layer by layer in ascending LBA, the walk's order kept among the records of one LBA, as
    // dump's files log has them.
    std::stable_sort(rows.begin(), rows.end(), [](const ListRow& a, const ListRow& b) {
        return a.layer != b.layer ? a.layer < b.layer : a.lba < b.lba;
    });
    return "";
}

ModeOutcome run_list_mode(std::FILE* image_file, const char* image_name)
{
    FileHandle image(image_file);
    const std::int64_t second_layer = second_layer_sector(image_file);
    std::vector<LayerList> layers;
    std::vector<ListRow> rows;
    const std::string failure =
        walk_and_measure(layers, rows, image_file, image_name, second_layer);
    if (!failure.empty())
        return mode_failure(failure);
    image.reset();

    print_text("%s", list_header().c_str());
    for (const ListRow& row : rows)
        print_text("%s", list_line(row).c_str());
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (!layers[i].rooms_known) {
            tell_layer(i, image_name, second_layer);
            print_failure(msg_rooms_unknown, image_name);
        }
    return {};
}
