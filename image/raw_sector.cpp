// Raw 2352-byte CD sectors: their layouts, and the EDC and ECC that guard them (ECMA-130 and
// CD-ROM XA), read, checked and written.
#include "image/raw_sector.h"

#include "image/bytes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::array<std::uint8_t, raw_sector::sync_length> sync_pattern = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// ECMA-130 14.3: P(x) = (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), bits taken least
// significant first, so the table is that of a reflected CRC: 0x8001801B bit-reversed.
constexpr std::uint32_t edc_reflected_polynomial = 0xD8018001;

// Table k gives the CRC of a byte followed by k zero bytes, so that eight bytes fold in at once
// (slicing by 8): the same CRC as one byte at a time, some five times faster.
using EdcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr EdcTables make_edc_tables()
{
    EdcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? crc >> 1 ^ edc_reflected_polynomial : crc >> 1;
        tables[0][i] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = tables[k - 1][i] >> 8 ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr EdcTables edc_tables = make_edc_tables();

// ECMA-130 Annex A: GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, alpha = 2. A parity pair (p0, p1)
// after symbols v[0..n-1] makes the sum of all n + 2 symbols 0 and the sum of v[i]
// alpha^(n+1-i), + p0 alpha + p1, 0. With S the plain sum and H the weighted one,
// p0 = (H + S) / (alpha + 1) and p1 = S + p0. Horner's rule gives H: fold each symbol into
// acc = acc * alpha + v[i], which leaves sum v[i] alpha^(n-1-i), then H = acc * alpha^2. So
// the ECC needs three products only, each a table: times alpha, times alpha^2, over alpha + 1.
constexpr unsigned field_polynomial = 0x11D;

struct FieldTables {
    std::array<std::uint8_t, 256> times_alpha{};
    std::array<std::uint8_t, 256> times_alpha2{};
    std::array<std::uint8_t, 256> over_alpha_plus_1{};
};

constexpr FieldTables make_field_tables()
{
    std::array<std::uint8_t, 255> power{}; // alpha^i
    std::array<int, 256> log{};            // log[alpha^i] = i; log[0] unused
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
        power[std::size_t(i)] = std::uint8_t(x);
        log[x] = i;
        x <<= 1;
        if (x & 0x100)
            x ^= field_polynomial;
    }
    FieldTables tables;
    const int log_alpha_plus_1 = log[3];
    for (unsigned v = 1; v < 256; ++v) {
        tables.times_alpha[v] = power[std::size_t((log[v] + 1) % 255)];
        tables.times_alpha2[v] = power[std::size_t((log[v] + 2) % 255)];
        tables.over_alpha_plus_1[v] = power[std::size_t((log[v] - log_alpha_plus_1 + 255) % 255)];
    }
    return tables;
}

constexpr FieldTables field = make_field_tables();

// The ECC sees bytes 12..2351 as 1170 words, word n the bytes 12 + 2n (its low byte) and
// 13 + 2n (its high byte). The two bytes of a word lie in separate planes that never mix, so
// every loop below runs both planes side by side.
constexpr int ecc_start = raw_sector::header;
constexpr int ecc_bytes = raw_sector_size - ecc_start;
constexpr int p_columns = 43;
constexpr int p_rows = 24; // 1032 data words: bytes 12..2075
constexpr int q_diagonals = 26;
constexpr int q_length = 43;                     // each diagonal's words
constexpr int q_step = 44;                       // from one word of a diagonal to the next, words
constexpr int q_words = 1118;                    // data and P parity, where the diagonals wrap
constexpr int p_first_word = p_columns * p_rows; // 1032: p0 of column c at 1032 + c
constexpr int p_second_word = p_first_word + p_columns;   // 1075: p1
constexpr int q_first_word = q_words;                     // 1118: q0 of diagonal d at 1118 + d
constexpr int q_second_word = q_first_word + q_diagonals; // 1144: q1
static_assert(ecc_start + 2 * p_first_word == raw_sector::p_parity);
static_assert(ecc_start + 2 * q_first_word == raw_sector::q_parity);
static_assert(2 * (q_second_word + q_diagonals) == ecc_bytes);

// The sums of each parity vector, in each of the two planes.
template <int vectors> struct ParitySums {
    std::array<std::uint8_t, 2 * vectors> sum{};
    std::array<std::uint8_t, 2 * vectors> acc{};
};

