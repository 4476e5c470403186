// Sharing blocks between files, on file systems that count references to their blocks (btrfs,
// XFS made with reflink, ReFS): a range of one file becomes a range of another without a byte
// read or written, in time that hardly depends on its length, and without more disc space.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/files.h"

// The block size that shared ranges must start on and be multiples of in to's file system: the
// one it allocates by. 0 when that file system is known to share no blocks. Where it cannot be
// known beforehand (Linux), the first share_blocks tells.
std::int64_t clone_block_size(std::FILE* to);

// Makes count bytes of to, from byte to_at on, share the blocks that hold from's bytes from
// from_at on: to then reads there what from reads, and to grows to hold them. Both offsets and
// count are multiples of clone_block_size(to), and the range lies inside from. The streams'
// own buffers are not involved: to must have none pending. False when the file system refused
// (no sharing there, two file systems, a limit): to's bytes in that range are then to be
// written by hand, which gives them what the sharing would have.
bool share_blocks(std::FILE* from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                  std::int64_t count);

// share_blocks from a listed file open for its one read: its bytes from from_at on. Its next
// read then starts behind them, or, when the file system refused, at from_at.
bool share_input_blocks(InputFile& from, std::int64_t from_at, std::FILE* to, std::int64_t to_at,
                        std::int64_t count);

// How many bytes, from the start of both ranges on, the file system holds in the very same
// blocks of the disc, shared between the two files: bytes that are equal without a read of
// either. Both files' pending writes are forced out first, so that the blocks say what the files
// hold. 0 where that cannot be told: no sharing there, or a platform that does not show it.
std::int64_t same_blocks_length(std::FILE* a, std::int64_t a_at, std::FILE* b, std::int64_t b_at,
                                std::int64_t count);
