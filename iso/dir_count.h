// Counting the directories below the root from the path table.
#pragma once

#include <cstdint>

#include "image/image_reader.h"

// The number of directories below the root, from the type L path table the primary volume
// descriptor names; 0 without one.
// Moves the image position; the caller seeks afresh.
std::int32_t count_directories(ImageReader& image);
