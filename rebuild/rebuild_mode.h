// Rebuild mode: a new image from the old header region and the files directory.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "text/names.h"

// image: the old image, opened "rb" by the main loop and owned from here on. The files
// directory name is "@" + directory_source_name, the new image name "NEW_" + new_image_source_name.
// Returns only after a failure found before the new image is started (a dual-layer image, no
// files log, no files directory, no trailer, a list line refused, a header region the log does
// not fit), with every stream closed; every other end ends the process.
// Where the files go: packed behind the header region in log order, or each at its old LBA
// while it fits the room it had there (rebuild --keep-lba).
enum class RebuildLayout { packed, keep_lba };

// Checks the new image once it is written, before it takes its name: one complete line for each
// problem found, none when it is sound. udf[layer] false leaves out the comparison of that
// layer's UDF view with its ISO 9660 view: the rebuild left that view as the old image had it
// (and said so). The stream is the new image, open for reading, its position left anywhere.
using NewImageCheck = std::vector<std::string> (*)(std::FILE* image, const char* image_name,
                                                   const std::array<bool, 2>& udf);

// With xdelta, the rebuild writes the patch from the old image to the new one as well, in the
// new image's name + patch_suffix (NEW_GAME.ISO.xdelta): written aside, it takes its name just
// after the new image, and is removed with it when the rebuild fails.
enum class RebuildPatch { none, xdelta };

// With check set, and the old image sound by it, a new image in which it finds a problem is a
// fault of the tool: the problems are shown, the unfinished image is removed, an earlier new
// image keeps its name, and the rebuild ends as a failure. Only when the new image shows a
// problem is the old image checked too: where it has problems of its own, what the check finds
// is taken for the old image's, and the rebuild completes.
void run_rebuild_mode(std::FILE* image, const char* files_log_name,
                      const char* directory_source_name, const char* new_image_source_name,
                      RebuildLayout layout = RebuildLayout::packed, NewImageCheck check = nullptr,
                      RebuildPatch patch = RebuildPatch::none);

// True when an image of image_size bytes has fewer than 2^32 sectors, as an ISO 9660 volume
// size and extent location can count.
bool fits_sector_count(std::int64_t image_size);

// The end of a new image whose data end at data_end: the next multiple of 32768 bytes, and a
// block more when the data end on one, so that the last sector, which takes the anchor, is no
// file's.
std::int64_t image_end_after(std::int64_t data_end);

// Opens a listed file for its one read, under its exact name first (open_input_file); only a
// regular file whose size a record can hold is taken: a FIFO would block the open and a device
// never end. Gives "" and the open file, or the message and nothing open.
std::string open_listed_file(const char* path, InputFile& file);
