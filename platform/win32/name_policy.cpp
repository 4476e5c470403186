// The naming policy's Windows part: the reserved characters, and the file system's folding of
// names in the ANSI code page.
#include "platform/name_policy.h"

#include <windows.h>

// The ANSI code page is the one the console is switched to, the files log holds and the file
// names convert from.
bool is_lead_byte(unsigned char byte)
{
    return IsDBCSLeadByteEx(CP_ACP, byte) != 0;
}

bool is_reserved_in_names(unsigned char byte)
{
    if (byte >= 1 && byte <= 31)
        return true;
    for (char reserved : std::string_view("<>:\"|?*"))
        if (byte == static_cast<unsigned char>(reserved))
            return true;
    return false;
}

// The names in the ANSI code page, the one the files log and the console use.
static std::wstring wide_name(std::string_view name)
{
    if (name.empty())
        return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), nullptr, 0);
    std::wstring converted(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), converted.data(), length);
    return converted;
}

// NTFS compares names by upper-casing each UTF-16 unit through its own table, not by any
// language's rules; the invariant locale's simple upper-casing is that table (the test checks it
// against CompareStringOrdinal, which the file system's comparison is). The key is the
// upper-cased UTF-16 units, two bytes each.
std::string folded_name(std::string_view name)
{
    const std::wstring wide = wide_name(name);
    std::wstring upper(wide.size(), L'\0');
    if (!wide.empty() &&
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()),
                      upper.data(), int(upper.size()), nullptr, nullptr, 0) != int(wide.size()))
        upper = wide; // cannot happen for a simple mapping, which keeps the length
    std::string key;
    key.reserve(upper.size() * 2);
    for (wchar_t unit : upper) {
        key += char(unit & 0xFF);
        key += char((unit >> 8) & 0xFF);
    }
    return key;
}

bool names_match(std::string_view a, std::string_view b)
{
    const std::wstring wide_a = wide_name(a), wide_b = wide_name(b);
    return CompareStringOrdinal(wide_a.data(), int(wide_a.size()), wide_b.data(),
                                int(wide_b.size()), TRUE) == CSTR_EQUAL;
}
