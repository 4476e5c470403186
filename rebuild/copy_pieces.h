// Copying a run of bytes from one stream to another in pieces of bounded size.
#pragma once

#include <cstdint>
#include <cstdio>

enum class CopyResult { ok, read_failed, write_failed };

// Copies size bytes from the current position of from to the current position of to. Up to
// 8 MiB go through one buffer of exactly their size; more go through one 8 MiB buffer while
// 8 MiB remain and a last buffer of the remainder's size, so no more than 8 MiB is ever held.
CopyResult copy_in_pieces(std::FILE* from, std::FILE* to, std::uint64_t size);
