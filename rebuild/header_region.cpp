// Copying the old image's header region into the new image, patched on its way out.
#include "rebuild/header_region.h"

#include <algorithm>
#include <vector>

#include "image/layout.h"
#include "platform/files.h"

// The piece in which the header region goes out: as large as the new image's buffer.
constexpr std::size_t header_piece_size = std::size_t(piece_size);

bool write_header_region(const Volume& image, const HeaderSearch& search, const Volume& out,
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
            !read_volume_at(image, at + std::int64_t(from_start), piece.data() + from_start,
                            piece.size() - from_start))
            return false;
        apply_patches(piece, at, patches.records);
        if (patches.udf) {
            udf_refusal = rewrite_udf_sectors(piece, at / sector_size, *patches.udf, *patches.table,
                                              patches.udf_source);
            if (udf_refusal != UdfRefusal::none)
                return true;
        }
        apply_patches(piece, at, patches.fields);
        if (!write_volume_at(out, at, piece.data(), piece.size()))
            return false;
        // The new image is forced onto the disc before it takes its name.
        start_writing_out(out.file, out.base + at, std::int64_t(piece.size()));
        at += std::int64_t(piece.size());
    }
    return true;
}
