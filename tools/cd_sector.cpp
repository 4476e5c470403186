// Raw CD-ROM sectors: sync, BCD header, XA subheader, EDC and the P and Q parity of the
// Reed-Solomon product code, each from its definition, by tables built once.
#include "tools/cd_sector.h"

#include "image/bytes.h"

#include <algorithm>
#include <array>

namespace iso_builder {

namespace {

constexpr std::array<std::uint8_t, 12> sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The EDC polynomial with its bits reversed, as the CRC runs least significant bit first.
constexpr std::uint32_t edc_polynomial_reflected = 0xD8018001;

// The parity code's field: GF(2^8) of x^8+x^4+x^3+x^2+1, primitive element 2.
constexpr unsigned field_polynomial = 0x11D;

// Bytes 12..2351 are 1170 words of two bytes; the low bytes and the high bytes are two planes
// coded alike. Words 0..1031 are the protected data, P follows, then Q.
constexpr std::size_t words_from = raw_field::header;
constexpr std::size_t p_columns = 43, p_rows = 24; // 43 columns of 24 words
constexpr std::size_t q_diagonals = 26, q_length = 43;
constexpr std::size_t p_word = 1032, q_word = 1118; // first word of each parity
constexpr std::size_t q_wrap = 1118;                // Q's diagonals run over data and P

struct EdcTable {
    std::array<std::uint32_t, 256> entry{};
};

EdcTable make_edc_table()
{
    EdcTable table;
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? crc >> 1 ^ edc_polynomial_reflected : crc >> 1;
        table.entry[i] = crc;
    }
    return table;
}

// Powers and logarithms of the field, and the products by every weight a parity word takes:
// alpha^1 .. alpha^44 (P's weights run up to 25, Q's up to 44).
struct FieldTables {
    std::array<std::uint8_t, 255> power{};
    std::array<std::uint8_t, 256> log{};
    std::array<std::array<std::uint8_t, 256>, 45> times_power{}; // [e][v] = v * alpha^e
    std::array<std::uint8_t, 256> over_three{};                  // [v] = v / (alpha + 1)
};

FieldTables make_field_tables()
{
    FieldTables t;
    unsigned value = 1;
    for (unsigned e = 0; e < 255; ++e) {
        t.power[e] = std::uint8_t(value);
        t.log[value] = std::uint8_t(e);
        value <<= 1;
        if (value & 0x100)
            value ^= field_polynomial;
    }
    auto multiply = [&t](unsigned a, unsigned b) -> std::uint8_t {
        if (a == 0 || b == 0)
            return 0;
        return t.power[(t.log[a] + t.log[b]) % 255];
    };
    for (unsigned e = 0; e < t.times_power.size(); ++e)
        for (unsigned v = 0; v < 256; ++v)
            t.times_power[e][v] = multiply(v, t.power[e]);
    // alpha + 1 = 3; v / 3 = v * 3^-1.
    const unsigned inverse_of_three = t.power[(255 - t.log[3]) % 255];
    for (unsigned v = 0; v < 256; ++v)
        t.over_three[v] = multiply(v, inverse_of_three);
    return t;
}

const EdcTable& edc_table()
{
    static const EdcTable table = make_edc_table();
    return table;
}

const FieldTables& field()
{
    static const FieldTables tables = make_field_tables();
    return tables;
}

std::uint8_t& word_byte(std::span<std::uint8_t> sector, std::size_t word, std::size_t plane)
{
    return sector[words_from + 2 * word + plane];
}

// The two parity symbols that make the vector's sum and its weighted sum (v[i] * alpha^(n+1-i),
// p0 * alpha, p1 * 1) zero: p0 = (H + S) / 3, p1 = S + p0.
struct ParityPair {
    std::uint8_t first, second;
};

ParityPair parity_of(std::uint8_t sum, std::uint8_t weighted)
{
    const std::uint8_t first = field().over_three[sum ^ weighted];
    return {first, std::uint8_t(sum ^ first)};
}

void put_p_parity(std::span<std::uint8_t> sector, std::size_t plane)
{
    const FieldTables& f = field();
    for (std::size_t column = 0; column < p_columns; ++column) {
        std::uint8_t sum = 0, weighted = 0;
        for (std::size_t row = 0; row < p_rows; ++row) {
            const std::uint8_t v = word_byte(sector, column + p_columns * row, plane);
            sum ^= v;
            weighted ^= f.times_power[p_rows + 1 - row][v];
        }
        const ParityPair p = parity_of(sum, weighted);
        word_byte(sector, p_word + column, plane) = p.first;
        word_byte(sector, p_word + p_columns + column, plane) = p.second;
    }
}

void put_q_parity(std::span<std::uint8_t> sector, std::size_t plane)
{
    const FieldTables& f = field();
    for (std::size_t diagonal = 0; diagonal < q_diagonals; ++diagonal) {
        std::uint8_t sum = 0, weighted = 0;
        for (std::size_t k = 0; k < q_length; ++k) {
            const std::size_t word = (p_columns * diagonal + (p_columns + 1) * k) % q_wrap;
            const std::uint8_t v = word_byte(sector, word, plane);
            sum ^= v;
            weighted ^= f.times_power[q_length + 1 - k][v];
        }
        const ParityPair q = parity_of(sum, weighted);
        word_byte(sector, q_word + diagonal, plane) = q.first;
        word_byte(sector, q_word + q_diagonals + diagonal, plane) = q.second;
    }
}

std::uint8_t bcd(std::uint32_t value)
{
    return std::uint8_t(value / 10 << 4 | value % 10);
}

} // namespace

