// Dumps as the real executable runs them: stopped by a signal or a file-size limit in the middle
// of a large file, refused by a link in the files directory, and with their copies watched as
// they grow, unnamed or under a name aside.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

// What the kernel refuses the tool, as a system or a file system may: files without a name
// (O_TMPFILE, refused as by a file system without them), or naming a file by its descriptor alone
// (linkat with AT_EMPTY_PATH, refused as to a process that may not read every folder).
enum class Refusal { none, unnamed_files, naming_by_descriptor };

// In the child, for itself and what it executes: every call of system call number whose
// argument (its low 32 bits) has a bit of bits set fails with error.
bool refuse_calls(long number, int argument, std::uint32_t bits, int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, std::uint32_t(number), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                 std::uint32_t(offsetof(seccomp_data, args) + 8 * argument)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (std::uint32_t(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Starts the tool with arguments, its output and its messages in transcript, and no input.
// file_size_limit, when not 0, is the child's RLIMIT_FSIZE, with SIGXFSZ ignored: a write past it
// fails as on a full disc. A child that cannot install refusal ends with status 126.
pid_t start_tool(const std::string& transcript, const std::vector<std::string>& arguments,
                 rlim_t file_size_limit = 0, Refusal refusal = Refusal::none)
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
        if (file_size_limit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The little-endian low half of each argument, as on x86-64 and AArch64.
        if (refusal == Refusal::unnamed_files &&
            !refuse_calls(SYS_openat, 2, O_TMPFILE & ~O_DIRECTORY, EOPNOTSUPP))
            _exit(126);
        if (refusal == Refusal::naming_by_descriptor &&
            !refuse_calls(SYS_linkat, 4, AT_EMPTY_PATH, ENOENT))
            _exit(126);
        exec_tool(arguments);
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

// Every path below top whose name holds ".partial" (none when there is no top).
std::vector<std::string> unfinished_below(const fs::path& top)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top, error))
        if (entry.path().filename().string().find(".partial") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// The file of the tool's process pid open on a file without a name in the folder below the
// working directory (its descriptor's path under /proc); empty when there is none.
std::string unnamed_copy_in(pid_t pid, const std::string& folder)
{
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    const std::string inside = (fs::current_path() / folder).string() + "/#";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(descriptors, error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(inside) && target.ends_with(" (deleted)"))
            return entry.path().string();
    }
    return "";
}

// Whether path holds size bytes of iso_builder::pattern_byte(seed, i), looked at every few
// hundred bytes and at its last.
bool holds_pattern(const std::string& path, std::uintmax_t size, std::uint32_t seed)
{
    if (size_or_zero(path) != size)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<std::uint8_t> piece(std::size_t(1) << 20);
    bool same = true;
    for (std::uintmax_t at = 0; same && at < size; at += piece.size()) {
        const std::size_t count = std::size_t(std::min<std::uintmax_t>(piece.size(), size - at));
        same = std::fread(piece.data(), 1, count, file) == count;
        for (std::size_t i = 0; same && i < count; i += 509)
            same = piece[i] == iso_builder::pattern_byte(seed, at + i);
        same = same && piece[count - 1] == iso_builder::pattern_byte(seed, at + count - 1);
    }
    std::fclose(file);
    return same;
}

// GAME.ISO: a small file before and after a large one.
void write_game()
{
    iso_builder::TreeSpec tree;
    tree.files = {iso_builder::text_file("A.TXT", "the image's A"),
                  iso_builder::pattern_file("BIG.BIN", big_size, 7),
                  iso_builder::text_file("Z.TXT", "the image's Z")};
    build_test_image(tree, "GAME.ISO");
}

// GAME.ISO, and the files log and files directory of an earlier dump beside it, each file of
// other bytes than the image holds (edits of the user, given over to the dump by --overwrite).
struct EarlierDump {
    std::string log;
    std::map<std::string, std::string> files; // path below the working directory, bytes
};

EarlierDump write_game_and_earlier_dump()
{
    write_game();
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

namespace {

// What a watch saw of a dump's copy of BIG.BIN once 32 MiB of it were written: whether it grew
// unnamed or under its name aside; and whether any name aside showed while the dump ran.
struct Watched {
    bool unnamed = false;
    bool aside = false;
    bool any_aside = false;
    int status = 0;
};

// Watches the dump pid to its end. at_32_mib is called once, the first time the
// copy of BIG.BIN is seen 32 MiB long, with the dump stopped meanwhile (SIGSTOP).
template <typename Call> Watched watch_dump(pid_t pid, Call at_32_mib)
{
    Watched watched;
    const std::string aside = "@GAME.ISO/BIG.BIN." + std::to_string(pid) + ".partial";
    bool called = false;
    for (int polls = 0; waitpid(pid, &watched.status, WNOHANG) != pid; ++polls) {
        if (polls == give_up_ms) {
            ADD_FAILURE() << "the tool did not end";
            kill(pid, SIGKILL);
            waitpid(pid, &watched.status, 0);
            break;
        }
        const std::string unnamed = unnamed_copy_in(pid, "@GAME.ISO");
        const bool unnamed_grown = !unnamed.empty() && size_or_zero(unnamed) >= (32u << 20);
        const bool aside_grown = size_or_zero(aside) >= (32u << 20);
        watched.unnamed = watched.unnamed || unnamed_grown;
        watched.aside = watched.aside || aside_grown;
        watched.any_aside = watched.any_aside || !unfinished_below("@GAME.ISO").empty();
        if (!called && (unnamed_grown || aside_grown)) {
            called = true;
            kill(pid, SIGSTOP);
            int stopped = 0;
            waitpid(pid, &stopped, WUNTRACED);
            at_32_mib();
            kill(pid, SIGCONT);
        }
        usleep(1000);
    }
    return watched;
}

// A dump that completed: every file holds the image's bytes, and no copy aside is left.
void expect_dumped(const Watched& watched, const std::string& transcript)
{
    EXPECT_TRUE(WIFEXITED(watched.status) && WEXITSTATUS(watched.status) == 0)
        << "status " << watched.status;
    EXPECT_NE(read_text_file(transcript).find("files has been dumped"), std::string::npos)
        << read_text_file(transcript);
    EXPECT_EQ(read_text_file("@GAME.ISO/A.TXT"), "the image's A");
    EXPECT_TRUE(holds_pattern("@GAME.ISO/BIG.BIN", big_size, 7));
    EXPECT_EQ(read_text_file("@GAME.ISO/Z.TXT"), "the image's Z");
    EXPECT_EQ(unfinished_below("."), std::vector<std::string>{});
}

} // namespace

// A copy with no file of its name in the way grows without a name, whichever way the system
// lets it be named; where the file system has no unnamed files, or a file of the name is there
// (whose bytes stay until the whole copy replaces it), it grows under a name aside.
TEST(DumpProcesses, ACopyGrowsUnnamedWhereNoFileOfItsNameIsThere)
{
    struct Case {
        const char* what;
        bool earlier; // an earlier dump is there, given over by --overwrite
        Refusal refusal;
        bool unnamed;
    };
    const Case cases[] = {
        {"a first dump", false, Refusal::none, true},
        {"a first dump, named through /proc", false, Refusal::naming_by_descriptor, true},
        {"a first dump without unnamed files", false, Refusal::unnamed_files, false},
        {"a second dump", true, Refusal::none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::vector<std::string> arguments{"dump", "GAME.ISO"};
        if (c.earlier) {
            write_game_and_earlier_dump();
            arguments.insert(arguments.begin() + 1, "--overwrite");
        } else {
            write_game();
        }
        const pid_t pid = start_tool("dump.txt", arguments, 0, c.refusal);
        const Watched watched = watch_dump(pid, [&] {
            EXPECT_EQ(read_text_file("@GAME.ISO/BIG.BIN"), c.earlier ? "an earlier BIG" : "");
        });
        EXPECT_EQ(watched.unnamed, c.unnamed);
        EXPECT_EQ(watched.aside, !c.unnamed);
        if (c.unnamed) {
            EXPECT_FALSE(watched.any_aside);
        }
        expect_dumped(watched, "dump.txt");
    }
}

// A name that appears while the copy grows unnamed is never taken by linking over it: the file
// is written again aside and replaces it whole.
TEST(DumpProcesses, ANameThatAppearsDuringAnUnnamedCopyGetsTheWholeCopyWrittenAgain)
{
    ScratchDir scratch;
    write_game();
    const pid_t pid = start_tool("dump.txt", {"dump", "GAME.ISO"});
    const Watched watched = watch_dump(pid, [&] {
        const int made = open("@GAME.ISO/BIG.BIN", O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(made, 0) << "BIG.BIN was named before it was whole";
        ASSERT_EQ(write(made, "a new BIG", 9), 9);
        close(made);
    });
    EXPECT_TRUE(watched.unnamed);
    EXPECT_TRUE(watched.aside);
    expect_dumped(watched, "dump.txt");
}

// A first dump that stops in the middle of its large copy, killed or on a full disc, leaves no
// part of it, under its name or any other.
TEST(DumpProcesses, AFirstDumpStoppedInTheMiddleOfALargeFileLeavesNoCopy)
{
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "a full disc");
        ScratchDir scratch;
        write_game();
        const pid_t pid =
            start_tool("dump.txt", {"dump", "GAME.ISO"}, killed ? 0 : rlim_t(100) << 20);
        const Watched watched = watch_dump(pid, [&] {
            EXPECT_FALSE(fs::exists("@GAME.ISO/BIG.BIN"));
            if (killed)
                kill(pid, SIGKILL);
        });
        EXPECT_TRUE(watched.unnamed);
        EXPECT_FALSE(watched.any_aside);
        if (killed) {
            EXPECT_TRUE(WIFSIGNALED(watched.status) && WTERMSIG(watched.status) == SIGKILL)
                << "status " << watched.status;
        } else {
            EXPECT_NE(
                read_text_file("dump.txt").find("Could not write the file '@GAME.ISO/BIG.BIN'!"),
                std::string::npos)
                << read_text_file("dump.txt");
        }
        EXPECT_EQ(read_text_file("dump.txt").find("files has been dumped"), std::string::npos);
        EXPECT_EQ(read_text_file("@GAME.ISO/A.TXT"), "the image's A");
        EXPECT_FALSE(fs::exists("@GAME.ISO/BIG.BIN"));
        EXPECT_FALSE(fs::exists("@GAME.ISO/Z.TXT"));
        EXPECT_EQ(unfinished_below("."), std::vector<std::string>{});
    }
}

#endif
