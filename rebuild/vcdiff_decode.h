// Decoding a VCDIFF delta (RFC 3284) against its source and comparing what it gives with the
// target it should give, window by window, so that a patch that xdelta3 would not apply, or
// that would give other bytes, is found before anyone is told it was written.
#pragma once

#include <cstdint>
#include <cstdio>

enum class PatchVerdict {
    same,        // the patch decodes to exactly the target's bytes
    refused,     // xdelta3 would refuse it (or it holds what the rebuild never writes)
    other_bytes, // it decodes, but not to the target's bytes
    patch_read_failed,
    source_read_failed,
    target_read_failed,
};

struct PatchCheck {
    PatchVerdict verdict = PatchVerdict::same;
    // Refused: the target byte where the window that was refused starts. Other bytes: the first
    // byte that differs, or where the shorter of the two ends.
    std::int64_t target_at = 0;
    const char* problem = ""; // what was refused, or what differs
};

// Decodes the whole of patch, from its start, against source and compares the result with the
// bytes of target as it goes; at most one window of each is held in memory (16 MiB). Refused,
// as xdelta3 refuses them: a bad header, a target window of more than 16 MiB, a source segment
// and target window of 4 GiB or more together, a copy from past the source's end, a window that
// its sections do not fill exactly, and an Adler-32 that does not match. Refused too, though
// xdelta3 takes them, as no patch of the rebuild holds them: compressed sections, a code table
// of its own, windows whose source is the target, and a copy across the end of the source
// segment. The streams are left at positions of their own.
PatchCheck check_patch(std::FILE* patch, std::FILE* source, std::FILE* target);
