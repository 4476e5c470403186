// The part of the naming policy that is the same on every platform.
#include "platform/name_policy.h"

bool is_safe_name(std::string_view name)
{
    if (name.find_first_not_of(". ") == std::string_view::npos)
        return false; // empty, or only dots and spaces
    for (std::size_t at = 0; at < name.size(); at = next_character(name, at)) {
        const char c = name[at];
        if (c == '/' || c == '\\' || c == '\0' ||
            is_reserved_in_names(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}
