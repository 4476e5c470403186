// Raw 2352-byte CD-ROM sectors (Mode 1 and Mode 2 Form 1) from 2048 bytes of user data, with the
// builder's own EDC and ECC: the tool's raw sector checks are tested against these sectors, so
// the builder shares none of that code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace iso_builder {

constexpr std::size_t raw_sector_size = 2352;
constexpr std::size_t user_data_size = 2048;
// The address in a sector's header counts the two seconds before LBA 0.
constexpr std::uint32_t lead_in_frames = 150;
constexpr std::uint32_t frames_per_second = 75;
// Addresses run up to 99:59:74 (the minutes are two BCD digits).
constexpr std::uint32_t address_limit = 100 * 60 * frames_per_second;

enum class RawMode {
    mode1,       // user data at 16, EDC over bytes 0..2063, P and Q over the header too
    mode2_form1, // XA: a subheader (twice) at 16, user data at 24, EDC over 16..2071, P and Q
                 // computed with the header taken as zero
};

// The submode byte of an XA subheader (its third byte).
namespace submode {
constexpr std::uint8_t end_of_record = 0x01, data = 0x08, form2 = 0x20, end_of_file = 0x80;
}

// Where the fields of a raw sector sit.
namespace raw_field {
constexpr std::size_t header = 12, mode = 15, subheader = 16, mode1_data = 16, mode1_edc = 2064,
                      mode1_zero = 2068, form1_data = 24, form1_edc = 2072, p_parity = 2076,
                      q_parity = 2248;
} // namespace raw_field

// The CD-ROM EDC: the CRC of polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1, bits taken least
// significant first, starting from 0, nothing added at the end.
std::uint32_t cd_edc(std::span<const std::uint8_t> bytes);

// Fills in P (bytes 2076..2247) and then Q (2248..2351, over P as well) from bytes 12..2075 of
// a raw sector as they stand.
void put_cd_ecc(std::span<std::uint8_t> sector);

// Minutes, seconds and frames of an address (LBA + 150), each packed BCD as a header holds them.
struct BcdAddress {
    std::uint8_t minute, second, frame;
};
BcdAddress bcd_address(std::uint32_t address);

// Writes the raw sector of user data at this LBA: sync, header, for Form 1 the subheader
// (file 0, channel 0, this submode, coding 0) twice, the data, EDC, for Mode 1 the eight zero
// bytes, P and Q. sector holds raw_sector_size bytes, user_data user_data_size.
void make_raw_sector(RawMode mode, std::uint32_t lba, std::uint8_t submode_byte,
                     std::span<const std::uint8_t> user_data, std::span<std::uint8_t> sector);

} // namespace iso_builder
