// A failure the user must read before the tool goes on or ends: its message, then one key.
#include "platform/console.h"
#include "platform/formatted.h"

#include <cstdarg>
#include <string>

static void show_and_wait(const char* format, va_list arguments)
{
    const std::string text = vformatted(format, arguments);
    print_failure("%s", text.c_str());
    read_key();
}

void report_failure(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    show_and_wait(format, arguments);
    va_end(arguments);
}

void end_after_failure(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    show_and_wait(format, arguments);
    va_end(arguments);
    end_process();
}
