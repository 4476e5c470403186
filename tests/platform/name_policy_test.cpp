// The naming policy: which names a file of the files directory may have on this platform, and
// which names the file system takes for one.
#include "platform/name_policy.h"
#include "tests/support/on_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct SafeCase {
    std::string name;
    bool safe_on_windows, safe_on_posix;
};

const SafeCase safe_cases[] = {
    {"A.BIN", true, true},
    {"SLUS_123.45", true, true},
    {"NUL.BIN", true, true}, // a device name: a file of that name through \\?\ on Windows
    {"TRAIL.", true, true},  // a trailing dot, kept through \\?\ on Windows
    {".HIDDEN", true, true},
    {"A B", true, true},
    {"\xC9X.BIN", true, true},
    {"DI;1", true, true},
    {"", false, false},
    {".", false, false},
    {"..", false, false},
    {"...", false, false},
    {". .", false, false},
    {"   ", false, false},
    {"A/B", false, false},
    {"A\\B", false, false},
    {std::string("A\0B", 3), false, false},
    {"B:BIN", false, true},
    {"B<BIN", false, true},
    {"B>BIN", false, true},
    {"B\"BIN", false, true},
    {"B|BIN", false, true},
    {"B?BIN", false, true},
    {"B*BIN", false, true},
    {"B\x01"
     "BIN",
     false, true},
    {"B\x1F"
     "BIN",
     false, true},
};

} // namespace

TEST(IsSafeName, RefusesWhatCannotBeAFileOfThatNameHere)
{
    for (const SafeCase& c : safe_cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.name << "'");
        EXPECT_EQ(is_safe_name(c.name), on_windows ? c.safe_on_windows : c.safe_on_posix);
    }
}

// Windows folds the letters of the ANSI code page (here 1252: C9 É, E9 é, C0 À, E0 à, D6 Ö,
// F6 ö) as it folds a-z; POSIX folds a-z alone, as the case-blind lookup matches names.
TEST(FoldedName, FoldsTheNamesThatTheFileSystemTakesForOne)
{
    struct FoldCase {
        std::string a, b;
        bool one_on_windows, one_on_posix;
    };
    const FoldCase cases[] = {
        {"a.bin", "A.BIN", true, true},
        {"DATA", "data", true, true},
        {"A.BIN", "A.BIN", true, true},
        {"\xC9X.BIN", "\xE9X.BIN", true, false},
        {"\xC0", "\xE0", true, false},
        {"\xD6L", "\xF6l", true, false},
        {"A.BIN", "B.BIN", false, false},
        {"A.BIN", "A.BIN.", false, false},
        {"E", "\xC9", false, false},
        {"[", "{", false, false}, // 0x5B and 0x7B: no letters, though 32 apart
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.a << "' and '" << c.b << "'");
        const bool one = on_windows ? c.one_on_windows : c.one_on_posix;
        EXPECT_EQ(folded_name(c.a) == folded_name(c.b), one);
        EXPECT_EQ(names_match(c.a, c.b), one);
    }
}

// The key that dump collects names under must agree with the platform's own comparison for
// every pair of one-byte names, so that no two names that are one file escape the check.
TEST(FoldedName, AgreesWithTheFileSystemsComparisonForEveryByte)
{
    for (int a = 1; a < 256; ++a)
        for (int b = a; b < 256; ++b) {
            const std::string name_a(1, char(a)), name_b(1, char(b));
            ASSERT_EQ(folded_name(name_a) == folded_name(name_b), names_match(name_a, name_b))
                << a << " and " << b;
        }
}

// The wine tests run the double-byte cases on code page 932 and say so; there 0x83 must lead a
// character, or those cases would only repeat the single-byte ones. No byte below 0x80 leads
// one anywhere, and POSIX has none at all.
TEST(DoubleByteNames, LeadBytesAreThoseOfTheCodePage)
{
    const char* asked = std::getenv("TESSALUNE_DOUBLE_BYTE_NAMES");
    const bool double_byte = asked && std::string(asked) == "1";
    if (double_byte || !on_windows) {
        EXPECT_EQ(is_lead_byte(0x83), double_byte);
    }
    for (int byte = 0; byte < 0x80; ++byte) {
        EXPECT_FALSE(is_lead_byte(static_cast<unsigned char>(byte))) << byte;
    }
}

// A second byte of 0x5C or 0x7C is no backslash and no bar; a lead byte before a byte that no
// character has second (below 0x40: '/', '.', ':', a zero byte) leaves that byte what it is.
TEST(DoubleByteNames, SafeNamesAreJudgedByWholeCharacters)
{
    struct Case {
        std::string name;
        bool by_character; // on a double-byte code page
        bool by_byte_on_windows, on_posix;
    };
    const Case cases[] = {
        {"\x83\x5C\x83\x74\x83\x67.BIN", true, false, false}, // katakana so-fu-to
        {"\x83|.BIN", true, false, true},
        {"\x83\x5C", true, false, false},
        {"\x83", true, true, true},
        {"\x83/B", false, false, false},
        {"\x83:B", false, false, true},
        {std::string("\x83\0B", 3), false, false, false},
        {"\x83\x83\\", false, false, false}, // the lead byte's pair is 0x83 0x83
        {"\x83..", true, true, true},        // one character and a dot: no dots alone
    };
    const bool double_byte = is_lead_byte(0x83);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.name << "'");
        const bool expected = !on_windows   ? c.on_posix
                              : double_byte ? c.by_character
                                            : c.by_byte_on_windows;
        EXPECT_EQ(is_safe_name(c.name), expected);
    }
}
