// The UDF descriptor tag: the CRC and checksum that strict readers verify on every descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace iso_builder {

// CRC-16/CCITT as UDF uses it: polynomial 0x1021, initial 0, most significant bit first.
std::uint16_t udf_crc(std::span<const std::uint8_t> bytes);

// The sum, modulo 256, of the tag's 16 bytes leaving out byte 4, which holds the result.
std::uint8_t tag_checksum(std::span<const std::uint8_t> tag);

// Fills in the 16-byte tag at the start of a descriptor of descriptor_length bytes: identifier,
// version 2, serial 1, the CRC over everything behind the tag, then the checksum over the tag.
// location is an absolute sector for volume structures, a partition block for file structures.
void finish_tag(std::span<std::uint8_t> descriptor, std::uint16_t identifier,
                std::uint32_t location, std::size_t descriptor_length);

} // namespace iso_builder
