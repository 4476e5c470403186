// Reading a layer's volume: the one read that every image read comes down to.
#include "image/volume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

// A file of 100 bytes 0, 1, ... 99, open for reading.
std::FILE* numbered_file()
{
    std::FILE* file = std::tmpfile();
    for (int i = 0; i < 100; ++i)
        std::fputc(i, file);
    std::fflush(file);
    return file;
}

} // namespace

TEST(ReadVolumeBytes, GivesWhatTheVolumeHoldsAndZerosForTheRest)
{
    std::FILE* file = numbered_file();
    ASSERT_NE(file, nullptr);
    const struct {
        const char* what;
        Volume volume;
        std::int64_t at;
        std::size_t count;
        std::size_t given;
        std::vector<std::uint8_t> bytes; // zeros for bytes the volume does not give
    } cases[] = {
        {"inside", {file, 0, 100, 0}, 10, 3, 3, {10, 11, 12}},
        {"from a base", {file, 40, 60, 0}, 2, 2, 2, {42, 43}},
        {"across the end", {file, 0, 100, 0}, 98, 4, 2, {98, 99, 0, 0}},
        {"wholly past the end", {file, 0, 100, 0}, 150, 2, 0, {0, 0}},
        {"partly before own_from", {file, 0, 100, 5}, 3, 4, 4, {0, 0, 5, 6}},
        {"wholly before own_from", {file, 0, 100, 5}, 1, 3, 3, {0, 0, 0}},
        {"before the start", {file, 0, 100, 0}, -3, 2, 0, {0, 0}},
        {"no file", {nullptr, 0, 100, 0}, 0, 2, 0, {0, 0}},
        {"nothing asked", {file, 0, 100, 0}, 10, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> out(c.count, 0xEE);
        EXPECT_EQ(read_volume_bytes(c.volume, c.at, out.data(), c.count), c.given);
        EXPECT_EQ(out, c.bytes);
        std::vector<std::uint8_t> again(c.count, 0xEE);
        EXPECT_EQ(read_volume_at(c.volume, c.at, again.data(), c.count), c.given == c.count);
        EXPECT_EQ(again, out);
    }
    std::fclose(file);
}

// A read that ran past the end leaves the stream fit for the next: the end it met is not kept.
TEST(ReadVolumeBytes, AShortReadLeavesTheStreamReadable)
{
    std::FILE* file = numbered_file();
    ASSERT_NE(file, nullptr);
    const Volume volume{file, 0, 100, 0};
    std::uint8_t out[4];
    EXPECT_EQ(read_volume_bytes(volume, 99, out, 4), 1u);
    EXPECT_FALSE(std::feof(file));
    EXPECT_TRUE(read_volume_at(volume, 20, out, 2));
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1], 21);
    std::fclose(file);
}

// A read sees the bytes written before it, though an earlier read of the same file took them
// in already: the new image is read back while it is written, and no flush lies in between.
TEST(WriteVolumeAt, AReadAfterAWriteGivesTheBytesWritten)
{
    std::FILE* file = numbered_file();
    ASSERT_NE(file, nullptr);
    const Volume volume = whole_file_volume(file);
    std::uint8_t out[4];
    ASSERT_TRUE(read_volume_at(volume, 10, out, 4));
    const std::uint8_t written[] = {200, 201};
    ASSERT_TRUE(write_volume_at(volume, 11, written, 2));
    ASSERT_TRUE(read_volume_at(volume, 10, out, 4));
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4),
              (std::vector<std::uint8_t>{10, 200, 201, 13}));
    std::fclose(file);
}
