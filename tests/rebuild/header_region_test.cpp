// Where the header region ends: the count of CGMS marks, also past the header buffer.
#include "rebuild/header_region.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/rebuild/tiny_image.h"
#include "tests/support/scratch.h"

namespace {

// The mark is 18 bytes long, since `size()` leaves out the terminating zero; the edge offsets in
// the cases below depend on that length.
const std::string mark = "*UDF DVD CGMS Info";

// Offsets may lie so close to the end that a mark is cut: with size 300 and offset 290 only its
// first 10 bytes are written.
std::vector<std::uint8_t> with_marks_at(std::size_t size, const std::vector<std::size_t>& offsets)
{
    std::vector<std::uint8_t> bytes(size, 0x2A); // '*' everywhere: only whole marks count
    for (std::size_t at : offsets)
        for (std::size_t i = 0; i < mark.size() && at + i < size; ++i)
            bytes[at + i] = std::uint8_t(mark[i]);
    return bytes;
}

struct SearchCase {
    const char* what;
    std::size_t image_size;
    std::vector<std::size_t> marks;
    std::int32_t entry_count;
    std::size_t buffer_size;
    std::size_t block_size;
    bool found;
    // Compared only when `found` is true, so the 0 in the failing cases is a filler.
    std::int64_t header_end;
};

} // namespace

TEST(SearchHeaderRegion, TheEntryCountPlusOnethMarkEndsTheRegion)
{
    ScratchDir scratch;
    const SearchCase cases[] = {
        {"a count of 0: the first mark", 4000, {269, 2317}, 0, 4000, 64, true, 2048},
        {"a count of 2: the third mark", 8192, {269, 2317, 4365, 6413}, 2, 8192, 64, true, 6144},
        {"a negative count: no search", 4000, {269}, -1, 4000, 64, false, 0},
        {"too few marks", 8192, {269, 2317}, 2, 8192, 64, false, 0},
        {"a mark cut by the image's end", 300, {290}, 0, 4096, 64, false, 0},
        {"the last mark past the buffer", 1000, {10, 900}, 1, 100, 64, true, 2679},
        {"a mark across the buffer's end", 1000, {10, 90}, 1, 100, 64, true, 1869},
        // Blocks after the buffer start at 100 and 164: this mark covers bytes 155 to 172.
        {"a mark across a block edge", 1000, {10, 155}, 1, 100, 64, true, 1934},
        {"a mark from the first carried byte", 1000, {10, 147}, 1, 100, 64, true, 1926},
        {"marks on both sides of an edge", 1000, {10, 150, 170}, 2, 100, 64, true, 1949},
        {"too few marks when streaming", 1000, {10, 155}, 2, 100, 64, false, 0},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* image = scratch_stream(with_marks_at(c.image_size, c.marks));
        HeaderSearch search = search_header_region(whole_file_volume(image), c.entry_count,
                                                   c.buffer_size, c.block_size);
        EXPECT_EQ(search.found, c.found);
        EXPECT_EQ(search.negative_count, c.entry_count < 0);
        if (c.found) {
            EXPECT_EQ(search.header_end, c.header_end);
        }
        EXPECT_EQ(search.start.size(), std::min(c.image_size, c.buffer_size));
        std::fclose(image);
    }
}

TEST(SearchHeaderRegion, FindsTheLastFileEntryOfTheTinyImageWithTheRealBuffer)
{
    ScratchDir scratch;
    std::FILE* image = scratch_stream(make_tiny_image().bytes);
    // Leaves out both sizes, so the search runs with its default buffer and block size.
    HeaderSearch search = search_header_region(whole_file_volume(image), TinyImage::entry_count);
    EXPECT_TRUE(search.found);
    EXPECT_EQ(search.header_end, TinyImage::header_end);
    std::fclose(image);
}

TEST(WriteHeaderRegion, WritesThePatchedFirstBytesAlsoWhenTheRegionOutgrowsTheBuffer)
{
    ScratchDir scratch;
    std::vector<std::uint8_t> bytes = counting_bytes(3000, 5);
    put_bytes(bytes, 400, std::vector<std::uint8_t>(mark.begin(), mark.end()));
    // A record patch before the buffer's end, one across it and one behind it; a field patch
    // over the second, which goes in after the records.
    HeaderPatches patches;
    // The third number is a record's offset, and its two values land from 2 bytes further on, each
    // as 4 little-endian then 4 big-endian bytes. Offset 90 thus changes bytes 92 to 107, across
    // the small buffer's end at 100.
    patches.records = record_patches({{1, 1, 10}, {2, 2, 90}, {3, 3, 1500}});
    FieldPatch field;
    field.at = 95;
    field.length = 2;
    field.bytes = {0xEE, 0xEE};
    patches.fields = {field};
    std::vector<std::uint8_t> expected(bytes.begin(), bytes.begin() + 2179);
    put_bytes(expected, 12, {1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1});
    put_bytes(expected, 92, {2, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 2});
    // Must follow the record bytes at 92, because it overwrites two of them.
    put_bytes(expected, 95, {0xEE, 0xEE});
    put_bytes(expected, 1502, {3, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 3});
    // With 100 bytes the mark at 400 and most of the region lie past the buffer; with 4096 the
    // whole image fits. Both must give the same output.
    for (std::size_t buffer_size : {std::size_t(100), std::size_t(4096)}) {
        SCOPED_TRACE(buffer_size);
        std::FILE* image = scratch_stream(bytes);
        HeaderSearch search = search_header_region(whole_file_volume(image), 0, buffer_size, 64);
        ASSERT_TRUE(search.found);
        ASSERT_EQ(search.header_end, 400 + 1779);
        std::FILE* out = scratch_stream({});
        // Starts at a value other than `none`, so the check below shows that the call sets it.
        UdfRefusal refusal = UdfRefusal::no_udf;
        ASSERT_TRUE(write_header_region(whole_file_volume(image), search, whole_file_volume(out),
                                        patches, refusal));
        EXPECT_EQ(refusal, UdfRefusal::none);
        // Larger than the expected 2179 bytes, so surplus output would show up in the comparison
        // once the vector is cut to the count read.
        std::vector<std::uint8_t> written(3000);
        std::rewind(out);
        written.resize(std::fread(written.data(), 1, written.size(), out));
        EXPECT_EQ(written, expected);
        std::fclose(out);
        std::fclose(image);
    }
}