template <int vectors>
void add_word(ParitySums<vectors>& sums, int vector, const std::uint8_t* word)
{
    for (int plane = 0; plane < 2; ++plane) {
        const std::size_t i = std::size_t(2 * vector + plane);
        sums.sum[i] ^= word[plane];
        sums.acc[i] = field.times_alpha[sums.acc[i]] ^ word[plane];
    }
}

// Vector v's pair goes to words first_word + v and second_word + v.
template <int vectors>
void write_parity(const ParitySums<vectors>& sums, std::uint8_t* words, int first_word,
                  int second_word)
{
    for (std::size_t i = 0; i < sums.sum.size(); ++i) {
        const std::uint8_t first =
            field.over_alpha_plus_1[field.times_alpha2[sums.acc[i]] ^ sums.sum[i]];
        words[2 * std::size_t(first_word) + i] = first;
        words[2 * std::size_t(second_word) + i] = std::uint8_t(sums.sum[i] ^ first);
    }
}

// words: bytes 12..2351 of the sector. Every P column, and then every Q diagonal, takes its
// next word in the same pass, so the chains of products run side by side instead of one
// after the other.
void compute_p_parity(std::uint8_t* words)
{
    ParitySums<p_columns> p;
    for (int row = 0; row < p_rows; ++row)
        for (int column = 0; column < p_columns; ++column)
            add_word(p, column, words + 2 * (p_columns * row + column));
    write_parity(p, words, p_first_word, p_second_word);
}

// Where the k-th words of the Q diagonals lie, k by k: (43 d + 44 k) mod 1118 for d = 0..25.
constexpr std::array<std::uint16_t, q_length * q_diagonals> make_q_order()
{
    std::array<std::uint16_t, q_length * q_diagonals> order{};
    for (int k = 0; k < q_length; ++k)
        for (int diagonal = 0; diagonal < q_diagonals; ++diagonal)
            order[std::size_t(k * q_diagonals + diagonal)] =
                std::uint16_t((p_columns * diagonal + q_step * k) % q_words);
    return order;
}

constexpr std::array<std::uint16_t, q_length* q_diagonals> q_order = make_q_order();

// The Q parity covers the P parity: compute P first.
void compute_q_parity(std::uint8_t* words)
{
    ParitySums<q_diagonals> q;
    for (int k = 0; k < q_length; ++k)
        for (int diagonal = 0; diagonal < q_diagonals; ++diagonal)
            add_word(q, diagonal, words + 2 * q_order[std::size_t(k * q_diagonals + diagonal)]);
    write_parity(q, words, q_first_word, q_second_word);
}

// A Form 1 sector's ECC is computed with its header taken as zero, so that its parity does not
// depend on where the sector lies; Mode 1's covers the header.
void write_ecc(RawSector sector, bool header_as_zero)
{
    std::array<std::uint8_t, raw_sector::header_length> header{};
    std::uint8_t* words = sector.data() + ecc_start;
    if (header_as_zero) {
        std::memcpy(header.data(), words, header.size());
        std::memset(words, 0, header.size());
    }
    compute_p_parity(words);
    compute_q_parity(words);
    if (header_as_zero)
        std::memcpy(words, header.data(), header.size());
}

struct EccFaults {
    bool p_parity;
    bool q_parity;
};

EccFaults check_ecc(ConstRawSector sector, bool header_as_zero)
{
    std::array<std::uint8_t, ecc_bytes> words;
    std::memcpy(words.data(), sector.data() + ecc_start, words.size());
    if (header_as_zero)
        std::fill_n(words.begin(), raw_sector::header_length, std::uint8_t(0));
    compute_p_parity(words.data());
    compute_q_parity(words.data());
    const auto differs = [&](int at, int length) {
        return std::memcmp(words.data() + (at - ecc_start), sector.data() + at,
                           std::size_t(length)) != 0;
    };
    return {differs(raw_sector::p_parity, raw_sector::p_parity_length),
            differs(raw_sector::q_parity, raw_sector::q_parity_length)};
}

std::uint32_t edc_of_range(ConstRawSector sector, int from, int to)
{
    return edc_of(sector.subspan(std::size_t(from), std::size_t(to - from)));
}

