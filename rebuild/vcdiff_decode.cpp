// Decoding a VCDIFF delta against its source, compared with the target as it goes.
#include "rebuild/vcdiff_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "image/volume.h"
#include "platform/files.h"
#include "rebuild/vcdiff.h"

namespace {

// Header indicator bits: a secondary compressor, a code table of its own, an application header.
constexpr std::uint8_t header_secondary = 0x01;
constexpr std::uint8_t header_code_table = 0x02;
constexpr std::uint8_t header_application = 0x04;

// The default code table: 256 codes, each one or two instructions of a type, a size (0: given
// in the instruction section) and an address mode.
enum class Op : std::uint8_t { none, add, run, copy };
struct Half {
    Op op = Op::none;
    std::uint8_t size = 0;
    std::uint8_t mode = 0;
};
struct Code {
    Half first;
    Half second;
};

constexpr int near_slots = 4;
constexpr int same_slots = 3;
constexpr int address_modes = 2 + near_slots + same_slots;

std::array<Code, 256> default_code_table()
{
    std::array<Code, 256> table{};
    std::size_t at = 0;
    table[at++] = {{Op::run, 0, 0}, {}};
    for (std::uint8_t size = 0; size <= 17; ++size)
        table[at++] = {{Op::add, size, 0}, {}};
    for (std::uint8_t mode = 0; mode < address_modes; ++mode) {
        table[at++] = {{Op::copy, 0, mode}, {}};
        for (std::uint8_t size = 4; size <= 18; ++size)
            table[at++] = {{Op::copy, size, mode}, {}};
    }
    for (std::uint8_t mode = 0; mode < 6; ++mode)
        for (std::uint8_t add = 1; add <= 4; ++add)
            for (std::uint8_t copy = 4; copy <= 6; ++copy)
                table[at++] = {{Op::add, add, 0}, {Op::copy, copy, mode}};
    for (std::uint8_t mode = 6; mode < address_modes; ++mode)
        for (std::uint8_t add = 1; add <= 4; ++add)
            table[at++] = {{Op::add, add, 0}, {Op::copy, 4, mode}};
    for (std::uint8_t mode = 0; mode < address_modes; ++mode)
        table[at++] = {{Op::copy, 4, mode}, {Op::add, 1, 0}};
    return table;
}

const std::array<Code, 256> code_table = default_code_table();

// Bytes read one after the other from a span; failed once a read went past its end.
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool failed = false;

    bool done() const
    {
        return at == bytes.size();
    }
    std::uint8_t byte()
    {
        if (at >= bytes.size()) {
            failed = true;
            return 0;
        }
        return bytes[at++];
    }
    // A VCDIFF integer of at most 64 bits.
    std::uint64_t integer()
    {
        std::uint64_t value = 0;
        for (int digits = 0; digits < 10; ++digits) {
            const std::uint8_t digit = byte();
            if (failed || (value >> 57) != 0) {
                failed = true;
                return 0;
            }
            value = value << 7 | (digit & 0x7F);
            if ((digit & 0x80) == 0)
                return value;
        }
        failed = true;
        return 0;
    }
    std::span<const std::uint8_t> take(std::uint64_t count)
    {
        if (count > bytes.size() - at) {
            failed = true;
            return {};
        }
        const std::span<const std::uint8_t> taken = bytes.subspan(at, std::size_t(count));
        at += std::size_t(count);
        return taken;
    }
};

// The patch file read in pieces, each asked for as a whole.
struct PatchReader {
    std::FILE* file = nullptr;
    std::int64_t size = 0;
    std::int64_t at = 0;
    bool read_failed = false;

    // Up to count bytes (fewer at the end of the file) into out.
    bool read(std::vector<std::uint8_t>& out, std::int64_t count)
    {
        count = std::min(count, size - at);
        out.resize(std::size_t(count));
        if (count > 0 && std::fread(out.data(), 1, out.size(), file) != out.size()) {
            read_failed = true;
            return false;
        }
        at += count;
        return true;
    }
};

