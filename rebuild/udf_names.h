// Names as UDF file identifiers and ISO 9660 records spell them, compared as UDF 1.02 readers do.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The characters of a CS0 file identifier: compression id 8 gives one byte per character,
// 16 two bytes per character, most significant first. False for another id, an odd count of
// bytes under id 16, or an empty identifier.
bool decode_cs0(std::span<const std::uint8_t> identifier, std::u16string& name);

// The name a file's UDF twin carries for an ISO 9660 identifier: the bytes up to the version
// (";1"), and, for a file, without the dot that ends a name without an extension ("README.").
// A directory's identifier is taken whole.
std::u16string iso_twin_name(std::span<const std::uint8_t> identifier, bool directory);

// The name with its letters raised, A-Z and the Latin-1 letters, for a case-blind match.
std::u16string raised_name(std::u16string name);
