// A patch that turns the old image into the new one, from what the rebuild knows.
#include "rebuild/delta_patch.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/bytes.h"
#include "image/image_reader.h"
#include "image/layout.h"
#include "rebuild/vcdiff.h"

namespace {

// A copy costs an instruction and an address of up to five bytes: shorter equal stretches are
// cheaper added. The rolling hash covers blocks of this many bytes.
constexpr std::int64_t min_copy = 16;
constexpr std::int64_t hash_block = 32;
// Equal bytes from this many on are a RUN rather than part of an ADD.
constexpr std::int64_t min_run = 8;
// The hash table of one old extent: at most this many slots of 8 bytes, however large the
// file; a larger extent is sampled at a wider stride.
constexpr std::size_t max_hash_slots = std::size_t(1) << 20;
constexpr std::uint64_t hash_factor = 0x100000001B3ULL;
// Pieces of the old image compared with the new: read through the reader's cache, then
// straight from the stream.
constexpr std::int64_t cached_piece = 4096;
constexpr std::int64_t compare_piece = std::int64_t(piece_size);

std::int64_t round_up_to_sector(std::int64_t bytes)
{
    return sectors_for(std::uint64_t(bytes)) * sector_size;
}

std::uint64_t hash_of(const std::uint8_t* bytes)
{
    std::uint64_t hash = 0;
    for (std::int64_t i = 0; i < hash_block; ++i)
        hash = hash * hash_factor + bytes[i];
    return hash;
}

// hash_factor to the power hash_block - 1: the weight of the byte leaving a rolled hash.
std::uint64_t leaving_weight()
{
    std::uint64_t weight = 1;
    for (std::int64_t i = 1; i < hash_block; ++i)
        weight *= hash_factor;
    return weight;
}

// Old-extent offsets by the hash of the block starting there. A slot holds the offset in its
// top 40 bits and 24 more bits of the hash below them, so that nearly every block that differs
// is told apart without a read of the old image. (An offset past 1 TiB would lose its top
// bits: its candidate then fails the comparison that every copy passes.)
constexpr int slot_check_bits = 24;
constexpr std::uint64_t empty_slot = ~std::uint64_t(0);
struct ExtentIndex {
    bool built = false;
    std::vector<std::uint64_t> slots;
    int slot_bits = 0;
    std::int64_t stride = 0; // between the sampled offsets
};

// The block hash spread over all 64 bits: its top bits choose the slot, its low ones check it.
std::uint64_t mixed(std::uint64_t hash)
{
    return hash * 0x9E3779B97F4A7C15ULL;
}

std::uint64_t& slot_of(ExtentIndex& index, std::uint64_t mixed_hash)
{
    return index.slots[std::size_t(mixed_hash >> (64 - index.slot_bits))];
}

constexpr std::uint64_t check_mask = (std::uint64_t(1) << slot_check_bits) - 1;

// The offset the slot holds for this hash, -1 for none.
std::int64_t slot_offset(std::uint64_t slot, std::uint64_t mixed_hash)
{
    if (slot == empty_slot || (slot & check_mask) != (mixed_hash & check_mask))
        return -1;
    return std::int64_t(slot >> slot_check_bits);
}

struct Matcher {
    ImageReader source; // the old image, its reads served from the reader's cache
    std::FILE* old_image = nullptr;
    bool read_failed = false;
    std::uint64_t weight = leaving_weight();
    // The span being matched: its index, how far its copies have shifted from where they were
    // expected, and its hash table once needed.
    std::size_t span = std::size_t(-1);
    std::int64_t shift = 0;
    ExtentIndex index;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> compared; // old bytes read for a comparison
};

// Whole blocks go through memcmp.
std::int64_t equal_prefix(const std::uint8_t* a, const std::uint8_t* b, std::int64_t count)
{
    constexpr std::int64_t block = 256;
    std::int64_t same = 0;
    while (same + block <= count && std::memcmp(a + same, b + same, block) == 0)
        same += block;
    while (same < count && a[same] == b[same])
        ++same;
    return same;
}

// How many of the first limit bytes of target equal the old image's from source_at on.
std::int64_t common_length(Matcher& matcher, std::int64_t source_at, const std::uint8_t* target,
                           std::int64_t limit)
{
    std::int64_t same = 0;
    // The first pieces are short and come from the reader's cache: most tries fail within
    // them. A long run of equal bytes is read in large pieces, straight from the stream.
    std::int64_t piece_length = min_copy;
    matcher.compared.resize(compare_piece);
    std::uint8_t* piece = matcher.compared.data();
    seek_image(matcher.source, source_at);
    while (same < limit) {
        const std::int64_t count = std::min(piece_length, limit - same);
        const std::size_t got = read_image_bytes(matcher.source, piece, std::size_t(count));
        if (matcher.source.read_failed)
            matcher.read_failed = true;
        const std::int64_t equal = equal_prefix(piece, target + same, std::int64_t(got));
        same += equal;
        if (equal < count)
            break;
        piece_length = piece_length < cached_piece ? cached_piece : compare_piece;
    }
    return same;
}

void build_index(Matcher& matcher, const PatchSpan& span)
{
    ExtentIndex& index = matcher.index;
    index.built = true;
    const std::int64_t length = span.source_high - span.source_low;
    if (length < hash_block)
        return;
    index.slot_bits = 10;
    while ((std::size_t(1) << index.slot_bits) < max_hash_slots &&
           (std::int64_t(1) << index.slot_bits) < 2 * (length / hash_block))
        ++index.slot_bits;
    const std::int64_t entries = std::int64_t(1) << (index.slot_bits - 1);
    const std::int64_t stride = std::max(hash_block, (length + entries - 1) / entries);
    index.stride = stride;
    index.slots.assign(std::size_t(1) << index.slot_bits, empty_slot);
    // The extent is read in pieces of about compare_piece bytes, each with the block that
    // starts at its last sampled offset.
    const std::int64_t piece = std::max<std::int64_t>(1, compare_piece / stride) * stride;
    matcher.scratch.resize(std::size_t(piece + hash_block));
    const Volume old = whole_file_volume(matcher.old_image);
    for (std::int64_t at = span.source_low; at + hash_block <= span.source_high; at += piece) {
        const std::int64_t count = std::min(piece + hash_block, span.source_high - at);
        if (!read_volume_at(old, at, matcher.scratch.data(), std::size_t(count)))
            matcher.read_failed = true;
        for (std::int64_t offset = 0; offset < piece && offset + hash_block <= count;
             offset += stride) {
            const std::uint64_t hash = mixed(hash_of(matcher.scratch.data() + offset));
            std::uint64_t& slot = slot_of(index, hash);
            if (slot == empty_slot)
                slot = std::uint64_t(at + offset) << slot_check_bits | (hash & check_mask);
        }
    }
}

// Adds target bytes as they stand: runs of one byte as RUNs, the rest as ADDs.
void add_literal(VcdiffWindow& window, const std::uint8_t* bytes, std::int64_t count)
{
    std::int64_t added = 0;
    std::int64_t at = 0;
    while (at < count) {
        std::int64_t end = at + 1;
        while (end < count && bytes[end] == bytes[at])
            ++end;
        if (end - at >= min_run) {
            add_bytes(window, {bytes + added, std::size_t(at - added)});
            add_run(window, bytes[at], std::uint64_t(end - at));
            added = end;
        }
        at = end;
    }
    add_bytes(window, {bytes + added, std::size_t(count - added)});
}

// The windows of one piece of the new image read into target. A window ends early where its
// next copy would widen its source segment past what xdelta3 decodes (a file moved far from
// where it was, beside bytes that stayed at the image's end), and the next one starts there.
struct WindowsOut {
    std::FILE* out = nullptr;
    const std::uint8_t* target = nullptr;
    std::int64_t from = 0; // the window's first byte in target
    VcdiffWindow window;
    bool written = true;
};

void end_window(WindowsOut& windows, std::int64_t at)
{
    if (windows.written)
        windows.written =
            write_window(windows.out, windows.window,
                         adler32({windows.target + windows.from, std::size_t(at - windows.from)}));
    windows.window = VcdiffWindow{};
    windows.from = at;
}

// Matches target[at, end) of the piece (window_at its first byte in the new image) against
// the span's old bytes; literal_from is the first target byte not yet in an instruction.
void match_piece(Matcher& matcher, const PatchSpan& span, const std::uint8_t* target,
                 std::int64_t window_at, std::int64_t at, std::int64_t end,
                 std::int64_t& literal_from, WindowsOut& windows)
{
    std::uint64_t hash = 0;
    std::int64_t hash_at = -2; // the target offset whose block hash holds
    // Where a try at the expected place found too few equal bytes, every later offset up to
    // the first byte that differed finds fewer still: no try there.
    std::int64_t short_until = -1;
    std::int64_t short_shift = 0;
    while (at < end) {
        const std::int64_t expected = window_at + at + matcher.shift;
        std::int64_t source_at = expected;
        std::int64_t same = 0;
        if (expected >= span.source_low && expected < span.source_high &&
            (at > short_until || matcher.shift != short_shift)) {
            same = common_length(matcher, expected, target + at,
                                 std::min(end - at, span.source_high - expected));
            short_until = at + same;
            short_shift = matcher.shift;
        }
        if (same < min_copy && span.search && at + hash_block <= end) {
            if (!matcher.index.built)
                build_index(matcher, span);
            if (hash_at == at - 1)
                hash = (hash - target[at - 1] * matcher.weight) * hash_factor +
                       target[at + hash_block - 1];
            else
                hash = hash_of(target + at);
            hash_at = at;
            const std::uint64_t mixed_hash = mixed(hash);
            const std::int64_t candidate =
                matcher.index.slots.empty()
                    ? -1
                    : slot_offset(slot_of(matcher.index, mixed_hash), mixed_hash);
            if (candidate >= 0) {
                const std::int64_t found =
                    common_length(matcher, candidate, target + at,
                                  std::min(end - at, span.source_high - candidate));
                if (found >= hash_block) {
                    // The match may have started before the sampled block, by less than the
                    // stride (else an earlier block would have been found): take back what the
                    // added bytes share with the old bytes before it.
                    const std::int64_t room =
                        std::min({at - literal_from, candidate - span.source_low,
                                  matcher.index.stride + hash_block});
                    matcher.scratch.resize(
                        std::max<std::size_t>(matcher.scratch.size(), std::size_t(room)));
                    std::int64_t back = 0;
                    if (room > 0) {
                        seek_image(matcher.source, candidate - room);
                        read_image_bytes(matcher.source, matcher.scratch.data(), std::size_t(room));
                        while (back < room && matcher.scratch[std::size_t(room - back - 1)] ==
                                                  target[at - back - 1])
                            ++back;
                    }
                    at -= back;
                    source_at = candidate - back;
                    same = found + back;
                    matcher.shift = source_at - (window_at + at);
                }
            }
        }
        if (same < min_copy) {
            ++at;
            continue;
        }
        add_literal(windows.window, target + literal_from, at - literal_from);
        if (!copy_fits(windows.window, source_at, std::uint64_t(same),
                       std::uint64_t(patch_window_size)))
            end_window(windows, at);
        add_copy(windows.window, source_at, std::uint64_t(same));
        at += same;
        literal_from = at;
    }
}

} // namespace

