// Fuzzes the files log reader: any bytes as a log, read the way rebuild mode reads one.
//
// Beyond "no crash, no hang, no undefined behaviour" the target checks what rebuild relies on:
// the trailer leaves the log at its start with a list end inside the log, every line read moves
// forward and stays before the list end, an accepted path holds no '|' or zero byte, and the
// lines accepted, written out again by the writer, read back as the same lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "files_log/files_log.h"
#include "platform/files.h"
#include "tests/fuzz/require.h"

// Where the writer's copy of each input goes: one file, reused, under TMPDIR or else in memory
// where possible, and removed when the fuzzer ends.
static std::string rewrite_name;

static void remove_rewrite()
{
    std::remove(rewrite_name.c_str());
}

static const char* rewrite_path()
{
    if (rewrite_name.empty()) {
        const char* temporary = std::getenv("TMPDIR");
        std::string folder = temporary && *temporary         ? temporary
                             : access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                             : "/tmp";
        rewrite_name = folder + "/tessalune-fuzz-log-" + std::to_string(getpid()) + ".TXT";
        std::atexit(remove_rewrite);
    }
    return rewrite_name.c_str();
}

struct ReadLog {
    LogTrailer trailer;
    FileTable accepted; // the lines read before the first one rebuild would refuse
};

// Reads lines as rebuild does: while the position differs from the list end, stopping at the
// first line it would refuse and at the table's room, the trailer's entry count.
static ReadLog read_like_rebuild(std::FILE* log, std::int64_t log_size)
{
    ReadLog read;
    read.trailer = read_log_trailer(log);
    require(tell_file(log) == 0, "the trailer read leaves the log away from its start");
    if (read.trailer.verdict != TrailerVerdict::ok)
        return read;
    const LogTrailer& trailer = read.trailer;
    require(trailer.list_end >= 0 && trailer.list_end <= log_size, "list end outside the log");
    require(trailer.entry_count >= -max_entry_count && trailer.entry_count <= max_entry_count,
            "entry count beyond its bound");

    std::int64_t line_start = 0;
    while (line_start != trailer.list_end &&
           std::int64_t(read.accepted.size()) < trailer.entry_count) {
        ListLine line = read_list_line(log, trailer.list_end);
        std::int64_t next_line = tell_file(log);
        require(next_line > line_start, "a list line read does not move forward");
        require(next_line <= trailer.list_end, "a list line read runs past the list end");
        line_start = next_line;
        if (line.verdict != LineVerdict::ok)
            break;
        require(line.path.size() <= 259, "an accepted path is longer than 259 bytes");
        require(line.path.find_first_of(std::string("|\0", 2)) == std::string::npos,
                "an accepted path holds '|' or a zero byte");
        read.accepted.push_back(FileTableEntry{line.path, 0, line.record_offset});
    }
    return read;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // fmemopen wants a writable buffer even to read; a copy keeps the input untouched.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::FILE* log = fmemopen(bytes.data(), bytes.size(), "rb");
    require(log != nullptr, "cannot open the input as a stream");
    ReadLog first = read_like_rebuild(log, std::int64_t(size));
    std::fclose(log);
    if (first.trailer.verdict != TrailerVerdict::ok)
        return 0;

    // The writer's log of the same lines and count must read back line for line.
    std::int32_t entry_count = first.trailer.entry_count;
    std::int32_t directory_count = entry_count - std::int32_t(first.accepted.size());
    const char* path = rewrite_path();
    require(write_files_log(path, first.accepted, directory_count), "the writer failed");
    std::FILE* again = std::fopen(path, "rb");
    require(again != nullptr, "cannot open the written log");
    seek_file(again, 0, SEEK_END);
    std::int64_t written_size = tell_file(again);
    ReadLog second = read_like_rebuild(again, written_size);
    std::fclose(again);

    require(second.trailer.verdict == TrailerVerdict::ok, "the written trailer is refused");
    require(second.trailer.entry_count == entry_count, "the written entry count changed");
    require(second.accepted.size() == first.accepted.size(), "written lines are refused");
    for (std::size_t i = 0; i < first.accepted.size(); ++i) {
        require(second.accepted[i].record_offset == first.accepted[i].record_offset,
                "a written record offset reads back otherwise");
        require(second.accepted[i].path == first.accepted[i].path,
                "a written path reads back otherwise");
    }
    return 0;
}
