// Where a new image may end: the sectors an ISO 9660 volume can count, and the fill behind its
// data that makes room for the anchor.
#include "rebuild/new_image.h"

#include "image/layout.h"

constexpr std::int64_t image_fill_multiple = 32768;

bool fits_sector_count(std::int64_t image_size)
{
    return image_size / sector_size < sector_count_limit;
}

std::int64_t image_end_after(std::int64_t data_end)
{
    const std::int64_t filled =
        (data_end + image_fill_multiple - 1) / image_fill_multiple * image_fill_multiple;
    return filled == data_end ? filled + image_fill_multiple : filled;
}
