// Raw CD sectors checked from the definitions: a codeword holds when its syndromes are zero.
#include "tests/tools/raw_sector_check.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

namespace {

constexpr std::size_t raw_size = 2352;

std::uint32_t le32_at(std::span<const std::uint8_t> b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b)
{
    unsigned product = 0, x = a;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    return std::uint8_t(product);
}

// A codeword of n symbols holds when its sum and its sum weighted alpha^(n-1-i) are both zero;
// Horner's rule gives the weighted sum.
bool codeword_holds(const std::vector<std::uint8_t>& symbols)
{
    std::uint8_t sum = 0, weighted = 0;
    for (const std::uint8_t s : symbols) {
        sum ^= s;
        weighted = std::uint8_t(gf_multiply(weighted, 2) ^ s);
    }
    return sum == 0 && weighted == 0;
}

// Every P column and Q diagonal of both byte planes of bytes 12..2351 is a codeword.
bool parity_holds(std::span<const std::uint8_t> sector)
{
    auto symbol = [&sector](std::size_t word, std::size_t plane) {
        return sector[12 + 2 * word + plane];
    };
    for (std::size_t plane = 0; plane < 2; ++plane) {
        for (std::size_t column = 0; column < 43; ++column) {
            std::vector<std::uint8_t> v;
            for (std::size_t row = 0; row < 24; ++row)
                v.push_back(symbol(column + 43 * row, plane));
            v.push_back(symbol(1032 + column, plane));
            v.push_back(symbol(1075 + column, plane));
            if (!codeword_holds(v))
                return false;
        }
        for (std::size_t diagonal = 0; diagonal < 26; ++diagonal) {
            std::vector<std::uint8_t> v;
            for (std::size_t k = 0; k < 43; ++k)
                v.push_back(symbol((43 * diagonal + 44 * k) % 1118, plane));
            v.push_back(symbol(1118 + diagonal, plane));
            v.push_back(symbol(1144 + diagonal, plane));
            if (!codeword_holds(v))
                return false;
        }
    }
    return true;
}

std::uint8_t to_bcd(unsigned value)
{
    return std::uint8_t((value / 10) << 4 | value % 10);
}

} // namespace

std::uint32_t edc_bitwise(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

std::string raw_sector_fault(std::span<const std::uint8_t> sector, std::uint32_t lba)
{
    if (sector.size() != raw_size)
        return "not 2352 bytes";
    const std::array<std::uint8_t, 12> sync = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    if (!std::equal(sync.begin(), sync.end(), sector.begin()))
        return "sync";
    const unsigned address = lba + 150;
    if (sector[12] != to_bcd(address / 4500) || sector[13] != to_bcd(address / 75 % 60) ||
        sector[14] != to_bcd(address % 75))
        return "address";
    if (sector[15] == 1) {
        if (edc_bitwise(sector.first(2064)) != le32_at(sector, 2064))
            return "EDC";
        if (!std::all_of(sector.begin() + 2068, sector.begin() + 2076,
                         [](std::uint8_t b) { return b == 0; }))
            return "intermediate bytes";
        return parity_holds(sector) ? "" : "ECC";
    }
    if (sector[15] != 2)
        return "mode";
    if (!std::equal(sector.begin() + 16, sector.begin() + 20, sector.begin() + 20))
        return "subheader copy";
    if ((sector[18] & 0x20) != 0) {
        const std::uint32_t stored = le32_at(sector, 2348);
        return stored == 0 || stored == edc_bitwise(sector.subspan(16, 2348 - 16)) ? "" : "EDC";
    }
    if (edc_bitwise(sector.subspan(16, 2072 - 16)) != le32_at(sector, 2072))
        return "EDC";
    std::array<std::uint8_t, raw_size> headerless;
    std::copy(sector.begin(), sector.end(), headerless.begin());
    std::fill(headerless.begin() + 12, headerless.begin() + 16, std::uint8_t(0));
    return parity_holds(headerless) ? "" : "ECC";
}

testing::AssertionResult raw_track_holds(const std::string& path, std::uint32_t sectors)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> sector(raw_size);
    std::uint32_t bad = 0;
    std::string first;
    for (std::uint32_t lba = 0; lba < sectors; ++lba) {
        in.read(reinterpret_cast<char*>(sector.data()), std::streamsize(raw_size));
        if (!in)
            return testing::AssertionFailure()
                   << path << " ends at sector " << lba << " of " << sectors;
        const std::string fault = raw_sector_fault(sector, lba);
        if (!fault.empty() && bad++ == 0)
            first = "sector " + std::to_string(lba) + ": " + fault;
    }
    if (bad != 0)
        return testing::AssertionFailure()
               << path << ": " << bad << " bad sectors, the first " << first;
    return testing::AssertionSuccess();
}
