// One typed line assembled from input bytes, by the same rules on every console.
#pragma once

#include <cstddef>

#include "platform/console.h"

// The line end is not stored, a CR before it is dropped, a line too long is consumed to its end,
// and a last line without its line end is still a line; nothing at all is the end of input.
struct LineBuilder {
    char* buffer;
    std::size_t capacity;
    std::size_t length = 0;
    bool too_long = false;
    bool any_byte = false;
    // A CR is held back until the next byte shows whether it belongs to a CR LF line end, so a
    // line that just fits is not taken for too long because of its CR.
    bool held_cr = false;
};

inline void store_line_byte(LineBuilder& line, char c)
{
    if (line.length + 1 < line.capacity)
        line.buffer[line.length++] = c;
    else
        line.too_long = true;
}

// Takes the next byte of input, -1 at its end; true once the line is complete.
inline bool take_line_byte(LineBuilder& line, int byte)
{
    if (byte < 0)
        return true;
    line.any_byte = true;
    if (byte == '\n')
        return true;
    if (line.held_cr)
        store_line_byte(line, '\r');
    line.held_cr = byte == '\r';
    if (!line.held_cr)
        store_line_byte(line, char(byte));
    return false;
}

// Terminates the line; at the end of input before any byte the process ends with status 1.
inline LineRead finish_line(LineBuilder& line)
{
    if (!line.any_byte)
        end_process();
    if (line.capacity > 0)
        line.buffer[line.length] = '\0';
    return line.too_long ? LineRead::too_long : LineRead::ok;
}
