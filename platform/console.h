// The console as the dialogue needs it: one key without echo, one line, a clear screen, text out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/copy_screen.h"

// How the process was started: the dialogue at a console, or one command from a script.
enum class RunStyle { dialogue, script };

// Chosen once by main, before anything is read or printed; the dialogue is the default. In a
// script run nobody is there to press a key or to look at a screen: read_key returns at once
// without reading, clear_screen and the completion sound do nothing, print_failure writes to
// standard error, and colour sequences are left out of what goes to standard output unless it
// is a terminal. A copy's progress line shows on a terminal alone, whatever the run style.
void set_run_style(RunStyle style);
RunStyle run_style();

// Selects the Portuguese locale under whatever name the platform knows it; a failure is ignored.
// On Windows it also switches the console's input and output code pages to the ANSI code page
// for as long as the tool runs.
void set_locale_and_code_pages();

// Waits for exactly one key, shows nothing and needs no Enter; in a script run it returns at
// once and reads nothing. Where standard input is not a terminal, one byte of it is the key, so
// scripts can drive the dialogue through a pipe. At the end of input the process ends with
// status 1: a wait that can never be answered must not spin.
int read_key();

enum class LineRead { ok, too_long };

// Reads one line from the same input as read_key, without its line end, into buffer
// (capacity bytes, terminator included). A longer line is consumed to its end and reported as
// too_long; the buffer then holds nothing useful. At the end of input before a line the process
// ends with status 1.
LineRead read_line(char* buffer, std::size_t capacity);

// Runs no shell.
void clear_screen();

// The tool's whole output goes through these two, so tests can read what a user would see.
// Standard output is buffered whole, on a terminal too: a dump or a rebuild prints a path for
// every file, and a write of its own for each would cost as much as copying a small file. The
// buffer goes out before every key wait, line read, screen clear, sound and end of the process,
// before a failure message on standard error, and at least a few times a second while lines
// keep coming (flush_output_if_due), so a screen and a pipe see the same bytes in the same order.
void print_line(const char* text);
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_text(const char* format, ...);

// Long work without printing (one big file) calls this now and then, so the lines printed
// before it do not wait for its end to show.
void flush_output_if_due();

// One file's copy that runs long (a movie of 1.5 GB on a slow disk) would leave the screen still
// for many seconds. Once a copy has run for about a second, a terminal shows a line under the
// last one printed, with how far it is in percent and MiB, redrawn every few MiB; the clock is
// looked at only that often, and never for a copy of a few MiB. The copier calls
// begin_copy_progress with the copy's total, show_copy_progress with the bytes done as pieces go
// out, and end_copy_progress when the copy ends, whatever its result: the line is erased then,
// so that the next line takes its place and the screen holds the dialogue's text alone. Into a
// pipe or a file none of it goes.
void begin_copy_progress(std::uint64_t total);
void show_copy_progress(std::uint64_t done);
void end_copy_progress();

// The calls above and flush_output_if_due, for a copier that knows no console.
inline CopyScreen console_copy_screen()
{
    return {begin_copy_progress, show_copy_progress, end_copy_progress, flush_output_if_due};
}

// How long a copy runs before its progress line shows: about a second unless a test that drives
// the tool on a terminal makes it 0, so that a copy of a few MiB shows the line.
void set_copy_progress_delay(std::chrono::milliseconds delay);

// A failure message. In the dialogue it is print_text; in a script run it goes to standard
// error, after what standard output holds so far, so that both keep their order on one screen.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_failure(const char* format, ...);

// Every failure the user is shown: print_failure, then one key (none in a script run), so the
// message stays readable before the dialogue asks again or the process ends. The second ends
// the process after the key.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void report_failure(const char* format, ...);
#if defined(__GNUC__)
[[noreturn]] __attribute__((format(printf, 1, 2))) void end_after_failure(const char* format, ...);
#else
[[noreturn]] void end_after_failure(const char* format, ...);
#endif

// How many files an interrupt can remove at once: a rebuild has two aside at most.
constexpr int removal_slots = 4;

// Adds a file that an interrupt removes before it ends the process (Ctrl-C, SIGTERM, SIGHUP, a
// closed console window): an unfinished file of this run, so that none is left behind. The path
// is copied at once, and may be given before the file is created. False when it cannot be
// kept (too long, or every slot taken). nullptr forgets every file given.
bool remove_on_interrupt(const char* path);

// Forgets path: it has taken its final name, or is gone.
void keep_on_interrupt(const char* path);

// How many files set aside an interrupt can put back at once: a rebuild sets aside an earlier
// run's list of moved files and patch.
constexpr int restoral_slots = 2;

// Adds a file set aside under aside_path that an interrupt renames back to path, after it has
// removed the files given to remove_on_interrupt (one of them may be aside_path, which then
// stays gone). Both paths are copied at once. False when they cannot be kept (too long, or
// every slot taken).
bool restore_on_interrupt(const char* aside_path, const char* path);

// Forgets aside_path: it is back under its name, or is to stay where it is.
void keep_aside_on_interrupt(const char* aside_path);

// Between these two an interrupt waits (POSIX: the signals are blocked and arrive after
// let_interrupts_through; Windows: the control handler waits for it): a few renames that must
// happen together, and the files that the handlers then remove or put back, are never seen
// half done. Keep it short; the calls do not nest.
void hold_interrupts();
void let_interrupts_through();

// Output is flushed first by both. end_process ends with exit status 1, as the end of the
// input does.
[[noreturn]] void end_process();
[[noreturn]] void end_with_status(int status);
