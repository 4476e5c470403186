// The check a rebuild runs over the image it wrote and over the old one: the image check, its
// problems keyed so that a rebuild can tell those it inherited from those it made.
#pragma once

#include <array>
#include <cstdio>
#include <vector>

#include "rebuild/rebuild_mode.h"

// check_image as both rebuilds run it, over the image they wrote before it takes its name and
// over the old image (rebuild_mode.h NewImageCheck): udf[layer] false where the rebuild left
// that layer's UDF view as the old image had it.
std::vector<CheckedProblem> check_rebuilt_image(std::FILE* image, const char* image_name,
                                                const std::array<bool, 2>& udf);
