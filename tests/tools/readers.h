// Runs the system's ISO 9660 and UDF readers on built images and compares what they give back.
#pragma once

#include "tests/support/test_images.h"
#include "tools/iso_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command in the working directory, capturing both output streams.
CommandResult run_command(const std::string& command);

// Single quotes for the shell; the names used here never hold a quote.
std::string quoted(const std::string& text);

// Success when every reader is installed; otherwise names the Debian package to install.
testing::AssertionResult readers_installed();

// Compares what a command writes on its standard output with the file, streaming, so that
// files of several GiB need no room on disk.
testing::AssertionResult output_matches(const std::string& command,
                                        const iso_builder::FileSpec& file);

// Compares a folder that a reader extracted with the tree's files: same set, same bytes.
testing::AssertionResult folder_matches(const std::string& folder,
                                        const iso_builder::TreeSpec& tree);

struct Placement {
    std::uint32_t lba;
    std::uint64_t size;
};

// "/DIR/NAME" -> where the ISO 9660 view puts it, as xorriso reports it.
std::map<std::string, Placement> xorriso_placements(const std::string& image);

// Every reader's view of the image agrees with the tree and with what the builder reported.
// With stream_only, files are compared through pipes instead of extracted folders.
void expect_readers_agree(const iso_builder::TreeSpec& tree, const iso_builder::BuiltImage& built,
                          const std::string& image, bool stream_only);
