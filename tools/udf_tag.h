// Writing UDF descriptor tags; the CRC and checksum come from rebuild, which checks them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/udf_tag.h"

namespace iso_builder {

// Fills in the 16-byte tag at the start of a descriptor of descriptor_length bytes: identifier,
// version 2, serial 1, the CRC over everything behind the tag, then the checksum over the tag.
// location is an absolute sector for volume structures, a partition block for file structures.
void finish_tag(std::span<std::uint8_t> descriptor, std::uint16_t identifier,
                std::uint32_t location, std::size_t descriptor_length);

} // namespace iso_builder
