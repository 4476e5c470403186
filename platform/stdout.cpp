// Text output of the real consoles: standard output, through the C library on every platform.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>

void print_line(const char* text)
{
    std::puts(text);
}

void print_text(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}
