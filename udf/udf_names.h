// Names as UDF file identifiers and ISO 9660 records spell them, compared as UDF 1.02 readers do.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The characters of a CS0 file identifier: compression id 8 gives one byte per character,
// 16 two bytes per character, most significant first. False for another id, an odd count of
// bytes under id 16, or an empty identifier.
bool decode_cs0(std::span<const std::uint8_t> identifier, std::u16string& name);

// The names a file's UDF twin may carry for an ISO 9660 identifier, the one spelled alike
// first: the bytes up to the version (";1"), then, for a file, the same with the dot that ends
// it taken off or put on: "TRAIL.;1" gives "TRAIL." and "TRAIL", "TRAIL;1" gives "TRAIL" and
// "TRAIL.". A directory's identifier is taken whole, and is the one name.
std::vector<std::u16string> iso_twin_names(std::span<const std::uint8_t> identifier,
                                           bool directory);

// A small letter that raised_name raises: a-z and the Latin-1 small letters.
bool is_small_letter(char16_t c);

// The name with its letters raised, A-Z and the Latin-1 letters, for a case-blind match.
std::u16string raised_name(std::u16string name);
