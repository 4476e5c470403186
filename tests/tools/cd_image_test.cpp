// The builder's raw CD sectors against known answers, and its .bin/.cue images read back by
// bchunk and libcdio and held to a sector check of the test's own.
#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tests/tools/raw_sector_check.h"
#include "tests/tools/readers.h"
#include "tools/cd_image.h"
#include "tools/cd_sector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

using namespace iso_builder;
namespace fs = std::filesystem;

namespace {

// The shared check, with the mode each sector must have.
std::string sector_fault(const std::vector<std::uint8_t>& sector, std::uint32_t lba, bool mode1)
{
    if (sector[15] != (mode1 ? 1 : 2))
        return "mode";
    return raw_sector_fault(sector, lba);
}

std::string sha256_of(const std::vector<std::uint8_t>& bytes)
{
    write_whole_file("hashed.bin", bytes);
    CommandResult hash = run_command("sha256sum hashed.bin");
    fs::remove("hashed.bin");
    return hash.out.substr(0, 64);
}

std::vector<std::uint8_t> raw_sector(RawMode mode, std::uint32_t lba, std::uint8_t submode_byte,
                                     const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> sector(raw_sector_size);
    make_raw_sector(mode, lba, submode_byte, data, sector);
    return sector;
}

// ---- Images ----

TreeSpec small_cd_tree()
{
    TreeSpec tree;
    tree.directories = {"EMPTY"};
    FileSpec cnf;
    cnf.path = "SYSTEM.CNF";
    const std::string text = "BOOT2 = cdrom0:\\SLUS_000.01;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n";
    cnf.content.assign(text.begin(), text.end());
    FileSpec main;
    main.path = "DATA/MAIN.BIN";
    main.pattern_size = 3 * 2048 + 100; // four sectors: the last one ends a file mid-sector
    main.seed = 7;
    FileSpec empty;
    empty.path = "DATA/ZERO.DAT";
    tree.files = {cnf, main, empty};
    return tree;
}

std::vector<std::uint8_t> audio_bytes(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = std::uint8_t(i * 31 / 7 + i / 2352 + 1);
    return bytes;
}

bool has_program(const char* program)
{
    return run_command(std::string("command -v ") + program).status == 0;
}

testing::AssertionResult cd_readers_installed()
{
    if (!has_program("bchunk"))
        return testing::AssertionFailure()
               << "bchunk is missing: install the Debian package bchunk (tools/setup.sh test does)";
    if (!has_program("cd-info") || !has_program("cd-read"))
        return testing::AssertionFailure() << "cd-info or cd-read is missing: install the Debian "
                                              "package libcdio-utils (tools/setup.sh test does)";
    return testing::AssertionSuccess();
}

// Every sector of the data track: the check above, the submode asked and the user data.
void expect_data_track(const std::vector<std::uint8_t>& bin, const std::vector<std::uint8_t>& iso,
                       RawMode mode, const std::vector<std::uint8_t>& submodes)
{
    const bool mode1 = mode == RawMode::mode1;
    const std::size_t sectors = iso.size() / 2048;
    ASSERT_GE(bin.size(), sectors * raw_sector_size);
    std::size_t faults = 0;
    for (std::size_t lba = 0; lba < sectors; ++lba) {
        std::vector<std::uint8_t> sector(bin.begin() + std::ptrdiff_t(lba * raw_sector_size),
                                         bin.begin() + std::ptrdiff_t((lba + 1) * raw_sector_size));
        std::string fault = sector_fault(sector, std::uint32_t(lba), mode1);
        const std::size_t data_at = mode1 ? 16 : 24;
        if (fault.empty() && !std::equal(sector.begin() + std::ptrdiff_t(data_at),
                                         sector.begin() + std::ptrdiff_t(data_at + 2048),
                                         iso.begin() + std::ptrdiff_t(lba * 2048)))
            fault = "user data";
        if (fault.empty() && !mode1 &&
            (sector[16] != 0 || sector[17] != 0 || sector[18] != submodes[lba] || sector[19] != 0))
            fault = "subheader";
        if (!fault.empty() && faults++ < 3)
            ADD_FAILURE() << "sector " << lba << ": " << fault;
    }
    EXPECT_EQ(faults, 0u);
}

struct FormCase {
    const char* name;
    RawMode mode;
    AudioTrack audio;
    const char* cue; // with NAME for the base name, written with \n for CR LF
    const char* track_type;
};

std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

TEST(CdSector, MatchesTheKnownAnswerSectors)
{
    ScratchDir scratch;
    const std::vector<std::uint8_t> zeros(2048, 0);
    struct Case {
        const char* name;
        RawMode mode;
        std::uint32_t lba;
        std::uint8_t submode_byte;
        std::size_t edc_at;
        std::array<std::uint8_t, 4> edc;
        const char* parity_sha256; // of bytes 2076..2351; "" where none is known
        const char* sector_sha256;
    };
    const Case cases[] = {
        {"Mode 1, LBA 0",
         RawMode::mode1,
         0,
         0,
         2064,
         {0xc5, 0x13, 0x68, 0x2b},
         "619e335e55204ce597079fd54f8df335793665dc098a41cb0c59f36185705394",
         "b4f18ab66709c9b3fdef2721cc323e031b6728f3ca6c57b7c435c96189222250"},
        {"Mode 1, LBA 16",
         RawMode::mode1,
         16,
         0,
         2064,
         {0xbc, 0x17, 0x00, 0x5f},
         "",
         "835dc0be84939e86244c0573e7d6a7cea535e65917f0a63ff9149610c1d9f674"},
        {"Mode 2 Form 1, LBA 0",
         RawMode::mode2_form1,
         0,
         0x08,
         2072,
         {0x0b, 0x88, 0x81, 0x94},
         "ad76e87a6b5d9cbceec533c983c5734c58805e73e288bb7ae2dc19691e245638",
         "019d8734ffd82181a112f3b3c485312e8cfc1e37c1fc85374606669356ee35b8"},
        {"Mode 2 Form 1, LBA 16",
         RawMode::mode2_form1,
         16,
         0x08,
         2072,
         {0x0b, 0x88, 0x81, 0x94},
         "ad76e87a6b5d9cbceec533c983c5734c58805e73e288bb7ae2dc19691e245638",
         "f27131ff9a1153465668337a364a52f5b314cbb2ce0dbd7bab816ab5ee7bdfda"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> sector = raw_sector(c.mode, c.lba, c.submode_byte, zeros);
        EXPECT_EQ(std::vector<std::uint8_t>(sector.begin() + std::ptrdiff_t(c.edc_at),
                                            sector.begin() + std::ptrdiff_t(c.edc_at + 4)),
                  std::vector<std::uint8_t>(c.edc.begin(), c.edc.end()));
        if (*c.parity_sha256 != '\0') {
            EXPECT_EQ(sha256_of(std::vector<std::uint8_t>(sector.begin() + 2076, sector.end())),
                      c.parity_sha256);
        }
        EXPECT_EQ(sha256_of(sector), c.sector_sha256);
        // The test's own check agrees with the known answers, and so may judge whole images.
        EXPECT_EQ(sector_fault(sector, c.lba, c.mode == RawMode::mode1), "");
    }
}

TEST(CdSector, EdcAndParityOfTheOtherKnownAnswers)
{
    ScratchDir scratch;
    const std::string digits = "123456789";
    EXPECT_EQ(cd_edc(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), 9)),
              0x6EC2EDC4u);