struct Decoder {
    PatchReader patch;
    Volume source;
    Volume target;
    std::vector<std::uint8_t> head;     // a window's bytes up to its sections
    std::vector<std::uint8_t> sections; // its data, instructions and addresses
    std::vector<std::uint8_t> decoded;
    std::vector<std::uint8_t> expected;
    std::int64_t target_at = 0; // the first target byte of the window being decoded
};

PatchCheck refused(const Decoder& decoder, const char* problem)
{
    return {PatchVerdict::refused, decoder.target_at, problem};
}

PatchCheck verdict(PatchVerdict kind, const Decoder& decoder)
{
    return {kind, decoder.target_at, ""};
}

// The address caches of one window (RFC 3284, 5.3).
struct AddressCache {
    std::array<std::uint64_t, near_slots> near{};
    int next_near = 0;
    std::array<std::uint64_t, same_slots * 256> same{};

    void update(std::uint64_t address)
    {
        near[std::size_t(next_near)] = address;
        next_near = (next_near + 1) % near_slots;
        same[std::size_t(address % same.size())] = address;
    }
};

// Decodes one window's instructions into decoder.decoded; "" when they hold, null when a read of
// the source failed, else the problem.
const char* run_instructions(Decoder& decoder, std::uint64_t segment_length,
                             std::int64_t segment_at, Cursor& data, Cursor& instructions,
                             Cursor& addresses)
{
    std::vector<std::uint8_t>& out = decoder.decoded;
    const std::uint64_t length = out.size();
    std::uint64_t made = 0;
    AddressCache cache;
    while (!instructions.done()) {
        const Code& code = code_table[instructions.byte()];
        for (const Half& half : {code.first, code.second}) {
            if (half.op == Op::none)
                continue;
            const std::uint64_t size = half.size != 0 ? half.size : instructions.integer();
            if (instructions.failed)
                return "an instruction past its section's end";
            if (size > length - made)
                return "instructions that give more bytes than the target window holds";
            if (half.op == Op::add) {
                const std::span<const std::uint8_t> bytes = data.take(size);
                if (data.failed)
                    return "an ADD past the data section's end";
                std::copy(bytes.begin(), bytes.end(), out.begin() + std::ptrdiff_t(made));
            } else if (half.op == Op::run) {
                const std::uint8_t byte = data.byte();
                if (data.failed)
                    return "a RUN past the data section's end";
                std::fill_n(out.begin() + std::ptrdiff_t(made), size, byte);
            } else {
                const std::uint64_t here = segment_length + made;
                std::uint64_t address = 0;
                if (half.mode == 0) {
                    address = addresses.integer();
                } else if (half.mode == 1) {
                    address = here - addresses.integer();
                } else if (half.mode < 2 + near_slots) {
                    address = cache.near[half.mode - 2] + addresses.integer();
                } else {
                    const std::size_t slot = std::size_t(half.mode - 2 - near_slots) * 256;
                    address = cache.same[slot + addresses.byte()];
                }
                if (addresses.failed)
                    return "an address past its section's end";
                if (address >= here)
                    return "a COPY from bytes not yet decoded";
                cache.update(address);
                if (address < segment_length) {
                    if (size > segment_length - address)
                        return "a COPY across the end of the source segment";
                    const std::int64_t from = segment_at + std::int64_t(address);
                    if (from + std::int64_t(size) > decoder.source.size)
                        return "a COPY from past the end of the old image (source file too short)";
                    if (!read_volume_at(decoder.source, from, out.data() + made, std::size_t(size)))
                        return nullptr;
                } else {
                    // From the target window itself: byte by byte, as a copy may overlap
                    // the bytes it makes.
                    std::uint64_t from = address - segment_length;
                    for (std::uint64_t i = 0; i < size; ++i)
                        out[std::size_t(made + i)] = out[std::size_t(from + i)];
                }
            }
            made += size;
        }
    }
    if (made != length)
        return "instructions that give fewer bytes than the target window holds";
    if (!data.done() || !addresses.done())
        return "sections that the instructions do not use up";
    return "";
}

