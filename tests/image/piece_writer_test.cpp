// One output's bytes through the writer: files, the image's bytes and zeros, each at its place
// across the buffer's writes, a file that changed noticed, and failed writes, reads and closes.
#include "image/piece_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "image/layout.h"
#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "tests/support/bytes.h"
#include "tests/support/image_on_disk.h"
#include "tests/support/scratch.h"

namespace {

// Where a header region of three sectors would end.
constexpr std::int64_t start = 6144;
constexpr std::size_t piece = std::size_t(piece_size);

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

// Appends the file at path, which must open, as it is on disk.
CopyResult append_file_at(PieceWriter& writer, const char* path, std::int64_t fill_multiple)
{
    InputFile file;
    EXPECT_EQ(open_input_file(path, file), InputOpen::opened);
    const CopyResult result = append_file(writer, file, fill_multiple);
    close_input_file(file);
    return result;
}

// What an image holding old gives for count bytes from byte from on: zeros outside it.
std::vector<std::uint8_t> image_bytes(const std::vector<std::uint8_t>& old, std::int64_t from,
                                      std::size_t count)
{
    std::vector<std::uint8_t> bytes(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t at = from + std::int64_t(i);
        if (at >= 0 && at < std::int64_t(old.size()))
            bytes[i] = old[std::size_t(at)];
    }
    return bytes;
}

int work_calls = 0;

} // namespace

TEST(AppendFile, CopiesTheSizeTakenWithItsFillAndNoticesAChangedFile)
{
    constexpr std::size_t big = piece + 5000; // more than one buffer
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
        {"the buffer's size", piece, piece, CopyResult::ok},
        {"the buffer's size and a byte", piece + 1, piece + 1, CopyResult::ok},
        {"grown by a byte", 5000, 5001, CopyResult::changed},
        {"an empty file grown", 0, 1, CopyResult::changed},
        {"a large file grown", big, big + 1, CopyResult::changed},
        {"the buffer's size grown", piece, piece + 1, CopyResult::changed},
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

        std::FILE* out = open_checked("OUT.BIN", "wb");
        PieceWriter writer = start_piece_writer(out, start, console_copy_screen());
        EXPECT_EQ(append_file(writer, file, 2048), c.result);
        close_input_file(file);
        if (c.result != CopyResult::ok) {
            std::fclose(out);
            continue;
        }
        const std::size_t filled = (c.size + 2047) / 2048 * 2048;
        EXPECT_EQ(writer_position(writer), start + std::int64_t(filled));
        EXPECT_TRUE(flush_piece_writer(writer));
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
    std::FILE* out = open_checked("OUT.BIN", "wb");
    PieceWriter writer = start_piece_writer(out, start, console_copy_screen());
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 60; ++i) {
        const std::size_t size =
            i % 7 == 3 ? piece / 2 + std::size_t(i) * 999 : std::size_t(i) * 1237 % 70000;
        const std::vector<std::uint8_t> bytes = counting_bytes(size, std::uint8_t(i));
        write_whole_file("F.BIN", bytes);
        EXPECT_EQ(writer_position(writer), start + std::int64_t(expected.size()));
        ASSERT_EQ(append_file_at(writer, "F.BIN", 2048), CopyResult::ok);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        expected.resize((expected.size() + 2047) / 2048 * 2048, 0);
    }
    ASSERT_TRUE(flush_piece_writer(writer));
    std::fclose(out);
    EXPECT_TRUE(written_from_start() == expected);
}

