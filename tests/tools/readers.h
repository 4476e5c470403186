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

// Stock pycdlib (Debian python3-pycdlib) on one view of the image, "iso" (ISO 9660, names
// without ";1") or "udf". It reads the UDF file set descriptor at the partition's first block,
// as on pressed discs, and refuses any other place.
struct PycdlibListing {
    bool read = false; // false: pycdlib refused the image, refusal says why
    std::string refusal;
    std::map<std::string, Placement> files; // "/DIR/NAME" -> LBA (0 in the UDF view) and size
};
PycdlibListing pycdlib_listing(const std::string& image, const std::string& view);
// The command that writes one file ("/DIR/NAME") of the view on its standard output.
std::string pycdlib_cat(const std::string& image, const std::string& view, const std::string& path);
// Extracts every file of the view below folder.
CommandResult pycdlib_extract(const std::string& image, const std::string& view,
                              const std::string& folder);
// Whether the UDF file entry at the image's sector entry_lba holds its file's bytes itself,
// which pycdlib (release 1.12) reads from elsewhere: other readers must judge those bytes.
bool udf_entry_embeds_data(const std::string& image, std::uint32_t entry_lba);

// Every reader's view of the image agrees with the tree and with what the builder reported.
// With stream_only, files are compared through pipes instead of extracted folders.
void expect_readers_agree(const iso_builder::TreeSpec& tree, const iso_builder::BuiltImage& built,
                          const std::string& image, bool stream_only);
