// The UDF descriptor tag: the CRC and checksum that strict readers verify on every descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace udf_tag {
constexpr int identifier = 0;
constexpr int version = 2;
constexpr int checksum = 4;
constexpr int reserved = 5; // must stay 0: some readers refuse the descriptor otherwise
constexpr int serial = 6;
constexpr int crc = 8;
constexpr int crc_length = 10;
constexpr int location = 12;
constexpr int size = 16;
} // namespace udf_tag

// The descriptor tags rebuild and check read, by their tag identifiers.
namespace tag_id {
constexpr std::uint16_t anchor = 2, pointer = 3, partition = 5, logical_volume = 6, terminating = 8,
                        integrity = 9, file_set = 256, file_identifier = 257, file_entry = 261,
                        extended_file_entry = 266;
}

// The first anchor volume descriptor pointer stands at sector 256 of every UDF image; the other
// one in the last sector.
constexpr std::uint32_t anchor_lba = 256;

// CRC-16/CCITT as UDF uses it: polynomial 0x1021, initial 0, most significant bit first.
std::uint16_t udf_crc(std::span<const std::uint8_t> bytes);

// The sum, modulo 256, of the tag's 16 bytes leaving out byte 4, which holds the result.
std::uint8_t tag_checksum(std::span<const std::uint8_t> tag);

// True when descriptor (at least 16 bytes) starts with a tag of this identifier and location
// whose checksum holds and whose CRC, over the CRC length bytes behind the tag, holds too; the
// CRC length must stay inside descriptor.
bool is_sound_tag(std::span<const std::uint8_t> descriptor, std::uint16_t identifier,
                  std::uint32_t location);

// Sets the CRC length to covered, the CRC over that many bytes behind the tag, then the
// checksum. Identifier, version, serial and location stay as they are.
void reseal_tag(std::span<std::uint8_t> descriptor, std::size_t covered);
