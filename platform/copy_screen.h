// What a long copy tells the screen, for a copier that knows no console: the caller hands it the
// console's calls (console_copy_screen, platform/console.h).
#pragma once

#include <cstdint>

struct CopyScreen {
    // A copy's progress line: its total, the bytes done as pieces go out, and its end whatever
    // the copy's result.
    void (*begin_progress)(std::uint64_t total) = nullptr;
    void (*show_progress)(std::uint64_t done) = nullptr;
    void (*end_progress)() = nullptr;
    // After each piece written: a long run of data without a printed line (one big file) still
    // lets the lines printed before it show.
    void (*follow)() = nullptr;
};
