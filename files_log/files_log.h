// The files log: what dump writes for rebuild to read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The reader keeps a line and its terminator in a 260-byte buffer: this many bytes before the CR.
constexpr std::size_t longest_list_line = 259;

struct FileTableEntry {
    std::string path;     // at most 259 bytes, '/' separated, from the files directory name on
    std::int32_t lba = 0; // the file's first sector in the dumped image
    // Byte offset of the file's directory record in the image file: for the second layer of a
    // dual-layer image counted from the file's start, not the layer's.
    std::int64_t record_offset = 0;
};
using FileTable = std::vector<FileTableEntry>;

// Ascending LBA; files with equal LBAs keep the order in which the walk found them.
void sort_file_table(FileTable& table);

// True when the list line for this file can be read back: at most 259 bytes, and no '|', line
// end or zero byte in the path, nor a lead byte of a double-byte code page at its end (the
// second byte of a character is no '|', whatever its value). The writer writes every line it
// is given either way.
bool fits_list_line(std::int64_t record_offset, const std::string& path);

// The count the trailer holds: the folders below the root and the files.
inline std::int64_t log_entry_count(std::int32_t directory_count, std::size_t file_count)
{
    return std::int64_t(directory_count) + std::int64_t(file_count);
}

// Replaces any earlier log of that name with the list lines "|offset||path|" CR LF and the
// unterminated trailer "//entry_count" (log_entry_count of directory_count and the table). The
// log is written aside (start_file_aside: files_log_name, the process number and
// unfinished_suffix), forced onto the disc and renamed once complete. False when it could not be
// written completely; the unfinished log is then removed and an earlier log keeps its name and
// its bytes.
bool write_files_log(const char* files_log_name, const FileTable& table,
                     std::int32_t directory_count);

// More entries than directories and files a DVD can hold: a trailer counting more is malformed.
constexpr std::int32_t max_entry_count = 9999999;

enum class TrailerVerdict { ok, malformed };
struct LogTrailer {
    TrailerVerdict verdict = TrailerVerdict::malformed;
    std::int32_t entry_count = 0;
    std::int64_t list_end = 0; // position just after the line end before the trailer
};

// The trailer is the last line of the log that is not empty. Leaves the log at its start. A log
// of the trailer alone has its list end at 0.
LogTrailer read_log_trailer(std::FILE* log);

enum class LineVerdict {
    ok,
    too_long,         // more than 259 bytes before the line end
    no_line_end,      // the list ends inside the line
    bad_offset_field, // not "|offset||": no opening bar, no '|' closing a field of at most 12
                      // characters, no second bar, or no decimal number (a '-' allowed) in
                      // between
    no_closing_bar,   // the path is not closed by '|'
};
struct ListLine {
    LineVerdict verdict = LineVerdict::ok;
    std::int64_t record_offset = 0;
    std::string path;
};

// Never reads past list_end; leaves the log at the start of the next line.
ListLine read_list_line(std::FILE* log, std::int64_t list_end);

// False for a path that could lead out of the working directory on either platform: one that
// starts with a separator ('/' or '\\': absolute, or UNC), a drive prefix ("C:"), or a component
// of dots that Windows reads as ".." (trailing dots and spaces dropped). The paths dump writes
// start with the files directory's name and pass.
bool stays_in_working_directory(const std::string& path);
