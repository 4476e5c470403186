// Dump mode: the files directory, the directory count, the walk, the files log and the summary.
#include "dump/dump_mode.h"

#include <string>
#include <vector>

#include "dump/dir_count.h"
#include "dump/files_log.h"
#include "dump/walk.h"
#include "image/image_reader.h"
#include "image/layers.h"
#include "image/volume.h"
#include "platform/console.h"
#include "platform/files.h"
#include "text/messages.h"
#include "text/names.h"

// After the summary: one key, then the end; exit status 1 in the dialogue all the same.
[[noreturn]] static void succeed_after_key()
{
    read_key();
    end_with_success();
}

// A walk that stopped short writes no files log: its trailer would not describe the image. An
// earlier log stays as it was; only a complete log replaces it.
[[noreturn]] void report_walk_failure(const WalkResult& result, const char* image_name)
{
    switch (result.end) {
    case WalkEnd::unsafe_name:
        end_after_failure(msg_unsafe_name, image_name, static_cast<long long>(result.at));
    case WalkEnd::unlistable_path:
        end_after_failure(msg_path_unlistable, result.path.c_str());
    case WalkEnd::case_collision:
        end_after_failure(msg_case_collision, image_name, result.path.c_str(),
                          result.other_path.c_str());
    case WalkEnd::same_name:
        end_after_failure(msg_same_name, image_name, result.path.c_str(),
                          static_cast<long long>(result.other_at),
                          static_cast<long long>(result.at));
    case WalkEnd::multi_extent:
        end_after_failure(msg_multi_extent, image_name, result.path.c_str(),
                          static_cast<long long>(result.at));
    case WalkEnd::extent_past_end:
        end_after_failure(msg_extent_past_end, image_name, result.path.c_str(),
                          static_cast<long long>(result.at));
    case WalkEnd::write_failed:
        end_after_failure(msg_cannot_write_file, result.path.c_str());
    case WalkEnd::read_failed:
        end_after_failure(msg_cannot_read_image, image_name);
    case WalkEnd::damaged:
    case WalkEnd::done:
        break;
    }
    end_after_failure(msg_tree_damaged, image_name, static_cast<long long>(result.at));
}

// One layer's part of a dump: its own files directory, files log and tree. A dual-layer image
// has two, the second named with second_layer_suffix.
struct LayerDump {
    std::string files_log_name;
    std::string files_directory_name;
    ImageReader image;
    std::int32_t directory_count = 0;
    std::vector<FileRecord> records;
    FileTable table;
};

// A failure of the second layer is told as such: its files directory and files log are other
// than the first layer's, and the record offsets count from the image's start.
static void tell_layer(std::size_t layer, const char* image_name, std::int64_t second_layer)
{
    if (layer > 0)
        print_failure(msg_in_second_layer, image_name, static_cast<long long>(second_layer));
}

void run_dump_mode(std::FILE* image_file, char* files_log_name, const char* image_name,
                   EditedFiles edited_files)
{
    raise_name(files_log_name);
    const Volume whole = whole_file_volume(image_file);
    const std::int64_t second_layer = second_layer_sector(image_file);
    std::vector<LayerDump> layers(second_layer != 0 ? 2 : 1);
    layers[0].files_log_name = files_log_name;
    layers[0].files_directory_name = files_directory_for(image_name);
    layers[0].image = open_volume_reader(first_layer_volume(image_file, whole.size, second_layer));
    if (second_layer != 0) {
        layers[1].files_log_name = second_layer_files_log(files_log_name);
        layers[1].files_directory_name =
            files_directory_for((std::string(image_name) + second_layer_suffix).c_str());
        layers[1].image =
            open_volume_reader(second_layer_volume(image_file, whole.size, second_layer));
    }

    // Tested before anything is created: a foreign image leaves no trace in the working
    // directory.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        ImageReader& image = layers[i].image;
        const bool dump_layout = has_dump_layout(image);
        if (!dump_layout || image.read_failed) {
            const bool read_failed = image.read_failed;
            std::fclose(image_file);
            tell_layer(i, image_name, second_layer);
            end_after_failure(read_failed ? msg_cannot_read_image : msg_not_dump_image, image_name);
        }
    }
    for (LayerDump& layer : layers)
        if (!may_dump_over_edits(layer.files_directory_name, layer.files_log_name.c_str(),
                                 edited_files)) {
            std::fclose(image_file);
            return;
        }

    // Every tree is checked before the first folder is made: a refused image overwrites
    // nothing, and the earlier files logs stay until complete ones replace them.
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerDump& layer = layers[i];
        layer.directory_count = count_directories(layer.image);
        const WalkResult result =
            layer.image.read_failed
                ? WalkResult{WalkEnd::read_failed, 0, "", "", 0}
                : list_file_records(layer.image, layer.files_directory_name, layer.records);
        if (result.end != WalkEnd::done) {
            std::fclose(image_file);
            tell_layer(i, image_name, second_layer);
            report_walk_failure(result, image_name);
        }
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerDump& layer = layers[i];
        make_folder(layer.files_directory_name.c_str());
        const WalkResult result = extract_files(layer.image, layer.records, layer.table);
        close_image_reader(layer.image);
        if (result.end != WalkEnd::done) {
            std::fclose(image_file);
            tell_layer(i, image_name, second_layer);
            report_walk_failure(result, image_name);
        }
    }
    std::fclose(image_file);

    int file_count = 0;
    for (LayerDump& layer : layers) {
        sort_file_table(layer.table);
        if (!write_files_log(layer.files_log_name.c_str(), layer.table, layer.directory_count))
            end_after_failure(msg_cannot_write_files_log, layer.files_log_name.c_str());
        file_count += static_cast<int>(layer.table.size());
    }
    print_text(msg_files_dumped, file_count);
    succeed_after_key();
}
