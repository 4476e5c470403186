// The progress line of a long copy, in the real executable: on a terminal it shows while a
// large file is copied and is gone when the dialogue's next line comes; into a pipe none of it
// goes. The tool driven here shows the line at its first look at the clock instead of after a
// second (progress_at_once.cpp), so that a file of 24 MiB shows it without waiting.
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A guard against a hang, never a measure: a healthy run answers at once.
constexpr int give_up_ms = 30000;
constexpr std::uint64_t mebibyte = 1048576;

std::string quick_tool_path()
{
    return (build_folder() / "tessalune_progress_at_once").string();
}

// A small file on each side of the large one: the line shows under the first path and is gone
// before the next.
iso_builder::TreeSpec tree_with_a_large_file()
{
    iso_builder::TreeSpec tree;
    tree.files = {iso_builder::text_file("A.TXT", "before the movie\r\n"),
                  iso_builder::pattern_file("B.PSS", 24 * mebibyte, 5),
                  iso_builder::text_file("C.TXT", "after the movie\r\n")};
    return tree;
}

const std::string menu = "Tessalune by Dulcemoor\n\n'e' - Dump ISO Files\n'r' - Rebuild ISO\n";
const std::string dump_prompt =
    "Tessalune by Dulcemoor\n\nDumping mode\nType the ISO filename and press Enter\n";
const std::string rebuild_prompt =
    "Tessalune by Dulcemoor\n\nRebuild mode\nType the ISO filename and press Enter\n";
const std::string paths = "@GAME.ISO/A.TXT\n@GAME.ISO/B.PSS\n@GAME.ISO/C.TXT\n";
const std::string dump_screen = paths + "\n3 files has been dumped\n";
const std::string rebuild_screen = paths + "\x1b[32;1m\nRebuild complete!\n\x1b[0m";

// Appends what fd gives to text until its end; true when it ended, false when it hung.
bool read_to_end(int fd, std::string& text)
{
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, give_up_ms) <= 0)
            return false;
        char chunk[4096];
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return true; // a pseudo-terminal's master reads an error once the tool has ended
        text.append(chunk, std::size_t(got));
    }
}

