// Copying a listed file into the new image by position, and noticing one that changed.
#include "rebuild/copy_pieces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/rebuild/tiny_image.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

TEST(CopyListedFile, CopiesTheSizeTakenAtItsPlaceAndNoticesAChangedFileEitherWay)
{
    struct Case {
        const char* what;
        std::size_t size;      // when the file is opened
        std::size_t now;       // when it is copied
        CopyResult result;
    };
    const Case cases[] = {
        {"unchanged", 5000, 5000, CopyResult::ok},
        {"empty", 0, 0, CopyResult::ok},
        {"grown by a byte", 5000, 5001, CopyResult::changed},
        {"an empty file grown", 0, 1, CopyResult::changed},
        {"shrunk by a byte", 5000, 4999, CopyResult::changed},
        {"emptied", 5000, 0, CopyResult::changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::vector<std::uint8_t> bytes = counting_bytes(c.size, 7);
        write_whole_file("F.BIN", bytes);
        const std::int64_t at = 6144; // behind what a header region would take
        for (bool gathered : {false, true}) {
            SCOPED_TRACE(gathered ? "gathered with the small files" : "copied on its own");
            InputFile file;
            ASSERT_EQ(open_input_file("F.BIN", file), InputOpen::opened);
            EXPECT_EQ(file.size, std::int64_t(c.size));
            write_whole_file("F.BIN", counting_bytes(c.now, 7));
            std::FILE* out = std::fopen("OUT.BIN", "wb");
            SmallFiles small;
            CopyResult result = gathered ? gather_small_file(small, file, out, at, 2048)
                                         : copy_listed_file(file, out, at);
            EXPECT_EQ(result, c.result);
            if (gathered) {
                EXPECT_TRUE(write_small_files(small, out));
            }
            close_input_file(file);
            std::fclose(out);
            write_whole_file("F.BIN", bytes);
            if (c.result != CopyResult::ok)
                continue;
            std::vector<std::uint8_t> expected(std::size_t(at), 0);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            // Gathered, the fill is written as well; on its own, what follows the data is left
            // to the writes behind it. An empty file writes nothing.
            if (gathered)
                expected.resize(std::size_t(at) + (c.size + 2047) / 2048 * 2048);
            if (c.size == 0)
                expected.clear();
            EXPECT_EQ(read_whole_file("OUT.BIN"), expected);
        }
    }
}

TEST(GatherSmallFile, WritesTheBufferWhenFullAndKeepsEveryFileAtItsPlace)
{
    ScratchDir scratch;
    // 60,000 bytes each, 61,440 with the fill: seventeen fill the buffer, forty need three writes.
    constexpr std::size_t size = 60000, filled = 61440;
    std::FILE* out = std::fopen("OUT.BIN", "wb");
    SmallFiles small;
    const std::int64_t start = 4096;
    std::vector<std::uint8_t> expected(start, 0);
    for (int i = 0; i < 40; ++i) {
        const std::vector<std::uint8_t> bytes = counting_bytes(size, std::uint8_t(i));
        write_whole_file("F.BIN", bytes);
        InputFile file;
        ASSERT_EQ(open_input_file("F.BIN", file), InputOpen::opened);
        ASSERT_EQ(gather_small_file(small, file, out, start + std::int64_t(i * filled), 2048),
                  CopyResult::ok);
        close_input_file(file);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        expected.resize(expected.size() + filled - size, 0);
    }
    ASSERT_TRUE(write_small_files(small, out));
    EXPECT_EQ(small.used, 0u);
    std::fclose(out);
    EXPECT_TRUE(read_whole_file("OUT.BIN") == expected);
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
