// Dump mode: the files directory, the directory count, the walk, the files log and the summary.
#include "dump/dump_mode.h"

#include <string>
#include <vector>

#include "dump/dir_count.h"
#include "dump/files_log.h"
#include "dump/walk.h"
#include "image/image_reader.h"
#include "image/layers.h"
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
[[noreturn]] static void report_walk_failure(const WalkResult& result, const char* image_name)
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

void run_dump_mode(std::FILE* image_file, char* files_log_name, const char* image_name,
                   EditedFiles edited_files)
{
    ImageReader image = open_image_reader(image_file);
    const std::string files_directory_name = files_directory_for(image_name);
    raise_name(files_log_name);

    // Tested before anything is created: a foreign image leaves no trace in the working
    // directory.
    const bool dump_layout = has_dump_layout(image);
    if (!dump_layout || image.read_failed) {
        close_image_reader(image);
        end_after_failure(image.read_failed ? msg_cannot_read_image : msg_not_dump_image,
                          image_name);
    }
    if (!may_dump_over_edits(files_directory_name, files_log_name, edited_files)) {
        close_image_reader(image);
        return;
    }
    const std::int32_t directory_count = count_directories(image);

    // The whole tree is checked before the first folder is made: a refused image overwrites
    // nothing, and the earlier files log stays until a complete one replaces it.
    std::vector<FileRecord> records;
    FileTable table;
    WalkResult result = image.read_failed ? WalkResult{WalkEnd::read_failed, 0, "", "", 0}
                                          : list_file_records(image, files_directory_name, records);
    if (result.end == WalkEnd::done) {
        make_folder(files_directory_name.c_str());
        result = extract_files(image, records, table);
    }
    // The walk follows the first layer's tree only; a second layer's files stay on the disc.
    const std::int64_t second_layer = second_layer_sector(image.file);
    close_image_reader(image);
    if (result.end != WalkEnd::done)
        report_walk_failure(result, image_name);

    sort_file_table(table);
    if (!write_files_log(files_log_name, table, directory_count))
        end_after_failure(msg_cannot_write_files_log, files_log_name);
    if (second_layer != 0)
        print_text(msg_second_layer_not_dumped, image_name, static_cast<long long>(second_layer));
    print_text(msg_files_dumped, static_cast<int>(table.size()));
    succeed_after_key();
}