    // The code is linear: Form 1 of all-zero subheader and data has zero EDC and parity.
    const std::vector<std::uint8_t> zeros(2048, 0);
    const std::vector<std::uint8_t> form1 = raw_sector(RawMode::mode2_form1, 0, 0, zeros);
    EXPECT_TRUE(
        std::all_of(form1.begin() + 16, form1.end(), [](std::uint8_t b) { return b == 0; }));

    // Form 2 at LBA 0, subheader 00 00 20 00 twice: EDC over bytes 16..2347 at 2348.
    std::vector<std::uint8_t> form2(raw_sector_size, 0);
    std::fill(form2.begin() + 1, form2.begin() + 11, std::uint8_t(0xFF));
    const BcdAddress at = bcd_address(lead_in_frames);
    form2[12] = at.minute;
    form2[13] = at.second;
    form2[14] = at.frame;
    form2[15] = 2;
    form2[18] = form2[22] = submode::form2;
    const std::uint32_t edc = cd_edc(std::span(form2).subspan(16, 2348 - 16));
    for (int i = 0; i < 4; ++i)
        form2[std::size_t(2348 + i)] = std::uint8_t(edc >> (8 * i));
    EXPECT_EQ(std::vector<std::uint8_t>(form2.begin() + 2348, form2.end()),
              (std::vector<std::uint8_t>{0x3f, 0x13, 0xb0, 0xbe}));
    EXPECT_EQ(sha256_of(form2), "7642dcde6dc9ef4bb2f5071ba19207bb8f0d56da1b530dfc5205fcd7499322af");

