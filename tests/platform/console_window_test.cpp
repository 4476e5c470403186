// The real console in a Windows console: the screen clear and a copy's progress line through
// the console's own cells, and the control handler that removes an unfinished file and
// gives the console its code pages back. Runs in a console of its own (under wine, one made of
// a pseudo-terminal): a test program that ctest starts on pipes has none.
#include "platform/console.h"
#include "platform/terminal.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// The process's own console output, whatever standard output is.
HANDLE console_output()
{
    return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

CONSOLE_SCREEN_BUFFER_INFO buffer_info(HANDLE out)
{
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    EXPECT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    return info;
}

// One row of the buffer as characters.
std::string row_text(HANDLE out, SHORT row)
{
    const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(out);
    std::string text(std::size_t(info.dwSize.X), '?');
    DWORD read = 0;
    EXPECT_TRUE(ReadConsoleOutputCharacterA(out, text.data(), DWORD(text.size()), {0, row}, &read));
    text.resize(read);
    return text;
}

bool row_attributes_are(HANDLE out, SHORT row, WORD attributes)
{
    const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(out);
    std::vector<WORD> cells(std::size_t(info.dwSize.X), 0);
    DWORD read = 0;
    ReadConsoleOutputAttribute(out, cells.data(), DWORD(cells.size()), {0, row}, &read);
    return read == cells.size() &&
           std::all_of(cells.begin(), cells.end(), [&](WORD cell) { return cell == attributes; });
}

// Text written into the buffer at row, in a colour of its own at its first cell.
void put_text(HANDLE out, SHORT row, const std::string& text)
{
    DWORD written = 0;
    ASSERT_TRUE(
        WriteConsoleOutputCharacterA(out, text.data(), DWORD(text.size()), {0, row}, &written));
    const WORD red = FOREGROUND_RED | BACKGROUND_BLUE;
    ASSERT_TRUE(WriteConsoleOutputAttribute(out, &red, 1, {0, row}, &written));
}

// Standard output is this handle for the scope.
struct StandardOutputAs {
    HANDLE previous;
    explicit StandardOutputAs(HANDLE handle) : previous(GetStdHandle(STD_OUTPUT_HANDLE))
    {
        SetStdHandle(STD_OUTPUT_HANDLE, handle);
    }
    ~StandardOutputAs()
    {
        SetStdHandle(STD_OUTPUT_HANDLE, previous);
    }
};

// The child of the control handler test: it switches the code pages as the tool does at start,
// has the file aside removed on an interrupt (unless file is "-") and an earlier patch set aside
// beside it put back, and sends Ctrl-C to its console. Exit status 2 when the code pages were
// not switched or the files not made, 3 when the event did not end the process.
constexpr const char* earlier_patch_aside = "NEW_GAME.ISO.xdelta.1234-0.partial";

int run_interrupted_child(const char* file)
{
    set_locale_and_code_pages();
    if (GetConsoleCP() != GetACP() || GetConsoleOutputCP() != GetACP())
        return 2;
    if (std::strcmp(file, "-") != 0) {
        if (!remove_on_interrupt(file))
            return 2;
        std::FILE* unfinished = std::fopen(file, "wb");
        if (!unfinished || std::fputs("half an image", unfinished) < 0 ||
            std::fclose(unfinished) != 0)
            return 2;
        std::FILE* earlier = std::fopen(earlier_patch_aside, "wb");
        if (!earlier || std::fputs("an earlier patch", earlier) < 0 || std::fclose(earlier) != 0 ||
            !restore_on_interrupt(earlier_patch_aside, "NEW_GAME.ISO.xdelta"))
            return 2;
    }
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    Sleep(30000);
    return 3;
}

// The test program shares its console with the child, and with it every Ctrl-C.
BOOL WINAPI stay_on(DWORD event)
{
    return event == CTRL_C_EVENT;
}

} // namespace

TEST(ConsoleWindow, ClearEmptiesTheWholeBufferAndPutsTheCursorHome)
{
    HANDLE out = console_output();
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const CONSOLE_SCREEN_BUFFER_INFO before = buffer_info(out);
    const SHORT last_row = SHORT(before.dwSize.Y - 1);
    put_text(out, 0, "Tessalune by Dulcemoor");
    put_text(out, last_row, "the buffer's last row");
    ASSERT_TRUE(SetConsoleCursorPosition(out, {5, SHORT(last_row / 2)}));
    {
        StandardOutputAs standard_output(out);
        clear_screen();
    }
    const CONSOLE_SCREEN_BUFFER_INFO after = buffer_info(out);
    EXPECT_EQ(after.dwCursorPosition.X, 0);
    EXPECT_EQ(after.dwCursorPosition.Y, 0);
    const std::string blank_row(std::size_t(after.dwSize.X), ' ');
    for (SHORT row = 0; row < after.dwSize.Y; ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        EXPECT_EQ(row_text(out, row), blank_row);
        EXPECT_TRUE(row_attributes_are(out, row, before.wAttributes));
    }
    CloseHandle(out);
}