void add_layer_spans(PatchSpans& spans, const Volume& old_layer, const Volume& new_layer,
                     std::int64_t new_layer_end, const PlacementTable& table)
{
    const std::int64_t old_file_size = whole_file_volume(old_layer.file).size;
    const std::int64_t old_high = std::min(old_file_size, old_layer.base + old_layer.size);
    const std::int64_t old_low = std::min(old_high, old_layer.base + old_layer.own_from);
    PatchSpans files;
    files.reserve(table.size());
    for (const PlacementEntry& entry : table) {
        std::array<std::uint8_t, 16> head{};
        if (entry.size == 0 || !read_volume_at(old_layer, entry.record_offset + record::extent_lba,
                                               head.data(), head.size()))
            continue;
        PatchSpan span;
        span.target_at = new_layer.base + std::int64_t(entry.lba) * sector_size;
        span.length = round_up_to_sector(std::int64_t(entry.size));
        span.source_at = old_layer.base + std::int64_t(get_le32(head, 0)) * sector_size;
        span.source_low = std::clamp(span.source_at, old_low, old_high);
        span.source_high =
            std::clamp(span.source_at + round_up_to_sector(std::int64_t(get_le32(
                                            head, record::data_length - record::extent_lba))),
                       span.source_low, old_high);
        span.search = true;
        files.push_back(span);
    }
    std::stable_sort(files.begin(), files.end(), [](const PatchSpan& a, const PatchSpan& b) {
        return a.target_at < b.target_at;
    });
    const std::int64_t layer_start = new_layer.base + new_layer.own_from;
    const std::int64_t layer_end = new_layer.base + new_layer_end;
    // The layer's own bytes at their own offsets, from at up to to.
    const auto add_same_place = [&](std::int64_t at, std::int64_t to) {
        if (to <= at)
            return;
        PatchSpan span;
        span.target_at = at;
        span.length = to - at;
        span.source_at = old_layer.base + (at - new_layer.base);
        span.source_low = old_low;
        span.source_high = old_high;
        spans.push_back(span);
    };
    std::int64_t next = layer_start;
    for (PatchSpan span : files) {
        // Files sharing sectors: each byte belongs to the first span that reaches it.
        const std::int64_t start = std::max(span.target_at, next);
        const std::int64_t stop = std::min(span.target_at + span.length, layer_end);
        if (stop <= start)
            continue;
        add_same_place(next, start);
        span.source_at += start - span.target_at;
        span.target_at = start;
        span.length = stop - start;
        spans.push_back(span);
        next = stop;
    }
    add_same_place(next, layer_end);
}

