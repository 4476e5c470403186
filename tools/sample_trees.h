// Trees of known shape for tests and the demo: the worked examples and a small game-like disc.
#pragma once

#include "tools/iso_builder.h"

namespace iso_builder {

// DEMO.ISO: A.TXT (264), B.BIN (265), SUB (262) with C.DAT (266) and DEEP (263) holding
// E.DAT (267); root at 261; the UDF file structures behind the data.
TreeSpec demo_example_tree();

// The files log example: SYSTEM.CNF at LBA 1000 (record 534728), DATA (262) with MAIN.BIN at
// LBA 264 (record 536672), MOVIE (263) with OPEN.PSS at LBA 5000 (record 538720).
TreeSpec files_log_example_tree();

// A small game-like disc: SYSTEM.CNF, the boot program, folders two and three deep, a movie of
// more than 8 MiB as a pattern file and a zero-byte file; UDF file entries before the data.
TreeSpec game_sample_tree();

// A dual-layer disc of 320 sectors on layer 0: SYSTEM.CNF, SLUS_123.45 and DATA/FIRST.DAT on
// it; MOVIE/ENDING.PSS, MOVIE/CREDITS.TXT, an empty MOVIE/EXTRA, SECOND.DAT and DATA/SECOND.DAT
// on layer 1 (DATA stands on both), ISO 9660 alone there unless second_layer_udf is set.
TreeSpec dual_layer_tree();

// Files whose UDF entries take each form: LONG.BIN (5000 bytes, long_ad), INLINE.TXT (26 bytes),
// FULL.BIN (1740 bytes, as many as an entry holds) and EMPTY.BIN embedded in their entries,
// SHORT.BIN (short_ad).
TreeSpec udf_forms_tree();

// Names Windows takes for devices (NUL.BIN, CON, AUX.DAT, COM1.TXT, LPT9, a folder PRN) or
// cuts short (a trailing dot), and a folder with a space and a byte of 0x80 and above (0xC7, a
// capital C with cedilla in the Western code pages). Each file holds its own path and CR LF.
TreeSpec windows_names_tree();

FileSpec text_file(const std::string& path, const std::string& text);
FileSpec pattern_file(const std::string& path, std::uint64_t size, std::uint32_t seed);

} // namespace iso_builder
