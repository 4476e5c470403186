// The console in a Windows console window, or on a pipe when a script drives the tool.
#include "platform/console.h"
#include "platform/files.h"
#include "platform/line_builder.h"
#include "platform/terminal.h"

#include <clocale>
#include <conio.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

// Code pages the console had before the tool switched it, put back when the process ends;
// 0 while nothing was switched.
UINT saved_input_code_page = 0;
UINT saved_output_code_page = 0;

// _getch reads the console's own input queue, never standard input: where standard input is
// redirected, the bytes a script sends would never reach it.
bool input_is_console()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// The key read and the line read share standard input on a pipe. It loses its buffer before
// anything is read from it: a buffer filled by a key read would swallow the line behind it, and
// dropping a filled buffer later would lose typed bytes.
void unbuffer_input()
{
    static bool unbuffered = false;
    if (!unbuffered) {
        std::setbuf(stdin, nullptr);
        unbuffered = true;
    }
}

// Arrows and function keys arrive from _getch as two codes, 0 or 0xE0 and then the key's own;
// both belong to the same press. The second code is kept apart from the characters, so that no
// special key can pass for a letter ('e' is also the code of Ctrl+F8).
int read_console_key()
{
    int key = _getch();
    if (key == EOF)
        return -1;
    if (key == 0 || key == 0xe0) {
        int code = _getch();
        return code == EOF ? -1 : 0x100 | code;
    }
    return key;
}

// This run's unfinished files, which the control handler removes: a rebuild has its new image
// and its list of moved files aside at once. A name is copied into its slot while the slot's
// flag is 0: the handler runs on a thread of its own and must never see half of it.
struct Removal {
    char path[4096];
    volatile LONG armed;
};
Removal removals[removal_slots];

// Earlier files of this run's companions' names, set aside, that the handler renames back.
struct Restoral {
    char aside_path[4096];
    char path[4096];
    volatile LONG armed;
};
Restoral restorals[restoral_slots];

// Held by the main thread across renames that must happen together, and by the control handler
// while it removes and puts back: the handler runs on a thread of its own.
SRWLOCK interrupt_lock = SRWLOCK_INIT;

// The command processor and the programs a script runs next must find the console's code pages
// as they were before the tool.
void restore_code_pages()
{
    if (saved_input_code_page != 0)
        SetConsoleCP(saved_input_code_page);
    if (saved_output_code_page != 0)
        SetConsoleOutputCP(saved_output_code_page);
}

// Ctrl-C, Ctrl-Break, a closed window, a log-off or a shutdown: the console gets its code pages
// back, the file goes, and the default handler, which comes next, ends the process.
BOOL WINAPI remove_and_go_on(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        restore_code_pages();
        // The unfinished files go first: a file set aside that is also armed for removal is
        // then gone, and renames nothing back.
        AcquireSRWLockExclusive(&interrupt_lock);
        for (const Removal& removal : removals)
            if (removal.armed)
                remove_file(removal.path);
        for (const Restoral& restoral : restorals)
            if (restoral.armed)
                replace_file(restoral.aside_path, restoral.path);
        ReleaseSRWLockExclusive(&interrupt_lock);
        break;
    default:
        break;
    }
    return FALSE;
}

// Once the code pages are switched or a file is to be removed, whichever comes first: Ctrl-C
// at the menu leaves the console as it found it too.
void install_control_handler()
{
    static bool installed = false;
    if (!installed)
        installed = SetConsoleCtrlHandler(remove_and_go_on, TRUE) != 0;
}

} // namespace

// The C runtime and the A functions take file names in the ANSI code page (1252 for
// Portuguese), while a console speaks its OEM page (850 in Portugal, 437 elsewhere): an accented
// letter typed at the prompt would name another file, and paths would print with the wrong
// letters. The console is switched to the ANSI page for as long as the tool runs.
void set_locale_and_code_pages()
{
    std::setlocale(LC_ALL, "Portuguese");
    UINT ansi_code_page = GetACP();
    UINT input_code_page = GetConsoleCP(); // 0 without a console
    if (input_code_page != 0 && input_code_page != ansi_code_page && SetConsoleCP(ansi_code_page))
        saved_input_code_page = input_code_page;
    UINT output_code_page = GetConsoleOutputCP();
    if (output_code_page != 0 && output_code_page != ansi_code_page &&
        SetConsoleOutputCP(ansi_code_page))
        saved_output_code_page = output_code_page;
    if (saved_input_code_page != 0 || saved_output_code_page != 0)
        install_control_handler();
}