DeltaResult write_delta_patch(std::FILE* old_image, std::FILE* new_image, std::int64_t new_size,
                              const PatchSpans& spans, std::FILE* out)
{
    Matcher matcher;
    matcher.old_image = old_image;
    matcher.source = open_volume_reader(whole_file_volume(old_image));
    const Volume target_volume = whole_file_volume(new_image);
    std::vector<std::uint8_t> target(std::size_t(std::min(patch_window_size, new_size)));
    const std::vector<std::uint8_t> header = vcdiff_file_header();
    bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::size_t next_span = 0;
    for (std::int64_t window_at = 0; written && window_at < new_size;
         window_at += patch_window_size) {
        const std::int64_t count = std::min(patch_window_size, new_size - window_at);
        if (!read_volume_at(target_volume, window_at, target.data(), std::size_t(count)))
            return DeltaResult::new_read_failed;
        WindowsOut windows;
        windows.out = out;
        windows.target = target.data();
        std::int64_t literal_from = 0;
        std::int64_t at = 0;
        while (at < count) {
            const std::int64_t position = window_at + at;
            while (next_span < spans.size() &&
                   spans[next_span].target_at + spans[next_span].length <= position)
                ++next_span;
            if (next_span == spans.size() || spans[next_span].target_at > position) {
                // No span here: added as it stands.
                at = next_span == spans.size()
                         ? count
                         : std::min(count, spans[next_span].target_at - window_at);
                continue;
            }
            const PatchSpan& span = spans[next_span];
            if (matcher.span != next_span) {
                matcher.span = next_span;
                matcher.shift = span.source_at - span.target_at;
                matcher.index = ExtentIndex{};
            }
            const std::int64_t end = std::min(count, span.target_at + span.length - window_at);
            match_piece(matcher, span, target.data(), window_at, at, end, literal_from, windows);
            at = end;
        }
        add_literal(windows.window, target.data() + literal_from, count - literal_from);
        end_window(windows, count);
        written = windows.written;
    }
    close_image_reader(matcher.source);
    // Bytes of the old image that could not be read stood in as zeros: no copy of them holds.
    if (matcher.read_failed)
        return DeltaResult::old_read_failed;
    return written ? DeltaResult::written : DeltaResult::write_failed;
}
