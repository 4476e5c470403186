// Raw 2352-byte CD sectors: their layouts, and the EDC and ECC that guard them (ECMA-130 and
// CD-ROM XA), read, checked and written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

constexpr int raw_sector_size = 2352;
constexpr int raw_user_size = 2048; // Mode 1 and Mode 2 Form 1
constexpr int form2_user_size = 2324;

// The header's address is LBA + 150: the first data track's 2-second pause of 75 frames a
// second lies before LBA 0, which sits at 00:02:00. Minutes are two BCD digits, so addresses
// stop at 99:59:74; a data track never reaches them (an 80-minute disc ends near 80:00:00).
constexpr int frames_per_second = 75;
constexpr int seconds_per_minute = 60;
constexpr std::int32_t pregap_sectors = 2 * frames_per_second;
constexpr std::int32_t address_count = 100 * seconds_per_minute * frames_per_second;
constexpr std::int32_t first_raw_lba = -pregap_sectors;
constexpr std::int32_t last_raw_lba = address_count - 1 - pregap_sectors;

namespace raw_sector {  // counted from the sector's first byte
constexpr int sync = 0; // 00, ten FF, 00
constexpr int sync_length = 12;
constexpr int header = 12; // ECMA-130 clause 14: minute, second, frame (BCD), mode
constexpr int minute = 12;
constexpr int second = 13;
constexpr int frame = 14;
constexpr int mode = 15;
constexpr int header_length = 4;
constexpr int subheader = 16;      // Mode 2: file, channel, submode, coding
constexpr int subheader_copy = 20; // the same four bytes again
constexpr int subheader_length = 4;
constexpr int submode_in_subheader = 2;
constexpr int submode = subheader + submode_in_subheader;

constexpr int mode1_user = 16;
constexpr int mode1_edc = 2064;  // over bytes 0..2063, sync and header included
constexpr int mode1_zero = 2068; // 8 bytes, zero; under the ECC
constexpr int mode1_zero_length = 8;
constexpr int form1_user = 24;
constexpr int form1_edc = 2072; // over bytes 16..2071: the subheaders, not the header
constexpr int form2_user = 24;
constexpr int form2_edc = 2348; // over bytes 16..2347; 0 where the sector carries no EDC
constexpr int edc_length = 4;   // little-endian

constexpr int p_parity = 2076; // ECMA-130 Annex A: 43 columns of 2 parity words
constexpr int p_parity_length = 172;
constexpr int q_parity = 2248; // 26 diagonals of 2 parity words, over the P parity too
constexpr int q_parity_length = 104;
} // namespace raw_sector

namespace submode { // CD-ROM XA subheader byte 2
constexpr std::uint8_t end_of_record = 0x01;
constexpr std::uint8_t video = 0x02;
constexpr std::uint8_t audio = 0x04;
constexpr std::uint8_t data = 0x08;
constexpr std::uint8_t trigger = 0x10;
constexpr std::uint8_t form2 = 0x20;
constexpr std::uint8_t real_time = 0x40;
constexpr std::uint8_t end_of_file = 0x80;
} // namespace submode

constexpr std::uint8_t mode0_byte = 0, mode1_byte = 1, mode2_byte = 2;

using RawSector = std::span<std::uint8_t, raw_sector_size>;
using ConstRawSector = std::span<const std::uint8_t, raw_sector_size>;
using Subheader = std::array<std::uint8_t, raw_sector::subheader_length>;

// An ordinary data sector: file 0, channel 0, the data bit, coding 0.
constexpr Subheader data_subheader = {0, 0, submode::data, 0};

enum class SectorForm {
    no_sync,    // audio, or damage: bytes 0..11 are not the sync
    other_mode, // a mode byte other than 0, 1 or 2
    mode0,      // ECMA-130 clause 14: 2336 zero bytes after the header, no EDC or ECC
    mode1,
    mode2_form1,
    mode2_form2,
};

// A Mode 2 sector's form is its first subheader copy's Form 2 bit.
SectorForm sector_form(ConstRawSector sector);

// The header's address as an LBA; nothing where a field is not BCD or out of its range
// (seconds below 60, frames below 75).
std::optional<std::int32_t> sector_lba(ConstRawSector sector);

// The first subheader copy of a Mode 2 sector; nothing for other forms.
std::optional<Subheader> sector_subheader(ConstRawSector sector);

// The user data: 2048 bytes of Mode 1 and Form 1, 2324 of Form 2, none for anything else, a
// broken sync included.
std::span<const std::uint8_t> user_data(ConstRawSector sector);

// What a check found wrong; all false for a sound sector.
struct SectorFaults {
    bool sync = false;
    bool mode = false;       // not Mode 0, 1 or 2: nothing after the header was checked
    bool address = false;    // not the BCD of the expected LBA + 150
    bool edc = false;        // a Form 2 EDC of 0 means none and passes
    bool zero_field = false; // Mode 1 bytes 2068..2075, or a Mode 0 body, not zero
    bool p_parity = false;
    bool q_parity = false; // checked over the P parity the data gives, so a bad P is P alone
};

bool is_sound(const SectorFaults& faults);

// Checks the sector as its mode byte and subheader say it is, whatever its sync: a broken sync
// shows as the sync alone (in Mode 1, whose EDC covers the sync, with the EDC). Some pressed
// discs end their data track with Mode 2 sectors whose ECC took the header in: they show as bad
// parity, to be reported and kept as they are, never mended.
SectorFaults check_sector(ConstRawSector sector, std::int32_t expected_lba);

// Writes sync, header, EDC, the zero field and ECC around the user data. False, writing
// nothing, for an LBA outside first_raw_lba..last_raw_lba (and, for Form 1, a subheader with
// the Form 2 bit).
bool make_mode1_sector(RawSector out, std::span<const std::uint8_t, raw_user_size> user,
                       std::int32_t lba);
bool make_form1_sector(RawSector out, std::span<const std::uint8_t, raw_user_size> user,
                       std::int32_t lba, const Subheader& subheader);

// Rewrites the header's address alone. Mode 1's EDC and ECC cover the header: recompute them
// after. False, writing nothing, for an LBA out of range.
bool put_sector_address(RawSector sector, std::int32_t lba);

// Recomputes the EDC and ECC of the sector's form after its user data, subheader or address
// changed: Mode 1 also zeroes bytes 2068..2075; Form 2 keeps an EDC of 0 as 0 (no EDC), as the
// source had it. False, changing nothing, for no sync, Mode 0 and other modes.
bool recompute_edc_ecc(RawSector sector);

// ECMA-130 14.3: the 32-bit CRC of the EDC field, crc 0 at the start; feed it on to continue.
std::uint32_t edc_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
