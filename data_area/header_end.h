// Where a layer's header region ends: behind its last UDF file entry, or without UDF structures
// behind its last directory extent or path table. Rebuild copies the region; list and rebuild
// both measure the data area behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/image_reader.h"
#include "image/layout.h"
#include "image/volume.h"
#include "iso/layer_walk.h"

// The identifier of the copy-management extended attribute that every UDF file entry of these
// images carries; counting them finds the last file entry.
constexpr char cgms_mark[] = "*UDF DVD CGMS Info";
constexpr std::size_t cgms_mark_length = sizeof cgms_mark - 1;

// Where the mark starts in its file entry's sector: behind the entry's fixed part (176 bytes),
// the extended attributes' header (24), the free space attribute (52) and the head of its own
// attribute (17).
constexpr std::int64_t cgms_mark_in_sector = 269;
// The header region ends at the end of the sector of the last file entry: this many bytes after
// that entry's mark's first byte.
constexpr std::int64_t mark_to_header_end = sector_size - cgms_mark_in_sector;

// The start of the old image held in memory while the marks are counted: 1 MiB, where most
// header regions end. Reading more before counting would cost a disc of a hundred files more
// time than all of its header region takes.
constexpr std::size_t header_buffer_size = std::size_t(piece_size);
// Past the header buffer the search streams on in blocks of this size.
constexpr std::size_t search_block_size = std::size_t(piece_size);

struct HeaderSearch {
    bool found = false; // false: fewer than entry_count + 1 marks in the whole image
    // A negative entry count names no mark to count to: no search is made, and nothing is found.
    bool negative_count = false;
    bool read_failed = false;        // a read of the image failed: found false says nothing then
    std::int64_t header_end = 0;     // H, the length of the header region
    std::vector<std::uint8_t> start; // the first bytes of the old image, at most buffer_size
};

// Reads the old image (one layer's volume) from its start and finds H: with entry_count N >= 0,
// H = k + mark_to_header_end where k is the offset of the (N+1)-th mark; N < 0 makes no search
// (negative_count). The first buffer_size bytes are kept in start; beyond them the search reads
// block_size bytes at a time, so memory stays bounded however far the last file entry lies, and
// a mark across two blocks still counts.
HeaderSearch search_header_region(const Volume& image, std::int32_t entry_count,
                                  std::size_t buffer_size = header_buffer_size,
                                  std::size_t block_size = search_block_size);

// A volume without UDF structures (the second layer of some dual-layer discs) has no file entries
// to count: its header region ends with the sector of the last byte of its path tables and
// directory extents, as its primary volume descriptor and path table give them; behind them lies
// file data alone. 0 when the volume holds no primary volume descriptor at sector 16.
std::int64_t find_directories_end(ImageReader& image);

// How the search for a layer's header region ended; every end but found makes the layer one
// that no rebuild takes.
enum class HeaderRegionEnd {
    found,
    too_few_entries,     // fewer UDF file entries than the entry count, and no directories' end
    negative_count,      // an entry count below 0, which ends the region nowhere
    off_sector,          // the region would end inside a sector
    without_descriptors, // the region would end before the primary volume descriptor's sector
    cut_short,           // the region would end past the layer's last byte
};

struct LayerHeaderRegion {
    HeaderRegionEnd end = HeaderRegionEnd::too_few_entries;
    HeaderSearch search;  // search.header_end is the region's length when end is found
    bool has_udf = false; // an anchor's tag identifier at the layer's sector 256 or in its last
                          // whole sector: UDF structures, damaged or not
};

// Where a layer's header region ends, for the rebuild (from its files log's entry count) and for
// list (from the walk's folders and files, the count dump writes): behind the sector of the last
// UDF file entry, found by counting marks (search_header_region); in a layer without UDF
// structures whose marks fall short, behind its last directory extent (find_directories_end).
// The images trust the layout: nothing after the region but file data. The region must end on a
// sector boundary, hold the volume descriptors and lie inside the layer.
// first_file_sector is the lowest sector of the layer where a file's data lies (-1: not known, or
// no file has data): in a layer without UDF structures the region runs on to it, so that what
// other mastering tools keep between the primary tree and the files (a Joliet tree, Rock Ridge
// continuation areas) is carried as it is.
LayerHeaderRegion find_layer_header_region(const Volume& layer, std::int32_t entry_count,
                                           std::int64_t first_file_sector = -1);

// The header region of a walked layer, found from the entry count dump writes for it (its
// folders and its files), as a rebuild of dump's log will find it. False, with nothing searched,
// when that count is past what a files log's trailer holds: no rebuild reads such a log.
bool find_walked_header_region(const LayerWalk& walk, LayerHeaderRegion& region);
