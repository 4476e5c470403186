// Text output of the real consoles: standard output and standard error, through the C library
// on every platform.
#include "platform/console.h"
#include "platform/formatted.h"
#include "platform/terminal.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A script that keeps the output in a log or reads it with grep wants the text alone; only a
// terminal shows colour.
bool drops_colour()
{
    return run_style() == RunStyle::script && !output_is_terminal();
}

// Takes out every control sequence (ESC '[', parameter and intermediate bytes, one final
// byte); the messages use them for colour only.
std::string without_colour(const char* text)
{
    std::string kept;
    for (const char* at = text; *at;) {
        if (at[0] == '\x1b' && at[1] == '[') {
            at += 2;
            while (*at >= 0x20 && *at <= 0x3f)
                ++at;
            if (*at >= 0x40 && *at <= 0x7e)
                ++at;
            continue;
        }
        kept += *at++;
    }
    return kept;
}

// Large enough for some two thousand path lines between two writes.
constexpr std::size_t output_buffer_size = 65536;
// At least a few times a second, and seldom enough to cost nothing next to the work.
constexpr std::chrono::milliseconds flush_interval{100};

std::chrono::steady_clock::time_point last_flush;

// Chosen before the first byte goes out, as setvbuf must be: every print comes through here,
// and the only other writer, the screen clear, follows the dialogue's first lines.
void buffer_output()
{
    // A buffer of our own: given none, the C library picks its own size and ignores ours.
    static char buffer[output_buffer_size];
    static bool buffered = false;
    if (!buffered) {
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        buffered = true;
    }
}

constexpr std::uint64_t mebibyte = 1048576;
// The progress line of one file's copy on a terminal: percent, then MiB copied of the file's
// MiB. The console's own, beside the line it draws it over: it is erased when the copy ends, so
// it is never part of what the dialogue leaves on the screen; short enough never to wrap.
constexpr const char* copy_progress_line = "%3d%%  %llu of %llu MiB";
// A few MiB between two looks at the clock: a copy of 1.5 GB looks some 360 times, a copy of 4
// MiB or less never, and on a disk of 20 MB/s the line still moves five times a second.
constexpr std::uint64_t progress_look_every = 4 * mebibyte;
constexpr std::uint64_t no_look = UINT64_MAX;
std::chrono::milliseconds progress_delay{1000};

struct CopyProgress {
    std::uint64_t total = 0;
    std::uint64_t next_look = no_look; // the bytes done at which the clock is looked at next
    std::chrono::steady_clock::time_point started;
    bool shown = false;
};
CopyProgress progress;

} // namespace

void set_copy_progress_delay(std::chrono::milliseconds delay)
{
    progress_delay = delay;
}

void begin_copy_progress(std::uint64_t total)
{
    progress = CopyProgress{};
    if (total <= progress_look_every || !output_is_terminal())
        return;
    progress.total = total;
    progress.next_look = progress_look_every;
    progress.started = std::chrono::steady_clock::now();
}

void show_copy_progress(std::uint64_t done)
{
    if (done < progress.next_look)
        return;
    progress.next_look = done + progress_look_every;
    if (std::chrono::steady_clock::now() - progress.started < progress_delay)
        return;
    // Through the same buffer as every line: the lines printed before the copy come first, and
    // the progress line takes the line under the last of them.
    buffer_output();
    if (progress.shown)
        erase_terminal_line();
    const int percent = int(done * 100 / progress.total);
    std::printf(copy_progress_line, percent, static_cast<unsigned long long>(done / mebibyte),
                static_cast<unsigned long long>(progress.total / mebibyte));
    std::fflush(stdout);
    progress.shown = true;
}

void end_copy_progress()
{
    if (progress.shown) {
        erase_terminal_line();
        std::fflush(stdout);
    }
    progress = CopyProgress{};
}

void flush_output_if_due()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush >= flush_interval) {
        std::fflush(stdout);
        last_flush = now;
    }
}

void print_line(const char* text)
{
    buffer_output();
    if (drops_colour() && std::strchr(text, '\x1b'))
        std::puts(without_colour(text).c_str());
    else
        std::puts(text);
    flush_output_if_due();
}

void print_text(const char* format, ...)
{
    buffer_output();
    va_list arguments;
    va_start(arguments, format);
    if (drops_colour())
        std::fputs(without_colour(vformatted(format, arguments).c_str()).c_str(), stdout);
    else
        std::vprintf(format, arguments);
    va_end(arguments);
}

void print_failure(const char* format, ...)
{
    buffer_output();
    va_list arguments;
    va_start(arguments, format);
    if (run_style() == RunStyle::script) {
        std::fflush(stdout);
        std::vfprintf(stderr, format, arguments);
        std::fflush(stderr);
    } else {
        std::vprintf(format, arguments);
    }
    va_end(arguments);
}
