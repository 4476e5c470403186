// Dump mode: the files directory, the directory count, the walk, the files log and the summary.
#include "dump/dump_mode.h"

#include <string>
#include <vector>

#include "data_area/header_end.h"
#include "dump/extract.h"
#include "files_log/files_log.h"
#include "image/image_reader.h"
#include "image/volume.h"
#include "iso/layer_walk.h"
#include "iso/layers.h"
#include "iso/walk.h"
#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "text/messages.h"
#include "text/names.h"

// One layer's part of a dump: its walk, and the files log it gets.
struct LayerDump {
    std::string files_log_name;
    FileTable table;
};

// Before anything is created, once the walk has listed each layer's records, each layer's files
// directory is looked at for edits that the dump would overwrite. False, with refusal empty when
// the user kept them and set when the policy refused them or the image could not be read.
static bool may_dump_layers(std::vector<LayerWalk>& walks, const std::vector<LayerDump>& layers,
                            EditedFiles edited_files, const char* image_name,
                            std::int64_t second_layer, std::string& refusal)
{
    if (edited_files == EditedFiles::overwrite)
        return true;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerWalk& walk = walks[i];
        const char* files_log_name = layers[i].files_log_name.c_str();
        const EditedFilesFound found =
            find_edited_files(walk.files_directory_name, files_log_name, walk.records, walk.image);
        if (walk.image.read_failed) {
            tell_layer(i, image_name, second_layer);
            refusal = formatted(msg_cannot_read_image, image_name);
            return false;
        }
        if (!may_dump_over_edits(found, walk.files_directory_name, files_log_name, edited_files,
                                 refusal))
            return false;
    }
    return true;
}

// Once every check has passed, and before the first file of a files directory is replaced: no
// link stands where a file or folder would be written, and the earlier files logs are gone. An
// interrupted or failed dump then leaves no files log that names its files; one that refuses
// here leaves the earlier logs and files as they were.
static std::string prepare_files_directories(const std::vector<LayerWalk>& walks,
                                             const std::vector<LayerDump>& layers)
{
    for (const LayerWalk& walk : walks) {
        const std::string link = find_link_in_the_way(walk.files_directory_name, walk.records);
        if (!link.empty())
            return formatted(msg_link_in_files_directory, walk.files_directory_name.c_str(),
                             link.c_str());
    }
    for (const LayerDump& layer : layers)
        if (!remove_file(layer.files_log_name.c_str()))
            return formatted(last_failure_in_use() ? msg_file_in_use : msg_cannot_write_files_log,
                             layer.files_log_name.c_str());
    return "";
}

// Each layer's files into its files directory; the first extraction that does not reach its
// end gives its message.
static std::string extract_layers(std::vector<LayerWalk>& walks, std::vector<LayerDump>& layers,
                                  const char* image_name, std::int64_t second_layer)
{
    const std::string refusal = prepare_files_directories(walks, layers);
    if (!refusal.empty())
        return refusal;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerWalk& walk = walks[i];
        make_folder(walk.files_directory_name.c_str());
        const WalkResult result = extract_files(walk.image, walk.records, layers[i].table);
        close_image_reader(walk.image);
        if (result.end != WalkEnd::done) {
            tell_layer(i, image_name, second_layer);
            return walk_failure(result, image_name);
        }
    }
    return "";
}

// Each layer's files log, once every file is out; gives the count of files dumped, or the
// message of a log that could not be written.
static std::string write_files_logs(const std::vector<LayerWalk>& walks,
                                    std::vector<LayerDump>& layers, int& file_count)
{
    for (std::size_t i = 0; i < layers.size(); ++i) {
        LayerDump& layer = layers[i];
        sort_file_table(layer.table);
        if (!write_files_log(layer.files_log_name.c_str(), layer.table, walks[i].directory_count))
            return formatted(last_failure_in_use() ? msg_file_in_use : msg_cannot_write_files_log,
                             layer.files_log_name.c_str());
        file_count += static_cast<int>(layer.table.size());
    }
    return "";
}

// A layer with UDF structures whose file entries do not carry the marks the header region is
// found by (a UDF bridge that another mastering tool wrote) is one no rebuild takes: its dump
// would be work the user could not rebuild from. Refused before anything is created.
static std::string refuse_unmarked_udf(std::vector<LayerWalk>& walks, const char* image_name,
                                       std::int64_t second_layer)
{
    for (std::size_t i = 0; i < walks.size(); ++i) {
        LayerHeaderRegion region;
        if (!find_walked_header_region(walks[i], region))
            continue;
        if (region.search.read_failed) {
            tell_layer(i, image_name, second_layer);
            return formatted(msg_cannot_read_image, image_name);
        }
        if (region.has_udf && region.end == HeaderRegionEnd::too_few_entries) {
            tell_layer(i, image_name, second_layer);
            return formatted(msg_udf_without_marks, image_name);
        }
    }
    return "";
}

ModeOutcome run_dump_mode(std::FILE* image_file, char* files_log_name, const char* image_name,
                          EditedFiles edited_files)
{
    FileHandle image(image_file);
    raise_name(files_log_name);
    const std::int64_t second_layer = second_layer_sector(image_file);
    std::vector<LayerWalk> walks = open_layer_walks(image_file, image_name, second_layer);
    std::vector<LayerDump> layers(walks.size());
    layers[0].files_log_name = files_log_name;
    if (layers.size() > 1)
        layers[1].files_log_name = second_layer_files_log(files_log_name);

    // Tested before anything is created: a foreign image leaves no trace in the working
    // directory.
    std::string failure = refuse_unwalkable_layers(walks, image_name, second_layer);
    if (!failure.empty())
        return mode_failure(failure);
    // Every tree is checked before the first folder is made: a refused image overwrites
    // nothing, and the earlier files logs stay until complete ones replace them. The walk
    // writes nothing, so the edits are looked for behind it, among the files it lists.
    failure = walk_layers(walks, image_name, second_layer);
    if (failure.empty())
        failure = refuse_unmarked_udf(walks, image_name, second_layer);
    if (!failure.empty())
        return mode_failure(failure);
    std::string refusal;
    if (!may_dump_layers(walks, layers, edited_files, image_name, second_layer, refusal))
        return refusal.empty() ? ModeOutcome{ModeEnd::returned, ""} : mode_failure(refusal);

    failure = extract_layers(walks, layers, image_name, second_layer);
    if (!failure.empty())
        return mode_failure(failure);
    image.reset();

    int file_count = 0;
    failure = write_files_logs(walks, layers, file_count);
    if (!failure.empty())
        return mode_failure(failure);
    print_text(msg_files_dumped, file_count);
    return {};
}