std::uint64_t big_endian32(std::span<const std::uint8_t> bytes)
{
    return std::uint64_t(bytes[0]) << 24 | std::uint64_t(bytes[1]) << 16 |
           std::uint64_t(bytes[2]) << 8 | bytes[3];
}

// The longest window head: an indicator and six integers of at most ten bytes, and a checksum.
constexpr std::int64_t longest_window_head = 1 + 6 * 10 + 4;

// Decodes the window that starts at the patch reader's position and compares it with the
// target; same when it matched.
PatchCheck check_window(Decoder& decoder)
{
    const std::int64_t window_start = decoder.patch.at;
    if (!decoder.patch.read(decoder.head, longest_window_head))
        return verdict(PatchVerdict::patch_read_failed, decoder);
    Cursor head{decoder.head};
    const std::uint8_t indicator = head.byte();
    if ((indicator & ~(vcdiff_window_source | vcdiff_window_target | vcdiff_window_adler32)) != 0)
        return refused(decoder, "a window indicator with unknown bits");
    if ((indicator & vcdiff_window_target) != 0)
        return refused(decoder, "a window whose source is the target");
    std::uint64_t segment_length = 0;
    std::uint64_t segment_at = 0;
    if ((indicator & vcdiff_window_source) != 0) {
        segment_length = head.integer();
        segment_at = head.integer();
    }
    const std::uint64_t encoding_length = head.integer();
    const std::size_t encoding_start = head.at;
    const std::uint64_t target_length = head.integer();
    const std::uint8_t delta_indicator = head.byte();
    const std::uint64_t data_length = head.integer();
    const std::uint64_t instructions_length = head.integer();
    const std::uint64_t addresses_length = head.integer();
    std::uint64_t checksum = 0;
    if ((indicator & vcdiff_window_adler32) != 0) {
        const std::span<const std::uint8_t> bytes = head.take(4);
        if (!head.failed)
            checksum = big_endian32(bytes);
    }
    if (head.failed)
        return refused(decoder, "a window cut short or an integer of more than 64 bits");
    // Every length below is at most the patch's, so that their sum cannot wrap.
    if (encoding_length > std::uint64_t(decoder.patch.size - window_start))
        return refused(decoder, "a window cut short by the end of the patch");
    if (target_length > vcdiff_max_target_window)
        return refused(decoder, "a target window of more than 16 MiB (hard window size exceeded)");
    if (segment_length > vcdiff_max_segment_and_target ||
        segment_length + target_length > vcdiff_max_segment_and_target)
        return refused(decoder, "a source segment and target window of 4 GiB or more");
    if (segment_at > std::uint64_t(INT64_MAX) - segment_length)
        return refused(decoder, "a source segment past 2^63");
    if (delta_indicator != 0)
        return refused(decoder, "compressed sections");
    const std::uint64_t sections_length = data_length + instructions_length + addresses_length;
    const std::uint64_t head_length = head.at - encoding_start;
    if (data_length > encoding_length || instructions_length > encoding_length ||
        addresses_length > encoding_length || head_length + sections_length != encoding_length)
        return refused(decoder, "section lengths that do not add up to the window's");
    // The sections follow the head: what was read past it is theirs.
    const std::int64_t sections_at = window_start + std::int64_t(head.at);
    if (std::uint64_t(decoder.patch.size - sections_at) < sections_length)
        return refused(decoder, "a window cut short by the end of the patch");
    if (seek_file(decoder.patch.file, sections_at, SEEK_SET) != 0)
        return verdict(PatchVerdict::patch_read_failed, decoder);
    decoder.patch.at = sections_at;
    if (!decoder.patch.read(decoder.sections, std::int64_t(sections_length)))
        return verdict(PatchVerdict::patch_read_failed, decoder);

    const std::span<const std::uint8_t> sections = decoder.sections;
    Cursor data{sections.subspan(0, std::size_t(data_length))};
    Cursor instructions{
        sections.subspan(std::size_t(data_length), std::size_t(instructions_length))};
    Cursor addresses{sections.subspan(std::size_t(data_length + instructions_length))};
    decoder.decoded.resize(std::size_t(target_length));
    const char* problem = run_instructions(decoder, segment_length, std::int64_t(segment_at), data,
                                           instructions, addresses);
    if (problem == nullptr)
        return verdict(PatchVerdict::source_read_failed, decoder);
    if (*problem != '\0')
        return refused(decoder, problem);
    if ((indicator & vcdiff_window_adler32) != 0 && adler32(decoder.decoded) != checksum)
        return refused(decoder, "a window whose Adler-32 does not match what it decodes to");

    const std::int64_t available =
        std::max<std::int64_t>(0, decoder.target.size - decoder.target_at);
    const std::size_t compared =
        std::size_t(std::min<std::int64_t>(available, std::int64_t(target_length)));
    decoder.expected.resize(compared);
    if (!read_volume_at(decoder.target, decoder.target_at, decoder.expected.data(), compared))
        return verdict(PatchVerdict::target_read_failed, decoder);
    if (compared == target_length &&
        std::memcmp(decoder.expected.data(), decoder.decoded.data(), compared) == 0) {
        decoder.target_at += std::int64_t(target_length);
        return verdict(PatchVerdict::same, decoder);
    }
    const auto differ =
        std::mismatch(decoder.expected.begin(), decoder.expected.end(), decoder.decoded.begin());
    return {PatchVerdict::other_bytes,
            decoder.target_at + std::int64_t(differ.first - decoder.expected.begin()),
            differ.first == decoder.expected.end() ? "bytes past the end of the new image"
                                                   : "bytes other than the new image's"};
}

} // namespace