std::uint32_t cd_edc(std::span<const std::uint8_t> bytes)
{
    const EdcTable& table = edc_table();
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : bytes)
        crc = table.entry[(crc ^ byte) & 0xFF] ^ crc >> 8;
    return crc;
}

void put_cd_ecc(std::span<std::uint8_t> sector)
{
    for (std::size_t plane = 0; plane < 2; ++plane)
        put_p_parity(sector, plane);
    for (std::size_t plane = 0; plane < 2; ++plane)
        put_q_parity(sector, plane);
}

BcdAddress bcd_address(std::uint32_t address)
{
    return {bcd(address / (60 * frames_per_second)), bcd(address / frames_per_second % 60),
            bcd(address % frames_per_second)};
}

void make_raw_sector(RawMode mode, std::uint32_t lba, std::uint8_t submode_byte,
                     std::span<const std::uint8_t> user_data, std::span<std::uint8_t> sector)
{
    std::fill(sector.begin(), sector.begin() + raw_sector_size, std::uint8_t(0));
    std::copy(sync.begin(), sync.end(), sector.begin());
    const BcdAddress at = bcd_address(lba + lead_in_frames);
    const std::array<std::uint8_t, 4> header = {
        at.minute, at.second, at.frame, mode == RawMode::mode1 ? std::uint8_t(1) : std::uint8_t(2)};
    const auto data = user_data.first(user_data_size);
    if (mode == RawMode::mode1) {
        std::copy(header.begin(), header.end(), sector.begin() + raw_field::header);
        std::copy(data.begin(), data.end(), sector.begin() + raw_field::mode1_data);
        put_le32(sector, raw_field::mode1_edc, cd_edc(sector.first(raw_field::mode1_edc)));
        put_cd_ecc(sector);
        return;
    }
    for (std::size_t copy = 0; copy < 2; ++copy)
        sector[raw_field::subheader + 4 * copy + 2] = submode_byte;
    std::copy(data.begin(), data.end(), sector.begin() + raw_field::form1_data);
    put_le32(
        sector, raw_field::form1_edc,
        cd_edc(sector.subspan(raw_field::subheader, raw_field::form1_edc - raw_field::subheader)));
    // The header is still zero here, as Form 1's parity wants it; it goes in last.
    put_cd_ecc(sector);
    std::copy(header.begin(), header.end(), sector.begin() + raw_field::header);
}

} // namespace iso_builder