    // A sector with data: the test's check holds, and fails on any one byte changed.
    std::vector<std::uint8_t> data(2048);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 13 + 5);
    for (RawMode mode : {RawMode::mode1, RawMode::mode2_form1}) {
        const bool mode1 = mode == RawMode::mode1;
        const std::vector<std::uint8_t> good = raw_sector(mode, 1234, submode::data, data);
        EXPECT_EQ(sector_fault(good, 1234, mode1), "");
        struct Flip {
            std::size_t at;
            const char* fault;
        };
        const Flip flips[] = {{5, "sync"},   {14, "address"}, {100, "EDC"}, {2050, "EDC"},
                              {2080, "ECC"}, {2300, "ECC"},   {2351, "ECC"}};
        for (const Flip& flip : flips) {
            SCOPED_TRACE(flip.at);
            std::vector<std::uint8_t> bad = good;
            bad[flip.at] ^= 0x40;
            EXPECT_EQ(sector_fault(bad, 1234, mode1), flip.fault);
        }
    }
}

TEST(CdSector, AddressesAndCueTimes)
{
    struct Case {
        std::uint32_t sectors;
        std::array<std::uint8_t, 3> bcd; // of the address sectors
        const char* time;                // of a place sectors into a FILE
    };
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00}, "00:00:00"},      {150, {0x00, 0x02, 0x00}, "00:02:00"},
        {166, {0x00, 0x02, 0x16}, "00:02:16"},    {432, {0x00, 0x05, 0x57}, "00:05:57"},
        {4499, {0x00, 0x59, 0x74}, "00:59:74"},   {4500, {0x01, 0x00, 0x00}, "01:00:00"},
        {449999, {0x99, 0x59, 0x74}, "99:59:74"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        const BcdAddress at = bcd_address(c.sectors);
        EXPECT_EQ((std::array<std::uint8_t, 3>{at.minute, at.second, at.frame}), c.bcd);
        EXPECT_EQ(cue_time(c.sectors), c.time);
    }
}