PatchCheck check_patch(std::FILE* patch, std::FILE* source, std::FILE* target)
{
    Decoder decoder;
    decoder.source = whole_file_volume(source);
    decoder.target = whole_file_volume(target);
    decoder.patch.file = patch;
    if (seek_file(patch, 0, SEEK_END) != 0 || (decoder.patch.size = tell_file(patch)) < 0 ||
        seek_file(patch, 0, SEEK_SET) != 0)
        return verdict(PatchVerdict::patch_read_failed, decoder);

    std::vector<std::uint8_t> header;
    if (!decoder.patch.read(header, 5))
        return verdict(PatchVerdict::patch_read_failed, decoder);
    if (header.size() < 5 ||
        !std::equal(std::begin(vcdiff_magic), std::end(vcdiff_magic), header.begin()))
        return refused(decoder, "no VCDIFF header");
    if ((header[4] & (header_secondary | header_code_table)) != 0)
        return refused(decoder, "a secondary compressor or a code table of its own");
    if ((header[4] & ~header_application) != 0)
        return refused(decoder, "a header indicator with unknown bits");
    if ((header[4] & header_application) != 0) {
        // Its length, then as many bytes, which say nothing about the windows.
        std::vector<std::uint8_t> length_bytes;
        if (!decoder.patch.read(length_bytes, 10))
            return verdict(PatchVerdict::patch_read_failed, decoder);
        Cursor length{length_bytes};
        const std::uint64_t skipped = length.integer();
        if (length.failed || skipped > std::uint64_t(decoder.patch.size))
            return refused(decoder, "an application header cut short");
        decoder.patch.at = 5 + std::int64_t(length.at + skipped);
        if (decoder.patch.at > decoder.patch.size)
            return refused(decoder, "an application header cut short");
        if (seek_file(patch, decoder.patch.at, SEEK_SET) != 0)
            return verdict(PatchVerdict::patch_read_failed, decoder);
    }
    while (decoder.patch.at < decoder.patch.size) {
        const PatchCheck window = check_window(decoder);
        if (window.verdict != PatchVerdict::same)
            return window;
        if (seek_file(patch, decoder.patch.at, SEEK_SET) != 0)
            return verdict(PatchVerdict::patch_read_failed, decoder);
    }
    if (decoder.target_at != decoder.target.size)
        return {PatchVerdict::other_bytes, decoder.target_at, "fewer bytes than the new image"};
    return verdict(PatchVerdict::same, decoder);
}
