// Scratch folders and whole-file helpers shared by the tests.
#include "tests/support/scratch.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

static long process_id()
{
#if defined(_WIN32)
    return long(GetCurrentProcessId());
#else
    return long(getpid());
#endif
}

#if defined(_WIN32)
// On Windows a death test runs its test again from the start in a new process, which inherits
// the working directory and the environment. Each ScratchDir there must be the folder that the
// parent made at the same point of the test, or what the child writes never reaches the
// parent. So the folders are named after the first process of the run and counted per test.
static std::string scratch_owner()
{
    if (const char* owner = std::getenv("TESSALUNE_SCRATCH_OWNER"))
        return owner;
    std::string mine = std::to_string(process_id());
    _putenv_s("TESSALUNE_SCRATCH_OWNER", mine.c_str());
    return mine;
}

static int scratch_sequence()
{
    static std::string test;
    static int made = 0;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
    if (name != test) {
        test = name;
        made = 0;
    }
    return made++;
}

ScratchDir::ScratchDir()
{
    previous = fs::current_path();
    const std::string owner = scratch_owner();
    path = fs::temp_directory_path() /
           ("tessalune-test-" + owner + "-" + std::to_string(scratch_sequence()));
    std::error_code error;
    // The parent starts afresh; a death test's child finds the parent's folder and uses it.
    if (owner == std::to_string(process_id()))
        fs::remove_all(path, error);
    fs::create_directory(path, error);
    if (!fs::is_directory(path))
        throw std::runtime_error("cannot make a scratch folder");
    fs::current_path(path);
}
#else
ScratchDir::ScratchDir()
{
    previous = fs::current_path();
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
        fs::path candidate = base / ("tessalune-test-" + std::to_string(process_id()) + "-" +
                                     std::to_string(attempt));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path = candidate;
            break;
        }
        if (attempt > 1000)
            throw std::runtime_error("cannot make a scratch folder");
    }
    fs::current_path(path);
}
#endif

ScratchDir::~ScratchDir()
{
    std::error_code error;
    fs::current_path(previous, error);
    // Dumped files may be read-only copies made by other readers; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path, error);
}

std::vector<std::uint8_t> read_whole_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_whole_file(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write " << path.string();
}

void write_text_file(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write " << path.string();
}

std::FILE* open_checked(const fs::path& path, const char* mode)
{
    std::FILE* file = std::fopen(path.string().c_str(), mode);
    if (!file)
        throw std::runtime_error("cannot open " + path.string() + " with mode " + mode);
    return file;
}

std::FILE* scratch_stream(const std::vector<std::uint8_t>& bytes)
{
    static int made = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path name =
            "stream-" + std::to_string(process_id()) + "-" + std::to_string(made++) + ".bin";
        std::error_code error;
        if (fs::exists(name, error))
            continue;
        std::FILE* file = open_checked(name, "w+b");
        // fwrite wants a buffer even for no bytes, and an empty vector may hold none.
        if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) ||
            std::fflush(file) != 0) {
            std::fclose(file);
            throw std::runtime_error("cannot write " + name.string());
        }
        return file;
    }
    throw std::runtime_error("no free name for a scratch stream");
}

std::vector<std::string> files_below(const fs::path& top)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file())
            paths.push_back(fs::relative(it->path(), top).generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

fs::path build_folder()
{
#if defined(_WIN32)
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return fs::path(std::string(buffer, length)).parent_path();
#else
    // The link, not its target: a program rebuilt while it runs links to "NAME (deleted)", whose
    // folder is still the build's.
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}