TEST(CdImage, EveryFormReadsBackInBchunkAndLibcdio)
{
    ASSERT_TRUE(cd_readers_installed());
    const FormCase cases[] = {
        {"Mode 2 Form 1", RawMode::mode2_form1, AudioTrack::none,
         "FILE \"GAME.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n", "XA"},
        {"Mode 1", RawMode::mode1, AudioTrack::none,
         "FILE \"GAME.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n", "data"},
        {"audio in a file of its own", RawMode::mode2_form1, AudioTrack::separate_file,
         "FILE \"GAME.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "FILE \"GAME (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
         "    INDEX 01 00:02:00\n",
         "XA"},
        {"audio behind the data", RawMode::mode2_form1, AudioTrack::one_file,
         "FILE \"GAME.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 DATA_END\n    INDEX 01 AUDIO_START\n",
         "XA"},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const TreeSpec tree = small_cd_tree();
        const BuiltImage built = build_test_image(tree, "GAME.ISO");
        const std::vector<std::uint8_t> iso = read_whole_file("GAME.ISO");
        const std::uint32_t data_sectors = std::uint32_t(iso.size() / 2048);
        ASSERT_LT(data_sectors, 400u); // small enough to stay fast

        CdImageSpec spec;
        spec.mode = c.mode;
        spec.audio = c.audio;
        if (c.audio != AudioTrack::none)
            spec.audio_data = audio_bytes(20 * raw_sector_size + 1000); // a last sector part-full
        BuiltCdImage made;
        std::string error;
        ASSERT_TRUE(write_cd_image("GAME.ISO", built, spec, "GAME", &made, &error)) << error;
        EXPECT_EQ(made.data_sectors, data_sectors);

        // The cue, word for word.
        std::string cue = c.cue;
        const std::uint32_t audio_start = data_sectors + 150;
        if (c.audio == AudioTrack::one_file) {
            cue.replace(cue.find("DATA_END"), 8, cue_time(data_sectors));
            cue.replace(cue.find("AUDIO_START"), 11, cue_time(audio_start));
        }
        EXPECT_EQ(read_text_file("GAME.cue"), crlf(cue));

        // Every data sector, and track 2: its pregap's silence, then the audio filled up.
        std::vector<std::uint8_t> expected_audio = spec.audio_data;
        expected_audio.resize(21 * raw_sector_size, 0);
        std::vector<std::uint8_t> silence(150 * raw_sector_size, 0);
        silence.insert(silence.end(), expected_audio.begin(), expected_audio.end());
        const std::vector<std::uint8_t> bin = read_whole_file("GAME.bin");
        std::vector<std::uint8_t> submodes;
        ASSERT_TRUE(xa_submodes("GAME.ISO", built, &submodes, &error)) << error;
        expect_data_track(bin, iso, c.mode, submodes);
        EXPECT_TRUE(raw_track_holds("GAME.bin", data_sectors));
        const std::size_t data_bytes = std::size_t(data_sectors) * raw_sector_size;
        if (c.audio == AudioTrack::one_file) {
            EXPECT_TRUE(std::equal(bin.begin() + std::ptrdiff_t(data_bytes), bin.end(),
                                   silence.begin(), silence.end()));
        } else {
            EXPECT_EQ(bin.size(), data_bytes);
        }
        if (c.audio == AudioTrack::separate_file) {
            EXPECT_EQ(read_whole_file("GAME (Track 2).bin"), silence);
        } else {
            EXPECT_FALSE(fs::exists("GAME (Track 2).bin"));
        }

        // bchunk reads single-bin sheets only: of two files it is given the data track's lines.
        std::string bchunk_cue = "GAME.cue";
        if (c.audio == AudioTrack::separate_file) {
            write_text_file("DATA.cue", crlf(cue.substr(0, cue.find("FILE \"GAME (Track 2)"))));
            bchunk_cue = "DATA.cue";
        }
        CommandResult split = run_command("bchunk GAME.bin " + bchunk_cue + " out");
        ASSERT_EQ(split.status, 0) << split.out << split.err;
        EXPECT_EQ(read_whole_file("out01.iso"), iso) << "bchunk's user data";
        if (c.audio == AudioTrack::one_file) {
            EXPECT_EQ(read_whole_file("out02.cdr"), expected_audio) << "bchunk's track 2";
        }

        // libcdio: the track list of the cue, the volume it finds, and every user-data sector.
        CommandResult info =
            run_command("cd-info --no-header --no-device-info --cue-file GAME.cue");
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("  1: 00:02:00  000000 " + std::string(c.track_type)),
                  std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("ISO 9660: " + std::to_string(data_sectors) +
                                " blocks, label `TESSALUNE"),
                  std::string::npos)
            << info.out;
        if (c.audio == AudioTrack::none) {
            EXPECT_EQ(info.out.find("  2: "), std::string::npos) << info.out;
        } else {
            // libcdio 2.1 counts a second FILE's INDEX times from the first file's start, so of
            // two files only track 2's type is its to give.
            std::string track2 = "  2: ";
            if (c.audio == AudioTrack::one_file) {
                char place[32];
                std::snprintf(place, sizeof place, "%s  %06u ", cue_time(audio_start + 150).c_str(),
                              audio_start);
                track2 += place;
            }
            EXPECT_NE(info.out.find(track2), std::string::npos) << info.out;
            EXPECT_NE(info.out.find("audio"), std::string::npos) << info.out;
        }
        const char* read_mode = c.mode == RawMode::mode1 ? "m1f1" : "m2f1";
        CommandResult read =
            run_command("cd-read --no-header -c GAME.cue -m " + std::string(read_mode) +
                        " -s 0 -n " + std::to_string(data_sectors) + " -o user.iso");
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read_whole_file("user.iso"), iso) << "cd-read's user data";
        if (c.audio == AudioTrack::one_file) {
            CommandResult audio = run_command("cd-read --no-header -c GAME.cue -m audio -s " +
                                              std::to_string(audio_start) + " -n 21 -o audio.raw");
            EXPECT_EQ(audio.status, 0) << audio.err;
            EXPECT_EQ(read_whole_file("audio.raw"), expected_audio) << "cd-read's track 2";
        }
    }
}

