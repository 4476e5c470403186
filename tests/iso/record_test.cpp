// Directory records from literal bytes: names, kinds, extents and data lengths decoded, and
// which records are a file's that rebuild may patch.
#include "iso/record.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"

// The record from its second byte on, as the walk hands it over; flags is record byte 25.
static std::vector<std::uint8_t> raw_record(const std::string& identifier, std::uint8_t flags = 0)
{
    std::vector<std::uint8_t> rec = directory_record(identifier, 0, 0, flags);
    return std::vector<std::uint8_t>(rec.begin() + 1, rec.end());
}

constexpr RecordKind file = RecordKind::file, directory = RecordKind::directory;

struct NameCase {
    std::string identifier;
    std::uint8_t flags;
    RecordKind kind;
    std::string name;
    bool multi_extent;
};

TEST(DecodeRecord, TakesTheKindFromTheFlagsAndTheNameFromTheIdentifier)
{
    const NameCase cases[] = {
        {"FILE.TXT;1", 0x00, file, "FILE.TXT", false},
        {"DATA", 0x02, directory, "DATA", false},
        // The flags decide, not the ';': a file without a version suffix keeps its whole name,
        // a directory with a ';' in its name is a directory of that whole name.
        {"README", 0x00, file, "README", false},
        {"SUB;1", 0x02, directory, "SUB;1", false},
        {"HIDDEN.BIN;1", 0x01, file, "HIDDEN.BIN", false}, // the hidden flag: still a file
        {"PART.BIN;1", 0x80, file, "PART.BIN", true},      // bit 7: more extents follow
        {"AB;12", 0x00, file, "AB;", false},               // only two bytes are dropped
        {"A;B.TXT", 0x00, file, "A;B.T", false},           // a ';' anywhere: the suffix rule
        {";1", 0x00, file, "", false},
        {"X;", 0x00, file, "", false},
        {";", 0x00, file, "", false},
        {"", 0x02, directory, "", false},
        {std::string(1, '\0'), 0x02, directory, "", false},       // "."
        {std::string(1, '\x01'), 0x02, directory, "\x01", false}, // ".."
        {"data.bin;1", 0x00, file, "data.bin", false},            // no change of case
        // Level 2 names are kept whole, past 15 characters.
        {"A_VERY_LONG_FILE_NAME.DAT;1", 0x00, file, "A_VERY_LONG_FILE_NAME.DAT", false},
        {"DIRECTORY_NAME_OF_31_CHARACTER", 0x02, directory, "DIRECTORY_NAME_OF_31_CHARACTER",
         false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "identifier '" << c.identifier << "'");
        RecordInfo info;
        info.name = "left over";
        info.kind = c.kind == file ? directory : file;
        info.multi_extent = !c.multi_extent;
        std::vector<std::uint8_t> raw = raw_record(c.identifier, c.flags);
        RecordInfo& result = decode_record(raw, info);
        EXPECT_EQ(&result, &info);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.multi_extent, c.multi_extent);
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
    // "AB;1" claims four bytes, but the record ends after "AB": the ';' is not in it, and the
    // file keeps the two bytes present.
    std::vector<std::uint8_t> raw = raw_record("AB;1");
    raw.resize(34); // record bytes 1-34: the identifier's first two bytes
    RecordInfo info;
    decode_record(raw, info);
    EXPECT_EQ(info.kind, file);
    EXPECT_EQ(info.name, "AB");

    // A claimed length of 200 on a 54-byte record: the name stops at the zero system use.
    raw = raw_record("A.TXT;1");
    raw[31] = 200;
    decode_record(raw, info);
    EXPECT_EQ(info.kind, file);
    EXPECT_EQ(info.name, "A.TXT;1");

    // Too short to hold even the flags: nothing but the extent that is there, and no directory
    // flag.
    std::vector<std::uint8_t> stub = {0x00, 0x07, 0x00};
    decode_record(stub, info);
    EXPECT_EQ(info.lba, 7);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.kind, file);
    EXPECT_EQ(info.name, "");
}

TEST(IsFileRecord, AcceptsOnlyAFileRecordInsideTheHeaderRegion)
{
    const std::vector<std::uint8_t> good = directory_record("A.BIN;1", 24, 3000, 0x00);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::int64_t offset;
        std::int64_t header_end;
        bool file;
    };
    std::vector<std::uint8_t> short_length = good, hidden = good, directory = good,
                              lba_mismatch = good, size_mismatch = good, long_name = good,
                              no_system_use = good;
    short_length[0] = 33;
    no_system_use[0] = 33 + 7; // the identifier "A.BIN;1" ends the record, as dump accepts
    hidden[25] = 0x01;         // a hidden file is still a file
    directory[25] = 0x02;
    lba_mismatch[9] = 0x01;
    size_mismatch[17] = 0x00;
    long_name[32] = 30; // the identifier would run past the record's length
    const Case cases[] = {
        {"a file's record", good, 36960, 49152, true},
        {"a hidden file's record", hidden, 36960, 49152, true},
        {"a directory's record", directory, 36960, 49152, false},
        {"a length below 34", short_length, 36960, 49152, false},
        {"a record without system use bytes", no_system_use, 36960, 49152, true},
        {"an identifier past the record", long_name, 36960, 49152, false},
        // Dump reads the little-endian copies, and the patch writes both.
        {"copies of the extent that differ", lba_mismatch, 36960, 49152, true},
        {"copies of the length that differ", size_mismatch, 36960, 49152, true},
        {"a record across a sector end", good, 2 * 2048 - 50, 49152, false},
        {"a record ending on a sector end", good, 2 * 2048 - 54, 49152, true},
        {"past the header region", good, 49152 - 40, 49152, false},
        {"a negative offset", good, -2, 49152, false},
        {"too few bytes to tell", slice(good, 0, 20), 36960, 49152, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_file_record(c.bytes, c.offset, c.header_end), c.file);
    }
}
