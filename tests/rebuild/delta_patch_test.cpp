// Patches from an old image to a new one, decoded by Debian's xdelta3.
#include "rebuild/delta_patch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rebuild/vcdiff.h"
#include "tests/support/random_files.h"
#include "tests/support/scratch.h"

#if !defined(_WIN32)
#include "tests/dump/failing_stream.h"
#include "tests/tools/readers.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes slice(const Bytes& bytes, std::size_t at, std::size_t count)
{
    return Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + count));
}

} // namespace

TEST(Vcdiff, IntegersAndChecksumsTakeTheirStandardForms)
{
    struct VarintCase {
        std::uint64_t value;
        Bytes bytes;
    } varints[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {123456789, {0xBA, 0xEF, 0x9A, 0x15}},
        {std::uint64_t(8) << 30, {0xA0, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const VarintCase& c : varints) {
        Bytes out;
        append_varint(out, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
    }
    const std::string text = "Wikipedia";
    EXPECT_EQ(adler32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
              0x11E60398u);
    EXPECT_EQ(adler32({}), 1u);
    // Continued over pieces, and over a stretch long enough to need the modulus on the way.
    const Bytes ones(100000, 0xFF);
    const std::uint32_t whole = adler32(ones);
    EXPECT_EQ(adler32(slice(ones, 60000, 40000), adler32(slice(ones, 0, 60000))), whole);
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(whole, b << 16 | a);
    // Random bytes of lengths around the blocks and stretches the sums go by, byte by byte.
    const Bytes random = random_bytes(200000, 12);
    for (const std::size_t length : {1u, 15u, 16u, 17u, 65535u, 65536u, 65537u, 200000u}) {
        std::uint32_t a1 = 1, b1 = 0;
        for (std::size_t i = 0; i < length; ++i) {
            a1 = (a1 + random[i]) % 65521;
            b1 = (b1 + a1) % 65521;
        }
        EXPECT_EQ(adler32(slice(random, 0, length)), b1 << 16 | a1) << length;
    }
}

TEST(Vcdiff, InstructionsTakeTheDefaultCodeTable)
{
    ScratchDir scratch;
    VcdiffWindow window;
    add_bytes(window, Bytes(17, 1));
    add_bytes(window, Bytes(18, 2));
    add_run(window, 0, 300);
    add_copy(window, 1000, 4);
    add_copy(window, 900, 18);
    add_copy(window, 5000, 19);
    const Bytes instructions{18, 1, 18, 0, 0x82, 0x2C, 20, 34, 19, 19};
    EXPECT_EQ(window.instructions, instructions);
    EXPECT_EQ(window.target_length, 17u + 18 + 300 + 4 + 18 + 19);
    std::FILE* out = scratch_stream({});
    ASSERT_TRUE(write_window(out, window, 0x01020304));
    std::fflush(out);
    std::rewind(out);
    Bytes encoded(1000);
    encoded.resize(std::fread(encoded.data(), 1, encoded.size(), out));
    std::fclose(out);
    // Source and checksum bits; the source segment, 4119 bytes from 900 (the copies' span);
    // 60 bytes of delta encoding; 376 target bytes; no compression; 36 bytes of data, 10 of
    // instructions, 4 of addresses; the checksum. Then the sections.
    Bytes expected{0x05, 0xA0, 0x17, 0x87, 0x04, 0x3C, 0x82, 0x78,
                   0x00, 0x24, 0x0A, 0x04, 0x01, 0x02, 0x03, 0x04};
    expected.insert(expected.end(), 17, 1);
    expected.insert(expected.end(), 18, 2);
    expected.push_back(0); // the run's byte
    expected.insert(expected.end(), instructions.begin(), instructions.end());
    // Addresses in mode "self", offsets in the segment: 100, 0, 4100.
    for (std::uint8_t byte : {0x64, 0x00, 0xA0, 0x04})
        expected.push_back(byte);
    EXPECT_EQ(encoded, expected);
}

// A copy that goes on where the one just before it ended lengthens it; anything between them,
// or a gap in the source, keeps them apart.
TEST(Vcdiff, ACopyThatGoesOnJoinsTheOneBeforeIt)
{
    struct JoinCase {
        const char* what;
        void (*build)(VcdiffWindow&);
        Bytes instructions;
        std::vector<std::int64_t> sources;
    } cases[] = {
        {"going on",
         [](VcdiffWindow& w) { add_copy(w, 100, 10), add_copy(w, 110, 10); },
         {19, 20},
         {100}},
        {"three going on, the last past the sizes in the code",
         [](VcdiffWindow& w) { add_copy(w, 100, 4), add_copy(w, 104, 4), add_copy(w, 108, 200); },
         {19, 0x81, 0x50},
         {100}},
        {"a gap in the source",
         [](VcdiffWindow& w) { add_copy(w, 100, 10), add_copy(w, 111, 10); },
         {26, 26},
         {100, 111}},
        {"going back",
         [](VcdiffWindow& w) { add_copy(w, 100, 10), add_copy(w, 100, 10); },
         {26, 26},
         {100, 100}},
        {"an ADD between",
         [](VcdiffWindow& w) {
             add_copy(w, 100, 10), add_bytes(w, Bytes{7}), add_copy(w, 110, 10);
         },
         {26, 2, 26},
         {100, 110}},
        {"a RUN between",
         [](VcdiffWindow& w) { add_copy(w, 100, 10), add_run(w, 0, 9), add_copy(w, 110, 10); },
         {26, 0, 9, 26},
         {100, 110}},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.what);
        VcdiffWindow window;
        c.build(window);
        EXPECT_EQ(window.instructions, c.instructions);
        EXPECT_EQ(window.copy_sources, c.sources);
    }
}

#if !defined(_WIN32)

namespace {

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The patch from old to new with these spans, written to PATCH.
Bytes make_patch(const Bytes& old_bytes, const Bytes& new_bytes, const PatchSpans& spans)
{
    write_whole_file("OLD.ISO", old_bytes);
    write_whole_file("NEW.ISO", new_bytes);
    std::FILE* old_image = open_checked("OLD.ISO", "rb");
    std::FILE* new_image = open_checked("NEW.ISO", "rb");
    std::FILE* out = open_checked("PATCH", "wb");
    EXPECT_EQ(write_delta_patch(old_image, new_image, std::int64_t(new_bytes.size()), spans, out),
              DeltaResult::written);
    std::fclose(old_image);
    std::fclose(new_image);
    EXPECT_EQ(std::fclose(out), 0);
    return read_whole_file("PATCH");
}

PatchSpan span(std::int64_t target_at, std::int64_t length, std::int64_t source_at,
               std::int64_t source_low, std::int64_t source_high, bool search)
{
    return {target_at, length, source_at, source_low, source_high, search};
}

// xdelta3 applies PATCH to OLD.ISO; the result must be new_bytes.
testing::AssertionResult decodes_to(const Bytes& new_bytes)
{
    std::remove("OUT.ISO");
    const CommandResult decoded = run_command("xdelta3 -d -s OLD.ISO PATCH OUT.ISO");
    if (decoded.status != 0)
        return testing::AssertionFailure() << "xdelta3 refused the patch: " << decoded.err;
    if (read_whole_file("OUT.ISO") != new_bytes)
        return testing::AssertionFailure() << "xdelta3 decoded other bytes";
    return testing::AssertionSuccess();
}

} // namespace

// Each case: the old and new bytes, what a rebuild would know of them, and how large the patch
// may be (the bytes that are new, and a few hundred for the instructions and windows).
TEST(DeltaPatch, DecodesByXdelta3ToTheNewBytesAtAboutTheCostOfWhatChanged)
{
    const Bytes head = random_bytes(64 * 1024, 1);
    const Bytes file = random_bytes(1 << 20, 2);
    const Bytes other = random_bytes(300 * 1024, 3);
    const std::int64_t file_at = std::int64_t(head.size());
    const std::int64_t file_size = std::int64_t(file.size());
    const std::int64_t other_at = file_at + file_size;
    const Bytes old_bytes = joined({head, file, other});
    const std::int64_t old_size = std::int64_t(old_bytes.size());
    const auto same_place = [&](std::int64_t length) {
        return span(0, length, 0, 0, old_size, false);
    };

    Bytes patched_head = head;
    for (std::size_t at : {100u, 101u, 5000u, 40000u})
        patched_head[at] ^= 0x5A;
    Bytes edited = file;
    for (std::size_t i = 0; i < 4096; ++i)
        edited[300000 + i] = std::uint8_t(i * 13);
    const Bytes inserted = joined(
        {slice(file, 0, 500000), random_bytes(100, 4), slice(file, 500000, file.size() - 500000)});
    // A translated script: a few strings changed, some longer, some shorter.
    Bytes translated;
    std::size_t copied = 0;
    for (std::size_t at : {10000u, 200000u, 600000u, 900000u}) {
        translated.insert(translated.end(), file.begin() + std::ptrdiff_t(copied),
                          file.begin() + std::ptrdiff_t(at));
        const Bytes text = random_bytes(20 + at % 7, unsigned(at));
        translated.insert(translated.end(), text.begin(), text.end());
        copied = at + 24;
    }
    translated.insert(translated.end(), file.begin() + std::ptrdiff_t(copied), file.end());
    const Bytes replaced = random_bytes(file.size(), 5);
    const Bytes zeros(200 * 1024, 0);
    ASSERT_TRUE(readers_installed());

    struct PatchCase {
        const char* what;
        Bytes new_bytes;
        PatchSpans spans;
        std::size_t most; // patch bytes at most
    } cases[] = {
        {"unchanged", old_bytes, {same_place(old_size)}, 200},
        {"header fields patched, no span past it",
         joined({patched_head, file}),
         {span(0, file_at, 0, 0, old_size, false),
          span(file_at, file_size, file_at, file_at, other_at, true)},
         300},
        {"4 KiB changed inside the file",
         joined({head, edited, other}),
         {same_place(file_at), span(file_at, file_size, file_at, file_at, other_at, true),
          span(other_at, std::int64_t(other.size()), other_at, 0, old_size, false)},
         4096 + 300},
        {"100 bytes inserted in the file's middle, the next file shifted",
         joined({head, inserted, other}),
         {same_place(file_at),
          span(file_at, std::int64_t(inserted.size()), file_at, file_at, other_at, true),
          span(file_at + std::int64_t(inserted.size()), std::int64_t(other.size()), other_at, 0,
               old_size, false)},
         100 + 300},
        {"strings changed in a script",
         joined({head, translated}),
         {same_place(file_at),
          span(file_at, std::int64_t(translated.size()), file_at, file_at, other_at, true)},
         4 * 27 + 300},
        {"files moved far behind zeros, in the other order",
         joined({head, zeros, other, zeros, file}),
         {same_place(file_at),
          span(file_at + std::int64_t(zeros.size()), std::int64_t(other.size()), other_at, other_at,
               old_size, true),
          span(file_at + 2 * std::int64_t(zeros.size()) + std::int64_t(other.size()), file_size,
               file_at, file_at, other_at, true)},
         300},
        {"a file replaced by new bytes",
         joined({head, replaced, other}),
         {same_place(file_at), span(file_at, file_size, file_at, file_at, other_at, true),
          span(other_at, std::int64_t(other.size()), other_at, 0, old_size, false)},
         file.size() + 300},
        {"spans that name the wrong places",
         joined({other, head}),
         {span(0, std::int64_t(other.size()), 7, 0, old_size, true),
          span(std::int64_t(other.size()), file_at, 123456, 0, old_size, false)},
         other.size() + head.size() + 300},
        {"no spans at all", joined({head, zeros}), {}, head.size() + 300},
        {"more than one window, a copy across the window end",
         joined({head, file, file, file, file, file, file, file, file, file, other}),
         [&] {
             PatchSpans spans{same_place(file_at)};
             for (std::int64_t i = 0; i < 9; ++i)
                 spans.push_back(
                     span(file_at + i * file_size, file_size, file_at, file_at, other_at, true));
             spans.push_back(span(file_at + 9 * file_size, std::int64_t(other.size()), other_at,
                                  other_at, old_size, false));
             return spans;
         }(),
         400},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const Bytes patch = make_patch(old_bytes, c.new_bytes, c.spans);
        EXPECT_TRUE(decodes_to(c.new_bytes));
        EXPECT_LE(patch.size(), c.most);
    }
}

// A file too large for a table entry every 32 bytes is sampled at a wider stride: runs shifted
// against the old extent are still found, within a stride of where they start again.
TEST(DeltaPatch, ALargeExtentIsSearchedAtAWiderStride)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    const Bytes old_bytes = random_bytes(40 << 20, 8);
    const std::size_t half = old_bytes.size() / 2;
    const Bytes new_bytes = joined({slice(old_bytes, 0, half), random_bytes(100, 9),
                                    slice(old_bytes, half + 1000, old_bytes.size() - half - 1000)});
    const std::int64_t size = std::int64_t(old_bytes.size());
    const Bytes patch = make_patch(old_bytes, new_bytes,
                                   {span(0, std::int64_t(new_bytes.size()), 0, 0, size, true)});
    EXPECT_TRUE(decodes_to(new_bytes));
    // 40 MiB over 2^19 table entries: a stride of 80 bytes.
    EXPECT_LE(patch.size(), 100u + 80 + 32 + 300);
}

// The source segment of each window of a delta: (its length, its position, the target length).
struct WindowSegment {
    std::uint64_t length = 0;
    std::uint64_t at = 0;
    std::uint64_t target_length = 0;
};
std::vector<WindowSegment> window_segments(const Bytes& delta)
{
    std::size_t at = 5;
    const auto integer = [&] {
        std::uint64_t value = 0;
        while (at < delta.size()) {
            const std::uint8_t digit = delta[at++];
            value = value << 7 | (digit & 0x7F);
            if ((digit & 0x80) == 0)
                break;
        }
        return value;
    };
    std::vector<WindowSegment> windows;
    while (at < delta.size()) {
        WindowSegment window;
        if ((delta[at++] & 0x01) != 0) {
            window.length = integer();
            window.at = integer();
        }
        const std::uint64_t encoding = integer();
        const std::size_t encoding_at = at;
        window.target_length = integer();
        windows.push_back(window);
        at = encoding_at + std::size_t(encoding);
    }
    return windows;
}

// An old image of 4.5 GiB (sparse) whose first and last bytes go into one window of the new,
// and its first again: each window ends before the copy that would take its source segment to
// 4 GiB, and xdelta3 applies the patch. Segments lie past 4 GiB as well as before.
TEST(DeltaPatch, AWindowEndsBeforeItsSourceSegmentReaches4GiB)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    const std::int64_t old_size = std::int64_t(9) << 29;
    const std::int64_t piece = 64 * 1024;
    const Bytes head = random_bytes(std::size_t(piece), 20);
    const Bytes tail = random_bytes(std::size_t(piece), 21);
    std::FILE* old_image = open_checked("OLD.ISO", "w+b");
    ASSERT_EQ(std::fwrite(head.data(), 1, head.size(), old_image), head.size());
    ASSERT_EQ(fseeko(old_image, old_size - piece, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), old_image), tail.size());
    ASSERT_EQ(std::fflush(old_image), 0);
    const Bytes new_bytes = joined({head, tail, head});
    write_whole_file("NEW.ISO", new_bytes);
    std::FILE* new_image = open_checked("NEW.ISO", "rb");
    std::FILE* out = open_checked("PATCH", "wb");
    const PatchSpans spans{span(0, piece, 0, 0, old_size, false),
                           span(piece, piece, old_size - piece, 0, old_size, false),
                           span(2 * piece, piece, 0, 0, old_size, false)};
    EXPECT_EQ(write_delta_patch(old_image, new_image, 3 * piece, spans, out), DeltaResult::written);
    std::fclose(old_image);
    std::fclose(new_image);
    ASSERT_EQ(std::fclose(out), 0);

    const Bytes patch = read_whole_file("PATCH");
    const std::vector<WindowSegment> windows = window_segments(patch);
    ASSERT_EQ(windows.size(), 3u);
    const std::uint64_t starts[] = {0, std::uint64_t(old_size - piece), 0};
    for (std::size_t i = 0; i < windows.size(); ++i) {
        EXPECT_EQ(windows[i].at, starts[i]) << i;
        EXPECT_EQ(windows[i].length, std::uint64_t(piece)) << i;
        EXPECT_EQ(windows[i].target_length, std::uint64_t(piece)) << i;
    }
    EXPECT_LE(patch.size(), 100u);
    EXPECT_TRUE(decodes_to(new_bytes));
}