// A console read that fails (the console went away) gives EOF like the end of a pipe; either
// ends the process rather than be answered by itself forever.
int read_key()
{
    if (run_style() == RunStyle::script)
        return '\r';
    std::fflush(stdout);
    int key;
    if (input_is_console()) {
        key = read_console_key();
    } else {
        unbuffer_input();
        key = std::getchar();
    }
    if (key < 0)
        end_process();
    return key;
}

// Standard input is in text mode, so a CR LF from the console arrives as LF; a lone CR before
// the LF (a script's CR LF in binary form) is dropped as well.
LineRead read_line(char* buffer, std::size_t capacity)
{
    std::fflush(stdout);
    unbuffer_input();
    LineBuilder line{buffer, capacity};
    while (!take_line_byte(line, std::getchar()))
        ;
    return finish_line(line);
}

// Blanks in the attributes that text is written in now, count cells from from on.
static void blank_console_cells(HANDLE out, const CONSOLE_SCREEN_BUFFER_INFO& info, COORD from,
                                DWORD count)
{
    DWORD done;
    FillConsoleOutputCharacterA(out, ' ', count, from, &done);
    FillConsoleOutputAttribute(out, info.wAttributes, count, from, &done);
}

// The window and its whole buffer go blank, the cursor to the top left corner, through the
// console itself: no command processor is started, so none is needed and none is slow. What
// was printed before must be out first, or it would land on the cleared screen. Where standard
// output is no console (a pipe, a file) nothing happens.
void clear_screen()
{
    if (run_style() == RunStyle::script)
        return;
    std::fflush(stdout);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info))
        return;
    const COORD home = {0, 0};
    blank_console_cells(out, info, home, DWORD(info.dwSize.X) * DWORD(info.dwSize.Y));
    SetConsoleCursorPosition(out, home);
}

// The console's own cells: a console window need not know any escape sequence.
void erase_terminal_line()
{
    std::fflush(stdout);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info))
        return;
    const COORD line_start = {0, info.dwCursorPosition.Y};
    blank_console_cells(out, info, line_start, DWORD(info.dwSize.X));
    SetConsoleCursorPosition(out, line_start);
}

bool remove_on_interrupt(const char* path)
{
    if (!path) {
        for (Removal& removal : removals)
            InterlockedExchange(&removal.armed, 0);
        return true;
    }
    if (std::strlen(path) >= sizeof removals[0].path)
        return false;
    for (Removal& removal : removals) {
        if (removal.armed)
            continue;
        install_control_handler();
        std::strcpy(removal.path, path);
        InterlockedExchange(&removal.armed, 1);
        return true;
    }
    return false;
}

void keep_on_interrupt(const char* path)
{
    for (Removal& removal : removals)
        if (removal.armed && std::strcmp(removal.path, path) == 0)
            InterlockedExchange(&removal.armed, 0);
}

bool restore_on_interrupt(const char* aside_path, const char* path)
{
    if (std::strlen(aside_path) >= sizeof restorals[0].aside_path ||
        std::strlen(path) >= sizeof restorals[0].path)
        return false;
    for (Restoral& restoral : restorals) {
        if (restoral.armed)
            continue;
        install_control_handler();
        std::strcpy(restoral.aside_path, aside_path);
        std::strcpy(restoral.path, path);
        InterlockedExchange(&restoral.armed, 1);
        return true;
    }
    return false;
}

void keep_aside_on_interrupt(const char* aside_path)
{
    for (Restoral& restoral : restorals)
        if (restoral.armed && std::strcmp(restoral.aside_path, aside_path) == 0)
            InterlockedExchange(&restoral.armed, 0);
}

void hold_interrupts()
{
    AcquireSRWLockExclusive(&interrupt_lock);
}

void let_interrupts_through()
{
    ReleaseSRWLockExclusive(&interrupt_lock);
}

// A console window; the NUL device is a character device too, so _isatty would count it. Asked
// once: standard output stays where it was for the whole run.
bool output_is_terminal()
{
    static const bool terminal = [] {
        DWORD mode;
        return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    }();
    return terminal;
}

void end_with_status(int status)
{
    std::fflush(stdout);
    restore_code_pages();
    std::exit(status);
}

void end_process()
{
    end_with_status(1);
}
