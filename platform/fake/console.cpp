// The console for tests: keys and lines come from a script, output is kept for inspection.
#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "platform/formatted.h"
#include "platform/line_builder.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string input;
std::size_t input_at = 0;
std::string output;
std::FILE* transcript = nullptr;
// What was printed and has not reached the screen yet, as in the real console's buffer.
std::string pending;
void (*work_action)() = nullptr;

// The transcript is flushed at every write: a test reads it after the process has ended
// inside EXPECT_EXIT, where nothing else of the child's memory survives.
void emit(const char* bytes, std::size_t count)
{
    output.append(bytes, count);
    if (transcript) {
        std::fwrite(bytes, 1, count, transcript);
        std::fflush(transcript);
    }
}

// Where the real console flushes its buffer, this one does: a print that no key wait, line
// read, screen clear, sound, failure of a script run, flush_output_if_due or end follows never
// shows.
void flush_pending()
{
    if (pending.empty())
        return;
    std::string text;
    text.swap(pending);
    emit(text.data(), text.size());
}

int next_input_byte()
{
    if (input_at >= input.size())
        return -1;
    return static_cast<unsigned char>(input[input_at++]);
}

} // namespace

void set_fake_input(const std::string& bytes)
{
    input = bytes;
    input_at = 0;
}

const std::string& fake_output()
{
    static std::string printed;
    printed = output + pending;
    return printed;
}

void clear_fake_output()
{
    output.clear();
    pending.clear();
}

void set_fake_transcript(const std::string& path)
{
    if (transcript) {
        flush_pending();
        std::fclose(transcript);
    }
    transcript = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
}

void fake_transcript_write(const char* text)
{
    flush_pending();
    if (transcript) {
        std::fputs(text, transcript);
        std::fflush(transcript);
    }
}

// Tests must not depend on which locales the machine has; the real one is tried by the tool.
void set_locale_and_code_pages() {}

int read_key()
{
    flush_pending();
    if (run_style() == RunStyle::script)
        return '\r';
    int key = next_input_byte();
    if (key < 0)
        end_process();
    return key;
}

// The same rules as the real console, from the same builder.
LineRead read_line(char* buffer, std::size_t capacity)
{
    flush_pending();
    LineBuilder line{buffer, capacity};
    while (!take_line_byte(line, next_input_byte()))
        ;
    return finish_line(line);
}

void clear_screen()
{
    if (run_style() == RunStyle::script)
        return;
    flush_pending();
    emit("\f", 1);
}

void print_line(const char* text)
{
    pending += text;
    pending += '\n';
}

// Deterministic for tests: always due.
void flush_output_if_due()
{
    flush_pending();
    if (work_action)
        work_action();
}

void set_fake_work_action(void (*action)())
{
    work_action = action;
}

// No terminal here: the calls are kept, for the tests of the copies that make them.
static std::string copy_progress;

void begin_copy_progress(std::uint64_t total)
{
    copy_progress += "begin " + std::to_string(total) + "\n";
}

void show_copy_progress(std::uint64_t done)
{
    copy_progress += "done " + std::to_string(done) + "\n";
}

void end_copy_progress()
{
    copy_progress += "end\n";
}

void set_copy_progress_delay(std::chrono::milliseconds) {}

const std::string& fake_copy_progress()
{
    return copy_progress;
}

void clear_fake_copy_progress()
{
    copy_progress.clear();
}

void print_text(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    pending += vformatted(format, arguments);
    va_end(arguments);
}

// In a script run the text would go to standard error: it goes to the transcript alone,
// marked, so that a test sees which stream a line took.
void print_failure(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = vformatted(format, arguments);
    va_end(arguments);
    if (run_style() == RunStyle::dialogue) {
        pending += text;
        return;
    }
    flush_pending();
    fake_transcript_write(("<failure>" + text + "</failure>").c_str());
}

void end_with_status(int status)
{
    flush_pending();
    if (transcript)
        std::fflush(transcript);
    std::exit(status);
}

// Tests send no signals to a process on the fake console (those that do run the real
// executable); they look at which files an interrupt would remove.
static std::vector<std::string> armed_removals;

bool remove_on_interrupt(const char* path)
{
    if (!path) {
        armed_removals.clear();
        return true;
    }
    if (armed_removals.size() >= std::size_t(removal_slots))
        return false;
    armed_removals.emplace_back(path);
    return true;
}

void keep_on_interrupt(const char* path)
{
    std::erase(armed_removals, std::string(path));
}

const std::vector<std::string>& fake_armed_removals()
{
    return armed_removals;
}

static std::vector<std::string> armed_restorals;

bool restore_on_interrupt(const char* aside_path, const char* path)
{
    if (armed_restorals.size() >= std::size_t(restoral_slots))
        return false;
    armed_restorals.push_back(std::string(aside_path) + " > " + path);
    return true;
}

void keep_aside_on_interrupt(const char* aside_path)
{
    const std::string start = std::string(aside_path) + " > ";
    std::erase_if(armed_restorals,
                  [&start](const std::string& entry) { return entry.rfind(start, 0) == 0; });
}

const std::vector<std::string>& fake_armed_restorals()
{
    return armed_restorals;
}

void hold_interrupts() {}

void let_interrupts_through() {}

void end_process()
{
    end_with_status(1);
}
