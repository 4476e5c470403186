// UDF identifiers decoded, and the name an ISO 9660 record's UDF twin must carry.
#include "udf/udf_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(DecodeCs0, ReadsOneOrTwoBytesACharacter)
{
    struct Case {
        std::vector<std::uint8_t> identifier;
        bool readable;
        std::u16string name;
    };
    const Case cases[] = {
        {{8, 'A', '.', 'B'}, true, u"A.B"},
        {{8, 0xC7, 'A'}, true, u"\u00C7A"},              // Latin-1 as it is
        {{16, 0x00, 'A', 0x01, 0x31}, true, u"A\u0131"}, // most significant byte first
        {{8}, true, u""},
        {{}, false, u""},
        {{16, 0x00, 'A', 0x00}, false, u""}, // half a character
        {{254, 'A'}, false, u""},            // not a CS0 compression of UDF 1.02
    };
    for (const Case& c : cases) {
        std::u16string name = u"stale";
        EXPECT_EQ(decode_cs0(c.identifier, name), c.readable);
        if (c.readable) {
            EXPECT_EQ(name, c.name);
        }
    }
}

TEST(IsoTwinNames, DropTheVersionAndMatchATrailingDotOnEitherSide)
{
    struct Case {
        std::string identifier;
        bool directory;
        std::vector<std::u16string> names;
    };
    const Case cases[] = {
        {"SLUS_123.45;1", false, {u"SLUS_123.45", u"SLUS_123.45."}},
        {"README.;1", false, {u"README.", u"README"}},
        {"TRAIL;1", false, {u"TRAIL", u"TRAIL."}},
        {"TWO..;1", false, {u"TWO..", u"TWO."}}, // one dot on or off, not all of them
        {".;1", false, {u"."}},                  // nothing would be left of the name
        {"NOVERSION.BIN", false, {u"NOVERSION.BIN", u"NOVERSION.BIN."}},
        {"A;1;2", false, {u"A", u"A."}},
        {"DATA", true, {u"DATA"}},
        {"ODD;1", true, {u"ODD;1"}}, // a directory's identifier is all name
        {"DIR.", true, {u"DIR."}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes(c.identifier.begin(), c.identifier.end());
        EXPECT_EQ(iso_twin_names(bytes, c.directory), c.names) << c.identifier;
    }
}

TEST(RaisedName, RaisesSmallLettersOfAsciiAndLatin1Only)
{
    EXPECT_EQ(raised_name(u"readme.txt_1"), u"README.TXT_1");
    EXPECT_EQ(raised_name(u"\u00E7\u00E9\u00F7\u00FF\u0131"), u"\u00C7\u00C9\u00F7\u00FF\u0131");
}
