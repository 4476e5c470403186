// The files log: what dump writes for rebuild to read back.
#include "files_log/files_log.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/name_policy.h"
#include "platform/written_aside.h"

// A second layer's records lie past 4 GiB, the end of a DVD9 below 2^33: ten digits. Twelve
// characters hold those and "-2147483648"; the field is closed by a '|' at index 13 at the
// latest.
constexpr std::size_t longest_offset_field = 12;
// Whatever trails the trailer's digits beyond this many bytes is not a trailer any more.
constexpr std::size_t trailer_search = 512;

static std::string list_line_text(std::int64_t record_offset, const std::string& path)
{
    return "|" + std::to_string(record_offset) + "||" + path + "|";
}

// The '|' that closes the path opened at path_start, character by character: the second byte
// of a double-byte character may be 0x7C ('|' in ASCII, 0x83 0x7C is a katakana) and closes
// nothing. npos when there is none.
static std::size_t closing_bar(const std::string& line, std::size_t path_start)
{
    for (std::size_t at = path_start; at < line.size(); at = next_character(line, at))
        if (line[at] == '|')
            return at;
    return std::string::npos;
}

// The reader must find the path whole: no bar of its own, and no last character that would take
// the closing bar for its second byte (a lead byte at the path's end).
bool fits_list_line(std::int64_t record_offset, const std::string& path)
{
    const std::string line = list_line_text(record_offset, path);
    return line.size() <= longest_list_line &&
           path.find_first_of(std::string("\r\n\0", 3)) == std::string::npos &&
           closing_bar(line, line.size() - path.size() - 1) == line.size() - 1;
}

void sort_file_table(FileTable& table)
{
    // Files of length 0 share their LBA with the next file; a stable order keeps them in the
    // order the walk found them.
    std::stable_sort(
        table.begin(), table.end(),
        [](const FileTableEntry& a, const FileTableEntry& b) { return a.lba < b.lba; });
}

static bool write_text(std::FILE* log, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), log) == text.size();
}

bool write_files_log(const char* files_log_name, const FileTable& table,
                     std::int32_t directory_count)
{
    // Written whole under a name of this run's own and only then given the log's name, which
    // replaces an earlier log: a dump that dies on the way leaves no log that names half of it,
    // and two dumps of one image at once never write into one file.
    FileAside aside;
    if (!start_file_aside(files_log_name, aside))
        return false;
    // Binary mode, and the CR LF spelled out: the log reads the same whichever platform wrote it.
    bool written = true;
    for (const FileTableEntry& entry : table)
        written = written &&
                  write_text(aside.file, list_line_text(entry.record_offset, entry.path) + "\r\n");
    const std::int64_t entry_count = log_entry_count(directory_count, table.size());
    written = written && write_text(aside.file, "//" + std::to_string(entry_count));
    return complete_file_aside(aside, written) && put_file_in_place(aside);
}