// How a whole image is written with its files kept in place: the old image's bytes, rooms of
// zeros and files, each starting wherever the one before ended, in the middle of a piece or on
// its edge.
TEST(PieceWriter, PutsImageBytesFilesAndZerosOneBehindTheOther)
{
    const std::vector<std::uint8_t> old = counting_bytes(3 * piece + 4000, 3);
    ImageOnDisk disk(old);
    std::FILE* out = open_checked("OUT.BIN", "wb");
    PieceWriter writer = start_piece_writer(out, start, console_copy_screen());
    std::vector<std::uint8_t> expected;

    struct Step {
        const char* what;
        enum { image_bytes, file, zeros } kind;
        std::int64_t from; // in the old image, for image_bytes
        std::size_t count;
    };
    const Step steps[] = {
        {"a piece, up to the buffer's edge", Step::image_bytes, 0, piece},
        {"no bytes", Step::image_bytes, 50, 0},
        {"a piece from the middle of one", Step::image_bytes, 100, piece},
        {"a piece and a byte", Step::image_bytes, 7, piece + 1},
        {"a file", Step::file, 0, 3000},
        {"zeros up to a sector", Step::zeros, 0, 2048 - 3000 % 2048},
        {"a room of zeros past a piece", Step::zeros, 0, piece + 2},
        {"a file of a piece", Step::file, 0, piece},
        {"the image's end and bytes past it", Step::image_bytes, std::int64_t(old.size()) - 10,
         5000},
        {"bytes from before the image's start", Step::image_bytes, -4096, 300},
        {"an empty file", Step::file, 0, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(writer_position(writer), start + std::int64_t(expected.size()));
        if (step.kind == Step::image_bytes) {
            seek_image(disk.image, step.from);
            ASSERT_EQ(append_image_bytes(writer, disk.image, step.count), CopyResult::ok);
            const std::vector<std::uint8_t> bytes = image_bytes(old, step.from, step.count);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        } else if (step.kind == Step::file) {
            const std::vector<std::uint8_t> bytes = counting_bytes(step.count, 9);
            write_whole_file("F.BIN", bytes);
            ASSERT_EQ(append_file_at(writer, "F.BIN", 1), CopyResult::ok);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        } else {
            ASSERT_TRUE(append_zeros(writer, std::int64_t(step.count)));
            expected.resize(expected.size() + step.count, 0);
        }
    }
    EXPECT_FALSE(disk.image.read_failed) << "bytes past the image's ends are no failure";
    ASSERT_TRUE(finish_output(writer));
    EXPECT_TRUE(written_from_start() == expected);
}

// A dump writes one file after the other through the same buffer.
TEST(PieceWriter, ServesOneOutputAfterTheOtherWithItsOneBuffer)
{
    const std::vector<std::uint8_t> old = counting_bytes(2 * piece + 10, 5);
    ImageOnDisk disk(old);
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    const std::uint8_t* buffer = writer_buffer(writer);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % piece_alignment, 0u);
    struct Output {
        std::int64_t from;
        std::size_t count;
    };
    // A short one behind a long one, and one past the image's end behind the image's bytes.
    const Output outputs[] = {
        {0, 2 * piece + 10}, {3, 100}, {0, 0},     {5, piece},
        {5, piece + 1},      {10, 1},  {0, piece}, {std::int64_t(old.size()), 700}};
    for (const Output& o : outputs) {
        SCOPED_TRACE(testing::Message() << "from " << o.from << " count " << o.count);
        std::FILE* out = open_checked("OUT.BIN", "wb");
        ASSERT_NE(out, nullptr);
        start_next_output(writer, out, 0);
        seek_image(disk.image, o.from);
        ASSERT_EQ(append_image_bytes(writer, disk.image, o.count), CopyResult::ok);
        ASSERT_TRUE(finish_output(writer));
        EXPECT_TRUE(read_whole_file("OUT.BIN") == image_bytes(old, o.from, o.count));
    }
    EXPECT_EQ(writer_buffer(writer), buffer) << "no buffer of its own for any output";
}

// The screen follows a long copy: between its pieces the printed lines may go out.
TEST(PieceWriter, LetsTheScreenFollowBetweenThePiecesOfALongCopy)
{
    ImageOnDisk disk(counting_bytes(3 * piece, 1));
    std::FILE* out = open_checked("OUT.BIN", "wb");
    PieceWriter writer = start_piece_writer(out, 0, console_copy_screen());
    work_calls = 0;
    set_fake_work_action([] { ++work_calls; });
    EXPECT_EQ(append_image_bytes(writer, disk.image, 3 * piece), CopyResult::ok);
    EXPECT_GE(work_calls, 2) << "after each of the first two pieces";
    EXPECT_TRUE(finish_output(writer));
    set_fake_work_action(nullptr);
}

namespace {

// The progress calls of one copy, from the fake console's lines: its total, the bytes done at
// each call, and whether it ended.
struct ProgressCalls {
    int begins = 0;
    std::uint64_t total = 0;
    std::vector<std::uint64_t> done;
    int ends = 0;
    bool ended_last = false;
};

ProgressCalls progress_calls(const std::string& lines)
{
    ProgressCalls calls;
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t end = lines.find('\n', at);
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        calls.ended_last = line == "end";
        if (line.rfind("begin ", 0) == 0) {
            ++calls.begins;
            calls.total = std::stoull(line.substr(6));
        } else if (line.rfind("done ", 0) == 0) {
            calls.done.push_back(std::stoull(line.substr(5)));
        } else if (calls.ended_last) {
            ++calls.ends;
        }
    }
    return calls;
}

} // namespace