TEST(DeltaPatch, ADamagedPatchOrAnotherSourceIsRefusedByXdelta3)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    const Bytes old_bytes =
        joined({random_bytes(20000, 6), Bytes(20000, 0), random_bytes(50000, 7)});
    Bytes new_bytes = old_bytes;
    for (std::size_t i = 0; i < 3000; ++i)
        new_bytes[30000 + i] = std::uint8_t(i);
    const PatchSpans spans{
        span(0, std::int64_t(new_bytes.size()), 0, 0, std::int64_t(old_bytes.size()), true)};
    const Bytes patch = make_patch(old_bytes, new_bytes, spans);
    ASSERT_TRUE(decodes_to(new_bytes));

    // One byte flipped anywhere past the file header: in a length, an instruction, an address
    // or an added byte.
    for (std::size_t at = 5; at < patch.size(); at += patch.size() / 23 + 1) {
        SCOPED_TRACE(at);
        Bytes damaged = patch;
        damaged[at] ^= 0x01;
        write_whole_file("PATCH", damaged);
        EXPECT_FALSE(decodes_to(new_bytes));
    }
    // The right patch applied to an image with one byte of a copied stretch changed.
    write_whole_file("PATCH", patch);
    Bytes other = old_bytes;
    other[60000] ^= 0x80;
    write_whole_file("OLD.ISO", other);
    const CommandResult decoded = run_command("xdelta3 -d -s OLD.ISO PATCH OUT.ISO");
    EXPECT_NE(decoded.status, 0);
}