static bool is_blank(std::uint8_t byte)
{
    return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

// The entry count after "//": optional blanks and sign, then digits and nothing else. Counts
// beyond max_entry_count are no count a disc can have.
static bool parse_entry_count(const std::uint8_t* text, std::size_t length, std::int32_t& count)
{
    std::size_t at = 0;
    while (at < length && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < length && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    if (at == length)
        return false;
    std::int64_t value = 0;
    for (; at < length; ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        value = value * 10 + (text[at] - '0');
        if (value > max_entry_count)
            return false;
    }
    count = std::int32_t(negative ? -value : value);
    return true;
}

LogTrailer read_log_trailer(std::FILE* log)
{
    LogTrailer trailer;
    seek_file(log, 0, SEEK_END);
    std::int64_t log_size = tell_file(log);
    if (log_size < 0) {
        seek_file(log, 0, SEEK_SET);
        return trailer;
    }
    std::int64_t tail_start = std::max<std::int64_t>(0, log_size - std::int64_t(trailer_search));
    std::vector<std::uint8_t> tail(std::size_t(log_size - tail_start));
    bool read = seek_file(log, tail_start, SEEK_SET) == 0 &&
                std::fread(tail.data(), 1, tail.size(), log) == tail.size();
    seek_file(log, 0, SEEK_SET);
    if (!read)
        return trailer;

    // The trailer is the last line that is not empty: an editor may well have ended the file
    // with a line end, or left CR LF as LF alone.
    std::size_t end = tail.size();
    while (end > 0 && is_blank(tail[end - 1]))
        --end;
    std::size_t line_start = end;
    while (line_start > 0 && tail[line_start - 1] != '\n')
        --line_start;
    // A trailer line that starts before the bytes read is no trailer of ours.
    if (line_start == 0 && tail_start > 0)
        return trailer;
    std::size_t length = end - line_start;
    const std::uint8_t* line = tail.data() + line_start;
    if (length < 2 || line[0] != '/' || line[1] != '/')
        return trailer;
    if (!parse_entry_count(line + 2, length - 2, trailer.entry_count))
        return trailer;
    // The list ends behind the line end before the trailer; a log of the trailer alone, as
    // written for an image without files, has its list end at 0 and no line to read.
    trailer.list_end = tail_start + std::int64_t(line_start);
    trailer.verdict = TrailerVerdict::ok;
    return trailer;
}

// The record offset: an optional '-' and decimal digits, at most longest_offset_field of them
// all, which a 64-bit number holds.
static bool parse_record_offset(const std::string& field, std::int64_t& offset)
{
    std::size_t at = field.size() > 0 && field[0] == '-' ? 1 : 0;
    if (at == field.size() || field.size() > longest_offset_field)
        return false;
    std::int64_t value = 0;
    for (; at < field.size(); ++at) {
        if (field[at] < '0' || field[at] > '9')
            return false;
        value = value * 10 + (field[at] - '0');
    }
    offset = field[0] == '-' ? -value : value;
    return true;
}

ListLine read_list_line(std::FILE* log, std::int64_t list_end)
{
    ListLine result;
    std::int64_t position = tell_file(log);
    std::string line;
    bool line_end = false;
    bool too_long = false;
    // Byte by byte up to the LF, never into the trailer; a line too long for the reader is
    // still read to its end, so the next call starts at the next line.
    while (position < list_end) {
        int byte = std::fgetc(log);
        if (byte == EOF)
            break;
        ++position;
        if (byte == '\n') {
            line_end = true;
            break;
        }
        if (line.size() <= longest_list_line)
            line.push_back(char(byte));
        else
            too_long = true;
    }
    if (!line.empty() && line.back() == '\r' && line_end)
        line.pop_back();
    if (too_long || line.size() > longest_list_line) {
        result.verdict = LineVerdict::too_long;
        return result;
    }
    if (!line_end) {
        result.verdict = LineVerdict::no_line_end;
        return result;
    }

    // "|offset||path|": the offset field is closed by a '|' within 12 characters, and a second
    // '|' opens the path.
    std::size_t field_end = line.find('|', 1);
    if (line.empty() || line[0] != '|' || field_end == std::string::npos ||
        field_end - 1 > longest_offset_field || field_end + 1 >= line.size() ||
        line[field_end + 1] != '|' ||
        !parse_record_offset(line.substr(1, field_end - 1), result.record_offset)) {
        result.verdict = LineVerdict::bad_offset_field;
        return result;
    }
    std::size_t path_start = field_end + 2;
    std::size_t path_end = closing_bar(line, path_start);
    // A zero byte would end the path early for every file call that takes it.
    if (path_end == std::string::npos || line.find('\0', path_start) < path_end) {
        result.verdict = LineVerdict::no_closing_bar;
        return result;
    }
    result.path = line.substr(path_start, path_end - path_start);
    return result;
}

// Windows drops trailing dots and spaces from a component, so ". ." and "..." both mean "..".
static bool leads_up(const std::string& component)
{
    std::size_t dots = 0;
    for (char c : component) {
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    return dots >= 2;
}

bool stays_in_working_directory(const std::string& path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return false;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        // The second byte of a double-byte character is no separator, whatever its value.
        std::size_t end = start;
        while (end < path.size() && path[end] != '/' && path[end] != '\\')
            end = next_character(path, end);
        if (leads_up(path.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}
