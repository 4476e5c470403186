// Dumps as the real executable runs them: stopped by a signal or a file-size limit in the middle
// of a large file, and refused by a link in the files directory.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tests/support/tool_process.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;

namespace {

// A guard against a hang, never a measure: a healthy run is far quicker.
constexpr int give_up_ms = 120000;

// Large enough that the copy is still under way long after the unfinished copy is first seen.
constexpr std::uintmax_t big_size = std::uintmax_t(1) << 30;
constexpr const char* files_log = "GAME.ISO-FILELIST-LSN.TXT";

// Starts the tool with arguments, its output and its messages in transcript, and no input.
// file_size_limit, when not 0, is the child's RLIMIT_FSIZE, with SIGXFSZ ignored: a write past it
// fails as on a full disc.
pid_t start_tool(const std::string& transcript, const std::vector<std::string>& arguments,
                 rlim_t file_size_limit = 0)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(out);
        close(nothing);
        // An ignored signal would stay ignored across exec; the tool must meet the defaults.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal_number, SIG_DFL);
        if (file_size_limit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>("tessalune")};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(tool_path().c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int wait_for_end(pid_t pid)
{
    int status = 0;
    for (int polls = 0; polls < give_up_ms; ++polls) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(1000);
    }
    ADD_FAILURE() << "the tool did not end";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

int run_tool(const std::string& transcript, const std::vector<std::string>& arguments)
{
    return wait_for_end(start_tool(transcript, arguments));
}

std::uintmax_t size_or_zero(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Every path below top whose name holds ".partial".
std::vector<std::string> unfinished_below(const fs::path& top)
{
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top))
        if (entry.path().filename().string().find(".partial") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// GAME.ISO with a small file before and after a large one, and the files log and files
// directory of an earlier dump beside it, each file of other bytes than the image holds (edits
// of the user, given over to the dump by --overwrite).
struct EarlierDump {
    std::string log;
    std::map<std::string, std::string> files; // path below the working directory, bytes
};

EarlierDump write_game_and_earlier_dump()
{
    iso_builder::TreeSpec tree;
    tree.files = {iso_builder::text_file("A.TXT", "the image's A"),
                  iso_builder::pattern_file("BIG.BIN", big_size, 7),
                  iso_builder::text_file("Z.TXT", "the image's Z")};
    build_test_image(tree, "GAME.ISO");
    EarlierDump earlier;
    earlier.files = {{"@GAME.ISO/A.TXT", "an earlier A"},
                     {"@GAME.ISO/BIG.BIN", "an earlier BIG"},
                     {"@GAME.ISO/Z.TXT", "an earlier Z"}};
    fs::create_directory("@GAME.ISO");
    for (const auto& [path, bytes] : earlier.files)
        write_text_file(path, bytes);
    earlier.log = "|1||@GAME.ISO/A.TXT|\r\n|2||@GAME.ISO/BIG.BIN|\r\n|3||@GAME.ISO/Z.TXT|\r\n//3";
    write_text_file(files_log, earlier.log);
    return earlier;
}

// What a dump that did not finish may leave: no unfinished copy; either the earlier files log
// and every file it names as they were, or no files log at all; no file under its name cut
// short (the large one keeps its earlier bytes, the small ones hold the earlier or the image's);
// and a rebuild then refuses for want of a files log.
void expect_nothing_cut_short(const EarlierDump& earlier)
{
    EXPECT_EQ(unfinished_below("."), std::vector<std::string>{});
    if (fs::exists(files_log)) {
        EXPECT_EQ(read_text_file(files_log), earlier.log);
        for (const auto& [path, bytes] : earlier.files)
            EXPECT_TRUE(read_text_file(path) == bytes)
                << path << " holds " << size_or_zero(path) << " bytes";
    } else {
        // Compared by a flag: a copy cut short would be printed whole.
        EXPECT_TRUE(read_text_file("@GAME.ISO/BIG.BIN") == "an earlier BIG")
            << "BIG.BIN holds " << size_or_zero("@GAME.ISO/BIG.BIN") << " bytes";
        for (const char* name : {"A", "Z"}) {
            const std::string text = read_text_file(std::string("@GAME.ISO/") + name + ".TXT");
            EXPECT_TRUE(text == std::string("an earlier ") + name ||
                        text == std::string("the image's ") + name)
                << text;
        }
        const int status = run_tool("rebuild.txt", {"rebuild", "GAME.ISO"});
        EXPECT_TRUE(exited_with_one(status)) << "status " << status;
        const std::string rebuilt = read_text_file("rebuild.txt");
        EXPECT_NE(rebuilt.find("'GAME.ISO-FILELIST-LSN.TXT' files log"), std::string::npos)
            << rebuilt;
        EXPECT_EQ(rebuilt.find("Rebuild complete!"), std::string::npos) << rebuilt;
        EXPECT_FALSE(fs::exists("NEW_GAME.ISO"));
    }
}

} // namespace

// The handlers that give the terminal back remove the unfinished copy too; the process then
// ends by the signal.
TEST(DumpProcesses, ASignalInTheMiddleOfALargeFileLeavesNothingCutShort)
{
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal_number);
        ScratchDir scratch;
        const EarlierDump earlier = write_game_and_earlier_dump();
        const pid_t pid = start_tool("dump.txt", {"dump", "--overwrite", "GAME.ISO"});
        // Stopped once it is well into the large file, under whichever name the copy grows.
        const std::string unfinished = "@GAME.ISO/BIG.BIN." + std::to_string(pid) + ".partial";
        const auto copied = [&unfinished] {
            return std::max(size_or_zero(unfinished), size_or_zero("@GAME.ISO/BIG.BIN"));
        };
        int polls = 0;
        while (copied() < (std::uintmax_t(32) << 20) && polls < give_up_ms / 2) {
            usleep(1000);
            ++polls;
        }
        EXPECT_LT(polls, give_up_ms / 2) << "the unfinished copy never grew";
        kill(pid, signal_number);
        const int status = wait_for_end(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << "status " << status;
        EXPECT_EQ(read_text_file("dump.txt").find("files has been dumped"), std::string::npos);
        expect_nothing_cut_short(earlier);
    }
}

// A file-size limit fails the large file's copy as a full disc does: the copy is removed, so
// that the space is free again, and the dump says which file it could not write.
TEST(DumpProcesses, AFullDiscInTheMiddleOfALargeFileLeavesNothingCutShort)
{
    ScratchDir scratch;
    const EarlierDump earlier = write_game_and_earlier_dump();
    const pid_t pid =
        start_tool("dump.txt", {"dump", "--overwrite", "GAME.ISO"}, rlim_t(100) << 20);
    const int status = wait_for_end(pid);
    EXPECT_TRUE(exited_with_one(status)) << "status " << status;
    const std::string transcript = read_text_file("dump.txt");
    EXPECT_NE(transcript.find("Could not write the file '@GAME.ISO/BIG.BIN'!"), std::string::npos)
        << transcript;
    EXPECT_EQ(transcript.find("files has been dumped"), std::string::npos) << transcript;
    expect_nothing_cut_short(earlier);
}

// A link where the dump would write, whatever it leads to, is refused by its path before
// anything is written: the files log and the files stay, and what the link leads to too.
TEST(DumpProcesses, ALinkInTheFilesDirectoryIsRefusedByName)
{
    struct Case {
        const char* what;
        const char* link;   // made inside work/, leading to target
        const char* target; // from the link's folder
        const char* named;  // the path the message names
    };
    const Case cases[] = {
        {"a file's name", "@GAME.ISO/README.TXT", "../../victim/README.TXT",
         "@GAME.ISO/README.TXT"},
        {"a folder inside", "@GAME.ISO/SUB", "../../victim", "@GAME.ISO/SUB"},
        {"the files directory itself", "@GAME.ISO", "../victim", "@GAME.ISO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        fs::create_directories("victim");
        write_text_file("victim/README.TXT", "the victim");
        write_text_file("victim/C.DAT", "another victim");
        fs::create_directories("work/@GAME.ISO");
        fs::current_path("work");
        iso_builder::TreeSpec tree;
        tree.files = {iso_builder::text_file("README.TXT", "the image's README"),
                      iso_builder::text_file("SUB/C.DAT", "the image's C")};
        build_test_image(tree, "GAME.ISO");
        write_text_file(files_log, "an earlier log");
        if (std::string(c.link) == "@GAME.ISO")
            fs::remove("@GAME.ISO");
        fs::create_symlink(c.target, c.link);

        const int status = run_tool("dump.txt", {"dump", "--overwrite", "GAME.ISO"});
        EXPECT_TRUE(exited_with_one(status)) << "status " << status;
        const std::string transcript = read_text_file("dump.txt");
        EXPECT_NE(transcript.find(std::string("The '@GAME.ISO' files directory holds a link at '") +
                                  c.named + "'; a dump writes nothing through links!"),
                  std::string::npos)
            << transcript;
        EXPECT_EQ(transcript.find("files has been dumped"), std::string::npos) << transcript;
        EXPECT_EQ(read_text_file(files_log), "an earlier log");
        fs::current_path("..");
        EXPECT_EQ(read_text_file("victim/README.TXT"), "the victim");
        EXPECT_EQ(read_text_file("victim/C.DAT"), "another victim");
        EXPECT_EQ(files_below("victim"), (std::vector<std::string>{"C.DAT", "README.TXT"}));
    }
}

#endif