void write_edc(RawSector sector, int from, int at)
{
    put_le32(sector, std::size_t(at), edc_of_range(sector, from, at));
}

bool has_sync(ConstRawSector sector)
{
    return std::equal(sync_pattern.begin(), sync_pattern.end(), sector.begin());
}

bool is_zero(ConstRawSector sector, int from, int length)
{
    const auto begin = sector.begin() + from;
    return std::all_of(begin, begin + length, [](std::uint8_t b) { return b == 0; });
}

// The form the mode byte and the subheader give, the sync unread.
SectorForm form_by_mode(ConstRawSector sector)
{
    switch (sector[raw_sector::mode]) {
    case mode0_byte:
        return SectorForm::mode0;
    case mode1_byte:
        return SectorForm::mode1;
    case mode2_byte:
        return sector[raw_sector::submode] & submode::form2 ? SectorForm::mode2_form2
                                                            : SectorForm::mode2_form1;
    default:
        return SectorForm::other_mode;
    }
}

std::optional<int> from_bcd(std::uint8_t b)
{
    const int high = b >> 4, low = b & 0x0F;
    if (high > 9 || low > 9)
        return std::nullopt;
    return high * 10 + low;
}

std::uint8_t to_bcd(int v)
{
    return std::uint8_t(v / 10 << 4 | v % 10);
}

bool is_raw_lba(std::int32_t lba)
{
    return lba >= first_raw_lba && lba <= last_raw_lba;
}

void put_sync_and_header(RawSector out, std::int32_t lba, std::uint8_t mode)
{
    std::copy(sync_pattern.begin(), sync_pattern.end(), out.begin());
    put_sector_address(out, lba);
    out[raw_sector::mode] = mode;
}

} // namespace

std::uint32_t edc_of(std::span<const std::uint8_t> bytes, std::uint32_t crc)
{
    const auto& t = edc_tables;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        crc ^= get_le32(bytes, at);
        const std::uint32_t next = get_le32(bytes, at + 4);
        crc = t[7][crc & 0xFF] ^ t[6][crc >> 8 & 0xFF] ^ t[5][crc >> 16 & 0xFF] ^ t[4][crc >> 24] ^
              t[3][next & 0xFF] ^ t[2][next >> 8 & 0xFF] ^ t[1][next >> 16 & 0xFF] ^
              t[0][next >> 24];
    }
    for (; at < bytes.size(); ++at)
        crc = t[0][(crc ^ bytes[at]) & 0xFF] ^ crc >> 8;
    return crc;
}

SectorForm sector_form(ConstRawSector sector)
{
    return has_sync(sector) ? form_by_mode(sector) : SectorForm::no_sync;
}

std::optional<std::int32_t> sector_lba(ConstRawSector sector)
{
    const std::optional<int> minute = from_bcd(sector[raw_sector::minute]);
    const std::optional<int> second = from_bcd(sector[raw_sector::second]);
    const std::optional<int> frame = from_bcd(sector[raw_sector::frame]);
    if (!minute || !second || !frame || *second >= seconds_per_minute ||
        *frame >= frames_per_second)
        return std::nullopt;
    return (*minute * seconds_per_minute + *second) * frames_per_second + *frame - pregap_sectors;
}

std::optional<Subheader> sector_subheader(ConstRawSector sector)
{
    const SectorForm form = sector_form(sector);
    if (form != SectorForm::mode2_form1 && form != SectorForm::mode2_form2)
        return std::nullopt;
    Subheader subheader;
    std::copy_n(sector.begin() + raw_sector::subheader, subheader.size(), subheader.begin());
    return subheader;
}

std::span<const std::uint8_t> user_data(ConstRawSector sector)
{
    switch (sector_form(sector)) {
    case SectorForm::mode1:
        return sector.subspan(raw_sector::mode1_user, raw_user_size);
    case SectorForm::mode2_form1:
        return sector.subspan(raw_sector::form1_user, raw_user_size);
    case SectorForm::mode2_form2:
        return sector.subspan(raw_sector::form2_user, form2_user_size);
    default:
        return {};
    }
}

bool is_sound(const SectorFaults& faults)
{
    return !faults.sync && !faults.mode && !faults.address && !faults.edc && !faults.zero_field &&
           !faults.p_parity && !faults.q_parity;
}

