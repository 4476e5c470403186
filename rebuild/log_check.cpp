// Holding a files log to the image it names.
#include "rebuild/log_check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include "image/bytes.h"
#include "image/image_reader.h"
#include "iso/record.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "platform/name_policy.h"
#include "text/messages.h"

// Every component of a list line's path by the naming policy that dump writes paths by: what
// dump writes passes, and a hand-edited name that no file could carry is refused here.
static bool has_safe_names(const std::string& path)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        if (!is_safe_name(std::string_view(path).substr(start, end - start)))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

Checked<FileList> read_list_lines(std::FILE* log, std::int64_t list_end, const char* files_log_name)
{
    FileList list;
    std::unordered_map<std::int64_t, int> line_of_offset;
    int line_number = 0;
    std::int64_t line_start = tell_file(log);
    while (line_start != list_end) {
        ++line_number;
        ListLine line = read_list_line(log, list_end);
        std::int64_t next_line = tell_file(log);
        // A reader that did not move on would make this loop spin.
        if (line.verdict != LineVerdict::ok || next_line <= line_start)
            return Failure{formatted(msg_malformed_line, line_number, files_log_name)};
        line_start = next_line;
        if (!stays_in_working_directory(line.path))
            return Failure{
                formatted(msg_path_outside, line_number, files_log_name, line.path.c_str())};
        if (!has_safe_names(line.path))
            return Failure{
                formatted(msg_unsafe_path, line_number, files_log_name, line.path.c_str())};
        auto [earlier, first] = line_of_offset.emplace(line.record_offset, line_number);
        if (!first)
            return Failure{formatted(msg_repeated_offset, earlier->second, line_number,
                                     files_log_name, static_cast<long long>(line.record_offset))};
        list.files.push_back({line.record_offset, list.paths.size()});
        list.paths += line.path;
        list.paths += '\0';
    }
    return list;
}

Checked<WalkedLayer> check_entry_count(const LogTrailer& trailer, WalkedLayer walked,
                                       const char* files_log_name, const char* image_name)
{
    if (walked.walked && trailer.entry_count != walked.entry_count)
        return Failure{formatted(msg_entry_count_differs, files_log_name, int(trailer.entry_count),
                                 image_name, static_cast<long long>(walked.entry_count))};
    return walked;
}

// Every line's record read from the old layer: a file's record inside the header region, whose
// extent and data length the line takes.
static Checked<CheckedList> read_records(FileList list, const Volume& old, std::int64_t header_end,
                                         const char* files_log_name)
{
    CheckedList checked;
    checked.files.reserve(list.files.size());
    // The records of a folder's files follow each other: the reader's cache serves most of them
    // from one read of 64 KiB. The reader does not close the image.
    ImageReader reader = open_volume_reader(old);
    RecordHead head;
    for (const ListedFile& listed : list.files) {
        if (!read_file_record(reader, header_end, listed.record_offset - old.base, head))
            return Failure{formatted(msg_not_a_file_record, files_log_name,
                                     static_cast<long long>(listed.record_offset),
                                     listed_path(list, listed))};
        checked.files.push_back({listed.record_offset, listed.path_at, listed.path_at,
                                 get_le32(head, record::extent_lba),
                                 get_le32(head, record::data_length)});
    }
    checked.paths = std::move(list.paths);
    return checked;
}

// Every line's record one that the walk finds, under the path dump gives it, and every record
// with its line. The record's path joins the line where the line spells it in other letters.
static Checked<CheckedList> hold_to_walk(CheckedList list, const WalkedLayer& walked,
                                         const char* files_log_name)
{
    std::unordered_map<std::int64_t, std::size_t> record_at;
    record_at.reserve(walked.records.size());
    for (std::size_t i = 0; i < walked.records.size(); ++i)
        record_at.emplace(walked.records[i].record_offset, i);
    // No offset stands on two lines (read_list_lines), so each line takes a record of its own.
    std::vector<bool> listed(walked.records.size(), false);
    for (std::size_t i = 0; i < list.files.size(); ++i) {
        CheckedFile& line = list.files[i];
        const char* path = listed_path(list, line);
        const auto found = record_at.find(line.record_offset);
        // A file record that the tree does not reach: dump lists none such.
        if (found == record_at.end())
            return Failure{formatted(msg_not_a_file_record, files_log_name,
                                     static_cast<long long>(line.record_offset), path)};
        const FileRecord& record = walked.records[found->second];
        if (record.path != path) {
            if (!names_match(record.path, path))
                return Failure{formatted(msg_record_of_other_path, int(i + 1), files_log_name, path,
                                         static_cast<long long>(line.record_offset),
                                         record.path.c_str())};
            line.record_path_at = list.paths.size();
            list.paths += record.path;
            list.paths += '\0';
        }
        listed[found->second] = true;
    }
    int missing = 0;
    const FileRecord* first_missing = nullptr;
    for (std::size_t i = 0; i < walked.records.size(); ++i)
        if (!listed[i] && missing++ == 0)
            first_missing = &walked.records[i];
    if (first_missing)
        return Failure{
            formatted(msg_files_not_listed, files_log_name, missing, first_missing->path.c_str())};
    return list;
}

Checked<CheckedList> check_listed_records(FileList list, std::int32_t entry_count,
                                          const WalkedLayer& walked, const Volume& old,
                                          std::int64_t header_end, const char* files_log_name)
{
    // The count covers directories as well as files, so a log that dump wrote always fits; one
    // of an image that the walk reads holds the walk's count already (check_entry_count).
    if (std::int64_t(list.files.size()) > std::max<std::int64_t>(entry_count, 0))
        return Failure{formatted(msg_too_many_lines, files_log_name, int(entry_count))};
    Checked<CheckedList> read = read_records(std::move(list), old, header_end, files_log_name);
    if (!read || !walked.walked)
        return read;
    return hold_to_walk(std::move(*read.value), walked, files_log_name);
}
