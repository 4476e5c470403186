// Names as UDF file identifiers and ISO 9660 records spell them, compared as UDF 1.02 readers do.
#include "udf/udf_names.h"

constexpr std::uint8_t cs0_one_byte = 8, cs0_two_bytes = 16;

bool decode_cs0(std::span<const std::uint8_t> identifier, std::u16string& name)
{
    name.clear();
    if (identifier.empty())
        return false;
    const std::span<const std::uint8_t> characters = identifier.subspan(1);
    if (identifier[0] == cs0_one_byte) {
        for (std::uint8_t c : characters)
            name.push_back(char16_t(c));
        return true;
    }
    if (identifier[0] != cs0_two_bytes || characters.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < characters.size(); i += 2)
        name.push_back(char16_t(characters[i] << 8 | characters[i + 1]));
    return true;
}

std::vector<std::u16string> iso_twin_names(std::span<const std::uint8_t> identifier, bool directory)
{
    std::u16string name;
    for (std::uint8_t c : identifier) {
        if (c == ';' && !directory)
            break;
        name.push_back(char16_t(c));
    }
    std::vector<std::u16string> names{name};
    if (directory || name.empty())
        return names;
    // The dot that ISO 9660 puts between a name and an empty extension is one some masters keep
    // in the UDF identifier and others drop.
    if (name.back() != u'.')
        names.push_back(name + u'.');
    else if (name.size() > 1)
        names.push_back(name.substr(0, name.size() - 1));
    return names;
}

bool is_small_letter(char16_t c)
{
    // Latin-1's small letters lie 32 above their capitals, the division sign and ÿ aside.
    return (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
}

std::u16string raised_name(std::u16string name)
{
    for (char16_t& c : name)
        if (is_small_letter(c))
            c = char16_t(c - 32);
    return name;
}
