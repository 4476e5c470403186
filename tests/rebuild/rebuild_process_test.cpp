// Rebuilds as the real executable runs them: two of one image at once, one stopped by a signal
// in the middle of a large file, and one stopped while it writes its patch.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/rebuild/tiny_image.h"
#include "tests/support/scratch.h"
#include "tests/support/tool_process.h"

namespace fs = std::filesystem;

namespace {

// A guard against a hang, never a measure: a healthy run is far quicker.
constexpr int give_up_ms = 120000;

const std::string complete_message = "Rebuild complete!";

struct ToolRun {
    pid_t pid = -1;
    int input = -1; // the write end of the tool's standard input
};

// Starts the tool with its output in transcript; without arguments it waits at the menu until
// go().
ToolRun start_tool(const std::string& transcript, const std::vector<std::string>& arguments = {})
{
    int to_tool[2];
    EXPECT_EQ(pipe(to_tool), 0);
    ToolRun run;
    run.pid = fork();
    if (run.pid == 0) {
        int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(to_tool[0], STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        close(to_tool[0]);
        close(to_tool[1]);
        close(out);
        exec_tool(arguments);
    }
    close(to_tool[0]);
    run.input = to_tool[1];
    return run;
}

// Types 'r' and the name; the input then ends, which the key wait after the rebuild meets.
void go(ToolRun& run, const std::string& typed)
{
    const std::string keys = "r" + typed + "\n";
    EXPECT_EQ(write(run.input, keys.data(), keys.size()), ssize_t(keys.size()));
    close(run.input);
    run.input = -1;
}

int wait_for_end(const ToolRun& run)
{
    int status = 0;
    for (int polls = 0; polls < give_up_ms; ++polls) {
        if (waitpid(run.pid, &status, WNOHANG) == run.pid)
            return status;
        usleep(1000);
    }
    ADD_FAILURE() << "the tool did not end";
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &status, 0);
    return status;
}

// 0 while the file is not there yet.
std::uintmax_t size_or_zero(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

// Each run writes a file of its own; the last rename wins and leaves a whole image.
TEST(RebuildProcesses, TwoRebuildsOfOneImageAtOnceBothLeaveAWholeImage)
{
    ScratchDir scratch;
    // Large enough that the two runs overlap for a good while.
    write_tiny_setup(counting_bytes(5000, 1), counting_bytes(24 << 20, 2), counting_bytes(30, 3));
    ToolRun alone = start_tool("alone.txt");
    go(alone, "TINY");
    ASSERT_TRUE(exited_with_one(wait_for_end(alone)));
    ASSERT_NE(read_text_file("alone.txt").find(complete_message), std::string::npos)
        << read_text_file("alone.txt");
    const std::vector<std::uint8_t> whole = read_whole_file("NEW_TINY.ISO");
    fs::remove("NEW_TINY.ISO");

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ToolRun first = start_tool("first.txt"), second = start_tool("second.txt");
        go(first, "TINY");
        go(second, "TINY");
        EXPECT_TRUE(exited_with_one(wait_for_end(first)));
        EXPECT_TRUE(exited_with_one(wait_for_end(second)));
        // Nothing can make either fail here; a shared file made one of them report a full
        // disk after the other had renamed it.
        EXPECT_NE(read_text_file("first.txt").find(complete_message), std::string::npos)
            << read_text_file("first.txt");
        EXPECT_NE(read_text_file("second.txt").find(complete_message), std::string::npos)
            << read_text_file("second.txt");
        EXPECT_TRUE(read_whole_file("NEW_TINY.ISO") == whole);
        EXPECT_EQ(unfinished_images(), std::vector<std::string>{});
    }
}

// The handler that gives the terminal back also removes this run's unfinished image, on a
// pipe as on a terminal; the process then ends by the signal as it would without the tool's
// handlers.
TEST(RebuildProcesses, ASignalDuringARebuildLeavesNoUnfinishedImage)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal_number);
        ScratchDir scratch;
        write_tiny_setup(counting_bytes(5000, 1), {}, counting_bytes(30, 3));
        // Sparse: it costs no disc space to make, and takes seconds to copy.
        fs::resize_file("@TINY.ISO/B.BIN", std::uintmax_t(3) << 30);
        const std::vector<std::uint8_t> earlier = counting_bytes(4096, 8);
        write_whole_file("NEW_TINY.ISO", earlier);

        ToolRun run = start_tool("transcript.txt");
        go(run, "TINY");
        // Stopped once it is well into the large file.
        const std::string unfinished = "NEW_TINY.ISO." + std::to_string(run.pid) + ".partial";
        int polls = 0;
        while (size_or_zero(unfinished) < (std::uintmax_t(64) << 20) && polls < give_up_ms / 2) {
            usleep(1000);
            ++polls;
        }
        EXPECT_LT(polls, give_up_ms / 2) << "the unfinished image never grew";
        kill(run.pid, signal_number);
        int status = wait_for_end(run);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << "status " << status;
        EXPECT_EQ(read_text_file("transcript.txt").find(complete_message), std::string::npos);
        EXPECT_EQ(unfinished_images(), std::vector<std::string>{});
        EXPECT_TRUE(read_whole_file("NEW_TINY.ISO") == earlier);
    }
}

// The patch is written aside once the new image is: a signal then removes both, and an earlier
// image and patch keep their names and their bytes.
TEST(RebuildProcesses, ASignalWhileThePatchIsWrittenLeavesNeitherUnfinished)
{
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(testing::Message() << "signal " << signal_number);
        ScratchDir scratch;
        write_tiny_setup(counting_bytes(5000, 1), {}, counting_bytes(30, 3));
        // Sparse, and large enough that the patch takes a while to write.
        fs::resize_file("@TINY.ISO/B.BIN", std::uintmax_t(256) << 20);
        const std::vector<std::uint8_t> earlier = counting_bytes(4096, 8);
        write_whole_file("NEW_TINY.ISO", earlier);
        write_text_file("NEW_TINY.ISO.xdelta", "an earlier patch");

        ToolRun run = start_tool("transcript.txt", {"rebuild", "--patch", "TINY.ISO"});
        close(run.input);
        const std::string unfinished =
            "NEW_TINY.ISO.xdelta." + std::to_string(run.pid) + ".partial";
        int polls = 0;
        while (!fs::exists(unfinished) && polls < give_up_ms / 2) {
            usleep(200);
            ++polls;
        }
        EXPECT_LT(polls, give_up_ms / 2) << "the patch was never started";
        kill(run.pid, signal_number);
        int status = wait_for_end(run);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << "status " << status;
        EXPECT_EQ(unfinished_images(), std::vector<std::string>{});
        EXPECT_TRUE(read_whole_file("NEW_TINY.ISO") == earlier);
        EXPECT_EQ(read_text_file("NEW_TINY.ISO.xdelta"), "an earlier patch");
    }
}

#endif
