// Writing UDF descriptor tags. The CRC and the checksum are the builder's own, worked from their
// definitions: the images it makes are what the tool's tag checks are tested against, so the
// builder shares none of that code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace iso_builder {

// The tag at the start of every descriptor; the CRC covers bytes behind it.
constexpr std::size_t tag_length = 16;

// CRC-16/CCITT, bit by bit: polynomial 0x1021, initial value 0, most significant bit first,
// nothing reflected and nothing added at the end.
std::uint16_t descriptor_crc(std::span<const std::uint8_t> bytes);

// The sum, modulo 256, of the tag's 16 bytes but byte 4, which holds the sum.
std::uint8_t tag_byte_sum(std::span<const std::uint8_t> tag);

// Fills in the 16-byte tag at the start of a descriptor of descriptor_length bytes: identifier,
// version 2, serial 1, the CRC over everything behind the tag, then the checksum over the tag.
// location is an absolute sector for volume structures, a partition block for file structures.
void finish_tag(std::span<std::uint8_t> descriptor, std::uint16_t identifier,
                std::uint32_t location, std::size_t descriptor_length);

} // namespace iso_builder