// Standard output into a pipe: the clear writes nothing into it and leaves the console be.
TEST(ConsoleWindow, ClearLeavesAPipeAndTheConsoleAlone)
{
    HANDLE out = console_output();
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    put_text(out, 1, "still here");
    HANDLE pipe_read = nullptr, pipe_write = nullptr;
    ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
    {
        StandardOutputAs standard_output(pipe_write);
        clear_screen();
    }
    DWORD waiting = 1;
    EXPECT_TRUE(PeekNamedPipe(pipe_read, nullptr, 0, nullptr, &waiting, nullptr));
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(row_text(out, 1).substr(0, 10), "still here");
    CloseHandle(pipe_read);
    CloseHandle(pipe_write);
    CloseHandle(out);
}

TEST(ConsoleWindow, ErasesTheProgressLineAndPutsTheCursorAtItsStart)
{
    HANDLE out = console_output();
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const CONSOLE_SCREEN_BUFFER_INFO before = buffer_info(out);
    put_text(out, 2, "@GAME.ISO/A.TXT");
    put_text(out, 3, " 42%  10 of 24 MiB");
    ASSERT_TRUE(SetConsoleCursorPosition(out, {18, 3}));
    {
        StandardOutputAs standard_output(out);
        erase_terminal_line();
    }
    const CONSOLE_SCREEN_BUFFER_INFO after = buffer_info(out);
    EXPECT_EQ(after.dwCursorPosition.X, 0);
    EXPECT_EQ(after.dwCursorPosition.Y, 3);
    EXPECT_EQ(row_text(out, 3), std::string(std::size_t(after.dwSize.X), ' '));
    EXPECT_TRUE(row_attributes_are(out, 3, before.wAttributes));
    EXPECT_EQ(row_text(out, 2).substr(0, 15), "@GAME.ISO/A.TXT") << "the line above stays";
    CloseHandle(out);
}

// A copy's progress on the console itself: under the last line printed, redrawn in place, and
// gone at the end with the cursor at the start of its line, where the next line goes.
TEST(ConsoleWindow, ShowsACopysProgressUnderTheLastLineAndErasesItAtTheEnd)
{
    HANDLE out = console_output();
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    std::printf("@GAME.ISO/A.TXT\n");
    std::fflush(stdout);
    const SHORT row = buffer_info(out).dwCursorPosition.Y;
    const std::string blank_row(std::size_t(buffer_info(out).dwSize.X), ' ');
    constexpr std::uint64_t mebibyte = 1048576;

    set_copy_progress_delay(std::chrono::milliseconds(0));
    begin_copy_progress(24 * mebibyte);
    const struct {
        std::uint64_t done;
        std::string shown; // the row's text, blanks behind it
    } steps[] = {
        {0, ""},
        {4 * mebibyte, " 16%  4 of 24 MiB"},
        {6 * mebibyte, " 16%  4 of 24 MiB"}, // the clock is looked at every 4 MiB only
        {12 * mebibyte + 5, " 50%  12 of 24 MiB"},
        {23 * mebibyte, " 95%  23 of 24 MiB"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.done << " bytes done");
        show_copy_progress(step.done);
        EXPECT_EQ(row_text(out, row), step.shown + blank_row.substr(step.shown.size()));
        EXPECT_EQ(buffer_info(out).dwCursorPosition.Y, row);
    }
    end_copy_progress();
    set_copy_progress_delay(std::chrono::milliseconds(1000));
    EXPECT_EQ(row_text(out, row), blank_row);
    EXPECT_EQ(buffer_info(out).dwCursorPosition.X, 0);
    EXPECT_EQ(buffer_info(out).dwCursorPosition.Y, row);
    EXPECT_EQ(row_text(out, SHORT(row - 1)).substr(0, 15), "@GAME.ISO/A.TXT");
    CloseHandle(out);
}

// Ctrl-C while a file is aside, and at the menu before any: the console has the code pages it
// had before the tool, input and output each its own, the unfinished file is gone and the
// earlier file set aside has its name back.
TEST(ControlHandler, GivesTheCodePagesBackAndRemovesTheUnfinishedFile)
{
    ScratchDir scratch;
    ASSERT_TRUE(SetConsoleCtrlHandler(stay_on, TRUE));
    char program[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
    const UINT initial_input = GetConsoleCP(), initial_output = GetConsoleOutputCP();
    for (const char* file : {"NEW_GAME.ISO.1234-0.partial", "-"}) {
        SCOPED_TRACE(file);
        // Two pages apart from the ANSI page and from each other: a mix-up of the two shows.
        ASSERT_TRUE(SetConsoleCP(850));
        ASSERT_TRUE(SetConsoleOutputCP(437));
        std::string command = std::string("\"") + program + "\" --interrupted " + file;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child = {};
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &child));
        ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
        DWORD status = 0;
        GetExitCodeProcess(child.hProcess, &status);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
        EXPECT_NE(status, 2u) << "the child switched no code page or made no file";
        EXPECT_NE(status, 3u) << "Ctrl-C did not end the child";
        EXPECT_EQ(GetConsoleCP(), 850u);
        EXPECT_EQ(GetConsoleOutputCP(), 437u);
        if (std::strcmp(file, "-") != 0) {
            EXPECT_FALSE(std::filesystem::exists(file));
            EXPECT_FALSE(std::filesystem::exists(earlier_patch_aside));
            EXPECT_EQ(read_text_file("NEW_GAME.ISO.xdelta"), "an earlier patch");
        }
    }
    SetConsoleCP(initial_input);
    SetConsoleOutputCP(initial_output);
    SetConsoleCtrlHandler(stay_on, FALSE);
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--interrupted") == 0)
        return run_interrupted_child(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
