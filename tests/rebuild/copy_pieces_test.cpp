// Copying the listed files into the new image through its buffer, and noticing one that changed.
#include "rebuild/copy_pieces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/rebuild/tiny_image.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Where a header region of three sectors would end.
constexpr std::int64_t start = 6144;

// The bytes the new image holds from start on, as read back after the writer has been flushed
// and the file closed.
std::vector<std::uint8_t> written_from_start()
{
    std::vector<std::uint8_t> bytes = read_whole_file("OUT.BIN");
    if (bytes.size() < std::size_t(start))
        return {};
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + start, [](auto b) { return b == 0; }));
    return std::vector<std::uint8_t>(bytes.begin() + start, bytes.end());
}

} // namespace

TEST(AppendFile, CopiesTheSizeTakenWithItsFillAndNoticesAChangedFile)
{
    constexpr std::size_t big = image_buffer_size + 5000; // more than one buffer
    struct Case {
        const char* what;
        std::size_t size; // when the file is opened
        std::size_t now;  // when it is copied
        CopyResult result;
    };
    const Case cases[] = {
        {"unchanged", 5000, 5000, CopyResult::ok},
        {"a whole sector", 2048, 2048, CopyResult::ok},
        {"empty", 0, 0, CopyResult::ok},
        {"larger than the buffer", big, big, CopyResult::ok},
        {"the buffer's size", image_buffer_size, image_buffer_size, CopyResult::ok},
        {"grown by a byte", 5000, 5001, CopyResult::changed},
        {"an empty file grown", 0, 1, CopyResult::changed},
        {"a large file grown", big, big + 1, CopyResult::changed},
        {"shrunk by a byte", 5000, 4999, CopyResult::changed},
        {"a large file shrunk", big, big - 1, CopyResult::changed},
        {"emptied", 5000, 0, CopyResult::changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::vector<std::uint8_t> bytes = counting_bytes(c.size, 7);
        write_whole_file("F.BIN", bytes);
        InputFile file;
        ASSERT_EQ(open_input_file("F.BIN", file), InputOpen::opened);
        EXPECT_EQ(file.size, std::int64_t(c.size));
        write_whole_file("F.BIN", counting_bytes(c.now, 7));

        std::FILE* out = std::fopen("OUT.BIN", "wb");
        ImageWriter writer = start_image_writer(out, start);
        EXPECT_EQ(append_file(writer, file, 2048), c.result);
        close_input_file(file);
        if (c.result != CopyResult::ok) {
            std::fclose(out);
            continue;
        }
        const std::size_t filled = (c.size + 2047) / 2048 * 2048;
        EXPECT_EQ(writer_position(writer), start + std::int64_t(filled));
        EXPECT_TRUE(flush_image_writer(writer));
        std::fclose(out);
        std::vector<std::uint8_t> expected = bytes;
        expected.resize(filled, 0);
        EXPECT_TRUE(written_from_start() == expected);
    }
}

TEST(AppendFile, KeepsEveryFileAtItsPlaceAcrossTheBuffersWrites)
{
    ScratchDir scratch;
    // Small files of many sizes, and large ones between them: the buffer fills and is written
    // in the middle of files and between them.
    std::FILE* out = std::fopen("OUT.BIN", "wb");
    ImageWriter writer = start_image_writer(out, start);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 60; ++i) {
        const std::size_t size = i % 7 == 3 ? image_buffer_size / 2 + std::size_t(i) * 999
                                            : std::size_t(i) * 1237 % 70000;
        const std::vector<std::uint8_t> bytes = counting_bytes(size, std::uint8_t(i));
        write_whole_file("F.BIN", bytes);
        InputFile file;
        ASSERT_EQ(open_input_file("F.BIN", file), InputOpen::opened);
        EXPECT_EQ(writer_position(writer), start + std::int64_t(expected.size()));
        ASSERT_EQ(append_file(writer, file, 2048), CopyResult::ok);
        close_input_file(file);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        expected.resize((expected.size() + 2047) / 2048 * 2048, 0);
    }
    ASSERT_TRUE(flush_image_writer(writer));
    std::fclose(out);
    EXPECT_TRUE(written_from_start() == expected);
}

TEST(OpenInputFile, OpensRegularFilesOnlyAndLooksLetterCaseAsideOnlyForAMissingName)
{
    ScratchDir scratch;
    fs::create_directories("@G.ISO/DIR");
    write_whole_file("@G.ISO/DIR/A.BIN", counting_bytes(10, 1));
#if !defined(_WIN32)
    write_whole_file("@G.ISO/DIR/a.bin", counting_bytes(20, 2)); // one file with A.BIN on Windows
#endif
    write_whole_file("@G.ISO/DIR/B.BIN", counting_bytes(30, 3));
    struct Case {
        const char* path;
        InputOpen verdict;
        std::int64_t size;
    };
    const Case cases[] = {
        {"@G.ISO/DIR/A.BIN", InputOpen::opened, 10},
#if !defined(_WIN32)
        {"@G.ISO/DIR/a.bin", InputOpen::opened, 20}, // the exact name, where two match
        {"@g.iso/dir/b.bin", InputOpen::opened, 30},
#endif
        {"@G.ISO/DIR/C.BIN", InputOpen::missing, 0},
        {"@G.ISO/DIR", InputOpen::not_regular, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        InputFile file;
        EXPECT_EQ(open_input_file(c.path, file), c.verdict);
        if (c.verdict == InputOpen::opened) {
            EXPECT_EQ(file.size, c.size);
        }
        close_input_file(file);
    }
}
