// One output's bytes on their way out, dumped file or new image: gathered in one buffer of
// piece_size bytes and written whenever it is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/image_reader.h"
#include "image/volume.h"
#include "platform/copy_screen.h"
#include "platform/files.h"

enum class CopyResult { ok, read_failed, write_failed, changed };

// Small files cost one read each and share their writes; large ones go in pieces of the
// buffer's size. The buffer is made once and serves one output after the other, so a dump of
// 100,000 files allocates it once. The bytes go to out by position, never through the stream's
// own buffer, which is then never made (nor the file's size asked to choose it).
//
// The buffer starts on a page boundary. A large allocation starts 16 bytes past one, and there
// the system's copies into it ran four times slower on this machine (a dump's 1 MiB reads of
// the image took 0.7 ms each instead of 0.15 ms).
constexpr std::size_t piece_alignment = 4096;
struct PieceWriter {
    std::FILE* out = nullptr;
    std::vector<std::uint8_t> storage; // the buffer, behind up to piece_alignment bytes unused
    std::size_t first = 0;             // where in storage the buffer starts
    std::int64_t at = 0;               // the output's byte that the buffer's first byte goes to
    std::size_t used = 0;
    // Where the output is a volume of a file (a layer of the new image): the file's byte of the
    // output's byte 0, and the output's bytes before own_from, which are left as they are.
    std::int64_t base = 0;
    std::int64_t own_from = 0;
    // The block size by which the outputs' file system shares blocks (clone_block_size), asked
    // for the first output that could share any, -1 before: a dump's outputs lie in one files
    // directory. 0 once the file system refused: the rest is copied, without a refused call
    // for every output.
    std::int64_t share_block = -1;
    // The output is forced onto the disc once complete (a new image): each piece is sent on its
    // way as it goes out, so that the force at the end waits for the last ones only.
    bool written_out_as_it_goes = false;
    CopyScreen screen; // what the copies tell the screen as they run
};

// The buffer: piece_size bytes, the output's bytes from at on as far as used.
inline std::uint8_t* writer_buffer(PieceWriter& writer)
{
    return writer.storage.data() + writer.first;
}

// out may be null: no output yet, start_next_output gives it one.
PieceWriter start_piece_writer(std::FILE* out, std::int64_t at, const CopyScreen& screen);

PieceWriter start_volume_writer(const Volume& volume, std::int64_t at, const CopyScreen& screen);

// Flush or abandon the writer first: bytes its buffer still holds are dropped.
void start_next_output(PieceWriter& writer, std::FILE* out, std::int64_t at);

inline std::int64_t writer_position(const PieceWriter& writer)
{
    return writer.at + std::int64_t(writer.used);
}

// Both copies below tell the writer's screen their progress as they run (begin_progress) and
// its end when they return.

// Appends the whole of file, file.size bytes as its open file gave them, then zero bytes up to
// the next multiple of fill_multiple. changed when the file delivers another count: it shrank,
// or grew, since its size was taken. Where the file and the output lie on one file system that
// shares blocks and the output's next byte starts a block, the file's whole blocks are shared
// rather than written.
CopyResult append_file(PieceWriter& writer, InputFile& file, std::int64_t fill_multiple);

// Appends count bytes of the image from its position on. Bytes it cannot supply (past its end,
// or from before its start) are zeros; read_failed when a read inside the image failed
// (image.read_failed).
CopyResult append_image_bytes(PieceWriter& writer, ImageReader& image, std::uint64_t count);

// Appends what append_image_bytes appends, but where the image's file and the output's lie on
// one file system that shares blocks between files (platform/block_clone.h) and the two lie
// alike on its blocks, the whole blocks among those bytes are shared rather than written. The
// output's bytes are the same either way: a range the file system refuses is copied.
CopyResult append_image_shared(PieceWriter& writer, ImageReader& image, std::uint64_t count);

// False when a write failed.
bool append_zeros(PieceWriter& writer, std::int64_t count);

// False when a write failed.
bool flush_piece_writer(PieceWriter& writer);

// Writes what the buffer holds and closes the output. False when either failed: a full disc
// shows up in a write, or only when the file is closed (a network share writes back then).
bool finish_output(PieceWriter& writer);

// Closes the output without writing what the buffer holds: the bytes of a copy that failed
// are no copy of anything.
void abandon_output(PieceWriter& writer);
