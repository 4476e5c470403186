// printf-style text into a string, for the output layers that buffer or keep what they print.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

inline std::string formatted(const char* format, va_list arguments)
{
    va_list measuring;
    va_copy(measuring, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length <= 0)
        return {};
    std::vector<char> text(std::size_t(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    return std::string(text.data(), std::size_t(length));
}