SectorFaults check_sector(ConstRawSector sector, std::int32_t expected_lba)
{
    SectorFaults faults;
    faults.sync = !has_sync(sector);
    const std::optional<std::int32_t> lba = sector_lba(sector);
    faults.address = !lba || *lba != expected_lba;
    EccFaults ecc{false, false};
    switch (form_by_mode(sector)) {
    case SectorForm::mode0:
        faults.zero_field =
            !is_zero(sector, raw_sector::mode1_user, raw_sector_size - raw_sector::mode1_user);
        break;
    case SectorForm::mode1:
        faults.edc = edc_of_range(sector, 0, raw_sector::mode1_edc) !=
                     get_le32(sector, raw_sector::mode1_edc);
        faults.zero_field = !is_zero(sector, raw_sector::mode1_zero, raw_sector::mode1_zero_length);
        ecc = check_ecc(sector, false);
        break;
    case SectorForm::mode2_form1:
        faults.edc = edc_of_range(sector, raw_sector::subheader, raw_sector::form1_edc) !=
                     get_le32(sector, raw_sector::form1_edc);
        ecc = check_ecc(sector, true);
        break;
    case SectorForm::mode2_form2: {
        const std::uint32_t stored = get_le32(sector, raw_sector::form2_edc);
        faults.edc = stored != 0 &&
                     edc_of_range(sector, raw_sector::subheader, raw_sector::form2_edc) != stored;
        break;
    }
    default:
        faults.mode = true;
        break;
    }
    faults.p_parity = ecc.p_parity;
    faults.q_parity = ecc.q_parity;
    return faults;
}

bool put_sector_address(RawSector sector, std::int32_t lba)
{
    if (!is_raw_lba(lba))
        return false;
    const std::int32_t address = lba + pregap_sectors;
    sector[raw_sector::minute] = to_bcd(address / (seconds_per_minute * frames_per_second));
    sector[raw_sector::second] = to_bcd(address / frames_per_second % seconds_per_minute);
    sector[raw_sector::frame] = to_bcd(address % frames_per_second);
    return true;
}

bool make_mode1_sector(RawSector out, std::span<const std::uint8_t, raw_user_size> user,
                       std::int32_t lba)
{
    if (!is_raw_lba(lba))
        return false;
    put_sync_and_header(out, lba, mode1_byte);
    std::copy(user.begin(), user.end(), out.begin() + raw_sector::mode1_user);
    write_edc(out, 0, raw_sector::mode1_edc);
    std::fill_n(out.begin() + raw_sector::mode1_zero, raw_sector::mode1_zero_length,
                std::uint8_t(0));
    write_ecc(out, false);
    return true;
}

bool make_form1_sector(RawSector out, std::span<const std::uint8_t, raw_user_size> user,
                       std::int32_t lba, const Subheader& subheader)
{
    if (!is_raw_lba(lba) || subheader[raw_sector::submode_in_subheader] & submode::form2)
        return false;
    put_sync_and_header(out, lba, mode2_byte);
    std::copy(subheader.begin(), subheader.end(), out.begin() + raw_sector::subheader);
    std::copy(subheader.begin(), subheader.end(), out.begin() + raw_sector::subheader_copy);
    std::copy(user.begin(), user.end(), out.begin() + raw_sector::form1_user);
    write_edc(out, raw_sector::subheader, raw_sector::form1_edc);
    write_ecc(out, true);
    return true;
}

bool recompute_edc_ecc(RawSector sector)
{
    switch (sector_form(sector)) {
    case SectorForm::mode1:
        std::fill_n(sector.begin() + raw_sector::mode1_zero, raw_sector::mode1_zero_length,
                    std::uint8_t(0));
        write_edc(sector, 0, raw_sector::mode1_edc);
        write_ecc(sector, false);
        return true;
    case SectorForm::mode2_form1:
        write_edc(sector, raw_sector::subheader, raw_sector::form1_edc);
        write_ecc(sector, true);
        return true;
    case SectorForm::mode2_form2:
        if (get_le32(sector, raw_sector::form2_edc) != 0)
            write_edc(sector, raw_sector::subheader, raw_sector::form2_edc);
        return true;
    default:
        return false;
    }
}