// A read of either image that fails ends the patch with that verdict: the old image's bytes
// could not be compared, and no copy of them may stand.
TEST(DeltaPatch, AFailedReadOfEitherImageIsNoPatch)
{
    ScratchDir scratch;
    const Bytes old_bytes = random_bytes(600 << 10, 10);
    Bytes new_bytes = old_bytes;
    new_bytes[400 << 10] ^= 1;
    write_whole_file("OLD.ISO", old_bytes);
    write_whole_file("NEW.ISO", new_bytes);
    const std::int64_t size = std::int64_t(old_bytes.size());
    const PatchSpans spans{span(0, size, 0, 0, size, true)};
    struct FailCase {
        const char* what;
        bool old_fails;
        std::int64_t fail_at;
        DeltaResult result;
    } cases[] = {
        {"the old image, in a copied stretch", true, 200 << 10, DeltaResult::old_read_failed},
        {"the old image, in the hash table's read", true, (400 << 10) + 4096,
         DeltaResult::old_read_failed},
        {"the new image", false, 100, DeltaResult::new_read_failed},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        FailingStream failing;
        std::FILE* old_image = c.old_fails ? open_failing_stream("OLD.ISO", c.fail_at, failing)
                                           : open_checked("OLD.ISO", "rb");
        std::FILE* new_image = c.old_fails ? open_checked("NEW.ISO", "rb")
                                           : open_failing_stream("NEW.ISO", c.fail_at, failing);
        std::FILE* out = open_checked("PATCH", "wb");
        EXPECT_EQ(write_delta_patch(old_image, new_image, size, spans, out), c.result);
        EXPECT_EQ(failing.failures, 1);
        std::fclose(old_image);
        std::fclose(new_image);
        std::fclose(out);
    }
}

#endif
