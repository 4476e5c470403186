// The console on a POSIX terminal, or on a pipe when a script drives the tool.
#include "platform/console.h"
#include "platform/line_builder.h"
#include "platform/terminal.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

// Standard input is read only here, with read(2) one byte at a time, never through stdio: a key
// read and a line read then share one stream with no buffer that could hide typed bytes from
// the other.

namespace {

termios saved_mode;
// Set while the terminal is in raw mode, so that a signal that ends the process puts it back
// first. No exit can happen inside the raw spell otherwise: the mode is restored before a key,
// or the end of the input, is passed on.
volatile std::sig_atomic_t raw_mode_on = 0;
bool restorers_installed = false;

// This run's unfinished files, which the handlers remove: a rebuild has its new image and its
// list of moved files aside at once. A name is copied into its slot while the slot's flag is 0,
// so a handler never sees half of it.
struct Removal {
    char path[4096];
    volatile std::sig_atomic_t armed;
};
Removal removals[removal_slots];

// Earlier files of this run's companions' names, set aside, that the handlers rename back.
struct Restoral {
    char aside_path[4096];
    char path[4096];
    volatile std::sig_atomic_t armed;
};
Restoral restorals[restoral_slots];

constexpr int held_signals[] = {SIGINT, SIGTERM, SIGHUP};

void restore_terminal()
{
    if (raw_mode_on) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        raw_mode_on = 0;
    }
}

// unlink, rename, tcsetattr and raise are safe in a signal handler; the paths were stored
// beforehand. The unfinished files go first: a file set aside that is also armed for removal
// is then gone, and renames nothing back.
void restore_and_reraise(int signal_number)
{
    for (const Removal& removal : removals)
        if (removal.armed)
            unlink(removal.path);
    for (const Restoral& restoral : restorals)
        if (restoral.armed)
            rename(restoral.aside_path, restoral.path);
    restore_terminal();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_restorers()
{
    if (restorers_installed)
        return;
    restorers_installed = true;
    for (int signal_number : held_signals) {
        struct sigaction previous;
        sigaction(signal_number, nullptr, &previous);
        // A signal the caller chose to ignore (nohup, say) stays ignored.
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = restore_and_reraise;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

// One byte of standard input, or -1 at its end (or when it can no longer be read).
int read_input_byte()
{
    unsigned char byte;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

// A byte that is already waiting, without blocking; -1 when none is.
int read_pending_byte()
{
    termios poll_mode = saved_mode;
    poll_mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
    poll_mode.c_cc[VMIN] = 0;
    poll_mode.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &poll_mode);
    unsigned char byte;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    return got == 1 ? byte : -1;
}

// Keys that a terminal sends as several bytes in one go (arrows and function keys as escape
// sequences, accented letters as UTF-8) are still one key press: the bytes of the same press
// that are already waiting are taken with it.
void drop_rest_of_key(int first)
{
    if (first == 0x1b) {
        while (read_pending_byte() >= 0) {
        }
    } else if (first >= 0xc0 && first <= 0xf7) {
        int continuation = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : 1;
        while (continuation-- > 0 && read_pending_byte() >= 0) {
        }
    }
}

int read_terminal_key()
{
    if (tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return read_input_byte();
    install_restorers();
    termios raw = saved_mode;
    // Signals stay on: with no quit key, Ctrl-C is how a user leaves, and the handlers above
    // give the terminal back.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_mode_on = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    int key = read_input_byte();
    if (key >= 0)
        drop_rest_of_key(key);
    restore_terminal();
    return key;
}

} // namespace

void set_locale_and_code_pages()
{
    // Numbers go out through %d, which no locale groups or changes, and names are raised by
    // byte value, so the locale touches neither the files log nor the working names.
    for (const char* name : {"pt_PT.UTF-8", "pt_PT.utf8", "pt_BR.UTF-8", "pt_BR.utf8", "pt_PT",
                             "pt_BR", "Portuguese", "portuguese"}) {
        if (std::setlocale(LC_ALL, name))
            return;
    }
}

int read_key()
{
    if (run_style() == RunStyle::script)
        return '\r';
    std::fflush(stdout);
    int key = isatty(STDIN_FILENO) ? read_terminal_key() : read_input_byte();
    if (key < 0)
        end_process();
    return key;
}

LineRead read_line(char* buffer, std::size_t capacity)
{
    std::fflush(stdout);
    LineBuilder line{buffer, capacity};
    while (!take_line_byte(line, read_input_byte()))
        ;
    return finish_line(line);
}

// On a terminal the screen and its scroll-back are emptied. Into a pipe or a file goes a form
// feed instead: escape sequences would only clutter a log, and a reader still sees where a
// screen ended.
void clear_screen()
{
    if (run_style() == RunStyle::script)
        return;
    if (output_is_terminal())
        std::fputs("\x1b[H\x1b[2J\x1b[3J", stdout);
    else
        std::fputc('\f', stdout);
    std::fflush(stdout);
}

// Standard output stays where it was for the whole run: asked once, not for every printed line
// (a rebuild of 40,000 files asked 40,001 times, one in five of its system calls).
bool output_is_terminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) != 0;
    return terminal;
}

// A carriage return, then the erasure to the end of the line: the same stream as the text, so
// the order holds without a flush.
void erase_terminal_line()
{
    std::fputs("\r\x1b[K", stdout);
}

bool remove_on_interrupt(const char* path)
{
    if (!path) {
        for (Removal& removal : removals)
            removal.armed = 0;
        return true;
    }
    if (std::strlen(path) >= sizeof removals[0].path)
        return false;
    for (Removal& removal : removals) {
        if (removal.armed)
            continue;
        // The handlers also serve runs driven through a pipe, which never enter raw mode.
        install_restorers();
        std::strcpy(removal.path, path);
        // The name must be in place before a handler can see it armed.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        removal.armed = 1;
        return true;
    }
    return false;
}

void keep_on_interrupt(const char* path)
{
    for (Removal& removal : removals)
        if (removal.armed && std::strcmp(removal.path, path) == 0)
            removal.armed = 0;
}

bool restore_on_interrupt(const char* aside_path, const char* path)
{
    if (std::strlen(aside_path) >= sizeof restorals[0].aside_path ||
        std::strlen(path) >= sizeof restorals[0].path)
        return false;
    for (Restoral& restoral : restorals) {
        if (restoral.armed)
            continue;
        install_restorers();
        std::strcpy(restoral.aside_path, aside_path);
        std::strcpy(restoral.path, path);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        restoral.armed = 1;
        return true;
    }
    return false;
}

void keep_aside_on_interrupt(const char* aside_path)
{
    for (Restoral& restoral : restorals)
        if (restoral.armed && std::strcmp(restoral.aside_path, aside_path) == 0)
            restoral.armed = 0;
}

// A signal that arrives in between stays pending, and its handler runs when it is let through.
static sigset_t held_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : held_signals)
        sigaddset(&set, signal_number);
    return set;
}

void hold_interrupts()
{
    const sigset_t set = held_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void let_interrupts_through()
{
    const sigset_t set = held_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void end_process()
{
    end_with_status(1);
}

void end_with_status(int status)
{
    std::fflush(stdout);
    std::exit(status);
}