TEST(CdImage, SubheadersMarkDescriptorsAndEveryExtentsEnd)
{
    ScratchDir scratch;
    const TreeSpec tree = small_cd_tree();
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    std::vector<std::uint8_t> submodes;
    std::string error;
    ASSERT_TRUE(xa_submodes("GAME.ISO", built, &submodes, &error)) << error;
    const std::vector<std::uint8_t> iso = read_whole_file("GAME.ISO");
    ASSERT_EQ(submodes.size(), iso.size() / 2048);

    const std::uint8_t data = 0x08, record_end = 0x09, file_end = 0x89;
    std::vector<std::uint8_t> expected(submodes.size(), data);
    expected[16] = record_end; // the primary volume descriptor
    expected[17] = file_end;   // the terminator
    const std::uint32_t table_sectors = (le32(iso, 16 * 2048 + 132) + 2047) / 2048;
    for (std::size_t at : {140, 144})
        expected[le32(iso, 16 * 2048 + at) + table_sectors - 1] = file_end;
    for (std::size_t at : {148, 152}) {
        const std::size_t field = 16 * 2048 + at;
        const std::uint32_t lba = std::uint32_t(iso[field]) << 24 |
                                  std::uint32_t(iso[field + 1]) << 16 |
                                  std::uint32_t(iso[field + 2]) << 8 | iso[field + 3];
        expected[lba + table_sectors - 1] = file_end;
    }
    for (const BuiltDirectory& directory : built.directories)
        expected[directory.lba + (directory.data_length + 2047) / 2048 - 1] = file_end;
    const BuiltFile* main = nullptr;
    for (const BuiltFile& file : built.files) {
        if (file.size != 0)
            expected[file.lba + (file.size + 2047) / 2048 - 1] = file_end;
        if (file.path == "DATA/MAIN.BIN")
            main = &file;
    }
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(submodes[main->lba], data); // a file's first sectors are plain data
    EXPECT_EQ(submodes[main->lba + 3], file_end);
    EXPECT_EQ(submodes, expected);
}

