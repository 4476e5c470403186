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

// A problem the check finds in an image. Its line names the image and byte offsets, which differ
// between the old image and the new one; the key does not: equal keys are one problem.
struct CheckedProblem {
    std::string line; // complete, line end included
    std::string key;  // its kind, its layer and the file or structure it names
    int layer = 0;    // 0, or 1 for the second layer of a dual-layer image
    bool udf = false; // a problem of the layer's UDF view or its anchors
};

// Checks an image: the new one once it is written, before it takes its name, and the old one
// when the rebuild needs to know what the old image had already. Gives each problem found, none
// when the image is sound. udf[layer] false leaves out the comparison of that layer's UDF view
// with its ISO 9660 view: the rebuild left that view as the old image had it (and said so). The
// stream is open for reading, its position left anywhere.
using NewImageCheck = std::vector<CheckedProblem> (*)(std::FILE* image, const char* image_name,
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
// With check set, a problem of the new image that the old image does not have (by key) is a
// fault of the tool: those problems are shown, the unfinished image is removed, an earlier new
// image keeps its name, and the rebuild ends as a failure. Problems the old image has already
// the new one inherits, and the rebuild completes. The old image is checked only when the new
// one shows a problem, or when a layer's UDF view could not be brought up to date: a layer
// whose old UDF view has no problem must not be left stale, and the rebuild fails with the
// reason; one whose old view had a problem gets the warning line. A layer without UDF
// structures has no view to bring up to date, and no line. Without check, every view left as
// it was gets the warning.
ModeOutcome run_rebuild_mode(std::FILE* image, const char* files_log_name,
                             const char* directory_source_name, const char* new_image_source_name,
                             RebuildLayout layout = RebuildLayout::packed,
                             NewImageCheck check = nullptr,
                             RebuildPatch patch = RebuildPatch::none);
