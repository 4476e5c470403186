// Decoding directory records: names, kinds, extents and data lengths from literal bytes.
#include "image/record.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

// The record from its second byte on, as the walk hands it over.
static std::vector<std::uint8_t> raw_record(const std::string& identifier)
{
    std::vector<std::uint8_t> rec = directory_record(identifier, 0);
    return std::vector<std::uint8_t>(rec.begin() + 1, rec.end());
}

struct NameCase {
    std::string identifier;
    char kind;
    std::string name;
};

TEST(DecodeRecord, TakesKindAndNameFromTheIdentifier)
{
    const NameCase cases[] = {
        {"FILE.TXT;1", '1', "FILE.TXT"},
        {"DATA", '2', "DATA"},
        {"README", '2', "README"}, // no version suffix: counted as a directory
        {"AB;12", '1', "AB;"},     // only two bytes are dropped
        {"A;B.TXT", '1', "A;B.T"}, // a ';' anywhere makes a file
        {";1", '1', ""},
        {"X;", '1', ""},
        {";", '1', ""},
        {"", '2', ""},
        {std::string(1, '\0'), '2', ""},       // "."
        {std::string(1, '\x01'), '2', "\x01"}, // ".."
        {"data.bin;1", '1', "data.bin"},       // no change of case
        // Level 2 names are kept whole, past 15 characters.
        {"A_VERY_LONG_FILE_NAME.DAT;1", '1', "A_VERY_LONG_FILE_NAME.DAT"},
        {"DIRECTORY_NAME_OF_31_CHARACTER", '2', "DIRECTORY_NAME_OF_31_CHARACTER"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "identifier '" << c.identifier << "'");
        RecordInfo info;
        info.name = "left over";
        info.kind = '1';
        std::vector<std::uint8_t> raw = raw_record(c.identifier);
        RecordInfo& result = decode_record(raw, info);
        EXPECT_EQ(&result, &info);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.name, c.name);
    }
}

TEST(DecodeRecord, ReadsSignedExtentAndUnsignedLengthFromTheLittleEndianCopies)
{
    struct NumberCase {
        std::initializer_list<std::uint8_t> extent, length;
        std::int64_t lba;
        std::uint64_t size;
    };
    const NumberCase cases[] = {
        {{0x05, 0x01, 0x00, 0x00}, {0x2C, 0x01, 0x00, 0x00}, 261, 300},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, -1, 4294967295u},
        {{0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x80}, -2147483648LL, 2147483648u},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "lba " << c.lba);
        std::vector<std::uint8_t> raw = raw_record("A;1");
        put_bytes(raw, 1, c.extent); // record bytes 2-5
        put_bytes(raw, 9, c.length); // record bytes 10-13
        // The big-endian copies disagree and must not matter.
        put_bytes(raw, 5, {0x12, 0x34, 0x56, 0x78});
        put_bytes(raw, 13, {0x9A, 0xBC, 0xDE, 0xF0});
        RecordInfo info;
        decode_record(raw, info);
        EXPECT_EQ(info.lba, c.lba);
        EXPECT_EQ(info.size, c.size);
    }
}

TEST(DecodeRecord, AnIdentifierPastTheRecordEndIsDecodedFromTheBytesPresent)
{
    // "AB;1" claims four bytes, but the record ends after "AB": the ';' is not in it.
    std::vector<std::uint8_t> raw = raw_record("AB;1");
    raw.resize(34); // record bytes 1-34: the identifier's first two bytes
    RecordInfo info;
    decode_record(raw, info);
    EXPECT_EQ(info.kind, '2');
    EXPECT_EQ(info.name, "AB");

    // A claimed length of 200 on a 54-byte record: the name stops at the zero system use.
    raw = raw_record("A.TXT;1");
    raw[31] = 200;
    decode_record(raw, info);
    EXPECT_EQ(info.kind, '1');
    EXPECT_EQ(info.name, "A.TXT;1");

    // Too short to hold even the identifier length: nothing but the extent that is there.
    std::vector<std::uint8_t> stub = {0x00, 0x07, 0x00};
    decode_record(stub, info);
    EXPECT_EQ(info.lba, 7);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.kind, '2');
    EXPECT_EQ(info.name, "");
}