TEST(CdImage, RefusesWhatNoCdHoldsAndLeavesNothing)
{
    ScratchDir scratch;
    struct Case {
        const char* name;
        TreeSpec tree;
        std::uint64_t grown_to; // sectors the image is grown to (sparsely) once built; 0: none
        const char* message;
    };
    TreeSpec dual = small_cd_tree();
    dual.second_layer = small_cd_tree().files;
    const std::uint64_t longest = address_limit - lead_in_frames; // 99:59:74 at its last sector
    const Case cases[] = {
        {"two layers", dual, 0, "one layer"},
        {"a sector longer than 99:59:74", small_cd_tree(), longest + 1, "99:59:74"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BuiltImage built = build_test_image(c.tree, "BIG.ISO");
        if (c.grown_to != 0)
            fs::resize_file("BIG.ISO", c.grown_to * 2048);
        BuiltCdImage made;
        std::string error;
        EXPECT_FALSE(write_cd_image("BIG.ISO", built, CdImageSpec{}, "BIG", &made, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_FALSE(fs::exists("BIG.bin"));
        EXPECT_FALSE(fs::exists("BIG.cue"));
        fs::remove("BIG.ISO");
    }
}

TEST(RawSectorCheck, NamesTheFirstBadSectorAndTheCount)
{
    ScratchDir scratch;
    const TreeSpec tree = small_cd_tree();
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    BuiltCdImage made;
    std::string error;
    ASSERT_TRUE(write_cd_image("GAME.ISO", built, CdImageSpec{}, "GAME", &made, &error)) << error;
    EXPECT_TRUE(raw_track_holds("GAME.bin", made.data_sectors));
    patch("GAME.bin", 40 * 2352 + 500, std::string_view("x"));
    patch("GAME.bin", 41 * 2352 + 2300, std::string_view("y"));
    const testing::AssertionResult bad = raw_track_holds("GAME.bin", made.data_sectors);
    EXPECT_FALSE(bad);
    EXPECT_NE(std::string(bad.message()).find("2 bad sectors, the first sector 40: EDC"),
              std::string::npos)
        << bad.message();
    EXPECT_FALSE(raw_track_holds("GAME.bin", made.data_sectors + 1)) << "past the end";

    // Form 2: no parity; an EDC of 0 stands for none, any other must be right.
    std::vector<std::uint8_t> form2(raw_sector_size, 0);
    std::fill(form2.begin() + 1, form2.begin() + 11, std::uint8_t(0xFF));
    const BcdAddress at = bcd_address(lead_in_frames + 9);
    form2[12] = at.minute;
    form2[13] = at.second;
    form2[14] = at.frame;
    form2[15] = 2;
    form2[18] = form2[22] = submode::form2;
    form2[1000] = 0x77;
    EXPECT_EQ(raw_sector_fault(form2, 9), "");
    const std::uint32_t edc = edc_bitwise(std::span(form2).subspan(16, 2348 - 16));
    for (int i = 0; i < 4; ++i)
        form2[std::size_t(2348 + i)] = std::uint8_t(edc >> (8 * i));
    EXPECT_EQ(raw_sector_fault(form2, 9), "");
    form2[2000] ^= 1;
    EXPECT_EQ(raw_sector_fault(form2, 9), "EDC");
}

TEST(MakeImage, WritesRawImagesItsOptionsName)
{
    ASSERT_TRUE(cd_readers_installed());
    ScratchDir scratch;
    fs::create_directories("src/DATA");
    write_text_file("src/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n");
    write_whole_file("src/DATA/MAIN.BIN", std::vector<std::uint8_t>(9000, 0x5A));
    write_whole_file("track2.raw", audio_bytes(3 * raw_sector_size));
    const std::string make_image = quoted((build_folder() / "make_image").string());
    CommandResult plain = run_command(make_image + " src PLAIN.ISO");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::uint8_t> iso = read_whole_file("PLAIN.ISO");

    struct Case {
        const char* options;
        const char* first_track;
        const char* audio_file; // "" without one of its own
        std::size_t audio_sectors;
    };
    const Case cases[] = {
        {"--raw-mode2", "TRACK 01 MODE2/2352", "", 0},
        {"--raw-mode1", "TRACK 01 MODE1/2352", "", 0},
        {"--raw-mode2 --audio-track separate", "TRACK 01 MODE2/2352", "OUT (Track 2).bin", 150},
        {"--raw-mode1 --audio-track one-file --audio-data track2.raw", "TRACK 01 MODE1/2352", "",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        CommandResult made = run_command(make_image + " src OUT " + c.options);
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_NE(read_text_file("OUT.cue").find(std::string(c.first_track) + "\r\n"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists("OUT.iso-part"));
        std::size_t audio_bytes_in_bin = 0;
        if (*c.audio_file != '\0') {
            EXPECT_EQ(fs::file_size(c.audio_file), (150 + c.audio_sectors) * raw_sector_size);
        } else
            audio_bytes_in_bin =
                c.audio_sectors == 0 ? 0 : (150 + c.audio_sectors) * raw_sector_size;
        EXPECT_EQ(fs::file_size("OUT.bin"),
                  iso.size() / 2048 * raw_sector_size + audio_bytes_in_bin);
        std::string cue = "OUT.cue";
        if (*c.audio_file != '\0') {
            std::string text = read_text_file("OUT.cue");
            write_text_file("DATA.cue", text.substr(0, text.find("FILE \"OUT (Track 2)")));
            cue = "DATA.cue";
        }
        CommandResult split = run_command("bchunk OUT.bin " + cue + " out");
        ASSERT_EQ(split.status, 0) << split.out << split.err;
        EXPECT_EQ(read_whole_file("out01.iso"), iso);
        for (const std::string& name : files_below("."))
            if (name.rfind("src/", 0) != 0 && name != "PLAIN.ISO" && name != "track2.raw")
                fs::remove(name);
    }
}

TEST(MakeImage, RefusesRawOptionsThatDoNotFit)
{
    ScratchDir scratch;
    fs::create_directories("src");
    write_text_file("src/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n");
    const std::string make_image = quoted((build_folder() / "make_image").string());
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"src OUT --raw-mode1 --raw-mode2", "give one"},
        {"src OUT --audio-track separate", "need a raw image"},
        {"src OUT --raw-mode2 --audio-track both", "not 'both'"},
        {"src OUT --raw-mode2 --audio-data track2.raw", "needs --audio-track"},
        {"src OUT --raw-mode2 --audio-track separate --audio-data missing.raw",
         "cannot read the audio data 'missing.raw'"},
        {"--sample-dual-layer OUT --raw-mode2", "one layer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CommandResult made = run_command(make_image + " " + c.arguments);
        EXPECT_EQ(made.status, 1);
        EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
        EXPECT_EQ(files_below("."), std::vector<std::string>{"src/SYSTEM.CNF"});
    }
}
