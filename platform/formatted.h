// printf-style text into a string: for the output layers that buffer or keep what they print, and
// for the steps that hand a failure's message to their driver.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

inline std::string vformatted(const char* format, va_list arguments)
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

// A message's complete text from its own arguments, for a step that gives its failure to the
// driver, which shows it once. Named apart from the va_list form: where va_list is a char
// pointer, one text argument would otherwise pick that form.
template <typename... Args> std::string formatted(const char* format, Args... args)
{
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0)
        return {};
    std::string text(std::size_t(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}