// Every copy tells its progress between a begin and an end, failed ones included, so that no
// progress line outlives its copy; the bytes done rise a piece at a time through the copy.
TEST(PieceWriter, TellsEachCopysProgressFromItsBeginToItsEndWhateverItsResult)
{
    ScratchDir scratch;
    constexpr std::size_t size = 3 * piece + 5000;
    write_whole_file("OLD.ISO", counting_bytes(size, 4));
    const struct {
        const char* what;
        bool from_image;   // append_image_bytes, else append_file of F.BIN
        bool readable_out; // the output opened "rb": every write fails
        std::size_t shrink_to;
        CopyResult result;
    } cases[] = {
        {"the image's bytes", true, false, size, CopyResult::ok},
        {"a file", false, false, size, CopyResult::ok},
        {"a write that fails", true, true, size, CopyResult::write_failed},
        {"an image cut short under the reader", true, false, piece + 10, CopyResult::read_failed},
        {"a file cut short since its size was taken", false, false, 2 * piece, CopyResult::changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file("F.BIN", counting_bytes(size, 4));
        write_whole_file("OUT.BIN", {});
        OpenImage image("OLD.ISO");
        InputFile file;
        ASSERT_EQ(open_input_file("F.BIN", file), InputOpen::opened);
        std::filesystem::resize_file(c.from_image ? "OLD.ISO" : "F.BIN", c.shrink_to);
        PieceWriter writer = start_piece_writer(
            open_checked("OUT.BIN", c.readable_out ? "rb" : "wb"), 0, console_copy_screen());
        clear_fake_copy_progress();
        EXPECT_EQ(c.from_image ? append_image_bytes(writer, image.reader, size)
                               : append_file(writer, file, 2048),
                  c.result);
        close_input_file(file);
        abandon_output(writer);
        write_whole_file("OLD.ISO", counting_bytes(size, 4));

        const ProgressCalls calls = progress_calls(fake_copy_progress());
        EXPECT_EQ(calls.begins, 1);
        EXPECT_EQ(calls.total, size);
        EXPECT_EQ(calls.ends, 1);
        EXPECT_TRUE(calls.ended_last) << fake_copy_progress();
        ASSERT_FALSE(calls.done.empty());
        for (std::size_t i = 1; i < calls.done.size(); ++i)
            EXPECT_EQ(calls.done[i], calls.done[i - 1] + piece);
        EXPECT_LT(calls.done.back(), size);
        if (c.result == CopyResult::ok) {
            EXPECT_GE(calls.done.back(), size - piece) << "the last piece's call";
        }
    }
}

// A full disc shows in a write; a failed read leaves nothing of its piece in the output.
TEST(PieceWriter, ReportsAFailedWriteAndKeepsTheZerosOfAFailedReadOut)
{
    ScratchDir scratch;
    write_whole_file("OLD.ISO", counting_bytes(3 * piece, 1));
    {
        // A stream open for reading takes no write.
        write_whole_file("OUT.BIN", {});
        PieceWriter writer =
            start_piece_writer(open_checked("OUT.BIN", "rb"), 0, console_copy_screen());
        OpenImage image("OLD.ISO");
        EXPECT_EQ(append_image_bytes(writer, image.reader, 2 * piece), CopyResult::write_failed);
        EXPECT_FALSE(append_zeros(writer, std::int64_t(piece) + 1));
        ASSERT_TRUE(append_zeros(writer, 1));
        EXPECT_FALSE(finish_output(writer)) << "the last piece fails as it goes out";
        EXPECT_EQ(read_whole_file("OUT.BIN").size(), 0u);
    }
    {
        // The image shrinks behind the reader's back: the read of the second piece comes back
        // short, as from a disc gone bad. The first piece is out, the second never.
        OpenImage image("OLD.ISO");
        std::filesystem::resize_file("OLD.ISO", piece + 10);
        std::FILE* out = open_checked("OUT.BIN", "wb");
        PieceWriter writer = start_piece_writer(out, 0, console_copy_screen());
        EXPECT_EQ(append_image_bytes(writer, image.reader, 3 * piece), CopyResult::read_failed);
        EXPECT_TRUE(image.reader.read_failed);
        abandon_output(writer);
        EXPECT_EQ(writer.out, nullptr);
        EXPECT_TRUE(read_whole_file("OUT.BIN") == counting_bytes(piece, 1));
    }
}

#if !defined(_WIN32)
namespace {

int failing_stream_close(void*)
{
    errno = EIO;
    return -1;
}

} // namespace

// Some file systems (a network share) report a failed write only when the file is closed.
TEST(FinishOutput, FailsWhenTheOutputCannotBeClosed)
{
    ScratchDir scratch;
    cookie_io_functions_t functions{nullptr, nullptr, nullptr, failing_stream_close};
    PieceWriter writer =
        start_piece_writer(fopencookie(nullptr, "wb", functions), 0, console_copy_screen());
    ASSERT_NE(writer.out, nullptr);
    EXPECT_FALSE(finish_output(writer));
    EXPECT_EQ(writer.out, nullptr);

    start_next_output(writer, open_checked("OUT.BIN", "wb"), 0);
    ASSERT_TRUE(append_zeros(writer, 10));
    EXPECT_TRUE(finish_output(writer)) << "a plain file closes";
    EXPECT_EQ(read_whole_file("OUT.BIN"), std::vector<std::uint8_t>(10, 0));
}
#endif
