// The one naming policy of dump and rebuild: which names a file or folder below the files
// directory may have, and which names the platform's file system takes for one and the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when byte opens a character of two bytes in the code page that names are in: on Windows
// a lead byte of a double-byte ANSI code page (932 Japanese, 936, 949, 950); the byte behind it
// is the second half of that character whatever its value, '\\' (0x5C) and ASCII letters
// included. Never on POSIX, where UTF-8 and Latin-1 names use no byte below 0x80 inside a
// character. Every scan of a name byte by byte steps by next_character.
bool is_lead_byte(unsigned char byte);

// Where the character that starts at text[at] ends: two bytes for a lead byte with a second
// byte behind it, one otherwise. No double-byte code page has a second byte below 0x40, so a
// lead byte before a zero byte, a '/', a '.', a ':' or a control character, or at the very end,
// stands alone, and such a byte is seen for what it is.
inline std::size_t next_character(std::string_view text, std::size_t at)
{
    if (is_lead_byte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() &&
        static_cast<unsigned char>(text[at + 1]) >= 0x40)
        return at + 2;
    return at + 1;
}

// True when name can be one component of a path below the files directory, on this platform,
// as itself: not empty, not only dots and spaces (".", ".." and what Windows reads as them), no
// '/' or '\\' (the separators of either platform), no zero byte, and no byte the platform
// reserves (is_reserved_in_names); the second byte of a double-byte character is none of these.
// Device names (NUL.BIN, CON) are files of that name here: open_exact and make_folder take them so.
bool is_safe_name(std::string_view name);

// A byte that no file name of this platform may hold: on Windows the characters <>:"|?* and the
// control characters 1 to 31 (':' would open an alternate data stream); none on POSIX.
bool is_reserved_in_names(unsigned char byte);

// The key under which the file system files name: two names of one folder are one file or
// folder exactly when their keys are equal. On Windows the file system's own folding of the
// names in the ANSI code page (accented letters included); on POSIX the folding of a-z to A-Z
// that resolve_case_blind matches names by, as the tool treats names on either platform.
std::string folded_name(std::string_view name);

// True when the file system takes a and b for one name: on Windows its own comparison
// (CompareStringOrdinal, ignoring case), on POSIX equal folded_name keys.
bool names_match(std::string_view a, std::string_view b);
