// Reading the image through the cache: byte and block reads, the end of the image, seeks.
#include "image/image_reader.h"

#include <gtest/gtest.h>

#include "tests/support/image_on_disk.h"

static std::uint8_t pattern(std::int64_t at)
{
    return std::uint8_t((at * 7 + at / 4093) & 0xFF);
}

static std::vector<std::uint8_t> pattern_bytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = pattern(std::int64_t(i));
    return bytes;
}

TEST(ImageReader, ByteReadsAnywhereGiveTheImageBytesAndMinusOneAtTheEnd)
{
    // 5 MiB and a little: more than any cache holds, so lines are reloaded on the way.
    const std::int64_t size = 5 * 1048576 + 123;
    ImageOnDisk disk(pattern_bytes(std::size_t(size)));
    ImageReader& image = disk.image;
    EXPECT_EQ(image.size, size);

    // Far apart and back again, so that blocks sharing a cache line replace each other.
    for (int round = 0; round < 2; ++round) {
        for (std::int64_t at : {std::int64_t(0), std::int64_t(4095), std::int64_t(4096),
                                std::int64_t(2 * 1048576 + 1), std::int64_t(4 * 1048576 + 4097),
                                std::int64_t(1), size - 1}) {
            seek_image(image, at);
            EXPECT_EQ(read_image_byte(image), pattern(at)) << "at " << at;
            EXPECT_EQ(image_position(image), at + 1);
        }
    }
    EXPECT_EQ(read_image_byte(image), -1);
    EXPECT_EQ(image_position(image), size);
    seek_image(image, size + 5000);
    EXPECT_EQ(read_image_byte(image), -1);
    EXPECT_EQ(image_position(image), size + 5000);
    seek_image(image, -1);
    EXPECT_EQ(read_image_byte(image), -1);
}

TEST(ImageReader, BlockReadsSmallAndLargeMatchTheImageAndStopAtItsEnd)
{
    const std::int64_t size = 3 * 1048576 + 77;
    std::vector<std::uint8_t> bytes = pattern_bytes(std::size_t(size));
    ImageOnDisk disk(bytes);
    ImageReader& image = disk.image;

    struct Case {
        std::int64_t at;
        std::size_t count;
    };
    // Inside one block, across blocks, larger than a block, and a file-sized read.
    const Case cases[] = {{10, 48}, {4090, 20}, {8000, 5000}, {12345, 2 * 1048576}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " bytes at " << c.at);
        std::vector<std::uint8_t> out(c.count, 0xEE);
        seek_image(image, c.at);
        EXPECT_EQ(read_image_bytes(image, out.data(), c.count), c.count);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + c.at));
        EXPECT_EQ(image_position(image), c.at + std::int64_t(c.count));
    }

    // Across the end, small and large: what is missing reads as zeros.
    for (std::size_t count : {std::size_t(100), std::size_t(1048576)}) {
        std::vector<std::uint8_t> out(count, 0xEE);
        seek_image(image, size - 30);
        EXPECT_EQ(read_image_bytes(image, out.data(), count), 30u);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 30, bytes.end() - 30));
        EXPECT_TRUE(
            std::all_of(out.begin() + 30, out.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(image_position(image), size);
    }
    std::vector<std::uint8_t> out(64, 0xEE);
    seek_image(image, size + 100);
    EXPECT_EQ(read_image_bytes(image, out.data(), out.size()), 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
}
