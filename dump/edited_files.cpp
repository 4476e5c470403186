// Edits a dump would overwrite: files of the files directory written after its files log.
#include "dump/edited_files.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "text/messages.h"

constexpr int go_on_key = 'y';

EditedFilesFound find_edited_files(const std::string& files_directory_name,
                                   const char* files_log_name)
{
    EditedFilesFound found;
    std::int64_t log_written = 0;
    if (!modification_time(resolve_case_blind(files_log_name).c_str(), log_written))
        return found;
    std::vector<FolderFile> files;
    if (!list_files_below(resolve_case_blind(files_directory_name.c_str()).c_str(), files))
        return found;
    std::vector<std::string> edited;
    for (const FolderFile& file : files)
        if (file.modified > log_written)
            edited.push_back(file.path);
    if (edited.empty())
        return found;
    found.count = int(edited.size());
    found.first = files_directory_name + "/" + *std::min_element(edited.begin(), edited.end());
    return found;
}

bool may_dump_over_edits(const std::string& files_directory_name, const char* files_log_name,
                         EditedFiles policy, std::string& refusal)
{
    if (policy == EditedFiles::overwrite)
        return true;
    const EditedFilesFound found = find_edited_files(files_directory_name, files_log_name);
    if (found.count == 0)
        return true;
    if (policy == EditedFiles::refuse) {
        refusal = formatted(msg_edits_need_overwrite, files_directory_name.c_str(), found.count,
                            files_log_name, found.first.c_str());
        return false;
    }
    print_text(msg_edits_in_files_directory, files_directory_name.c_str(), found.count,
               files_log_name, found.first.c_str());
    print_line(msg_dump_over_edits_question);
    // Small 'y' only, as the menu takes small letters only: anything else keeps the edits, and
    // the main loop clears the screen for its menu.
    if (read_key() != go_on_key)
        return false;
    clear_screen();
    return true;
}
