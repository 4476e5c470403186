// VCDIFF deltas as xdelta3 decodes them.
#include "rebuild/vcdiff.h"

#include <algorithm>

namespace {

// Codes of the default code table for single instructions: a RUN with its size given apart;
// ADD of size 0 (given apart) and of sizes 1 to 17; COPY in address mode 0 of size 0 (given
// apart) and of sizes 4 to 18.
constexpr std::uint8_t code_run = 0;
constexpr std::uint8_t code_add = 1;
constexpr std::uint64_t add_sizes_in_code = 17;
constexpr std::uint8_t code_copy_self = 19;
constexpr std::uint64_t copy_min_size_in_code = 4;
constexpr std::uint64_t copy_max_size_in_code = 18;

bool write_bytes(std::FILE* out, const std::vector<std::uint8_t>& bytes)
{
    // An empty section's data() may be null, which fwrite may not be given.
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

} // namespace

std::vector<std::uint8_t> vcdiff_file_header()
{
    std::vector<std::uint8_t> header(std::begin(vcdiff_magic), std::end(vcdiff_magic));
    header.push_back(0);
    return header;
}

void append_varint(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    std::uint8_t digits[10];
    int count = 0;
    do {
        digits[count++] = std::uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back(std::uint8_t(digits[--count] | 0x80));
    out.push_back(digits[0]);
}

void add_bytes(VcdiffWindow& window, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    if (bytes.size() <= add_sizes_in_code) {
        window.instructions.push_back(std::uint8_t(code_add + bytes.size()));
    } else {
        window.instructions.push_back(code_add);
        append_varint(window.instructions, bytes.size());
    }
    window.data.insert(window.data.end(), bytes.begin(), bytes.end());
    window.target_length += bytes.size();
    window.last_copy_at = -1;
}

void add_run(VcdiffWindow& window, std::uint8_t byte, std::uint64_t count)
{
    if (count == 0)
        return;
    window.instructions.push_back(code_run);
    append_varint(window.instructions, count);
    window.data.push_back(byte);
    window.target_length += count;
    window.last_copy_at = -1;
}

void add_copy(VcdiffWindow& window, std::int64_t source_at, std::uint64_t count)
{
    if (count == 0)
        return;
    window.target_length += count;
    if (window.last_copy_at >= 0 &&
        window.copy_sources.back() + std::int64_t(window.last_copy_length) == source_at) {
        window.instructions.resize(std::size_t(window.last_copy_at));
        source_at = window.copy_sources.back();
        count += window.last_copy_length;
        window.copy_sources.pop_back();
    }
    window.last_copy_at = std::int64_t(window.instructions.size());
    window.last_copy_length = count;
    if (count >= copy_min_size_in_code && count <= copy_max_size_in_code) {
        window.instructions.push_back(
            std::uint8_t(code_copy_self + count - copy_min_size_in_code + 1));
    } else {
        window.instructions.push_back(code_copy_self);
        append_varint(window.instructions, count);
    }
    const std::int64_t end = source_at + std::int64_t(count);
    if (window.source_start < 0 || source_at < window.source_start)
        window.source_start = source_at;
    if (end > window.source_end)
        window.source_end = end;
    window.copy_sources.push_back(source_at);
}

bool copy_fits(const VcdiffWindow& window, std::int64_t source_at, std::uint64_t count,
               std::uint64_t target_limit)
{
    const std::int64_t end = source_at + std::int64_t(count);
    const std::int64_t start =
        window.source_start < 0 ? source_at : std::min(window.source_start, source_at);
    const std::int64_t segment_end = std::max(window.source_end, end);
    return std::uint64_t(segment_end - start) + target_limit <= vcdiff_max_segment_and_target;
}

bool write_window(std::FILE* out, const VcdiffWindow& window, std::uint32_t target_adler32)
{
    const bool has_source = window.source_start >= 0;
    // Every address in mode "self": its offset in the source segment.
    std::vector<std::uint8_t> addresses;
    for (const std::int64_t source_at : window.copy_sources)
        append_varint(addresses, std::uint64_t(source_at - window.source_start));

    // The delta encoding from the target window's length on: its head, then the sections.
    std::vector<std::uint8_t> encoding_head;
    append_varint(encoding_head, window.target_length);
    encoding_head.push_back(0); // delta indicator: no section compressed
    append_varint(encoding_head, window.data.size());
    append_varint(encoding_head, window.instructions.size());
    append_varint(encoding_head, addresses.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        encoding_head.push_back(std::uint8_t(target_adler32 >> shift));
    const std::size_t encoding_length =
        encoding_head.size() + window.data.size() + window.instructions.size() + addresses.size();

    std::vector<std::uint8_t> head;
    head.push_back(std::uint8_t(vcdiff_window_adler32 | (has_source ? vcdiff_window_source : 0)));
    if (has_source) {
        append_varint(head, std::uint64_t(window.source_end - window.source_start));
        append_varint(head, std::uint64_t(window.source_start));
    }
    append_varint(head, encoding_length);
    head.insert(head.end(), encoding_head.begin(), encoding_head.end());
    return write_bytes(out, head) && write_bytes(out, window.data) &&
           write_bytes(out, window.instructions) && write_bytes(out, addresses);
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler)
{
    constexpr std::uint64_t modulus = 65521;
    // Over N bytes p[i], a grows by their sum and b by N a + the sum of (N - i) p[i]. The bytes
    // go in blocks of 16, each of 16 lanes summing its bytes (sums) and, block after block, the
    // sums so far (sums_of_sums): lanes without a chain from byte to byte, which the compiler
    // makes vector adds. 4096 blocks is the most whose sums of sums stay within 32 bits.
    constexpr std::size_t lanes = 16;
    constexpr std::size_t max_blocks = 4096;
    std::uint64_t a = adler & 0xFFFF;
    std::uint64_t b = adler >> 16;
    std::size_t at = 0;
    while (bytes.size() - at >= lanes) {
        const std::size_t blocks = std::min((bytes.size() - at) / lanes, max_blocks);
        const std::uint8_t* p = bytes.data() + at;
        std::uint32_t sums[lanes] = {};
        std::uint32_t sums_of_sums[lanes] = {};
        for (std::size_t k = 0; k < blocks; ++k, p += lanes)
            for (std::size_t j = 0; j < lanes; ++j) {
                sums_of_sums[j] += sums[j];
                sums[j] += p[j];
            }
        // sums_of_sums[j] is the sum over blocks k of (blocks - 1 - k) p[16 k + j], so the sum
        // of i p[i] is that of 16 ((blocks - 1) sums[j] - sums_of_sums[j]) + j sums[j].
        const std::uint64_t count = blocks * lanes;
        std::uint64_t sum = 0;
        std::uint64_t weighted = 0;
        for (std::size_t j = 0; j < lanes; ++j) {
            sum += sums[j];
            weighted += lanes * ((blocks - 1) * std::uint64_t(sums[j]) - sums_of_sums[j]) +
                        j * std::uint64_t(sums[j]);
        }
        b = (b + count % modulus * a + count % modulus * (sum % modulus) + modulus * modulus -
             weighted % modulus) %
            modulus;
        a = (a + sum) % modulus;
        at += count;
    }
    for (; at < bytes.size(); ++at) {
        a = (a + bytes[at]) % modulus;
        b = (b + a) % modulus;
    }
    return std::uint32_t(b << 16 | a);
}
