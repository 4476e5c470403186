// The naming policy's POSIX part: no reserved bytes, and the folding of a-z.
#include "platform/name_policy.h"

// UTF-8 and Latin-1 keep every byte below 0x80 for itself.
bool is_lead_byte(unsigned char)
{
    return false;
}

bool is_reserved_in_names(unsigned char)
{
    return false;
}

// Only the ASCII letters fold: bytes of 0x80 and above name files in no known encoding here, so
// they match exactly.
std::string folded_name(std::string_view name)
{
    std::string key(name);
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return key;
}

bool names_match(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && folded_name(a) == folded_name(b);
}
