// A file that another program holds open, as an emulator holds the image it plays: on Windows
// a handle that shares nothing, so that the file can be neither replaced nor removed meanwhile.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// Old 16-bit keywords that windows.h still defines, and tests use as names.
#undef far
#undef near

#include <string>

// Opens the existing file path (in the working directory) with the sharing given, none by
// default. INVALID_HANDLE_VALUE when it cannot be opened. A death test's child leaves the
// handle to the end of its process.
inline HANDLE hold_file(const std::wstring& path, DWORD share = 0)
{
    return CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif
