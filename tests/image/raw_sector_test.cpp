// Raw CD sectors against published known answers: the EDC and ECC, sectors made and read back,
// each kind of damage named by the check, and the BCD address at its edges.
#include "image/raw_sector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace {

using Sector = std::array<std::uint8_t, 2352>;

// SHA-256 (FIPS 180-4), so the known answers can be held to their published digests.
std::string sha256_hex(const std::uint8_t* data, std::size_t length)
{
    static const std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<std::uint8_t> message(data, data + length);
    message.push_back(0x80);
    while (message.size() % 64 != 56)
        message.push_back(0);
    const std::uint64_t bits = std::uint64_t(length) * 8;
    for (int i = 7; i >= 0; --i)
        message.push_back(std::uint8_t(bits >> (8 * i)));
    const auto rotr = [](std::uint32_t x, int n) { return x >> n | x << (32 - n); };
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* b = &message[block + 4 * std::size_t(i)];
            w[i] = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                   std::uint32_t(b[2]) << 8 | b[3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ w[i - 15] >> 3;
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ w[i - 2] >> 10;
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                      hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    std::string hex;
    for (std::uint32_t word : h) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}

TEST(Sha256, GivesThePublishedDigests)
{
    const std::string abc = "abc";
    EXPECT_EQ(sha256_hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A sector spelled out by hand: the sync, the header, the two subheader copies for Mode 2,
// zeros elsewhere.
Sector hand_sector(std::uint8_t minute, std::uint8_t second, std::uint8_t frame, std::uint8_t mode,
                   const std::vector<std::uint8_t>& subheader = {})
{
    Sector s{};
    for (int i = 1; i <= 10; ++i)
        s[std::size_t(i)] = 0xFF;
    s[12] = minute;
    s[13] = second;
    s[14] = frame;
    s[15] = mode;
    for (std::size_t i = 0; i < subheader.size(); ++i)
        s[16 + i] = s[20 + i] = subheader[i];
    return s;
}

std::vector<std::uint8_t> bytes_of(const Sector& s, std::size_t at, std::size_t length)
{
    return std::vector<std::uint8_t>(s.begin() + std::ptrdiff_t(at),
                                     s.begin() + std::ptrdiff_t(at + length));
}

// ECMA-130 14.3's polynomial, least significant bit first, no final XOR.
TEST(EdcOf, GivesTheCheckValueAndContinuesAcrossPieces)
{
    const std::string digits = "123456789";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(digits.data()),
                                              digits.size());
    EXPECT_EQ(edc_of(bytes), 0x6EC2EDC4u);
    EXPECT_EQ(edc_of(bytes.subspan(4), edc_of(bytes.first(4))), 0x6EC2EDC4u);
    EXPECT_EQ(edc_of({}), 0u);
}

// The polynomial taken a bit at a time, as ECMA-130 14.3 defines it: x^32 + x^31 + x^16 + x^15
// + x^4 + x^3 + x + 1, least significant bit first.
std::uint32_t edc_bit_by_bit(const std::vector<std::uint8_t>& bytes, std::size_t from,
                             std::size_t length)
{
    std::uint32_t crc = 0;
    for (std::size_t i = from; i < from + length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? crc >> 1 ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

// Varied bytes reach every entry of every table, at every start and length modulo 8.
TEST(EdcOf, AgreesWithTheBitByBitCrcOverVariedBytes)
{
    std::vector<std::uint8_t> bytes(70000);
    std::uint32_t state = 12345;
    for (std::uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = std::uint8_t(state >> 16);
    }
    for (std::size_t from = 0; from < 8; ++from)
        for (const std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(7),
                                         std::size_t(9), std::size_t(2056), bytes.size() - 8}) {
            SCOPED_TRACE(testing::Message() << from << " + " << length);
            EXPECT_EQ(edc_of(std::span<const std::uint8_t>(bytes).subspan(from, length)),
                      edc_bit_by_bit(bytes, from, length));
        }
}

struct KnownBytes {
    std::size_t at;
    std::vector<std::uint8_t> bytes;
};

struct KnownSector {
    const char* name;
    std::int32_t lba;
    SectorForm form;
    Sector hand; // sync, header and subheaders by hand, zero data, EDC and ECC not yet computed
    std::vector<KnownBytes> key_bytes;
    const char* ecc_sha256; // of bytes 2076..2351, or nullptr
    const char* sha256;     // of the whole sector
};

const std::array<std::uint8_t, 2048> zero_user{};

std::vector<KnownSector> known_sectors()
{
    return {
        {"Mode 1, LBA 0",
         0,
         SectorForm::mode1,
         hand_sector(0x00, 0x02, 0x00, 1),
         {{12, {0x00, 0x02, 0x00, 0x01}},
          {2064, {0xc5, 0x13, 0x68, 0x2b}},
          {2076, {0x00, 0xf7, 0x00, 0xf5}},
          {2248, {0x00, 0x41}}},
         "619e335e55204ce597079fd54f8df335793665dc098a41cb0c59f36185705394",
         "b4f18ab66709c9b3fdef2721cc323e031b6728f3ca6c57b7c435c96189222250"},
        {"Mode 1, LBA 16",
         16,
         SectorForm::mode1,
         hand_sector(0x00, 0x02, 0x16, 1),
         {{12, {0x00, 0x02, 0x16, 0x01}}, {2064, {0xbc, 0x17, 0x00, 0x5f}}},
         nullptr,
         "835dc0be84939e86244c0573e7d6a7cea535e65917f0a63ff9149610c1d9f674"},
        {"Mode 2 Form 1, LBA 0",
         0,
         SectorForm::mode2_form1,
         hand_sector(0x00, 0x02, 0x00, 2, {0x00, 0x00, 0x08, 0x00}),
         {{12, {0x00, 0x02, 0x00, 0x02}},
          {16, {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00}},
          {2072, {0x0b, 0x88, 0x81, 0x94}}},
         "ad76e87a6b5d9cbceec533c983c5734c58805e73e288bb7ae2dc19691e245638",
         "019d8734ffd82181a112f3b3c485312e8cfc1e37c1fc85374606669356ee35b8"},
        // The same EDC and ECC as at LBA 0: Form 1 parity is taken with the header as zero.
        {"Mode 2 Form 1, LBA 16",
         16,
         SectorForm::mode2_form1,
         hand_sector(0x00, 0x02, 0x16, 2, {0x00, 0x00, 0x08, 0x00}),
         {{12, {0x00, 0x02, 0x16, 0x02}}, {2072, {0x0b, 0x88, 0x81, 0x94}}},
         "ad76e87a6b5d9cbceec533c983c5734c58805e73e288bb7ae2dc19691e245638",
         "f27131ff9a1153465668337a364a52f5b314cbb2ce0dbd7bab816ab5ee7bdfda"},
        {"Mode 2 Form 2, LBA 0",
         0,
         SectorForm::mode2_form2,
         hand_sector(0x00, 0x02, 0x00, 2, {0x00, 0x00, 0x20, 0x00}),
         {{2348, {0x3f, 0x13, 0xb0, 0xbe}}},
         nullptr,
         "7642dcde6dc9ef4bb2f5071ba19207bb8f0d56da1b530dfc5205fcd7499322af"},
    };
}

// Each known sector three ways: made from its user data, sealed in place from the hand-built
// bytes, and checked as sound; the bytes and digests are the published ones.
TEST(KnownSectors, EdcAndEccAgreeWithEveryKnownAnswer)
{
    for (const KnownSector& known : known_sectors()) {
        SCOPED_TRACE(known.name);
        Sector sealed = known.hand;
        if (known.form == SectorForm::mode2_form2)
            sealed[2348] = 1; // an EDC of 0 would mean none: ask for one
        ASSERT_TRUE(recompute_edc_ecc(sealed));
        for (const KnownBytes& key : known.key_bytes)
            EXPECT_EQ(bytes_of(sealed, key.at, key.bytes.size()), key.bytes) << "at " << key.at;
        if (known.ecc_sha256) {
            EXPECT_EQ(sha256_hex(sealed.data() + 2076, 276), known.ecc_sha256);
        }
        EXPECT_EQ(sha256_hex(sealed.data(), sealed.size()), known.sha256);

        const SectorFaults faults = check_sector(sealed, known.lba);
        EXPECT_TRUE(is_sound(faults));
        EXPECT_EQ(sector_form(sealed), known.form);

        Sector made{};
        made.fill(0xA5); // every byte the maker leaves alone shows
        if (known.form == SectorForm::mode1) {
            ASSERT_TRUE(make_mode1_sector(made, zero_user, known.lba));
            EXPECT_EQ(made, sealed);
        } else if (known.form == SectorForm::mode2_form1) {
            ASSERT_TRUE(make_form1_sector(made, zero_user, known.lba, data_subheader));
            EXPECT_EQ(made, sealed);
        }
    }
}

TEST(KnownSectors, AllZeroForm1HasZeroEdcAndEcc)
{
    Sector made{};
    made.fill(0xA5);
    ASSERT_TRUE(make_form1_sector(made, zero_user, 1234, Subheader{0, 0, 0, 0}));
    EXPECT_EQ(bytes_of(made, 16, 2352 - 16), std::vector<std::uint8_t>(2352 - 16, 0));
}

// User data that differs at every offset, so a byte read from the wrong place shows.
std::array<std::uint8_t, 2048> patterned_user(std::uint8_t seed)
{
    std::array<std::uint8_t, 2048> user;
    const std::vector<std::uint8_t> bytes = counting_bytes(user.size(), seed);
    std::copy(bytes.begin(), bytes.end(), user.begin());
    return user;
}

TEST(MadeSector, PassesTheCheckAndReadsBack)
{
    const auto user = patterned_user(3);
    const Subheader end_of_file = {1, 2, 0x89, 0};
    const std::int32_t lba = 123456;

    Sector mode1{};
    ASSERT_TRUE(make_mode1_sector(mode1, user, lba));
    EXPECT_EQ(sector_form(mode1), SectorForm::mode1);
    EXPECT_EQ(sector_lba(mode1), lba);
    EXPECT_EQ(sector_subheader(mode1), std::nullopt);
    EXPECT_EQ(bytes_of(mode1, 16, 2048), std::vector<std::uint8_t>(user.begin(), user.end()));
    const std::span<const std::uint8_t> mode1_data = user_data(mode1);
    EXPECT_EQ(std::vector<std::uint8_t>(mode1_data.begin(), mode1_data.end()),
              std::vector<std::uint8_t>(user.begin(), user.end()));
    EXPECT_EQ(bytes_of(mode1, 2068, 8), std::vector<std::uint8_t>(8, 0));
    EXPECT_TRUE(is_sound(check_sector(mode1, lba)));

    Sector form1{};
    ASSERT_TRUE(make_form1_sector(form1, user, lba, end_of_file));
    EXPECT_EQ(sector_form(form1), SectorForm::mode2_form1);
    EXPECT_EQ(sector_lba(form1), lba);
    EXPECT_EQ(sector_subheader(form1), end_of_file);
    EXPECT_EQ(bytes_of(form1, 15, 9), (std::vector<std::uint8_t>{2, 1, 2, 0x89, 0, 1, 2, 0x89, 0}));
    const std::span<const std::uint8_t> form1_data = user_data(form1);
    EXPECT_EQ(form1_data.data(), form1.data() + 24);
    EXPECT_EQ(std::vector<std::uint8_t>(form1_data.begin(), form1_data.end()),
              std::vector<std::uint8_t>(user.begin(), user.end()));
    EXPECT_TRUE(is_sound(check_sector(form1, lba)));

    // Form 1's EDC and ECC leave the header out: the same sector elsewhere differs in it alone.
    Sector moved{};
    ASSERT_TRUE(make_form1_sector(moved, user, 7, end_of_file));
    EXPECT_EQ(bytes_of(moved, 15, 2352 - 15), bytes_of(form1, 15, 2352 - 15));
    EXPECT_NE(bytes_of(moved, 12, 3), bytes_of(form1, 12, 3));
}

// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1, multiplied bit by bit.
std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b)
{
    unsigned product = 0, x = a;
    for (; b; b >>= 1, x <<= 1) {
        if (x & 0x100)
            x ^= 0x11D;
        if (b & 1)
            product ^= x;
    }
    return std::uint8_t(product);
}

// The n + 2 symbols of a parity vector, parity last, in words of bytes 12..2351, must sum to 0
// plain and weighted by alpha^(n+1-i) (ECMA-130 Annex A).
bool satisfies_parity(const Sector& s, const std::vector<int>& words, int plane)
{
    std::uint8_t sum = 0, weighted = 0;
    for (const int word : words) {
        const std::uint8_t v = s[std::size_t(12 + 2 * word + plane)];
        sum ^= v;
        weighted = std::uint8_t(gf_multiply(weighted, 2) ^ v); // Horner: alpha^0 comes last
    }
    return sum == 0 && weighted == 0;
}

// Varied data reaches every entry of the field tables: each P column and Q diagonal of a made
// sector, in both planes, meets the parity equations.
TEST(MadeSector, MeetsEveryParityEquation)
{
    const auto user = patterned_user(77);
    Sector mode1{}, form1{};
    ASSERT_TRUE(make_mode1_sector(mode1, user, 1000));
    ASSERT_TRUE(make_form1_sector(form1, user, 1000, Subheader{3, 4, 0x09, 0}));
    for (int i = 12; i < 16; ++i)
        form1[std::size_t(i)] = 0; // Form 1 parity is taken with the header as zero
    for (const Sector* s : {&mode1, &form1})
        for (int plane = 0; plane < 2; ++plane) {
            for (int column = 0; column < 43; ++column) {
                std::vector<int> words;
                for (int row = 0; row < 24; ++row)
                    words.push_back(column + 43 * row);
                words.push_back(1032 + column);
                words.push_back(1075 + column);
                EXPECT_TRUE(satisfies_parity(*s, words, plane)) << "P column " << column;
            }
            for (int diagonal = 0; diagonal < 26; ++diagonal) {
                std::vector<int> words;
                for (int k = 0; k < 43; ++k)
                    words.push_back((43 * diagonal + 44 * k) % 1118);
                words.push_back(1118 + diagonal);
                words.push_back(1144 + diagonal);
                EXPECT_TRUE(satisfies_parity(*s, words, plane)) << "Q diagonal " << diagonal;
            }
        }
}

TEST(MadeSector, RefusesWhatItCannotWriteAndWritesNothing)
{
    const auto user = patterned_user(5);
    const Subheader form2_subheader = {0, 0, 0x20, 0};
    Sector untouched{};
    untouched.fill(0x5A);
    for (const std::int32_t lba : {-151, 449850, -1000000}) {
        SCOPED_TRACE(lba);
        Sector out = untouched;
        EXPECT_FALSE(make_mode1_sector(out, user, lba));
        EXPECT_FALSE(make_form1_sector(out, user, lba, data_subheader));
        EXPECT_FALSE(put_sector_address(out, lba));
        EXPECT_EQ(out, untouched);
    }
    Sector out = untouched;
    EXPECT_FALSE(make_form1_sector(out, user, 0, form2_subheader));
    EXPECT_EQ(out, untouched);
}

TEST(ReadSector, TellsFormsApart)
{
    Sector audio{};
    audio.fill(0x01); // PCM that happens to hold a Mode 1 byte
    EXPECT_EQ(sector_form(audio), SectorForm::no_sync);
    EXPECT_TRUE(user_data(audio).empty());
    EXPECT_EQ(sector_subheader(audio), std::nullopt);

    EXPECT_EQ(sector_form(hand_sector(0, 2, 0, 0)), SectorForm::mode0);
    EXPECT_EQ(sector_form(hand_sector(0, 2, 0, 3)), SectorForm::other_mode);
    EXPECT_TRUE(user_data(hand_sector(0, 2, 0, 3)).empty());

    const Sector form2 = hand_sector(0, 2, 0, 2, {0, 1, 0x24, 0});
    EXPECT_EQ(sector_form(form2), SectorForm::mode2_form2);
    EXPECT_EQ(sector_subheader(form2), (Subheader{0, 1, 0x24, 0}));
    EXPECT_EQ(user_data(form2).data(), form2.data() + 24);
    EXPECT_EQ(user_data(form2).size(), 2324u);
}

struct Faults {
    bool sync, mode, address, edc, zero_field, p, q;
};

bool operator==(const Faults& a, const SectorFaults& b)
{
    return a.sync == b.sync && a.mode == b.mode && a.address == b.address && a.edc == b.edc &&
           a.zero_field == b.zero_field && a.p == b.p_parity && a.q == b.q_parity;
}

std::string describe(const SectorFaults& f)
{
    std::ostringstream out;
    out << "sync " << f.sync << " mode " << f.mode << " address " << f.address << " edc " << f.edc
        << " zero_field " << f.zero_field << " p " << f.p_parity << " q " << f.q_parity;
    return out.str();
}

enum class Kind { mode1, form1, form2 };

struct DamageCase {
    const char* name;
    Kind kind;
    std::size_t at; // the byte XORed with flip
    std::uint8_t flip;
    std::int32_t expected_lba_shift; // the check expects this far from where the sector lies
    Faults faults;
};

// The ECC covers bytes 12..2075 in Mode 1 (header, data, EDC, zero field) and 16..2075 in Form
// 1; Mode 1's EDC covers the sync and the header, Form 1's neither. Form 2 has an EDC alone.
const DamageCase damage_cases[] = {
    {"user byte", Kind::mode1, 16 + 700, 0x04, 0, {false, false, false, true, false, true, true}},
    {"user byte", Kind::form1, 24 + 2047, 0x80, 0, {false, false, false, true, false, true, true}},
    {"user byte",
     Kind::form2,
     24 + 2323,
     0x01,
     0,
     {false, false, false, true, false, false, false}},
    {"EDC byte", Kind::mode1, 2066, 0x10, 0, {false, false, false, true, false, true, true}},
    {"EDC byte", Kind::form1, 2075, 0x01, 0, {false, false, false, true, false, true, true}},
    {"EDC byte", Kind::form2, 2348, 0x01, 0, {false, false, false, true, false, false, false}},
    {"wrong address", Kind::mode1, 0, 0, 1, {false, false, true, false, false, false, false}},
    {"wrong address", Kind::form1, 0, 0, -1, {false, false, true, false, false, false, false}},
    {"wrong address", Kind::form2, 0, 0, 75, {false, false, true, false, false, false, false}},
    {"header not BCD", Kind::mode1, 14, 0x0A, 0, {false, false, true, true, false, true, true}},
    {"header not BCD", Kind::form1, 13, 0x0F, 0, {false, false, true, false, false, false, false}},
    {"broken sync", Kind::mode1, 5, 0x01, 0, {true, false, false, true, false, false, false}},
    {"broken sync", Kind::form1, 0, 0x01, 0, {true, false, false, false, false, false, false}},
    {"broken sync", Kind::form2, 11, 0xFF, 0, {true, false, false, false, false, false, false}},
    {"P byte", Kind::mode1, 2076, 0x01, 0, {false, false, false, false, false, true, false}},
    {"P byte", Kind::form1, 2247, 0x40, 0, {false, false, false, false, false, true, false}},
    {"Q byte", Kind::mode1, 2248, 0x02, 0, {false, false, false, false, false, false, true}},
    {"Q byte", Kind::form1, 2351, 0x01, 0, {false, false, false, false, false, false, true}},
    {"zero field", Kind::mode1, 2070, 0x08, 0, {false, false, false, false, true, true, true}},
    {"subheader copy", Kind::form1, 21, 0x01, 0, {false, false, false, true, false, true, true}},
    {"mode byte", Kind::mode1, 15, 0x06, 0, {false, true, false, false, false, false, false}},
};

Sector sound_sector(Kind kind, std::int32_t lba)
{
    const auto user = patterned_user(11);
    Sector s{};
    if (kind == Kind::mode1) {
        EXPECT_TRUE(make_mode1_sector(s, user, lba));
    } else if (kind == Kind::form1) {
        EXPECT_TRUE(make_form1_sector(s, user, lba, data_subheader));
    } else {
        // Form 2 has no maker: its sectors are carried, never written anew.
        s = hand_sector(0, 0, 0, 2, {0, 0, 0x20, 0});
        EXPECT_TRUE(put_sector_address(s, lba));
        for (std::size_t i = 24; i < 2348; ++i)
            s[i] = std::uint8_t(i * 13);
        const std::uint32_t edc = edc_of(std::span<const std::uint8_t>(s).subspan(16, 2332));
        for (std::size_t i = 0; i < 4; ++i)
            s[2348 + i] = std::uint8_t(edc >> (8 * i));
    }
    return s;
}

TEST(CheckSector, NamesEachKindOfDamage)
{
    const std::int32_t lba = 4350; // 01:02:00
    for (const DamageCase& c : damage_cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", kind " << int(c.kind));
        Sector s = sound_sector(c.kind, lba);
        ASSERT_TRUE(is_sound(check_sector(s, lba)));
        s[c.at] ^= c.flip;
        const SectorFaults faults = check_sector(s, lba + c.expected_lba_shift);
        EXPECT_TRUE(c.faults == faults) << describe(faults);
        EXPECT_FALSE(is_sound(faults));
    }
}

TEST(CheckSector, TakesAForm2EdcOfZeroAsNone)
{
    Sector s = sound_sector(Kind::form2, 200);
    s[2348] = s[2349] = s[2350] = s[2351] = 0;
    s[100] ^= 0xFF;
    EXPECT_TRUE(is_sound(check_sector(s, 200)));
    ASSERT_TRUE(recompute_edc_ecc(s));
    EXPECT_EQ(bytes_of(s, 2348, 4), std::vector<std::uint8_t>(4, 0));
}

TEST(CheckSector, HoldsMode0ToItsZeroBody)
{
    Sector s = hand_sector(0x00, 0x02, 0x05, 0);
    EXPECT_TRUE(is_sound(check_sector(s, 5)));
    s[2351] = 1;
    const SectorFaults faults = check_sector(s, 5);
    EXPECT_TRUE((Faults{false, false, false, false, true, false, false}) == faults)
        << describe(faults);
    EXPECT_FALSE(recompute_edc_ecc(s));
}

// A rebuild edits the user data and carries or changes the subheader, then seals the sector.
TEST(RecomputeEdcEcc, SealsAnEditedSectorAsTheMakerWould)
{
    const auto user = patterned_user(21);
    auto edited = user;
    edited[0] ^= 0xFF;
    edited[2047] ^= 0x01;
    const Subheader end_of_file = {0, 0, 0x89, 0};

    Sector form1{};
    ASSERT_TRUE(make_form1_sector(form1, user, 300000, data_subheader));
    std::copy(edited.begin(), edited.end(), form1.begin() + 24);
    form1[18] = form1[22] = 0x89;
    ASSERT_FALSE(is_sound(check_sector(form1, 300000)));
    ASSERT_TRUE(recompute_edc_ecc(form1));
    Sector expected{};
    ASSERT_TRUE(make_form1_sector(expected, edited, 300000, end_of_file));
    EXPECT_EQ(form1, expected);

    Sector mode1{};
    ASSERT_TRUE(make_mode1_sector(mode1, user, 17));
    std::copy(edited.begin(), edited.end(), mode1.begin() + 16);
    ASSERT_TRUE(put_sector_address(mode1, 400000));
    mode1[2069] = 0x33;
    ASSERT_TRUE(recompute_edc_ecc(mode1));
    ASSERT_TRUE(make_mode1_sector(expected, edited, 400000));
    EXPECT_EQ(mode1, expected);

    Sector form2 = sound_sector(Kind::form2, 9);
    form2[30] ^= 0x01;
    ASSERT_FALSE(is_sound(check_sector(form2, 9)));
    ASSERT_TRUE(recompute_edc_ecc(form2));
    EXPECT_TRUE(is_sound(check_sector(form2, 9)));

    Sector audio{};
    audio.fill(0x02);
    const Sector before = audio;
    EXPECT_FALSE(recompute_edc_ecc(audio));
    EXPECT_EQ(audio, before);
}

struct AddressCase {
    std::int32_t lba;
    std::uint8_t minute, second, frame;
};

// BCD of LBA + 150, 75 frames a second: the carries, the 74- and 80-minute disc ends and the
// last address two BCD digits of minutes hold.
const AddressCase address_cases[] = {
    {-150, 0x00, 0x00, 0x00},   {-1, 0x00, 0x01, 0x74},     {0, 0x00, 0x02, 0x00},
    {16, 0x00, 0x02, 0x16},     {74, 0x00, 0x02, 0x74},     {75, 0x00, 0x03, 0x00},
    {4349, 0x00, 0x59, 0x74},   {4350, 0x01, 0x00, 0x00},   {44850, 0x10, 0x00, 0x00},
    {332849, 0x73, 0x59, 0x74}, {332850, 0x74, 0x00, 0x00}, {359849, 0x79, 0x59, 0x74},
    {359850, 0x80, 0x00, 0x00}, {449849, 0x99, 0x59, 0x74},
};

TEST(SectorAddress, IsTheBcdOfLbaPlus150)
{
    const auto user = patterned_user(1);
    for (const AddressCase& c : address_cases) {
        SCOPED_TRACE(c.lba);
        Sector s{};
        ASSERT_TRUE(make_form1_sector(s, user, c.lba, data_subheader));
        EXPECT_EQ(bytes_of(s, 12, 4), (std::vector<std::uint8_t>{c.minute, c.second, c.frame, 2}));
        EXPECT_EQ(sector_lba(s), c.lba);
        ASSERT_TRUE(make_mode1_sector(s, user, c.lba));
        EXPECT_EQ(bytes_of(s, 12, 4), (std::vector<std::uint8_t>{c.minute, c.second, c.frame, 1}));
        EXPECT_TRUE(is_sound(check_sector(s, c.lba)));
    }
}

TEST(SectorAddress, NoneWhereTheHeaderIsNotAnAddress)
{
    const std::array<std::uint8_t, 3> headers[] = {
        {0x00, 0x02, 0x1A}, {0x00, 0x60, 0x00}, {0x00, 0x02, 0x75}, {0xA0, 0x00, 0x00}};
    for (const auto& h : headers) {
        SCOPED_TRACE(testing::Message() << int(h[0]) << ":" << int(h[1]) << ":" << int(h[2]));
        EXPECT_EQ(sector_lba(hand_sector(h[0], h[1], h[2], 2, {0, 0, 8, 0})), std::nullopt);
    }
}

} // namespace
