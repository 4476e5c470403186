// Fuzzes dump mode's reading of an image: the layout test, the directory count, the walk with
// its extractions, and the files log of a walk that came to its end.
//
// Beyond "no crash, no hang, no undefined behaviour" the target checks what a hostile image
// must not achieve: nothing is written anywhere but below the files directory, every path in
// the FileTable names a file there and fits a list line, and a finished walk's files log reads
// back as the table it was written from.
//
// Each input runs in one scratch folder, emptied between inputs. Its files are bounded: a
// record may claim gigabytes, so the process may write no file beyond max_file_bytes (larger
// writes fail and the walk reports the failure; libFuzzer must then leave SIGXFSZ alone, with
// -handle_xfsz=0). The process works inside the scratch folder, so libFuzzer must be given
// absolute paths for its corpus and artifacts. tools/fuzz.sh does both.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

#include "dump/extract.h"
#include "files_log/files_log.h"
#include "image/image_reader.h"
#include "iso/dir_count.h"
#include "iso/walk.h"
#include "platform/fake/fake_console.h"
#include "platform/files.h"
#include "tests/fuzz/fuzz_image.h"
#include "tests/fuzz/require.h"

namespace fs = std::filesystem;

namespace {

constexpr rlim_t max_file_bytes = 4 << 20;
constexpr const char* files_directory_name = "@FUZZ.ISO";
constexpr const char* files_log_name = "FUZZ.ISO-FILELIST-LSN.TXT";

// scratch holds work, the working directory, and nothing else: a write that climbs out of the
// working directory lands beside work and is seen.
fs::path scratch;
fs::path work;

void remove_scratch()
{
    std::error_code error;
    fs::current_path(scratch.parent_path(), error);
    fs::remove_all(scratch, error);
}

void enter_scratch()
{
    // Under TMPDIR when set: tools/fuzz.sh points it into its build folder, which it empties,
    // since an input that aborts the process leaves its scratch folder behind.
    const char* temporary = std::getenv("TMPDIR");
    std::string name =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/tessalune-fuzz-walk-XXXXXX";
    require(mkdtemp(name.data()) != nullptr, "cannot make a scratch folder");
    scratch = name;
    work = scratch / "work";
    fs::create_directory(work);
    fs::current_path(work);
    std::atexit(remove_scratch);

    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? max_file_bytes : std::min(limit.rlim_max, max_file_bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
    // A write past the limit then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Everything the input left on disk lies below the files directory (or is the files log);
// then it is removed for the next input.
void check_and_empty_scratch()
{
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch))
        require(entry.path() == work,
                "written beside the working directory:", entry.path().string());
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
        std::string name = entry.path().filename().string();
        require(name == files_directory_name || name == files_log_name,
                "written outside the files directory:", name);
        require(!entry.is_symlink(), "a link in the working directory:", name);
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(work))
        fs::remove_all(entry.path(), error);
    require(!error, "cannot empty the scratch folder:", error.message());
}

// A path of the FileTable: the files directory, '/', then components that name something
// below it.
void check_table_path(const std::string& path)
{
    std::string prefix = std::string(files_directory_name) + "/";
    require(path.compare(0, prefix.size(), prefix) == 0,
            "a path outside the files directory:", path);
    std::size_t start = prefix.size();
    for (;;) {
        std::size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        require(!part.empty() && part != "." && part != "..", "a path with a bad component:", path);
        require(part.find_first_of(std::string("\\\0", 2)) == std::string::npos,
                "a path component with a separator or zero byte:", path);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

std::string capitals(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// What dump mode writes at the end of a walk, read back the way rebuild mode reads it.
void check_files_log(FileTable table, std::int32_t directory_count)
{
    sort_file_table(table);
    require(write_files_log(files_log_name, table, directory_count), "the files log failed");
    std::FILE* log = std::fopen(files_log_name, "rb");
    require(log != nullptr, "cannot open the files log");
    LogTrailer trailer = read_log_trailer(log);
    require(trailer.verdict == TrailerVerdict::ok, "the files log's trailer is refused");
    require(trailer.entry_count == std::int32_t(directory_count + std::int64_t(table.size())),
            "the entry count reads back otherwise");
    for (const FileTableEntry& entry : table) {
        require(tell_file(log) != trailer.list_end, "the list ends before its last line");
        ListLine line = read_list_line(log, trailer.list_end);
        require(line.verdict == LineVerdict::ok, "a list line is refused:", entry.path);
        require(line.record_offset == entry.record_offset && line.path == entry.path,
                "a list line reads back otherwise:", entry.path);
    }
    require(tell_file(log) == trailer.list_end, "the list goes on after its last line");
    std::fclose(log);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enter_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes = fuzz_image::image_from_input(data, size);
    std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    require(file != nullptr, "cannot open the input as a stream");
    ImageReader image = open_image_reader(file);

    if (has_dump_layout(image)) {
        make_folder(files_directory_name);
        std::int32_t directory_count = count_directories(image);
        FileTable table;
        WalkResult result = walk_tree(image, files_directory_name, table);
        std::map<std::string, std::string> by_letters;
        for (const FileTableEntry& entry : table) {
            check_table_path(entry.path);
            require(fits_list_line(entry.record_offset, entry.path),
                    "a path the files log cannot hold:", entry.path);
            // On Windows such a pair is one file: the walk must have stopped before the second.
            auto [known, added] = by_letters.emplace(capitals(entry.path), entry.path);
            require(added || known->second == entry.path,
                    "two paths that differ only in letter case:", entry.path);
        }
        if (result.end == WalkEnd::done) {
            // A later file of the same path replaces an earlier one; a file stays either way.
            for (const FileTableEntry& entry : table)
                require(fs::is_regular_file(work / entry.path),
                        "an entered file is missing:", entry.path);
            check_files_log(table, directory_count);
        }
    }
    close_image_reader(image);
    clear_fake_output();
    check_and_empty_scratch();
    return 0;
}
