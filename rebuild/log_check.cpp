// Holding a files log to the image it names.
#include "rebuild/log_check.h"

#include <unordered_map>

#include "platform/formatted.h"
#include "platform/name_policy.h"
#include "text/messages.h"

std::string check_entry_count(const LogTrailer& trailer, const WalkedLayer& walked,
                              const char* files_log_name, const char* image_name)
{
    if (trailer.entry_count == walked.entry_count)
        return "";
    return formatted(msg_entry_count_differs, files_log_name, int(trailer.entry_count), image_name,
                     static_cast<long long>(walked.entry_count));
}

std::string check_listed_paths(const FileList& list, const WalkedLayer& walked,
                               const char* files_log_name)
{
    std::unordered_map<std::int64_t, std::size_t> record_at;
    record_at.reserve(walked.records.size());
    for (std::size_t i = 0; i < walked.records.size(); ++i)
        record_at.emplace(walked.records[i].record_offset, i);
    // No offset stands on two lines (read_file_list), so each line takes a record of its own.
    std::vector<bool> listed(walked.records.size(), false);
    for (std::size_t i = 0; i < list.files.size(); ++i) {
        const ListedFile& line = list.files[i];
        const char* path = listed_path(list, line);
        const auto found = record_at.find(line.record_offset);
        // A file record that the tree does not reach: dump lists none such.
        if (found == record_at.end())
            return formatted(msg_not_a_file_record, files_log_name,
                             static_cast<long long>(line.record_offset), path);
        const FileRecord& record = walked.records[found->second];
        if (record.path != path && !names_match(record.path, path))
            return formatted(msg_record_of_other_path, int(i + 1), files_log_name, path,
                             static_cast<long long>(line.record_offset), record.path.c_str());
        listed[found->second] = true;
    }
    int missing = 0;
    const FileRecord* first_missing = nullptr;
    for (std::size_t i = 0; i < walked.records.size(); ++i)
        if (!listed[i] && missing++ == 0)
            first_missing = &walked.records[i];
    if (first_missing)
        return formatted(msg_files_not_listed, files_log_name, missing,
                         first_missing->path.c_str());
    return "";
}
