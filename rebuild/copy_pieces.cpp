// Copying a run of bytes from one stream to another in pieces of bounded size.
#include "rebuild/copy_pieces.h"

#include <vector>

#include "dump/extract.h"

CopyResult copy_in_pieces(std::FILE* from, std::FILE* to, std::uint64_t size)
{
    std::vector<std::uint8_t> piece;
    std::uint64_t remaining = size;
    while (remaining > 0) {
        std::size_t length = std::size_t(remaining >= piece_size ? piece_size : remaining);
        if (piece.size() != length) {
            // Release the full piece before taking the remainder's, as the two never coexist.
            std::vector<std::uint8_t>().swap(piece);
            piece.resize(length);
        }
        if (std::fread(piece.data(), 1, length, from) != length)
            return CopyResult::read_failed;
        if (std::fwrite(piece.data(), 1, length, to) != length)
            return CopyResult::write_failed;
        remaining -= length;
    }
    return CopyResult::ok;
}
