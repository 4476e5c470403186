// Rebuild mode: a new image from the old header region and the files directory.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "text/mode_outcome.h"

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

// image: the old image, opened "rb" by the main loop and owned from here on; it is closed
// whatever the outcome. The files directory name is "@" + directory_source_name, the new image
// name "NEW_" + new_image_source_name.
// Gives returned, with its message, after a failure found before the new image is started (no
// files log, no files directory, no trailer, a list line refused, a header region the log does
// not fit, in either layer): nothing was written. Gives failure, with its message, after one
// found later: the unfinished image is removed, and an earlier new image keeps its name and its
// bytes. Gives success once the new image has its name and every line that follows the paths
// is shown.
// With check set, and the old image sound by it, a new image in which it finds a problem is a
// fault of the tool: the problems are shown, the unfinished image is removed, an earlier new
// image keeps its name, and the rebuild ends as a failure. Only when the new image shows a
// problem is the old image checked too: where it has problems of its own, what the check finds
// is taken for the old image's, and the rebuild completes.
ModeOutcome run_rebuild_mode(std::FILE* image, const char* files_log_name,
                             const char* directory_source_name, const char* new_image_source_name,
                             RebuildLayout layout = RebuildLayout::packed,
                             NewImageCheck check = nullptr,
                             RebuildPatch patch = RebuildPatch::none);
