// Finding where the old image's header region ends, and copying it into the new image.
#include "rebuild/header_region.h"

#include <algorithm>
#include <cstring>

#include "image/layout.h"
#include "platform/files.h"

// Counts on the marks that lie wholly in bytes[0, length); when the count reaches wanted, gives
// that mark's offset within bytes, otherwise -1.
static std::int64_t count_marks(const std::uint8_t* bytes, std::size_t length, std::int64_t wanted,
                                std::int64_t& counted)
{
    if (length < cgms_mark_length)
        return -1;
    const std::uint8_t* end = bytes + length - cgms_mark_length + 1;
    for (const std::uint8_t* at = bytes; at < end; ++at) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, cgms_mark[0], std::size_t(end - at)));
        if (!at)
            return -1;
        if (std::memcmp(at, cgms_mark, cgms_mark_length) == 0 && ++counted == wanted)
            return at - bytes;
    }
    return -1;
}

HeaderSearch search_header_region(std::FILE* image, std::int32_t entry_count,
                                  std::size_t buffer_size, std::size_t block_size)
{
    HeaderSearch search;
    seek_file(image, 0, SEEK_SET);
    search.start.resize(buffer_size);
    search.start.resize(std::fread(search.start.data(), 1, buffer_size, image));

    if (entry_count < 0) {
        search.found = true;
        search.header_end = header_end_without_search;
        return search;
    }

    // The root directory has a file entry of its own besides the entry count's.
    const std::int64_t wanted = std::int64_t(entry_count) + 1;
    std::int64_t counted = 0;
    std::int64_t at = count_marks(search.start.data(), search.start.size(), wanted, counted);
    if (at >= 0) {
        search.found = true;
        search.header_end = at + mark_to_header_end;
        return search;
    }
    if (search.start.size() < buffer_size)
        return search; // the whole image was in the buffer

    // Go on past the buffer. The last 17 bytes already searched are carried in front of each
    // block: a mark that starts there ends in the block, so it was not counted before.
    const std::size_t carry = cgms_mark_length - 1;
    std::vector<std::uint8_t> block(carry + block_size);
    std::size_t held = std::min(carry, search.start.size());
    std::copy(search.start.end() - std::ptrdiff_t(held), search.start.end(), block.begin());
    std::int64_t block_start = std::int64_t(search.start.size()) - std::int64_t(held);
    for (;;) {
        std::size_t got = std::fread(block.data() + held, 1, block_size, image);
        if (got == 0)
            return search;
        at = count_marks(block.data(), held + got, wanted, counted);
        if (at >= 0) {
            search.found = true;
            search.header_end = block_start + at + mark_to_header_end;
            return search;
        }
        std::size_t total = held + got;
        std::size_t keep = std::min(carry, total);
        std::copy(block.begin() + std::ptrdiff_t(total - keep),
                  block.begin() + std::ptrdiff_t(total), block.begin());
        block_start += std::int64_t(total - keep);
        held = keep;
    }
}

// The piece in which the header region goes out: as large as the new image's buffer.
constexpr std::size_t header_piece_size = std::size_t(piece_size);

bool write_header_region(std::FILE* image, const HeaderSearch& search, std::FILE* out,
                         const HeaderPatches& patches, UdfRefusal& udf_refusal)
{
    udf_refusal = UdfRefusal::none;
    // A piece is whole sectors, so an entry of the UDF view is always wholly in one.
    static_assert(header_piece_size % sector_size == 0);
    const std::int64_t held =
        std::min<std::int64_t>(search.header_end, std::int64_t(search.start.size()));
    std::vector<std::uint8_t> piece;
    for (std::int64_t at = 0; at < search.header_end;) {
        piece.resize(std::size_t(
            std::min<std::int64_t>(search.header_end - at, std::int64_t(header_piece_size))));
        // What the search kept is not read again; the piece that reaches past it reads the rest.
        const std::size_t from_start =
            std::size_t(std::clamp<std::int64_t>(held - at, 0, std::int64_t(piece.size())));
        std::copy_n(search.start.begin() + std::ptrdiff_t(at), from_start, piece.begin());
        if (from_start < piece.size() &&
            (seek_file(image, at + std::int64_t(from_start), SEEK_SET) != 0 ||
             std::fread(piece.data() + from_start, 1, piece.size() - from_start, image) !=
                 piece.size() - from_start))
            return false;
        apply_patches(piece, at, patches.records);
        if (patches.udf) {
            udf_refusal = rewrite_udf_sectors(piece, at / sector_size, *patches.udf,
                                              *patches.table, patches.udf_source);
            if (udf_refusal != UdfRefusal::none)
                return true;
        }
        apply_patches(piece, at, patches.fields);
        if (!write_file_at(out, at, piece.data(), piece.size()))
            return false;
        at += std::int64_t(piece.size());
    }
    return true;
}
