// Scratch folders and whole-file helpers shared by the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder that becomes the working directory for
// the test's lifetime; it and everything in it is removed afterwards.
struct ScratchDir {
    std::filesystem::path path;
    std::filesystem::path previous;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

// fopen that never gives a null stream: a file that cannot be opened throws, naming it, and the
// test fails there (GoogleTest reports the exception) instead of writing through nullptr later.
std::FILE* open_checked(const std::filesystem::path& path, const char* mode);

// A file of its own in the working directory (the test's scratch folder), under a name no other
// call of the process has given, holding bytes and open for reading and writing at its end, as
// a half-used stream would be. Throws, naming the file, when it cannot be made.
std::FILE* scratch_stream(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);
std::string read_text_file(const std::filesystem::path& path);
// Both fail the test, naming the file, when it cannot be written whole, and go on: on Windows a
// death test's child runs the test again from its start, and its setup may then meet what the
// parent has since put in a file's place.
void write_whole_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void write_text_file(const std::filesystem::path& path, const std::string& text);

// The regular files below top, as paths relative to it with '/' separators, sorted; nothing (not
// an exception) for a folder that is not there: on Windows a death test's child runs the test
// again with the earlier death tests skipped, and must still reach its own.
std::vector<std::string> files_below(const std::filesystem::path& top);

// The folder holding the test program: where the built executables and tools are found.
std::filesystem::path build_folder();
