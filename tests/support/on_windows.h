// Whether the tests run in the Windows build: some rules (reserved bytes, letter case, devices)
// hold there alone, and a test states both answers side by side.
#pragma once

#if defined(_WIN32)
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif
