// Names in a double-byte code page (Windows 932, Japanese, and its kin): the raised names and the
// folder part of an image's path take whole characters. Each case holds what a single-byte code
// page gives as well, for a run where no byte leads a character; the wine tests run these on
// code page 932 too.
#include "app/image_place.h"
#include "platform/name_policy.h"
#include "tests/support/on_windows.h"
#include "text/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 0x83 leads the katakana of code page 932 (and a character in 936, 949 and 950 alike).
bool double_byte_names()
{
    return is_lead_byte(0x83);
}

// The katakana of the names, in code page 932: the second bytes are ASCII letters and a
// backslash.
const std::string me = "\x83\x81", ni = "\x83\x6A", yu = "\x83\x85", long_vowel = "\x81\x5B",
                  so = "\x83\x5C", fu = "\x83\x74", to = "\x83\x67";

} // namespace

TEST(DoubleByteNames, RaiseChangesTheLettersOfWholeCharactersOnly)
{
    const struct {
        std::string name, by_character, by_byte;
    } cases[] = {
        {me + ni + yu + long_vowel + ".iso", me + ni + yu + long_vowel + ".ISO",
         me + "\x83\x4A" + yu + long_vowel + ".ISO"},
        {so + fu + to + ".iso-filelist-lsn.txt", so + fu + to + ".ISO-FILELIST-LSN.TXT",
         so + "\x83\x54\x83\x47.ISO-FILELIST-LSN.TXT"},
        {"a" + ni + "b", "A" + ni + "B", "A\x83JB"},
        // A lead byte before a byte that no character has second stands alone.
        {"\x83.iso", "\x83.ISO", "\x83.ISO"},
        {"game\x83", "GAME\x83", "GAME\x83"},
        // Two lead bytes in a row are one character: the third byte is a letter again.
        {"\x83\x83z", "\x83\x83Z", "\x83\x83Z"},
        {"\x83\x83\x83z", "\x83\x83\x83z", "\x83\x83\x83Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string raised = c.name;
        raise_name(raised.data());
        EXPECT_EQ(raised, double_byte_names() ? c.by_character : c.by_byte);
    }
}

// The image's folder part ends at the last separator that is a character of its own: a second
// byte of 0x5C is no backslash. On POSIX a backslash belongs to the name anyway.
TEST(DoubleByteNames, TheFolderPartEndsAtARealSeparator)
{
    const struct {
        std::string image;
        std::string folder_by_character, folder_by_byte;
    } cases[] = {
        {so + fu + to + ".iso", "", on_windows ? so : ""},
        {"isos/" + so + fu + to + ".iso", "isos/", on_windows ? "isos/" + so : "isos/"},
        {"isos/" + me + ni + yu + long_vowel + ".ISO", "isos/", "isos/"},
        {"isos/" + so + "/GAME.ISO", "isos/" + so + "/", "isos/" + so + "/"},
        {"\x83/GAME.ISO", "\x83/", "\x83/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const ImagePlace place = place_image(c.image);
        const std::string folder = double_byte_names() ? c.folder_by_character : c.folder_by_byte;
        EXPECT_EQ(place.folder, folder);
        const std::string name = c.image.substr(folder.size());
        EXPECT_EQ(place.file, name);
        EXPECT_EQ(place.typed, name.substr(0, name.size() - 4));
    }
}
