// Telling a dual-layer image from one of a single layer by its volume size and sector V0.
#include "iso/layers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/support/scratch.h"

namespace {

// 400 sectors of zeros, a primary volume descriptor at sector 16 giving volume_size sectors,
// and at sector second_at (when not 0) a descriptor of type second_type.
std::vector<std::uint8_t> image_with(std::uint32_t volume_size, std::uint32_t second_at,
                                     std::uint8_t second_type)
{
    std::vector<std::uint8_t> image(400 * 2048, 0);
    const std::uint8_t descriptor[] = {0x01, 'C', 'D', '0', '0', '1', 0x01};
    std::copy(std::begin(descriptor), std::end(descriptor), image.begin() + 16 * 2048);
    // Volume space size, little-endian then big-endian.
    for (int i = 0; i < 4; ++i) {
        image[16 * 2048 + 80 + i] = std::uint8_t(volume_size >> (8 * i));
        image[16 * 2048 + 87 - i] = std::uint8_t(volume_size >> (8 * i));
    }
    if (second_at != 0) {
        std::copy(std::begin(descriptor), std::end(descriptor), image.begin() + second_at * 2048);
        image[second_at * 2048] = second_type;
    }
    return image;
}

} // namespace

TEST(SecondLayerSector, FindsTheSecondVolumeOnlyWhereTheConsoleDoes)
{
    const struct {
        const char* what;
        std::vector<std::uint8_t> image;
        std::int64_t v0;
    } cases[] = {
        {"a second volume at V0", image_with(300, 300, 1), 300},
        {"a second volume in the last sector", image_with(399, 399, 1), 399},
        // Every image the builder writes for one layer, and a pressed single-layer disc.
        {"a volume as large as the image", image_with(400, 0, 1), 0},
        {"a volume larger than the image", image_with(500, 0, 1), 0},
        {"zeros at V0: fill behind a single layer", image_with(300, 0, 1), 0},
        {"a supplementary descriptor at V0", image_with(300, 300, 2), 0},
        {"a terminator at V0", image_with(300, 300, 255), 0},
        {"V0 on the first layer's own descriptor", image_with(16, 0, 1), 0},
        {"V0 of 0", image_with(0, 0, 1), 0},
        {"an image too short for a descriptor", std::vector<std::uint8_t>(16 * 2048 + 40, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        write_whole_file("IMAGE.ISO", c.image);
        std::FILE* image = open_checked("IMAGE.ISO", "rb");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(second_layer_sector(image), c.v0);
        std::fclose(image);
    }
}