// The tool's exit status once its output has ended; a tool that hung is ended first.
int status_of(pid_t child, bool ended)
{
    if (!ended) {
        ADD_FAILURE() << "the tool hangs";
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

struct Terminal {
    int master = -1;
    char slave_name[256] = {};
    pid_t child = -1;
    std::string seen;
};

// The tool with a pseudo-terminal as its controlling terminal, standard input and output.
void start_on_terminal(Terminal& terminal)
{
    int slave = -1;
    ASSERT_EQ(openpty(&terminal.master, &slave, terminal.slave_name, nullptr, nullptr), 0);
    terminal.child = fork();
    if (terminal.child == 0) {
        close(terminal.master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        execl(quick_tool_path().c_str(), "tessalune", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
}

// Reads until text has come (false if it never does).
bool read_until(Terminal& terminal, const std::string& text)
{
    while (terminal.seen.find(text) == std::string::npos) {
        pollfd ready = {terminal.master, POLLIN, 0};
        char chunk[4096];
        ssize_t got =
            poll(&ready, 1, give_up_ms) > 0 ? read(terminal.master, chunk, sizeof chunk) : -1;
        if (got <= 0) {
            ADD_FAILURE() << "no '" << text << "' on the terminal; it shows:\n" << terminal.seen;
            return false;
        }
        terminal.seen.append(chunk, std::size_t(got));
    }
    return true;
}

// A key typed before the key read has switched the terminal would show as its echo. The mode
// is the slave side's, opened for the look alone: held open, it would keep the master from
// seeing the tool's end.
void type_when_raw(Terminal& terminal, const std::string& keys)
{
    for (int polls = 0; polls < give_up_ms; ++polls) {
        termios now = {};
        const int slave = open(terminal.slave_name, O_RDWR | O_NOCTTY);
        const bool raw = slave >= 0 && tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
        if (slave >= 0)
            close(slave);
        if (raw)
            break;
        usleep(1000);
    }
    ASSERT_EQ(write(terminal.master, keys.data(), keys.size()), ssize_t(keys.size()));
}

// Types the mode's key and the image's name, answers the last key wait once final_text shows,
// and gives everything the terminal received.
std::string run_mode_on_terminal(char mode_key, const std::string& final_text)
{
    Terminal terminal;
    start_on_terminal(terminal);
    if (read_until(terminal, "Rebuild ISO")) {
        type_when_raw(terminal, std::string(1, mode_key));
        if (read_until(terminal, "press Enter")) {
            // The line read is the terminal's own, with its line editing: no raw mode to wait for.
            const std::string name = "game\r";
            EXPECT_EQ(write(terminal.master, name.data(), name.size()), ssize_t(name.size()));
            if (read_until(terminal, final_text))
                type_when_raw(terminal, " ");
        }
    }
    const int status = status_of(terminal.child, read_to_end(terminal.master, terminal.seen));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    close(terminal.master);
    return terminal.seen;
}

// What a terminal shows after bytes: printable bytes written at the cursor, CR to the line's
// start, LF a line down, the screen clear (ESC [ H, ESC [ 2 J, ESC [ 3 J), the erasure to the
// line's end (ESC [ K); colour sequences change no text. Lines are joined with '\n'.
std::string shown_after(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    std::size_t row = 0, column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e))
                ++end;
            const char final_byte = end < bytes.size() ? bytes[end] : '\0';
            if (final_byte == 'H')
                row = column = 0;
            else if (final_byte == 'J')
                lines.assign(row + 1, "");
            else if (final_byte == 'K' && lines[row].size() > column)
                lines[row].resize(column);
            i = end;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == lines.size())
                lines.emplace_back();
        } else {
            if (lines[row].size() <= column)
                lines[row].resize(column + 1, ' ');
            lines[row][column++] = c;
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// text without its colour sequences, as shown_after gives it.
std::string colour_dropped(const std::string& text)
{
    return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

struct ProgressLine {
    int percent;
    int done_mib;
    int total_mib;
};

// Every progress line that went to the terminal, whichever file's.
std::vector<ProgressLine> progress_lines(const std::string& bytes)
{
    std::vector<ProgressLine> found;
    const std::regex line(" *([0-9]+)%  ([0-9]+) of ([0-9]+) MiB");
    for (std::sregex_iterator at(bytes.begin(), bytes.end(), line), end; at != end; ++at)
        found.push_back({std::stoi((*at)[1]), std::stoi((*at)[2]), std::stoi((*at)[3])});
    return found;
}

} // namespace

TEST(CopyProgress, ShowsOnATerminalAndLeavesTheDialoguesTextAlone)
{
    ScratchDir scratch;
    build_test_image(tree_with_a_large_file(), "GAME.ISO");
    const struct {
        char mode_key;
        std::string final_text; // shows when the mode waits for its last key
        std::string screen;     // what the screen then holds
    } runs[] = {
        {'e', "files has been dumped", dump_screen},
        {'r', "Rebuild complete!", rebuild_screen},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string("mode ") + run.mode_key);
        const std::string seen = run_mode_on_terminal(run.mode_key, run.final_text);
        EXPECT_EQ(shown_after(seen), colour_dropped(run.screen));

        // Several lines while the movie is copied and none for the small files, rising and
        // telling the same share in percent and in MiB.
        const std::vector<ProgressLine> lines = progress_lines(seen);
        EXPECT_GE(lines.size(), 2u) << seen;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ProgressLine& line = lines[i];
            SCOPED_TRACE(testing::Message() << line.percent << "% at " << line.done_mib << " MiB");
            EXPECT_EQ(line.total_mib, 24);
            EXPECT_GT(line.done_mib, 0);
            EXPECT_LT(line.done_mib, 24);
            EXPECT_GE(line.percent, line.done_mib * 100 / 24);
            EXPECT_LT(line.percent, (line.done_mib + 1) * 100 / 24 + 1);
            if (i > 0) {
                EXPECT_GT(line.percent, lines[i - 1].percent);
            }
        }
        // The lines go between the first path and the second: under the path printed last.
        const std::size_t first_path = seen.find("@GAME.ISO/A.TXT");
        const std::size_t first_line = seen.find(" of 24 MiB");
        const std::size_t second_path = seen.find("@GAME.ISO/B.PSS");
        EXPECT_LT(first_path, first_line);
        EXPECT_LT(first_line, second_path);
        EXPECT_EQ(seen.find(" of 24 MiB", second_path), std::string::npos);
    }
}

// Into a pipe the output is the dialogue's bytes exactly, the screen clears as form feeds.
TEST(CopyProgress, SendsNothingOfItIntoAPipe)
{
    ScratchDir scratch;
    build_test_image(tree_with_a_large_file(), "GAME.ISO");
    const struct {
        std::string script;
        std::string output;
    } runs[] = {
        {"egame\n ", menu + "\f" + dump_prompt + "\f" + dump_screen},
        {"rgame\n ", menu + "\f" + rebuild_prompt + "\f" + rebuild_screen},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE("script: '" + run.script + "'");
        int to_tool[2], from_tool[2];
        ASSERT_EQ(pipe(to_tool), 0);
        ASSERT_EQ(pipe(from_tool), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(to_tool[0], STDIN_FILENO);
            dup2(from_tool[1], STDOUT_FILENO);
            for (int fd : {to_tool[0], to_tool[1], from_tool[0], from_tool[1]})
                close(fd);
            execl(quick_tool_path().c_str(), "tessalune", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_tool[0]);
        close(from_tool[1]);
        EXPECT_EQ(write(to_tool[1], run.script.data(), run.script.size()),
                  ssize_t(run.script.size()));
        close(to_tool[1]);
        std::string output;
        const int status = status_of(child, read_to_end(from_tool[0], output));
        close(from_tool[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        EXPECT_EQ(output, run.output);
    }
}
