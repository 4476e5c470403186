// The real executable: the dialogue through a pipe as a script drives it and through a
// pseudo-terminal as a user at a terminal does, and the command line for scripts.
#include "app/version.h"
#include "report/list_columns.h"
#include "tests/support/bytes.h"
#include "tests/support/list_fields.h"
#include "tests/support/name_limit.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tests/support/tool_process.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A guard against a hang, never a measure: a healthy run answers at once.
constexpr int give_up_ms = 30000;

const std::string banner = "Tessalune by Dulcemoor\n\n";
const std::string menu = banner + "'e' - Dump ISO Files\n'r' - Rebuild ISO\n";
const std::string prompt = "Type the ISO filename and press Enter\n";
const std::string dump_prompt = banner + "Dumping mode\n" + prompt;
const std::string rebuild_prompt = banner + "Rebuild mode\n" + prompt;

// Without arguments, the dialogue.
[[noreturn]] void exec_tool(const std::vector<std::string>& arguments = {})
{
    std::vector<char*> argv = {const_cast<char*>("tessalune")};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(tool_path().c_str(), argv.data());
    _exit(127);
}

struct ToolRun {
    std::string output;
    int status = 0;
};

// Feeds script to the tool's standard input, closes it, and collects all it prints. Without
// arguments, the dialogue.
ToolRun run_through_pipe(const std::string& script, const std::vector<std::string>& arguments = {})
{
    int to_tool[2], from_tool[2];
    EXPECT_EQ(pipe(to_tool), 0);
    EXPECT_EQ(pipe(from_tool), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(to_tool[0], STDIN_FILENO);
        dup2(from_tool[1], STDOUT_FILENO);
        close(to_tool[0]);
        close(to_tool[1]);
        close(from_tool[0]);
        close(from_tool[1]);
        exec_tool(arguments);
    }
    close(to_tool[0]);
    close(from_tool[1]);
    // The scripts are far smaller than a pipe's buffer, so this write cannot block.
    EXPECT_EQ(write(to_tool[1], script.data(), script.size()), ssize_t(script.size()));
    close(to_tool[1]);

    ToolRun run;
    for (;;) {
        pollfd ready = {from_tool[0], POLLIN, 0};
        if (poll(&ready, 1, give_up_ms) <= 0) {
            ADD_FAILURE() << "the tool hangs; it printed:\n" << run.output;
            kill(child, SIGKILL);
            break;
        }
        char chunk[4096];
        ssize_t got = read(from_tool[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        run.output.append(chunk, std::size_t(got));
    }
    close(from_tool[0]);
    waitpid(child, &run.status, 0);
    return run;
}

std::vector<std::string> folder_listing(const fs::path& folder = ".")
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Into a pipe a clear of the screen is a form feed.
TEST(DialogueThroughAPipe, GoesFromTheMenuToTheSameModeAfterAnOpenFailure)
{
    const struct {
        std::string script;
        std::string output;
    } cases[] = {
        // Wrong keys, each followed by the key that goes on; then a name that opens nothing,
        // a key, and the same mode's prompt with no menu, where the input ends. A capital
        // chooses as the small letter does, as with Caps Lock on.
        {"xkQk.\nE"
         "nosuch\n"
         "k",
         menu + "\fWrong option!\n\f" + menu + "\fWrong option!\n\f" + menu +
             "\fWrong option!\n\f" + menu + "\f" + dump_prompt +
             "\fCould not to open the 'nosuch.ISO' ISO file!\n\f" + dump_prompt},
        // A bare name gets ".ISO" whatever it ends in; a line that names no file looks for
        // ".ISO".
        {"R"
         "NoSuch.iso\r\n"
         "k"
         "\n"
         "k",
         menu + "\f" + rebuild_prompt + "\fCould not to open the 'NoSuch.iso.ISO' ISO file!\n\f" +
             rebuild_prompt + "\fCould not to open the '.ISO' ISO file!\n\f" + rebuild_prompt},
        // A last line without line end is a line; the input then ends at the key wait.
        {"e"
         "my game",
         menu + "\f" + dump_prompt + "\fCould not to open the 'my game.ISO' ISO file!\n"},
        {"", menu},
        {"w", menu + "\fWrong option!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("script: '" + c.script + "'");
        ScratchDir scratch;
        ToolRun run = run_through_pipe(c.script);
        EXPECT_EQ(run.output, c.output);
        EXPECT_TRUE(exited_with_one(run.status)) << "status " << run.status;
        EXPECT_TRUE(folder_listing().empty());
    }
}

// The limit leaves room for the longest name formed from the typed one; a folder part in front
// does not count against it.
TEST(DialogueThroughAPipe, AcceptsTheLongestNameThatLeavesRoomForTheFormedNames)
{
    ScratchDir scratch;
    const std::string longest(longest_accepted_name(), 'a');
    const std::string too_long = longest + "a";
    const std::string refusal =
        "\fThe ISO filename is longer than " + std::to_string(longest.size()) + " characters!\n\f";
    ToolRun run = run_through_pipe("e" + too_long + "\n" + "k" + "sub/" + too_long + ".iso\n" +
                                   "k" + longest + "\n" + "k" + "sub/" + longest + "\n" + "k");
    EXPECT_EQ(run.output,
              menu + "\f" + dump_prompt + refusal + dump_prompt + refusal + dump_prompt +
                  "\fCould not to open the '" + longest + ".ISO' ISO file!\n\f" + dump_prompt +
                  "\fCould not to open the 'sub/" + longest + ".ISO' ISO file!\n\f" + dump_prompt);
    EXPECT_TRUE(exited_with_one(run.status)) << "status " << run.status;
    EXPECT_TRUE(folder_listing().empty());
}

TEST(DialogueThroughAPipe, OpensTheImageLetterCaseAside)
{
    ScratchDir scratch;
    write_text_file("GAME.ISO", std::string(64 * 1024, '\0'));
    ToolRun run = run_through_pipe("rgame\n");
    EXPECT_EQ(run.output.find("Could not to open"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.substr(0, menu.size() + 1 + rebuild_prompt.size() + 1),
              menu + "\f" + rebuild_prompt + "\f");
    EXPECT_TRUE(exited_with_one(run.status)) << "status " << run.status;
    EXPECT_EQ(read_text_file("GAME.ISO"), std::string(64 * 1024, '\0'));
}

// The tool on the slave side of a pseudo-terminal, its controlling terminal. The test keeps
// the slave open as well, so that the terminal's mode can still be read after the tool ended.
struct Terminal {
    int master = -1;
    int slave = -1;
    pid_t child = -1;
    std::string seen;        // everything the tool printed so far
    std::size_t read_to = 0; // how far wait_for has matched
    termios initial = {};
};

void start_on_terminal(Terminal& terminal, const std::vector<std::string>& arguments = {})
{
    ASSERT_EQ(openpty(&terminal.master, &terminal.slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(terminal.slave, &terminal.initial), 0);
    terminal.child = fork();
    if (terminal.child == 0) {
        close(terminal.master);
        setsid();
        ioctl(terminal.slave, TIOCSCTTY, 0);
        dup2(terminal.slave, STDIN_FILENO);
        dup2(terminal.slave, STDOUT_FILENO);
        close(terminal.slave);
        exec_tool(arguments);
    }
}

// Reads what the tool prints until text appears; gives what came before it since the last match.
std::string wait_for(Terminal& terminal, const std::string& text)
{
    for (;;) {
        std::size_t found = terminal.seen.find(text, terminal.read_to);
        if (found != std::string::npos) {
            std::string before = terminal.seen.substr(terminal.read_to, found - terminal.read_to);
            terminal.read_to = found + text.size();
            return before;
        }
        pollfd ready = {terminal.master, POLLIN, 0};
        if (poll(&ready, 1, give_up_ms) <= 0) {
            ADD_FAILURE() << "no '" << text << "' on the terminal; it shows:\n" << terminal.seen;
            return {};
        }
        char chunk[4096];
        ssize_t got = read(terminal.master, chunk, sizeof chunk);
        if (got <= 0) {
            ADD_FAILURE() << "the terminal closed before '" << text << "'";
            return {};
        }
        terminal.seen.append(chunk, std::size_t(got));
    }
}

void type(Terminal& terminal, const std::string& keys)
{
    ASSERT_EQ(write(terminal.master, keys.data(), keys.size()), ssize_t(keys.size()));
}

tcflag_t line_flags(const Terminal& terminal)
{
    termios now = {};
    tcgetattr(terminal.slave, &now);
    return now.c_lflag & (ICANON | ECHO | ISIG);
}

// The prompt is printed before the key read switches the terminal, so wait for the switch.
void wait_for_raw_mode(Terminal& terminal)
{
    for (int polls = 0; polls < give_up_ms; ++polls) {
        if (line_flags(terminal) == ISIG)
            return;
        usleep(1000);
    }
    ADD_FAILURE() << "the terminal never went into raw mode";
}

int wait_for_end(Terminal& terminal)
{
    int status = 0;
    for (int polls = 0; polls < give_up_ms; ++polls) {
        if (waitpid(terminal.child, &status, WNOHANG) == terminal.child) {
            terminal.child = -1;
            return status;
        }
        // Drain the output, so that the tool cannot block on a full terminal.
        pollfd ready = {terminal.master, POLLIN, 0};
        if (poll(&ready, 1, 1) > 0) {
            char chunk[4096];
            ssize_t got = read(terminal.master, chunk, sizeof chunk);
            if (got > 0)
                terminal.seen.append(chunk, std::size_t(got));
        }
    }
    ADD_FAILURE() << "the tool did not end";
    kill(terminal.child, SIGKILL);
    waitpid(terminal.child, &status, 0);
    return status;
}

void close_terminal(Terminal& terminal)
{
    if (terminal.child > 0) {
        kill(terminal.child, SIGKILL);
        waitpid(terminal.child, nullptr, 0);
    }
    close(terminal.master);
    close(terminal.slave);
}

// The terminal turns LF into CR LF on output.
std::string on_screen(std::string text)
{
    std::string shown;
    for (char c : text) {
        if (c == '\n')
            shown += '\r';
        shown += c;
    }
    return shown;
}

const std::string clear = "\x1b[H\x1b[2J\x1b[3J";

TEST(DialogueOnATerminal, ReadsKeysRawAndLinesWithEchoAndGivesTheTerminalBack)
{
    ScratchDir scratch;
    Terminal terminal;
    start_on_terminal(terminal);
    ASSERT_EQ(terminal.initial.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));

    wait_for(terminal, on_screen(menu));
    wait_for_raw_mode(terminal);
    type(terminal, "W");
    // No echo: between the menu and the message there is nothing but the clear.
    EXPECT_EQ(wait_for(terminal, on_screen("Wrong option!\n")), clear);
    wait_for_raw_mode(terminal);
    type(terminal, "x");
    EXPECT_EQ(wait_for(terminal, on_screen(menu)), clear);
    wait_for_raw_mode(terminal);
    // An arrow key sends three bytes but is one key press: one "Wrong option!", not three.
    type(terminal, "\x1b[A");
    EXPECT_EQ(wait_for(terminal, on_screen("Wrong option!\n")), clear);
    wait_for_raw_mode(terminal);
    type(terminal, "k");
    EXPECT_EQ(wait_for(terminal, on_screen(menu)), clear);
    wait_for_raw_mode(terminal);
    type(terminal, "E");
    EXPECT_EQ(wait_for(terminal, on_screen(dump_prompt)), clear);

    // The line read has the terminal's own line editing and echo back.
    EXPECT_EQ(line_flags(terminal), tcflag_t(ICANON | ECHO | ISIG));
    type(terminal, "nosuch\r");
    EXPECT_EQ(wait_for(terminal, on_screen("Could not to open the 'nosuch.ISO' ISO file!\n")),
              on_screen("nosuch\n") + clear);
    wait_for_raw_mode(terminal);
    type(terminal, "k");
    // The same mode asks again, without the menu.
    EXPECT_EQ(wait_for(terminal, on_screen(dump_prompt)), clear);

    // Ctrl-D at the start of a line is the end of the input.
    type(terminal, "\x04");
    int status = wait_for_end(terminal);
    EXPECT_TRUE(exited_with_one(status)) << "status " << status;
    EXPECT_EQ(line_flags(terminal), tcflag_t(ICANON | ECHO | ISIG));
    close_terminal(terminal);
}

// However the tool is stopped during a key wait, the terminal gets its mode back.
TEST(DialogueOnATerminal, GivesTheTerminalBackWhenStoppedDuringAKeyWait)
{
    const struct {
        const char* how;
        int signal_number;
        bool by_key; // Ctrl-C typed, rather than a signal sent
    } cases[] = {
        {"Ctrl-C", SIGINT, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ScratchDir scratch;
        Terminal terminal;
        start_on_terminal(terminal);
        wait_for(terminal, on_screen(menu));
        wait_for_raw_mode(terminal);
        if (c.by_key)
            type(terminal, "\x03");
        else
            kill(terminal.child, c.signal_number);
        int status = wait_for_end(terminal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
            << "status " << status;
        termios after = {};
        ASSERT_EQ(tcgetattr(terminal.slave, &after), 0);
        EXPECT_EQ(after.c_lflag, terminal.initial.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], terminal.initial.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], terminal.initial.c_cc[VTIME]);
        close_terminal(terminal);
    }
}

// ---- The command line for scripts ----

struct CommandRun {
    std::string out;
    std::string err;
    int status = 0;
};

// The tool with arguments, standard input from /dev/null and no terminal: standard output and
// standard error each into a pipe of their own, or with one_pipe both into the first, as a
// script's 2>&1 has them.
CommandRun run_command(const std::vector<std::string>& arguments, bool one_pipe = false)
{
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    pid_t child = fork();
    if (child == 0) {
        setsid(); // no controlling terminal
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(one_pipe ? out_pipe[1] : err_pipe[1], STDERR_FILENO);
        for (int fd : {nothing, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        exec_tool(arguments);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    CommandRun run;
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(streams, 2, give_up_ms) <= 0) {
            ADD_FAILURE() << "the tool hangs; it printed:\n" << run.out << run.err;
            kill(child, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP)))
                continue;
            char chunk[4096];
            ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, std::size_t(got));
            } else {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (const pollfd& stream : streams)
        if (stream.fd >= 0)
            close(stream.fd);
    waitpid(child, &run.status, 0);
    return run;
}

bool exited_with(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string described(const CommandRun& run)
{
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" +
           run.err;
}

// Three files, one in a folder and one empty: small, and tight, so that a rebuild with nothing
// edited gives the image back byte for byte.
iso_builder::TreeSpec small_tree()
{
    iso_builder::TreeSpec tree;
    tree.files = {iso_builder::text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n"),
                  iso_builder::text_file("DATA/MAIN.BIN", std::string(5000, 'm')),
                  iso_builder::text_file("DATA/EMPTY.DAT", "")};
    return tree;
}

const std::string path_lines =
    "@GAME.ISO/DATA/EMPTY.DAT\n@GAME.ISO/DATA/MAIN.BIN\n@GAME.ISO/SYSTEM.CNF\n";

TEST(CommandLine, AnswersHelpVersionAndWrongArgumentsWithTheirStatus)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out_begins; // stdout begins with this; the rest of it is the usage text
        bool one_error_line;    // stderr holds one line, else nothing
    } cases[] = {
        {{"--help"},
         0,
         "Usage: tessalune dump [--overwrite] IMAGE\n       tessalune rebuild [--keep-lba] "
         "[--patch] IMAGE\n",
         false},
        {{"/?"},
         0,
         "Usage: tessalune dump [--overwrite] IMAGE\n       tessalune rebuild [--keep-lba] "
         "[--patch] IMAGE\n",
         false},
        {{"--version"}, 0, std::string("tessalune ") + tool_version + "\n", false},
        // One argument is the dialogue's image only when it names a file: none is here.
        {{"GAME.ISO"}, 2, "", true},
        {{"extract", "GAME.ISO"}, 2, "", true},
        {{"dump"}, 2, "", true},
        {{"rebuild", "GAME.ISO", "OTHER.ISO"}, 2, "", true},
        {{"rebuild", "--keep", "GAME.ISO"}, 2, "", true},
        {{"--help", "dump"}, 2, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("arguments: " + c.arguments[0] + (c.arguments.size() > 1 ? " ..." : ""));
        ScratchDir scratch;
        CommandRun run = run_command(c.arguments);
        EXPECT_TRUE(exited_with(run.status, c.status)) << described(run);
        EXPECT_EQ(run.out.substr(0, c.out_begins.size()), c.out_begins);
        if (c.status != 0) {
            EXPECT_EQ(run.out, "");
        }
        if (c.one_error_line) {
            EXPECT_EQ(run.err.rfind("tessalune: ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.err.back(), '\n');
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_TRUE(folder_listing().empty());
    }
}

TEST(CommandLine, DumpsAndRebuildsBesideTheImageUnderTheDialoguesNames)
{
    const struct {
        std::string disc_file; // the image as it lies on disc, below the working directory
        std::string argument;  // IMAGE as given
        std::string folder;    // where the image lies
        std::string new_image; // its name there
    } cases[] = {
        {"GAME.ISO", "GAME.ISO", ".", "NEW_GAME.ISO"},
        {"game.iso", "game.iso", ".", "NEW_game.ISO"},
        {"GAME.ISO", "Game", ".", "NEW_Game.ISO"},
        {"GAME.ISO", "game.Iso", ".", "NEW_game.ISO"},
        {"isos/ps2/Game.iso", "isos/ps2/game.ISO", "isos/ps2", "NEW_game.ISO"},
        // The folder part is found letter case aside too.
        {"isos/GAME.ISO", "./ISOS/GAME", "isos", "NEW_GAME.ISO"},
        // An absolute folder part: the scratch folder's own path is put in front.
        {"abs/GAME.ISO", "/abs/GAME.ISO", "abs", "NEW_GAME.ISO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("image '" + c.disc_file + "' given as '" + c.argument + "'");
        ScratchDir scratch;
        fs::create_directories(fs::path(c.disc_file).parent_path().empty()
                                   ? fs::path(".")
                                   : fs::path(c.disc_file).parent_path());
        build_test_image(small_tree(), c.disc_file);
        const std::vector<std::uint8_t> original = read_whole_file(c.disc_file);
        std::string argument = c.argument;
        if (argument[0] == '/')
            argument = fs::current_path().string() + argument;

        CommandRun dump = run_command({"dump", argument});
        EXPECT_TRUE(exited_with(dump.status, 0)) << described(dump);
        EXPECT_EQ(dump.out, path_lines + "\n3 files has been dumped\n");
        EXPECT_EQ(dump.err, "");

        CommandRun rebuild = run_command({"rebuild", argument});
        EXPECT_TRUE(exited_with(rebuild.status, 0)) << described(rebuild);
        // No colour into a pipe, no screen clears.
        EXPECT_EQ(rebuild.out, path_lines + "\nRebuild complete!\n");
        EXPECT_EQ(rebuild.err, "");

        const fs::path folder = c.folder;
        const std::string disc_name = fs::path(c.disc_file).filename().string();
        std::vector<std::string> expected = {"@GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT", disc_name,
                                             c.new_image};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folder_listing(folder), expected);
        EXPECT_EQ(files_below(folder / "@GAME.ISO"),
                  (std::vector<std::string>{"DATA/EMPTY.DAT", "DATA/MAIN.BIN", "SYSTEM.CNF"}));
        EXPECT_EQ(read_whole_file(folder / c.new_image), original);
        if (c.folder != ".") {
            EXPECT_EQ(folder_listing(),
                      std::vector<std::string>{c.folder.substr(0, c.folder.find('/'))});
        }
    }
}

TEST(CommandLine, ReportsFailuresOnStandardErrorWithStatusOne)
{
    const std::string too_long(longest_accepted_name() + 1, 'a');
    const struct {
        std::string what;
        bool image;         // GAME.ISO is a builder image
        bool dumped;        // and has been dumped by the tool
        std::string remove; // then this is deleted
        std::string blank;  // a file of zeros of this name
        std::vector<std::string> arguments;
        std::string err;
        std::vector<std::string> listing; // of the working directory afterwards
    } cases[] = {
        {"no image",
         false,
         false,
         "",
         "",
         {"dump", "nosuch"},
         "Could not to open the 'nosuch.ISO' ISO file!\n",
         {}},
        {"no folder",
         false,
         false,
         "",
         "",
         {"rebuild", "gone/Game.iso"},
         "Could not to open the 'gone/Game.ISO' ISO file!\n",
         {}},
        {"name too long",
         false,
         false,
         "",
         "",
         {"dump", too_long + ".iso"},
         "The ISO filename is longer than " + std::to_string(too_long.size() - 1) +
             " characters!\n",
         {}},
        {"foreign image",
         false,
         false,
         "",
         "BLANK.ISO",
         {"dump", "BLANK.ISO"},
         "The 'BLANK.ISO' ISO file has no ISO 9660 directory tree where a PS2 DVD keeps it!\n",
         {"BLANK.ISO"}},
        {"no files log",
         true,
         false,
         "",
         "",
         {"rebuild", "GAME.ISO"},
         "Could not to find the 'GAME.ISO-FILELIST-LSN.TXT' files log!\n",
         {"GAME.ISO"}},
        {"no files directory",
         true,
         true,
         "@GAME.ISO",
         "",
         {"rebuild", "GAME.ISO"},
         "Could not to find the '@GAME.ISO' files directory!\n",
         {"GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT"}},
        {"a listed file missing",
         true,
         true,
         "@GAME.ISO/SYSTEM.CNF",
         "",
         {"rebuild", "GAME"},
         "File '@GAME.ISO/SYSTEM.CNF' not found!\n",
         {"@GAME.ISO", "GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        if (c.image)
            build_test_image(small_tree(), "GAME.ISO");
        if (c.dumped) {
            ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
        }
        if (!c.remove.empty())
            fs::remove_all(c.remove);
        if (!c.blank.empty())
            write_text_file(c.blank, std::string(64 * 1024, '\0'));

        CommandRun run = run_command(c.arguments);
        EXPECT_TRUE(exited_with(run.status, 1)) << described(run);
        EXPECT_EQ(run.err, c.err);
        // Whatever went right before the failure, stdout never claims success.
        EXPECT_EQ(run.out.find("files has been dumped"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Rebuild complete!"), std::string::npos) << run.out;
        EXPECT_EQ(folder_listing(), c.listing);
    }
}

// On a terminal the completion keeps its colour; and the tool, whose standard input is that
// terminal, ends by itself: nothing is typed, so a key wait would hang it.
TEST(CommandLine, KeepsColourOnATerminalAndWaitsForNoKey)
{
    ScratchDir scratch;
    build_test_image(small_tree(), "GAME.ISO");
    ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
    Terminal terminal;
    start_on_terminal(terminal, {"rebuild", "GAME.ISO"});
    int status = wait_for_end(terminal);
    EXPECT_TRUE(exited_with(status, 0)) << "status " << status << "\n" << terminal.seen;
    // What the tool wrote just before it ended can still wait in the terminal.
    pollfd ready = {terminal.master, POLLIN, 0};
    while (poll(&ready, 1, 100) > 0) {
        char chunk[4096];
        ssize_t got = read(terminal.master, chunk, sizeof chunk);
        if (got <= 0)
            break;
        terminal.seen.append(chunk, std::size_t(got));
    }
    EXPECT_EQ(terminal.seen, on_screen(path_lines + "\x1b[32;1m\nRebuild complete!\n\x1b[0m"));
    close_terminal(terminal);
}

// Standard output is buffered whole, on a terminal too. What the tool printed must still be on
// the screen before it waits for a key, and in its place among what goes to standard error.
TEST(BufferedOutput, ShowsEveryLineBeforeTheKeyWaitAndBeforeAFailureOnStandardError)
{
    ScratchDir scratch;
    build_test_image(small_tree(), "GAME.ISO");
    ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));

    Terminal terminal;
    start_on_terminal(terminal);
    wait_for_raw_mode(terminal);
    type(terminal, "r");
    wait_for(terminal, "Type the ISO filename and press Enter");
    type(terminal, "GAME\n");
    // Seen while the tool waits for its last key: nothing of it waits in a buffer.
    wait_for(terminal, on_screen(path_lines + "\x1b[32;1m\nRebuild complete!\n\x1b[0m"));
    wait_for_raw_mode(terminal);
    type(terminal, "k");
    int status = wait_for_end(terminal);
    EXPECT_TRUE(exited_with(status, 1)) << "status " << status << "\n" << terminal.seen;
    close_terminal(terminal);

    fs::remove("@GAME.ISO/SYSTEM.CNF");
    CommandRun run = run_command({"rebuild", "GAME.ISO"}, true);
    EXPECT_TRUE(exited_with(run.status, 1)) << described(run);
    EXPECT_EQ(run.out, "@GAME.ISO/DATA/EMPTY.DAT\n@GAME.ISO/DATA/MAIN.BIN\n"
                       "File '@GAME.ISO/SYSTEM.CNF' not found!\n");
}

// ---- The image and the files directory as they may be found ----

// Under the image's name: something that is no file. Opening a FIFO for reading waits for a
// writer and /dev/zero never ends; each is refused by name, without a byte read. The pipes'
// time limit bounds every run.
TEST(ImageThatIsNoFile, IsRefusedByNameInTheDialogueAndOnTheCommandLine)
{
    const std::string refusal =
        "The 'GAME.ISO' ISO file is not a regular file (a folder, a pipe or a device)!\n";
    const struct {
        const char* what;
        void (*make)();
    } kinds[] = {
        {"a FIFO", [] { ASSERT_EQ(mkfifo("GAME.ISO", 0666), 0); }},
        {"a folder", [] { fs::create_directory("GAME.ISO"); }},
        {"a link to a device", [] { fs::create_symlink("/dev/zero", "GAME.ISO"); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        for (const char* mode : {"e", "r"}) {
            SCOPED_TRACE(mode);
            ScratchDir scratch;
            kind.make();
            ToolRun run = run_through_pipe(std::string(mode) + "GAME\nk");
            const std::string& mode_prompt = mode[0] == 'e' ? dump_prompt : rebuild_prompt;
            EXPECT_EQ(run.output, menu + "\f" + mode_prompt + "\f" + refusal + "\f" + mode_prompt);
            EXPECT_TRUE(exited_with_one(run.status)) << "status " << run.status;
            EXPECT_EQ(folder_listing(), std::vector<std::string>{"GAME.ISO"});
        }
        for (const char* mode : {"dump", "rebuild"}) {
            SCOPED_TRACE(mode);
            ScratchDir scratch;
            kind.make();
            CommandRun run = run_command({mode, "GAME.ISO"});
            EXPECT_TRUE(exited_with(run.status, 1)) << described(run);
            EXPECT_EQ(run.err, refusal);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(folder_listing(), std::vector<std::string>{"GAME.ISO"});
        }
    }
}

// A folder part typed at the prompt, and the quotes a path dropped on the window brings, lead
// where the same text as IMAGE leads: the files directory, the log and the new image lie beside
// the image. The next name is read from the folder the tool started in again.
TEST(DialogueThroughAPipe, WorksBesideAnImageInATypedFolder)
{
    ScratchDir scratch;
    fs::create_directory("my isos");
    build_test_image(small_tree(), "my isos/GAME.ISO");
    const std::vector<std::uint8_t> original = read_whole_file("my isos/GAME.ISO");
    write_text_file("TOP.ISO", std::string(64 * 1024, '\0'));

    // No log yet beside GAME.ISO; TOP.ISO lies in the starting folder alone.
    ToolRun failed = run_through_pipe("rmy isos/GAME\nkTOP\nk");
    EXPECT_EQ(failed.output,
              menu + "\f" + rebuild_prompt + "\f" +
                  "Could not to find the 'GAME.ISO-FILELIST-LSN.TXT' files log!\n\f" +
                  rebuild_prompt + "\f" +
                  "Could not to find the 'TOP.ISO-FILELIST-LSN.TXT' files log!\n\f" +
                  rebuild_prompt);

    ToolRun dump = run_through_pipe("emy isos/game\nk");
    EXPECT_EQ(dump.output,
              menu + "\f" + dump_prompt + "\f" + path_lines + "\n3 files has been dumped\n");
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"TOP.ISO", "my isos"}));
    EXPECT_EQ(folder_listing("my isos"),
              (std::vector<std::string>{"@GAME.ISO", "GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT"}));

    ToolRun rebuild = run_through_pipe("r\"my isos/GAME.ISO\"\nk");
    EXPECT_EQ(rebuild.output.find("Could not"), std::string::npos) << rebuild.output;
    EXPECT_NE(rebuild.output.find(path_lines + "\x1b[32;1m\nRebuild complete!\n"),
              std::string::npos)
        << rebuild.output;
    EXPECT_EQ(read_whole_file("my isos/NEW_GAME.ISO"), original);
    EXPECT_EQ(folder_listing(), (std::vector<std::string>{"TOP.ISO", "my isos"}));
}

// A path dropped on the window at the prompt, quoted and in full, and a name typed with its
// ".iso" where no NAME.ISO.ISO is, open that very file: dump and rebuild work beside it.
TEST(DialogueThroughAPipe, OpensADroppedFullPathAndANameTypedWithItsExtension)
{
    const struct {
        std::string disc_file; // below the scratch folder
        std::string line;      // typed; <full> is the scratch folder's full path
        std::string folder;    // where the image lies
        std::string files_directory;
        std::string new_image;
    } cases[] = {
        {"my isos/My Game.iso", "\"<full>/my isos/My Game.iso\"", "my isos", "@MY GAME.ISO",
         "NEW_My Game.ISO"},
        {"my isos/Disc One.bin", "\"<full>/my isos/Disc One.bin\"", "my isos", "@DISC ONE.BIN.ISO",
         "NEW_Disc One.bin.ISO"},
        {"game.iso", "GAME.ISO", ".", "@GAME.ISO", "NEW_GAME.ISO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir scratch;
        fs::create_directories("my isos");
        build_test_image(small_tree(), c.disc_file);
        const std::vector<std::uint8_t> original = read_whole_file(c.disc_file);
        std::string line = c.line;
        if (line.find("<full>") != std::string::npos)
            line.replace(line.find("<full>"), 6, scratch.path.string());
        const std::string files = c.files_directory + "/DATA/EMPTY.DAT\n" + c.files_directory +
                                  "/DATA/MAIN.BIN\n" + c.files_directory + "/SYSTEM.CNF\n";

        ToolRun dump = run_through_pipe("e" + line + "\nk");
        EXPECT_EQ(dump.output,
                  menu + "\f" + dump_prompt + "\f" + files + "\n3 files has been dumped\n");
        ToolRun rebuild = run_through_pipe("r" + line + "\nk");
        EXPECT_EQ(rebuild.output, menu + "\f" + rebuild_prompt + "\f" + files +
                                      "\x1b[32;1m\nRebuild complete!\n\x1b[0m");
        EXPECT_TRUE(exited_with_one(rebuild.status)) << "status " << rebuild.status;

        const std::string disc_name = fs::path(c.disc_file).filename().string();
        std::vector<std::string> beside = {c.files_directory, disc_name, c.new_image,
                                           c.files_directory.substr(1) + "-FILELIST-LSN.TXT"};
        if (c.folder == ".")
            beside.push_back("my isos"); // the dialogue started beside the image
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(folder_listing(c.folder), beside);
        EXPECT_EQ(read_whole_file(fs::path(c.folder) / c.new_image), original);
        if (c.folder != ".") {
            EXPECT_EQ(folder_listing(), std::vector<std::string>{"my isos"});
        }
    }
}

// An image dropped on the program, or opened with it, is its one argument, here by its full
// path: the menu as usual, no name asked for, the files made beside the image whatever folder
// the tool was started in, and a last key waited for before the end, so that the window can be
// read.
TEST(DialogueForAGivenImage, DumpsAndRebuildsBesideTheImageWithoutAskingForItsName)
{
    ScratchDir scratch;
    fs::create_directories("my isos");
    fs::create_directories("started here");
    build_test_image(small_tree(), "my isos/My Game.iso");
    const std::vector<std::uint8_t> original = read_whole_file("my isos/My Game.iso");
    const std::string image = (scratch.path / "my isos" / "My Game.iso").string();
    const std::string files = "@MY GAME.ISO/DATA/EMPTY.DAT\n@MY GAME.ISO/DATA/MAIN.BIN\n"
                              "@MY GAME.ISO/SYSTEM.CNF\n";
    fs::current_path("started here");

    const struct {
        const char* what;
        std::string key;    // that chooses the mode, after a wrong one
        std::string header; // the line naming the mode
        std::string end;    // the mode's last line, before its key wait
        std::vector<std::string> beside;
    } runs[] = {
        {"dump",
         "E",
         "Dumping mode\n",
         "\n3 files has been dumped\n",
         {"@MY GAME.ISO", "MY GAME.ISO-FILELIST-LSN.TXT", "My Game.iso"}},
        {"rebuild",
         "r",
         "Rebuild mode\n",
         "\x1b[32;1m\nRebuild complete!\n\x1b[0m",
         {"@MY GAME.ISO", "MY GAME.ISO-FILELIST-LSN.TXT", "My Game.iso", "NEW_My Game.ISO"}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        Terminal terminal;
        start_on_terminal(terminal, {image});
        wait_for(terminal, on_screen(menu));
        wait_for_raw_mode(terminal);
        type(terminal, "x");
        EXPECT_EQ(wait_for(terminal, on_screen("Wrong option!\n")), clear);
        wait_for_raw_mode(terminal);
        type(terminal, "k");
        EXPECT_EQ(wait_for(terminal, on_screen(menu)), clear);
        wait_for_raw_mode(terminal);
        type(terminal, run.key);
        EXPECT_EQ(wait_for(terminal, on_screen(banner + run.header)), clear);
        const std::string shown = wait_for(terminal, on_screen(run.end));
        EXPECT_EQ(shown.find("Type the ISO filename"), std::string::npos) << shown;
        EXPECT_NE(shown.find(on_screen(files)), std::string::npos) << shown;

        // Still there, waiting for the key that ends it.
        wait_for_raw_mode(terminal);
        EXPECT_EQ(waitpid(terminal.child, nullptr, WNOHANG), 0);
        type(terminal, "k");
        const int status = wait_for_end(terminal);
        EXPECT_TRUE(exited_with_one(status)) << "status " << status << "\n" << terminal.seen;
        close_terminal(terminal);

        EXPECT_TRUE(folder_listing(".").empty());
        EXPECT_EQ(folder_listing(scratch.path / "my isos"), run.beside);
    }
    EXPECT_EQ(files_below(scratch.path / "my isos" / "@MY GAME.ISO"),
              (std::vector<std::string>{"DATA/EMPTY.DAT", "DATA/MAIN.BIN", "SYSTEM.CNF"}));
    EXPECT_EQ(read_whole_file(scratch.path / "my isos" / "NEW_My Game.ISO"), original);
}

// The file given is the image whatever its extension, found letter case aside; its working
// names are those the command line gives it.
TEST(DialogueForAGivenImage, TakesTheFileGivenWhateverItsExtension)
{
    const struct {
        std::string disc_file;
        std::string argument;
        std::string files_directory;
        std::string files_log;
    } cases[] = {
        {"isos/Disc.bin", "isos/Disc.bin", "@DISC.BIN.ISO", "DISC.BIN.ISO-FILELIST-LSN.TXT"},
        {"isos/GAME", "isos/GAME", "@GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT"},
        {"isos/Game.iso", "isos/game.ISO", "@GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        ScratchDir scratch;
        fs::create_directories("isos");
        build_test_image(small_tree(), c.disc_file);
        const std::string files = c.files_directory + "/DATA/EMPTY.DAT\n" + c.files_directory +
                                  "/DATA/MAIN.BIN\n" + c.files_directory + "/SYSTEM.CNF\n";
        ToolRun run = run_through_pipe("ek", {c.argument});
        EXPECT_EQ(run.output, menu + "\f" + banner + "Dumping mode\n\f" + files +
                                  "\n3 files has been dumped\n");
        EXPECT_TRUE(exited_with_one(run.status)) << "status " << run.status;
        std::vector<std::string> beside = {c.files_directory, c.files_log,
                                           fs::path(c.disc_file).filename().string()};
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(folder_listing("isos"), beside);
    }
}

// Every return from a mode leads back to the menu, where the other mode is a key away: the
// same mode would only ask the same image again.
TEST(DialogueForAGivenImage, GoesBackToTheMenuAfterEveryReturnFromAMode)
{
    ScratchDir scratch;
    fs::create_directories("isos");
    build_test_image(small_tree(), "isos/GAME.ISO");
    const std::string found =
        "The '@GAME.ISO' files directory holds 1 files changed after the "
        "'GAME.ISO-FILELIST-LSN.TXT' files log was written, '@GAME.ISO/SYSTEM.CNF' the first of "
        "them; a dump overwrites them!\n"
        "Press 'y' to dump all the same, any other key to go back to the menu.\n";
    const std::string rebuild_header = banner + "Rebuild mode\n";
    const std::string dump_header = banner + "Dumping mode\n";

    // No files log yet: rebuild's message, a key, the menu; then a wrong key.
    ToolRun early = run_through_pipe("rkxk", {"isos/GAME.ISO"});
    EXPECT_EQ(early.output, menu + "\f" + rebuild_header + "\f" +
                                "Could not to find the 'GAME.ISO-FILELIST-LSN.TXT' files log!\n" +
                                "\f" + menu + "\fWrong option!\n\f" + menu);
    EXPECT_TRUE(exited_with_one(early.status)) << "status " << early.status;
    EXPECT_EQ(folder_listing("isos"), std::vector<std::string>{"GAME.ISO"});

    // A dump not made over an edit: the menu again, the edit kept.
    ToolRun dump = run_through_pipe("ek", {"isos/GAME.ISO"});
    EXPECT_EQ(dump.output,
              menu + "\f" + dump_header + "\f" + path_lines + "\n3 files has been dumped\n");
    write_text_file("isos/@GAME.ISO/SYSTEM.CNF", "edited\n");
    fs::last_write_time("isos/@GAME.ISO/SYSTEM.CNF",
                        fs::last_write_time("isos/GAME.ISO-FILELIST-LSN.TXT") +
                            std::chrono::seconds(1));
    ToolRun kept = run_through_pipe("en", {"isos/GAME.ISO"});
    EXPECT_EQ(kept.output, menu + "\f" + dump_header + "\f" + found + "\f" + menu);
    EXPECT_EQ(read_text_file("isos/@GAME.ISO/SYSTEM.CNF"), "edited\n");
}

// Gives path new contents written, by its time, one second after the files log.
void edit_after_log(const fs::path& path, const std::string& text)
{
    write_text_file(path, text);
    fs::last_write_time(path,
                        fs::last_write_time("GAME.ISO-FILELIST-LSN.TXT") + std::chrono::seconds(1));
}

const std::string system_cnf = "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n";

TEST(DumpOverEdits, AsksInTheDialogueAndGoesBackToTheMenuUnlessTold)
{
    const std::string found =
        "The '@GAME.ISO' files directory holds 1 files changed after the "
        "'GAME.ISO-FILELIST-LSN.TXT' files log was written, '@GAME.ISO/SYSTEM.CNF' the first of "
        "them; a dump overwrites them!\n"
        "Press 'y' to dump all the same, any other key to go back to the menu.\n";
    ScratchDir scratch;
    build_test_image(small_tree(), "GAME.ISO");
    ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
    const std::string log = read_text_file("GAME.ISO-FILELIST-LSN.TXT");
    edit_after_log("@GAME.ISO/SYSTEM.CNF", "edited\n");

    // 'Y' is another key: back to the menu, where 'r' is one key away; nothing was touched.
    ToolRun kept = run_through_pipe("eGAME\nY");
    EXPECT_EQ(kept.output, menu + "\f" + dump_prompt + "\f" + found + "\f" + menu);
    EXPECT_TRUE(exited_with_one(kept.status)) << "status " << kept.status;
    EXPECT_EQ(read_text_file("@GAME.ISO/SYSTEM.CNF"), "edited\n");
    EXPECT_EQ(read_text_file("GAME.ISO-FILELIST-LSN.TXT"), log);

    ToolRun dumped = run_through_pipe("eGAME\nyk");
    EXPECT_EQ(dumped.output, menu + "\f" + dump_prompt + "\f" + found + "\f" + path_lines +
                                 "\n3 files has been dumped\n");
    EXPECT_EQ(read_text_file("@GAME.ISO/SYSTEM.CNF"), system_cnf);
    EXPECT_EQ(read_text_file("GAME.ISO-FILELIST-LSN.TXT"), log);
}

TEST(DumpOverEdits, IsRefusedOnTheCommandLineWithoutOverwrite)
{
    ScratchDir scratch;
    build_test_image(small_tree(), "GAME.ISO");
    ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
    // Nothing written after the log: a second dump goes ahead.
    CommandRun again = run_command({"dump", "GAME.ISO"});
    EXPECT_TRUE(exited_with(again.status, 0)) << described(again);
    const std::string log = read_text_file("GAME.ISO-FILELIST-LSN.TXT");
    edit_after_log("@GAME.ISO/DATA/MAIN.BIN", "edited\n");
    edit_after_log("@GAME.ISO/SYSTEM.CNF", "edited\n");

    CommandRun refused = run_command({"dump", "GAME.ISO"});
    EXPECT_TRUE(exited_with(refused.status, 1)) << described(refused);
    EXPECT_EQ(refused.err, "The '@GAME.ISO' files directory holds 2 files changed after the "
                           "'GAME.ISO-FILELIST-LSN.TXT' files log was written, "
                           "'@GAME.ISO/DATA/MAIN.BIN' the first of them; give --overwrite to dump "
                           "over them!\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(read_text_file("@GAME.ISO/SYSTEM.CNF"), "edited\n");
    EXPECT_EQ(read_text_file("@GAME.ISO/DATA/MAIN.BIN"), "edited\n");
    EXPECT_EQ(read_text_file("GAME.ISO-FILELIST-LSN.TXT"), log);

    CommandRun overwritten = run_command({"dump", "--overwrite", "GAME.ISO"});
    EXPECT_TRUE(exited_with(overwritten.status, 0)) << described(overwritten);
    EXPECT_EQ(overwritten.out, path_lines + "\n3 files has been dumped\n");
    EXPECT_EQ(read_text_file("@GAME.ISO/SYSTEM.CNF"), system_cnf);
    EXPECT_EQ(read_text_file("@GAME.ISO/DATA/MAIN.BIN"), std::string(5000, 'm'));
}

// Waits until the file system's clock has passed the files log's time: whatever is done to a
// file after this is later than the log by any of its times, however coarse the clock. Polls a
// file's time: no guess of how long that takes.
void wait_past_the_log()
{
    const fs::file_time_type log_time = fs::last_write_time("GAME.ISO-FILELIST-LSN.TXT");
    for (;;) {
        write_text_file("clock.probe", "tick");
        if (fs::last_write_time("clock.probe") > log_time)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fs::remove("clock.probe");
}

// Edits whose modification time is older than the files log's, as the shell's own tools make
// them: their change time is the time they were made.
TEST(DumpOverEdits, CountsEditsWithOldDatesOnTheCommandLine)
{
    const struct {
        const char* what;
        const char* command;
    } cases[] = {
        {"mv", "touch -d 2001-01-01 elsewhere/SYSTEM.CNF && mv elsewhere/SYSTEM.CNF @GAME.ISO/"},
        {"cp -p", "touch -d 2001-01-01 elsewhere/SYSTEM.CNF && cp -p elsewhere/SYSTEM.CNF "
                  "@GAME.ISO/SYSTEM.CNF"},
        {"touch -d", "cp elsewhere/SYSTEM.CNF @GAME.ISO/SYSTEM.CNF && touch -d 2001-01-01 "
                     "@GAME.ISO/SYSTEM.CNF"},
        {"tar", "touch -d 2001-01-01 elsewhere/SYSTEM.CNF && tar -C elsewhere -cf edit.tar "
                "SYSTEM.CNF && tar -C @GAME.ISO -xf edit.tar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        build_test_image(small_tree(), "GAME.ISO");
        ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
        const std::string log = read_text_file("GAME.ISO-FILELIST-LSN.TXT");
        fs::create_directories("elsewhere");
        const std::string edited(system_cnf.size(), 'e'); // the size the image gives it
        write_text_file("elsewhere/SYSTEM.CNF", edited);
        wait_past_the_log();
        ASSERT_EQ(std::system(c.command), 0);
        ASSERT_LT(fs::last_write_time("@GAME.ISO/SYSTEM.CNF"),
                  fs::last_write_time("GAME.ISO-FILELIST-LSN.TXT"));

        CommandRun refused = run_command({"dump", "GAME.ISO"});
        EXPECT_TRUE(exited_with(refused.status, 1)) << described(refused);
        EXPECT_EQ(refused.err, "The '@GAME.ISO' files directory holds 1 files changed after the "
                               "'GAME.ISO-FILELIST-LSN.TXT' files log was written, "
                               "'@GAME.ISO/SYSTEM.CNF' the first of them; give --overwrite to "
                               "dump over them!\n");
        EXPECT_EQ(read_text_file("@GAME.ISO/SYSTEM.CNF"), edited);
        EXPECT_EQ(read_text_file("GAME.ISO-FILELIST-LSN.TXT"), log);
    }
}

// Without a files log, the files whose bytes differ from the image's are in the way; files
// equal to the image's, and files the image does not hold, are not.
TEST(DumpOverEdits, ComparesTheBytesWithoutAFilesLog)
{
    const std::string found =
        "The '@GAME.ISO' files directory, without a files log, holds 1 files whose bytes differ "
        "from the image's, '@GAME.ISO/SYSTEM.CNF' the first of them; a dump overwrites them!\n"
        "Press 'y' to dump all the same, any other key to go back to the menu.\n";
    ScratchDir scratch;
    build_test_image(small_tree(), "GAME.ISO");
    ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
    const std::string log = read_text_file("GAME.ISO-FILELIST-LSN.TXT");
    // Equal files only, and one of the user's own: the dump goes ahead and leaves that one.
    ASSERT_TRUE(fs::remove("GAME.ISO-FILELIST-LSN.TXT"));
    write_text_file("@GAME.ISO/NOTES.TXT", "mine\n");
    CommandRun again = run_command({"dump", "GAME.ISO"});
    EXPECT_TRUE(exited_with(again.status, 0)) << described(again);
    EXPECT_EQ(read_text_file("GAME.ISO-FILELIST-LSN.TXT"), log);
    EXPECT_EQ(read_text_file("@GAME.ISO/NOTES.TXT"), "mine\n");

    // One file edited, and its date no help.
    ASSERT_TRUE(fs::remove("GAME.ISO-FILELIST-LSN.TXT"));
    write_text_file("@GAME.ISO/SYSTEM.CNF", "edited\n");
    fs::last_write_time("@GAME.ISO/SYSTEM.CNF",
                        fs::last_write_time("GAME.ISO") - std::chrono::hours(24));
    const std::vector<std::string> before = files_below(".");
    CommandRun refused = run_command({"dump", "GAME.ISO"});
    EXPECT_TRUE(exited_with(refused.status, 1)) << described(refused);
    EXPECT_EQ(refused.err, "The '@GAME.ISO' files directory, without a files log, holds 1 files "
                           "whose bytes differ from the image's, '@GAME.ISO/SYSTEM.CNF' the first "
                           "of them; give --overwrite to dump over them!\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(files_below("."), before);
    EXPECT_EQ(read_text_file("@GAME.ISO/SYSTEM.CNF"), "edited\n");

    ToolRun kept = run_through_pipe("eGAME\nn");
    EXPECT_EQ(kept.output, menu + "\f" + dump_prompt + "\f" + found + "\f" + menu);
    EXPECT_EQ(files_below("."), before);
    EXPECT_EQ(read_text_file("@GAME.ISO/SYSTEM.CNF"), "edited\n");

    CommandRun overwritten = run_command({"dump", "--overwrite", "GAME.ISO"});
    EXPECT_TRUE(exited_with(overwritten.status, 0)) << described(overwritten);
    EXPECT_EQ(overwritten.out, path_lines + "\n3 files has been dumped\n");
    EXPECT_EQ(read_text_file("@GAME.ISO/SYSTEM.CNF"), system_cnf);
    EXPECT_EQ(read_text_file("GAME.ISO-FILELIST-LSN.TXT"), log);
    EXPECT_EQ(read_text_file("@GAME.ISO/NOTES.TXT"), "mine\n");
}

// Files added to the files directory are named before the completion, in both layouts; a listed
// file found letter case aside is no such file.
TEST(CommandLine, NamesEveryFileThatNoListLineNames)
{
    const std::string warnings = "@GAME.ISO/DATA/EXTRA.BIN is not in the files log and was not "
                                 "added\n@GAME.ISO/NOTES.TXT is not in the files log and was not "
                                 "added\n";
    for (bool keep_lba : {false, true}) {
        SCOPED_TRACE(keep_lba ? "keep-lba" : "packed");
        ScratchDir scratch;
        build_test_image(small_tree(), "GAME.ISO");
        const std::vector<std::uint8_t> original = read_whole_file("GAME.ISO");
        ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
        write_text_file("@GAME.ISO/DATA/EXTRA.BIN", "extra");
        write_text_file("@GAME.ISO/NOTES.TXT", "notes");
        fs::rename("@GAME.ISO/SYSTEM.CNF", "@GAME.ISO/system.cnf");

        CommandRun run = keep_lba ? run_command({"rebuild", "--keep-lba", "GAME.ISO"})
                                  : run_command({"rebuild", "GAME.ISO"});
        EXPECT_TRUE(exited_with(run.status, 0)) << described(run);
        // The path lines (and the moved list's line) first, the warnings just before the end.
        const std::string end = warnings + "\nRebuild complete!\n";
        EXPECT_EQ(run.out.substr(0, path_lines.size()), path_lines);
        ASSERT_GE(run.out.size(), path_lines.size() + end.size());
        EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
        EXPECT_EQ(read_whole_file("NEW_GAME.ISO"), original);
    }
}

// The longest accepted name goes through dump and both rebuilds, every name formed from it
// included; one character more is refused before anything is created.
TEST(CommandLine, DumpsAndRebuildsAnImageOfTheLongestAcceptedName)
{
    ScratchDir scratch;
    const std::string name(longest_accepted_name(), 'g');
    build_test_image(small_tree(), name + ".ISO");
    const std::vector<std::uint8_t> original = read_whole_file(name + ".ISO");
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"dump", name},
                                                      {"rebuild", "--keep-lba", name},
                                                      {"rebuild", name}}) {
        SCOPED_TRACE(arguments[1]);
        CommandRun run = run_command(arguments);
        EXPECT_TRUE(exited_with(run.status, 0)) << described(run);
    }
    EXPECT_EQ(read_whole_file("NEW_" + name + ".ISO"), original);
    const std::vector<std::string> listing = folder_listing();

    build_test_image(small_tree(), name + "g.ISO");
    CommandRun refused = run_command({"dump", name + "g"});
    EXPECT_TRUE(exited_with(refused.status, 1)) << described(refused);
    std::vector<std::string> with_longer = listing;
    with_longer.push_back(name + "g.ISO");
    std::sort(with_longer.begin(), with_longer.end());
    EXPECT_EQ(folder_listing(), with_longer);
}

// ---- Dual-layer images ----

// The sample dual-layer disc as GAME.ISO: three files on the first layer, four on the second,
// which starts at sector 320.
const std::string dual_path_lines =
    "@GAME.ISO/DATA/FIRST.DAT\n@GAME.ISO/SLUS_123.45\n@GAME.ISO/SYSTEM.CNF\n"
    "@GAME.ISO-LAYER1/DATA/SECOND.DAT\n@GAME.ISO-LAYER1/MOVIE/CREDITS.TXT\n"
    "@GAME.ISO-LAYER1/MOVIE/ENDING.PSS\n@GAME.ISO-LAYER1/SECOND.DAT\n";
const std::string in_second_layer = "In the second layer of the 'GAME.ISO' ISO file (from sector "
                                    "320):\n";

// With second_layer_udf, the second layer has UDF structures of its own, the same files.
std::vector<std::uint8_t> build_dual_layer_game(bool second_layer_udf = false)
{
    iso_builder::TreeSpec tree = iso_builder::dual_layer_tree();
    tree.second_layer_udf = second_layer_udf;
    const iso_builder::BuiltImage built = build_test_image(tree, "GAME.ISO");
    EXPECT_EQ(built.second_layer_start, 320u);
    return read_whole_file("GAME.ISO");
}

// Both layers dumped into their own files directories and logs, and rebuilt in both layouts
// into the image they came from, byte for byte, on the command line and through the dialogue;
// with and without UDF structures on the second layer.
TEST(DualLayerImage, IsDumpedAndRebuiltWholeOnTheCommandLineAndInTheDialogue)
{
    const std::vector<std::string> dumped = {"@GAME.ISO", "@GAME.ISO-LAYER1", "GAME.ISO",
                                             "GAME.ISO-FILELIST-LSN.TXT",
                                             "GAME.ISO-LAYER1-FILELIST-LSN.TXT"};
    const struct {
        const char* what;
        std::vector<std::string> rebuild; // the arguments; none: through the dialogue
        std::string out;
        bool moved_list; // an empty NEW_GAME.ISO-MOVED.TXT beside the new image
    } cases[] = {
        {"rebuild", {"rebuild", "GAME.ISO"}, dual_path_lines + "\nRebuild complete!\n", false},
        {"rebuild --keep-lba",
         {"rebuild", "--keep-lba", "GAME"},
         dual_path_lines + "no file moved\n\nRebuild complete!\n",
         true},
        {"the dialogue", {}, "", false},
    };
    for (const auto& c : cases)
        for (bool second_layer_udf : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (second_layer_udf ? ", second layer with UDF" : ""));
            ScratchDir scratch;
            const std::vector<std::uint8_t> original = build_dual_layer_game(second_layer_udf);
            if (c.rebuild.empty()) {
                ToolRun dump = run_through_pipe("eGAME\nk");
                EXPECT_EQ(dump.output, menu + "\f" + dump_prompt + "\f" + dual_path_lines +
                                           "\n7 files has been dumped\n");
                EXPECT_TRUE(exited_with_one(dump.status)) << "status " << dump.status;
            } else {
                CommandRun dump = run_command({"dump", "GAME.ISO"});
                EXPECT_TRUE(exited_with(dump.status, 0)) << described(dump);
                EXPECT_EQ(dump.out, dual_path_lines + "\n7 files has been dumped\n");
                EXPECT_EQ(dump.err, "");
            }
            EXPECT_EQ(folder_listing(), dumped);
            EXPECT_EQ(files_below("@GAME.ISO-LAYER1"),
                      (std::vector<std::string>{"DATA/SECOND.DAT", "MOVIE/CREDITS.TXT",
                                                "MOVIE/ENDING.PSS", "SECOND.DAT"}));
            EXPECT_EQ(read_text_file("GAME.ISO-LAYER1-FILELIST-LSN.TXT").substr(0, 1), "|");

            if (c.rebuild.empty()) {
                ToolRun rebuild = run_through_pipe("rGAME\nk");
                EXPECT_EQ(rebuild.output, menu + "\f" + rebuild_prompt + "\f" + dual_path_lines +
                                              "\x1b[32;1m\nRebuild complete!\n\x1b[0m");
                EXPECT_TRUE(exited_with_one(rebuild.status)) << "status " << rebuild.status;
            } else {
                CommandRun rebuild = run_command(c.rebuild);
                EXPECT_TRUE(exited_with(rebuild.status, 0)) << described(rebuild);
                EXPECT_EQ(rebuild.err, "");
                EXPECT_EQ(rebuild.out, c.out);
            }
            EXPECT_TRUE(read_whole_file("NEW_GAME.ISO") == original);
            std::vector<std::string> rebuilt = dumped;
            rebuilt.push_back("NEW_GAME.ISO");
            if (c.moved_list) {
                rebuilt.push_back("NEW_GAME.ISO-MOVED.TXT");
                EXPECT_EQ(read_text_file("NEW_GAME.ISO-MOVED.TXT"), "");
            }
            std::sort(rebuilt.begin(), rebuilt.end());
            EXPECT_EQ(folder_listing(), rebuilt);
        }
}

// A second layer whose files log or files directory is missing, or which lacks a listed file,
// fails the rebuild before anything is created: the second layer named on standard error, then
// the usual message, with status 1; in the dialogue the same mode asks for a name again.
TEST(DualLayerImage, IsNotRebuiltWithoutTheSecondLayersLogDirectoryOrFiles)
{
    const struct {
        const char* what;
        std::string remove;
        std::string err;
    } cases[] = {
        {"no second files directory", "@GAME.ISO-LAYER1",
         "Could not to find the '@GAME.ISO-LAYER1' files directory!\n"},
        {"no second files log", "GAME.ISO-LAYER1-FILELIST-LSN.TXT",
         "Could not to find the 'GAME.ISO-LAYER1-FILELIST-LSN.TXT' files log!\n"},
        {"a listed file of the second layer missing", "@GAME.ISO-LAYER1/SECOND.DAT",
         "File '@GAME.ISO-LAYER1/SECOND.DAT' not found!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"rebuild", "GAME.ISO"},
              std::vector<std::string>{"rebuild", "--keep-lba", "GAME.ISO"}}) {
            SCOPED_TRACE(arguments[1]);
            ScratchDir scratch;
            build_dual_layer_game();
            ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
            fs::remove_all(c.remove);
            const std::vector<std::string> listing = folder_listing();

            CommandRun run = run_command(arguments);
            EXPECT_TRUE(exited_with(run.status, 1)) << described(run);
            EXPECT_EQ(run.err, in_second_layer + c.err);
            EXPECT_EQ(run.out.find("Rebuild complete!"), std::string::npos) << run.out;
            EXPECT_EQ(folder_listing(), listing);
        }
    }
    ScratchDir scratch;
    build_dual_layer_game();
    ASSERT_TRUE(exited_with(run_command({"dump", "GAME.ISO"}).status, 0));
    fs::remove_all("@GAME.ISO-LAYER1");
    ToolRun run = run_through_pipe("rGAME\nk");
    EXPECT_EQ(run.output, menu + "\f" + rebuild_prompt + "\f" + in_second_layer +
                              "Could not to find the '@GAME.ISO-LAYER1' files directory!\n\f" +
                              rebuild_prompt);
    EXPECT_TRUE(exited_with_one(run.status)) << "status " << run.status;
    EXPECT_EQ(folder_listing(),
              (std::vector<std::string>{"@GAME.ISO", "GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT",
                                        "GAME.ISO-LAYER1-FILELIST-LSN.TXT"}));
}

// list prints on standard output alone, writes nothing beside the image, and finds the image as
// dump does; an image dump refuses ends with dump's message on standard error and status 1.
TEST(CommandLine, ListsTheFilesOnStandardOutputAndWritesNothing)
{
    ScratchDir scratch;
    fs::create_directories("isos");
    const iso_builder::BuiltImage built = build_test_image(small_tree(), "isos/Game.iso");
    std::vector<iso_builder::BuiltFile> files = built.files;
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.lba < b.lba; });

    CommandRun run = run_command({"list", "isos/game"});
    EXPECT_TRUE(exited_with(run.status, 0)) << described(run);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), files.size() + 1) << run.out;
    EXPECT_EQ(lines[0] + "\n", list_header());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        // Each column read by its name, as a script reads it. The room is the list test's to
        // check; here it is a number.
        const std::vector<std::string> fields = list_fields(lines[i + 1]);
        ASSERT_EQ(fields.size(), std::size(list_columns)) << lines[i + 1];
        EXPECT_EQ(fields.at(list_column_at("layer")), "0");
        EXPECT_EQ(fields.at(list_column_at("lba")), std::to_string(files[i].lba));
        EXPECT_EQ(fields.at(list_column_at("size")), std::to_string(files[i].size));
        EXPECT_EQ(fields.at(list_column_at("path")), files[i].path);
        const std::string& room = fields.at(list_column_at("room"));
        EXPECT_FALSE(room.empty());
        EXPECT_EQ(room.find_first_not_of("0123456789"), std::string::npos) << room;
    }
    EXPECT_EQ(folder_listing(), std::vector<std::string>{"isos"});
    EXPECT_EQ(folder_listing("isos"), std::vector<std::string>{"Game.iso"});

    write_text_file("isos/BLANK.ISO", std::string(64 * 1024, '\0'));
    run = run_command({"list", "isos/blank"});
    EXPECT_TRUE(exited_with(run.status, 1)) << described(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "The 'blank.ISO' ISO file has no ISO 9660 directory tree where a PS2 DVD "
                       "keeps it!\n");
}

} // namespace
