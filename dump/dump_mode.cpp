// Dump mode: the files directory, the directory count, the walk, the files log and the summary.
#include "dump/dump_mode.h"

#include <string>
#include <vector>

#include "dump/layer_walk.h"
#include "dump/walk.h"
#include "files_log/files_log.h"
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

// One layer's part of a dump: its walk, and the files log it gets.
struct LayerDump {
    std::string files_log_name;
    FileTable table;
};

void run_dump_mode(std::FILE* image_file, char* files_log_name, const char* image_name,
                   EditedFiles edited_files)
{
    raise_name(files_log_name);
    const std::int64_t second_layer = second_layer_sector(image_file);
    std::vector<LayerWalk> walks = open_layer_walks(image_file, image_name, second_layer);
    std::vector<LayerDump> layers(walks.size());
    layers[0].files_log_name = files_log_name;
    if (layers.size() > 1)
        layers[1].files_log_name = second_layer_files_log(files_log_name);

    // Tested before anything is created: a foreign image leaves no trace in the working
    // directory.
    refuse_unwalkable_layers(walks, image_file, image_name, second_layer);
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (!may_dump_over_edits(walks[i].files_directory_name, layers[i].files_log_name.c_str(),
                                 edited_files)) {
            std::fclose(image_file);
            return;
        }

    // Every tree is checked before the first folder is made: a refused image overwrites
    // nothing, and the earlier files logs stay until complete ones replace them.
    walk_layers(walks, image_file, image_name, second_layer);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerWalk& walk = walks[i];
        make_folder(walk.files_directory_name.c_str());
        const WalkResult result = extract_files(walk.image, walk.records, layers[i].table);
        close_image_reader(walk.image);
        if (result.end != WalkEnd::done) {
            std::fclose(image_file);
            tell_layer(i, image_name, second_layer);
            report_walk_failure(result, image_name);
        }
    }
    std::fclose(image_file);

    int file_count = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerDump& layer = layers[i];
        sort_file_table(layer.table);
        if (!write_files_log(layer.files_log_name.c_str(), layer.table, walks[i].directory_count))
            end_after_failure(last_failure_in_use() ? msg_file_in_use : msg_cannot_write_files_log,
                              layer.files_log_name.c_str());
        file_count += static_cast<int>(layer.table.size());
    }
    print_text(msg_files_dumped, file_count);
    succeed_after_key();
}
