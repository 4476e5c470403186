// The image check: corrupted builder images each fail it with the file or structure named, and
// every image the builder makes and the tool rebuilds passes it.
#include "app/rebuild_check.h"
#include "report/image_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"
#include "udf/udf_tag.h"

using iso_builder::BuiltFile;
using iso_builder::BuiltImage;
using iso_builder::TreeSpec;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t sector = 2048;

// The check's lines for the image file name, as the image GAME.ISO.
std::vector<std::string> check_file(const std::string& name, const ImageCheckScope& scope = {})
{
    std::FILE* image = open_checked(name, "rb");
    std::vector<std::string> lines;
    for (const ImageProblem& problem : check_image(image, "GAME.ISO", scope))
        lines.push_back(problem.line);
    std::fclose(image);
    return lines;
}

// Each line brings its own line feed, so nothing is put between them. An empty result means the
// check found no problem, which is how the tests for sound images compare it.
std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line;
    return all;
}

// Reads the high byte first. It does not check the range, so at + 3 must lie inside the image.
std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | std::uint32_t(b[at + 3]);
}

std::span<std::uint8_t> sector_of(Bytes& b, std::size_t lba)
{
    // The lba is a sector of the whole image. An LBA of layer 1 has to go through layer1_sector
    // first, and the sector must lie fully inside the bytes, because subspan does not check it.
    return std::span(b).subspan(lba * sector, sector);
}

// Seals a descriptor again over the CRC length its tag records (bytes 10 and 11).
void reseal(std::span<std::uint8_t> descriptor)
{
    // The length is stored low byte first. Corruptions that change a field inside a tagged
    // descriptor call this afterwards, so that the descriptor still passes as sound and the check
    // has to find the wrong value itself. The anchor cases that expect "is damaged" leave the call
    // out.
    reseal_tag(descriptor, std::size_t(descriptor[10] | descriptor[11] << 8));
}

// The tree every corruption starts from: two files in a folder, a third in the root, an empty
// file and one whose UDF entry embeds its bytes.
TreeSpec checked_tree()
{
    // The cases below count on these sizes: A.BIN's 5000 bytes fill three sectors, README.TXT has
    // 9 bytes and INLINE.TXT has 17. Changing a size means changing the expected messages and the
    // LBAs the overlap case picks.
    TreeSpec tree;
    tree.files = {iso_builder::pattern_file("DATA/A.BIN", 5000, 1),
                  iso_builder::pattern_file("DATA/B.BIN", 3000, 2),
                  iso_builder::text_file("README.TXT", "read me\r\n"),
                  iso_builder::text_file("EMPTY.DAT", ""),
                  iso_builder::text_file("INLINE.TXT", "held in the entry")};
    // Index 4 is INLINE.TXT, so the order of the list above matters here.
    tree.files[4].udf_form = iso_builder::UdfForm::embedded;
    return tree;
}

// The reference points into files, so it is good only as long as that vector lives. A path that is
// not in the list throws, which fails the test instead of corrupting some other place.
const BuiltFile& file_named(const std::vector<BuiltFile>& files, const std::string& path)
{
    for (const BuiltFile& f : files)
        if (f.path == path)
            return f;
    throw std::runtime_error("no file " + path);
}

// The offset counts from the start of the image on both layers, since the same record_offset also
// indexes the image's bytes directly.
std::string at_byte(std::int64_t offset)
{
    return "(record at byte " + std::to_string(offset) + ")";
}

// The byte where a UDF file identifier of this 8-bit CS0 name starts in the sector holding a
// folder's identifiers (the one behind its entry).
std::size_t identifier_of(const Bytes& image, std::size_t lba, const std::string& name)
{
    // The name is stored behind a byte of value 8 that marks 8-bit characters. Searching for that
    // byte as well keeps the match from starting in the middle of a longer name.
    std::string wanted = std::string(1, char(8)) + name;
    // Only this one sector is searched, so a folder whose identifiers run on into a second sector
    // would not have them found there.
    const std::string text(image.begin() + std::ptrdiff_t(lba * sector),
                           image.begin() + std::ptrdiff_t((lba + 1) * sector));
    // This is the position of the marker byte, not of the first letter, and so it lies exactly 38
    // bytes behind the identifier's start.
    const std::size_t at = text.find(wanted);
    if (at == std::string::npos)
        throw std::runtime_error("no identifier " + name);
    // Fixed part of 38 bytes, no implementation use on the builder's identifiers.
    return lba * sector + at - 38;
}

// One damage and the lines it must cause. run_corruptions hands corrupt a fresh copy of the base
// image, and hands both functions the layout as it was before the damage, so expected has to work
// out any changed value itself.
struct Corruption {
    // Shown by SCOPED_TRACE when the case fails.
    const char* what;
    // Changes the image; built describes it as the builder wrote it.
    std::function<void(Bytes&, const BuiltImage&)> corrupt;
    // Every one of these stands in one line of the check, with "GAME.ISO" or "@GAME.ISO".
    std::function<std::vector<std::string>(const BuiltImage&)> expected;
};

// A file's UDF file entry in the builder's layout: information length at 56, the extended
// attributes (132 bytes) at 176, then the first allocation descriptor: length, block.
constexpr std::size_t entry_information_length = 56;
// The last 4 skips the descriptor's length, so this is byte 312, the lowest byte of the block
// number.
constexpr std::size_t entry_first_block = 176 + 132 + 4;

const Corruption single_layer_corruptions[] = {
    {"a record whose big-endian extent differs",
     [](Bytes& b, const BuiltImage& built) {
         // In a directory record the extent stands little-endian at bytes 2 to 5 and big-endian at
         // 6 to 9. This flips the lowest bit of the big-endian copy alone, so the two copies
         // disagree by one sector.
         b[file_named(built.files, "DATA/A.BIN").record_offset + 6 + 3] ^= 0x01;
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "@GAME.ISO/DATA/A.BIN " +
             at_byte(file_named(built.files, "DATA/A.BIN").record_offset) +
             ": its big-endian extent or data length differs from the little-endian one\n"};
     }},
    {"a record whose big-endian data length differs",
     [](Bytes& b, const BuiltImage& built) {
         // Byte 14 is the highest byte of the big-endian data length, behind the little-endian
         // copy at bytes 10 to 13.
         b[file_named(built.files, "README.TXT").record_offset + 14] ^= 0x10;
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "@GAME.ISO/README.TXT " +
             at_byte(file_named(built.files, "README.TXT").record_offset) + ": its big-endian"};
     }},
    {"two overlapping extents",
     [](Bytes& b, const BuiltImage& built) {
         const BuiltFile& a = file_named(built.files, "DATA/A.BIN");
         // A.BIN's 5000 bytes fill the sectors a.lba to a.lba + 2, so B.BIN now starts in A.BIN's
         // last sector and the two share exactly that one.
         put_both(b, file_named(built.files, "DATA/B.BIN").record_offset + 2, a.lba + 2);
     },
     [](const BuiltImage& built) {
         const BuiltFile& a = file_named(built.files, "DATA/A.BIN");
         const BuiltFile& b = file_named(built.files, "DATA/B.BIN");
         return std::vector<std::string>{"@GAME.ISO/DATA/B.BIN " + at_byte(b.record_offset) +
                                         " overlaps @GAME.ISO/DATA/A.BIN " +
                                         at_byte(a.record_offset) + "\n"};
     }},
    {"an extent past the image's end",
     [](Bytes& b, const BuiltImage& built) {
         // Sectors count from 0, so total_sectors is the first LBA behind the image, and even the
         // 9 bytes of README.TXT no longer fit.
         put_both(b, file_named(built.files, "README.TXT").record_offset + 2, built.total_sectors);
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "@GAME.ISO/README.TXT " +
             at_byte(file_named(built.files, "README.TXT").record_offset) + ": its extent (LBA " +
             std::to_string(built.total_sectors) + ", 9 bytes) ends past the image's end\n"};
     }},
    {"a volume space size that does not match the image",
     [](Bytes& b, const BuiltImage& built) {
         // The primary volume descriptor is sector 16 and holds the size at its byte 80: 16 * 2048
         // + 80 = 32848, the byte the message names.
         put_both(b, 16 * sector + 80, built.total_sectors + 16);
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{"GAME.ISO: the volume space size at byte 32848 is " +
                                         std::to_string(built.total_sectors + 16) +
                                         " sectors where " + std::to_string(built.total_sectors) +
                                         " are there\n"};
     }},
    {"a volume space size whose byte orders differ",
     [](Bytes& b, const BuiltImage&) { b[16 * sector + 84] ^= 0x01; },
     [](const BuiltImage&) {
         // Byte 84 is the first of the big-endian copy, while the message names the field's start
         // at byte 80. The rest of the line is left open.
         return std::vector<std::string>{"GAME.ISO: the volume space size at byte 32848 is "};
     }},
    {"a damaged anchor at sector 256",
     [](Bytes& b, const BuiltImage&) { b[256 * sector + 20] ^= 0x01; },
     [](const BuiltImage&) {
         // 256 * 2048 = 524288. The changed byte 20 lies behind the 16-byte tag, in the part its
         // CRC covers, and is not sealed again, so the CRC no longer fits.
         return std::vector<std::string>{"GAME.ISO: the UDF anchor at byte 524288 is damaged"};
     }},
    {"a missing anchor in the last sector",
     [](Bytes& b, const BuiltImage& built) {
         auto last = sector_of(b, built.total_sectors - 1);
         // With the whole sector zero there is no tag left to recognize, so the message expected
         // is that no anchor is there, not that one is damaged.
         std::fill(last.begin(), last.end(), 0);
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "GAME.ISO: no UDF anchor at byte " +
             std::to_string(std::uint64_t(built.total_sectors - 1) * sector) +
             ", where the one at byte 524288 stands\n"};
     }},
    {"anchors that are both sound but differ",
     [](Bytes& b, const BuiltImage& built) {
         auto last = sector_of(b, built.total_sectors - 1);
         last[16] ^= 0x01; // the main sequence's length
         // Without the new seal this anchor would count as damaged and the comparison of the two
         // would not be what is tested.
         reseal(last);
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "GAME.ISO: the UDF anchors at byte 524288 and at byte " +
             std::to_string(std::uint64_t(built.total_sectors - 1) * sector) + " differ\n"};
     }},
    {"a UDF file entry with another size",
     [](Bytes& b, const BuiltImage& built) {
         auto entry = sector_of(b, file_named(built.files, "DATA/A.BIN").entry_lba);
         // The length is stored low byte first, so replacing 0x88 by 0x87 makes it 0x1387, which
         // is the 4999 in the message.
         entry[entry_information_length] = 0x87; // 5000 is 0x1388
         reseal(entry);
     },
     [](const BuiltImage& built) {
         const BuiltFile& a = file_named(built.files, "DATA/A.BIN");
         return std::vector<std::string>{"@GAME.ISO/DATA/A.BIN " + at_byte(a.record_offset) +
                                         ": 5000 bytes, but its UDF file entry at byte " +
                                         std::to_string(std::uint64_t(a.entry_lba) * sector) +
                                         " says 4999\n"};
     }},
    {"a UDF file entry with another extent",
     [](Bytes& b, const BuiltImage& built) {
         Bytes& image = b;
         auto entry = sector_of(image, file_named(built.files, "DATA/B.BIN").entry_lba);
         // Only the lowest byte is raised, with no carry. The LBA expected below, one higher,
         // holds as long as that byte is not 0xFF in the builder's layout.
         entry[entry_first_block] += 1;
         reseal(entry);
     },
     [](const BuiltImage& built) {
         const BuiltFile& f = file_named(built.files, "DATA/B.BIN");
         return std::vector<std::string>{"@GAME.ISO/DATA/B.BIN " + at_byte(f.record_offset) +
                                         ": at LBA " + std::to_string(f.lba) +
                                         ", but its UDF file entry at byte " +
                                         std::to_string(std::uint64_t(f.entry_lba) * sector) +
                                         " says LBA " + std::to_string(f.lba + 1) + "\n"};
     }},
    {"an embedded UDF entry with another size",
     [](Bytes& b, const BuiltImage& built) {
         auto entry = sector_of(b, file_named(built.files, "INLINE.TXT").entry_lba);
         // 17 becomes 16. The bytes embedded in the entry stay as they are; only the length stated
         // for them is wrong.
         entry[entry_information_length] -= 1;
         reseal(entry);
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "@GAME.ISO/INLINE.TXT " +
             at_byte(file_named(built.files, "INLINE.TXT").record_offset) +
             ": 17 bytes, but its UDF file entry at byte"};
     }},
    {"a UDF name that no ISO 9660 record carries",
     [](Bytes& b, const BuiltImage& built) {
         // The root is directories[0], and its identifiers lie in the sector right behind its file
         // entry.
         const std::size_t fid = identifier_of(b, built.directories[0].entry_lba + 1, "README.TXT");
         // Behind the 38 fixed bytes comes the marker byte, then the name, so this replaces the R
         // of README.TXT.
         b[fid + 38 + 1] = 'Q';
         // The identifier takes 38 + 1 + 10 = 49 bytes before padding, so 64 bytes hold it whole.
         // How much of them the CRC covers comes from the tag, not from this span.
         reseal(std::span(b).subspan(fid, 64));
     },
     [](const BuiltImage& built) {
         // One renamed identifier gives two problems, since names are compared both ways: the
         // record finds no entry, and the entry finds no record. The entry itself did not move, so
         // its byte is still README.TXT's.
         return std::vector<std::string>{
             "@GAME.ISO/README.TXT " +
                 at_byte(file_named(built.files, "README.TXT").record_offset) +
                 ": no UDF file entry of its name in its folder\n",
             "@GAME.ISO/QEADME.TXT (UDF file entry at byte " +
                 std::to_string(std::uint64_t(file_named(built.files, "README.TXT").entry_lba) *
                                sector) +
                 "): no ISO 9660 record of its name in its folder\n"};
     }},
    // README.TXT's exact spelling is nowhere; two identifiers carry it letter case aside.
    {"a UDF name that two identifiers carry letter case aside",
     [](Bytes& b, const BuiltImage& built) {
         for (const auto& [from, to] :
              {std::pair<std::string, std::string>{"README.TXT", "readme.txt"},
               {"INLINE.TXT", "Readme.txt"}}) {
             const std::size_t fid = identifier_of(b, built.directories[0].entry_lba + 1, from);
             std::copy(to.begin(), to.end(), b.begin() + std::ptrdiff_t(fid + 38 + 1));
             reseal(std::span(b).subspan(fid, 64));
         }
     },
     [](const BuiltImage& built) {
         const auto entry_at = [&](const std::string& path) {
             return std::to_string(std::uint64_t(file_named(built.files, path).entry_lba) * sector);
         };
         return std::vector<std::string>{
             "@GAME.ISO/README.TXT " +
                 at_byte(file_named(built.files, "README.TXT").record_offset) +
                 ": no UDF file entry of its name in its folder\n",
             "@GAME.ISO/readme.txt (UDF file entry at byte " + entry_at("README.TXT") +
                 "): no ISO 9660 record of its name in its folder\n",
             "@GAME.ISO/Readme.txt (UDF file entry at byte " + entry_at("INLINE.TXT") +
                 "): no ISO 9660 record of its name in its folder\n"};
     }},
    {"a type L path table pointing elsewhere",
     [](Bytes& b, const BuiltImage& built) {
         // Its second record is the first folder's, DATA: 8 bytes and the name "DATA".
         const std::size_t table = le32(b, 16 * sector + 140) * sector;
         // The root's record comes first and takes 10 bytes: 8 fixed, a name of one byte and one
         // of padding. The LBA stands 2 bytes into a record, so this changes DATA's.
         put32(b, table + 10 + 2, built.directories[1].lba + 1);
     },
     [](const BuiltImage& built) {
         // Again both directions are expected: DATA's record disagrees with the table, and the
         // table's entry leads to an LBA that belongs to no folder.
         return std::vector<std::string>{
             "@GAME.ISO/DATA " + at_byte(built.directories[1].record_offset) +
                 ": the type L path table at byte",
             "GAME.ISO: the type L path table at byte " + std::to_string(257 * sector) +
                 " names a folder at LBA " + std::to_string(built.directories[1].lba + 1) +
                 " that no directory record names (its entry 2)\n"};
     }},
    {"a type M path table pointing elsewhere",
     [](Bytes& b, const BuiltImage&) {
         // The type M table is the big-endian one, and the descriptor gives its location at byte
         // 148 big-endian too, hence be32 here where the type L case uses le32.
         const std::size_t table = std::size_t(be32(b, 16 * sector + 148)) * sector;
         // The LBA fills bytes 2 to 5 of the table's record, high byte first. Flipping 0x40 moves
         // it by 64 sectors, up or down depending on the bit's old value, so the expected text
         // stops before the LBA.
         b[table + 10 + 5] ^= 0x40; // the low byte of the big-endian LBA
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{"@GAME.ISO/DATA " +
                                         at_byte(built.directories[1].record_offset) +
                                         ": the type M path table at byte"};
     }},
    // The walk enters each folder once: a folder that names the root's extent ends there.
    {"a folder whose record names the root's extent",
     [](Bytes& b, const BuiltImage& built) {
         put_both(b, built.directories[1].record_offset + 2, built.directories[0].lba);
     },
     [](const BuiltImage& built) {
         // The root's own record stands in the volume descriptor at byte 156: 32768 + 156 = 32924.
         return std::vector<std::string>{"@GAME.ISO/DATA " +
                                         at_byte(built.directories[1].record_offset) +
                                         " overlaps @GAME.ISO (record at byte 32924)\n"};
     }},
};

// Passes when every line is one whole line and every expected part stands in some line. Lines
// beyond the expected ones are allowed, as one damage may cause several. With an empty expected
// list only the form of the lines is tested.
testing::AssertionResult holds_lines(const std::vector<std::string>& lines,
                                     const std::vector<std::string>& expected)
{
    // The first line feed must also be the last character, which rules out empty lines, missing
    // line ends and two problems run together in one string.
    for (const std::string& line : lines)
        if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
            return testing::AssertionFailure() << "not one whole line: '" << line << "'";
    for (const std::string& part : expected) {
        // The order does not matter, and one line may satisfy several parts.
        bool found = false;
        for (const std::string& line : lines)
            found = found || line.find(part) != std::string::npos;
        if (!found)
            return testing::AssertionFailure() << "no line holds '" << part << "' in:\n"
                                               << joined(lines);
    }
    return testing::AssertionSuccess();
}

// Has to return void, because ASSERT_EQ leaves the function with a plain return.
void run_corruptions(const TreeSpec& tree, std::span<const Corruption> corruptions)
{
    ScratchDir scratch;
    const BuiltImage built = build_test_image(tree, "BASE.ISO");
    const Bytes base = read_whole_file("BASE.ISO");
    // The untouched image must give no line at all. Otherwise a line found later could come from
    // the base image and not from the corruption.
    ASSERT_EQ(joined(check_file("BASE.ISO")), "");
    for (const Corruption& c : corruptions) {
        SCOPED_TRACE(c.what);
        // Each case starts from the sound bytes, so corruptions never add up.
        Bytes image = base;
        c.corrupt(image, built);
        write_whole_file("GAME.ISO", image);
        EXPECT_TRUE(holds_lines(check_file("GAME.ISO"), c.expected(built)));
    }
}

TEST(CheckImage, NamesTheFileOrStructureOfEachCorruption)
{
    run_corruptions(checked_tree(), single_layer_corruptions);
}

// A record that starts fewer bytes before its sector's end than its name length byte lies from
// its start, and claims more than is left: the check names the folder, reading nothing past the
// sector (the sanitizers' build sees such a read).
TEST(CheckImage, NamesAFolderWhoseRecordRunsPastTheEndOfItsSector)
{
    ScratchDir scratch;
    TreeSpec tree;
    // "." and ".." take 96 bytes, each "FILE00nn.BIN;1" 62: 31 of them end 30 bytes before the
    // sector's end, the others lie in the next sector.
    for (int i = 0; i < 40; ++i)
        tree.files.push_back(iso_builder::text_file(
            "DATA/FILE00" + std::string(1, char('0' + i / 10)) + char('0' + i % 10) + ".BIN", "x"));
    const BuiltImage built = build_test_image(tree, "BASE.ISO");
    Bytes image = read_whole_file("BASE.ISO");
    ASSERT_EQ(built.directories.size(), 2u);
    const iso_builder::BuiltDirectory& data = built.directories[1];
    const std::size_t start = std::size_t(data.lba) * sector;
    std::size_t end = 0;
    while (end < sector && image[start + end] != 0)
        end += image[start + end];
    ASSERT_LT(end, sector);
    ASSERT_GE(end + 32, sector); // the name length byte of a record there lies past the sector
    image[start + end] = 40;
    write_whole_file("GAME.ISO", image);
    EXPECT_TRUE(
        holds_lines(check_file("GAME.ISO"), {"@GAME.ISO/DATA " + at_byte(data.record_offset) +
                                             ": its folder's records are damaged at byte " +
                                             std::to_string(start + end) + "\n"}));
}

// Layer 1 of a dual-layer image, its LBAs counted from its sector L - 16, image sector
// first + its own sector.
std::size_t layer1_sector(const BuiltImage& built, std::size_t own)
{
    // second_layer_start is the image sector of layer 1's sector 16, its volume descriptor. Layer
    // 1's own sector 256 is therefore image sector second_layer_start + 240.
    return built.second_layer_start - 16 + own;
}

TreeSpec checked_dual_layer_tree()
{
    TreeSpec tree = checked_tree();
    // END.PSS with 7000 bytes fills four sectors and LAST.DAT has 4 bytes; the cases for layer 1
    // rely on both.
    tree.second_layer = {iso_builder::pattern_file("MOVIE/END.PSS", 7000, 3),
                         iso_builder::text_file("MOVIE/CREDITS.TXT", "thanks\r\n"),
                         iso_builder::text_file("LAST.DAT", "last")};
    // The anchor and file entry cases for layer 1 need UDF structures there to damage.
    tree.second_layer_udf = true;
    return tree;
}

const Corruption second_layer_corruptions[] = {
    {"a record of layer 1 whose big-endian extent differs",
     [](Bytes& b, const BuiltImage& built) {
         // Record offsets already count from the image's start, so no layer1_sector is needed.
         // Byte 9 is the lowest of the big-endian extent.
         b[file_named(built.second_layer_files, "MOVIE/END.PSS").record_offset + 9] ^= 0x02;
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "@GAME.ISO-LAYER1/MOVIE/END.PSS " +
             at_byte(file_named(built.second_layer_files, "MOVIE/END.PSS").record_offset) +
             ": its big-endian extent"};
     }},
    {"layer 1's volume space size that does not match",
     [](Bytes& b, const BuiltImage& built) {
         // Layer 1's descriptor lies at second_layer_start itself. The value written is 16 sectors
         // too small, as if the count began at the descriptor and not at layer 1's sector 0.
         put_both(b, std::size_t(built.second_layer_start) * sector + 80,
                  built.second_layer_sectors - 16);
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "GAME.ISO, second layer: the volume space size at byte " +
             std::to_string(std::uint64_t(built.second_layer_start) * sector + 80) + " is " +
             std::to_string(built.second_layer_sectors - 16) + " sectors where " +
             std::to_string(built.second_layer_sectors) + " are there\n"};
     }},
    {"a damaged anchor at layer 1's sector 256",
     [](Bytes& b, const BuiltImage& built) { b[layer1_sector(built, 256) * sector + 24] ^= 0x04; },
     [](const BuiltImage& built) {
         // The message gives the byte within the whole image, although 256 is the layer's own
         // sector number.
         return std::vector<std::string>{"GAME.ISO, second layer: the UDF anchor at byte " +
                                         std::to_string(layer1_sector(built, 256) * sector) +
                                         " is damaged"};
     }},
    {"a UDF file entry of layer 1 with another size",
     [](Bytes& b, const BuiltImage& built) {
         const BuiltFile& f = file_named(built.second_layer_files, "LAST.DAT");
         // Unlike record_offset, entry_lba counts in the layer's own sectors and has to be turned
         // into an image sector.
         auto entry = sector_of(b, layer1_sector(built, f.entry_lba));
         entry[entry_information_length] = 5;
         reseal(entry);
     },
     [](const BuiltImage& built) {
         const BuiltFile& f = file_named(built.second_layer_files, "LAST.DAT");
         return std::vector<std::string>{
             "@GAME.ISO-LAYER1/LAST.DAT " + at_byte(f.record_offset) +
             ": 4 bytes, but its UDF file entry at byte " +
             std::to_string(layer1_sector(built, f.entry_lba) * sector) + " says 5\n"};
     }},
    {"two overlapping extents on layer 1",
     [](Bytes& b, const BuiltImage& built) {
         const BuiltFile& movie = file_named(built.second_layer_files, "MOVIE/END.PSS");
         // The record holds an LBA of the layer's own count, so movie.lba goes in unchanged. With
         // four sectors in END.PSS, + 3 is its last one.
         put_both(b, file_named(built.second_layer_files, "LAST.DAT").record_offset + 2,
                  movie.lba + 3);
     },
     [](const BuiltImage& built) {
         return std::vector<std::string>{
             "@GAME.ISO-LAYER1/LAST.DAT " +
             at_byte(file_named(built.second_layer_files, "LAST.DAT").record_offset) +
             " overlaps @GAME.ISO-LAYER1/MOVIE/END.PSS"};
     }},
};

TEST(CheckImage, NamesTheFileOrStructureOfEachCorruptionOnTheSecondLayer)
{
    run_corruptions(checked_dual_layer_tree(), second_layer_corruptions);
}

// Each problem's key: what it is, in which layer, and the file or structure it names, without
// the image's name or byte offsets, so that the old image's problem and its rebuild's are one.
TEST(CheckImage, KnowsEachProblemByItsKindLayerAndSubject)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&, const BuiltImage&)> corrupt;
        std::vector<ImageProblem> expected; // lines aside
    };
    ScratchDir scratch;
    const BuiltImage built = build_test_image(checked_dual_layer_tree(), "BASE.ISO");
    const Bytes base = read_whole_file("BASE.ISO");
    const std::uint32_t data_lba = built.directories[1].lba;
    const Case cases[] = {
        {"a record whose big-endian extent differs",
         [](Bytes& b, const BuiltImage& built) {
             b[file_named(built.files, "DATA/A.BIN").record_offset + 9] ^= 0x01;
         },
         {{ProblemKind::record_orders, 0, "/DATA/A.BIN", ""}}},
        {"two overlapping extents, the pair in name order",
         [](Bytes& b, const BuiltImage& built) {
             const BuiltFile& a = file_named(built.files, "DATA/A.BIN");
             put_both(b, file_named(built.files, "DATA/B.BIN").record_offset + 2, a.lba + 2);
         },
         {{ProblemKind::overlap, 0, "/DATA/A.BIN\n/DATA/B.BIN", ""},
          {ProblemKind::udf_extent, 0, "/DATA/B.BIN", ""}}},
        {"a damaged anchor at sector 256",
         [](Bytes& b, const BuiltImage&) { b[256 * sector + 20] ^= 0x01; },
         {{ProblemKind::anchor_damaged, 0, "256", ""}}},
        {"no anchor in the image's last sector, the second layer's",
         [](Bytes& b, const BuiltImage& built) {
             auto last = sector_of(b, built.total_sectors - 1);
             std::fill(last.begin(), last.end(), 0);
         },
         {{ProblemKind::anchor_missing, 1, "last", ""}}},
        // DATA's entry names the sector behind DATA's: the stray entry is known by that LBA.
        {"a type L path table pointing elsewhere",
         [](Bytes& b, const BuiltImage& built) {
             const std::size_t table = le32(b, 16 * sector + 140) * sector;
             put32(b, table + 10 + 2, built.directories[1].lba + 1);
         },
         {{ProblemKind::path_table_no_folder, 0, "L\n/DATA", ""},
          {ProblemKind::path_table_stray, 0, "L\n" + std::to_string(data_lba + 1), ""}}},
        {"a UDF file entry of layer 1 with another size",
         [](Bytes& b, const BuiltImage& built) {
             const BuiltFile& f = file_named(built.second_layer_files, "LAST.DAT");
             auto entry = sector_of(b, layer1_sector(built, f.entry_lba));
             entry[entry_information_length] = 5;
             reseal(entry);
         },
         {{ProblemKind::udf_size, 1, "/LAST.DAT", ""}}},
        {"layer 1's volume space size whose byte orders differ",
         [](Bytes& b, const BuiltImage& built) {
             b[std::size_t(built.second_layer_start) * sector + 84] ^= 0x01;
         },
         {{ProblemKind::volume_size_orders, 1, "", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = base;
        c.corrupt(image, built);
        write_whole_file("GAME.ISO", image);
        std::FILE* file = open_checked("GAME.ISO", "rb");
        const std::vector<ImageProblem> found = check_image(file, "GAME.ISO", {});
        const std::vector<CheckedProblem> old = check_rebuilt_image(file, "GAME.ISO", {true, true});
        const std::vector<CheckedProblem> renamed =
            check_rebuilt_image(file, "NEW_GAME.ISO", {true, true});
        std::fclose(file);
        const std::vector<ImageProblem>& expected = c.expected;
        ASSERT_EQ(found.size(), expected.size()) << joined(check_file("GAME.ISO"));
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(int(found[i].kind), int(expected[i].kind)) << found[i].line;
            EXPECT_EQ(found[i].layer, expected[i].layer) << found[i].line;
            EXPECT_EQ(found[i].subject, expected[i].subject) << found[i].line;
            EXPECT_EQ(old[i].udf, is_udf_problem(found[i].kind)) << found[i].line;
            EXPECT_EQ(old[i].layer, found[i].layer);
            // Another image name, another line; the same key.
            EXPECT_NE(old[i].line, renamed[i].line);
            EXPECT_EQ(old[i].key, renamed[i].key);
        }
        for (std::size_t i = 0; i + 1 < old.size(); ++i)
            EXPECT_NE(old[i].key, old[i + 1].key);
    }
}

// A rebuild that left a layer's UDF view as it was leaves out that comparison, and only it.
TEST(CheckImage, LeavesOutTheUdfComparisonOfALayerOutOfScope)
{
    ScratchDir scratch;
    const BuiltImage built = build_test_image(checked_dual_layer_tree(), "GAME.ISO");
    Bytes image = read_whole_file("GAME.ISO");
    auto layer0_entry = sector_of(image, file_named(built.files, "DATA/A.BIN").entry_lba);
    // Makes the length 5001 where the record says 5000. Together with the entry of LAST.DAT below,
    // each layer then has exactly one UDF entry with a wrong size.
    layer0_entry[entry_information_length] ^= 0x01;
    reseal(layer0_entry);
    const BuiltFile& last = file_named(built.second_layer_files, "LAST.DAT");
    auto layer1_entry = sector_of(image, layer1_sector(built, last.entry_lba));
    // 4 becomes 6.
    layer1_entry[entry_information_length] ^= 0x02;
    reseal(layer1_entry);
    // A fault outside the UDF view.
    image[file_named(built.files, "README.TXT").record_offset + 6] ^= 0x01;
    write_whole_file("GAME.ISO", image);

    // The default scope compares the UDF view of both layers, so this run has to show all the
    // faults.
    const std::string all = joined(check_file("GAME.ISO"));
    // The flags stand for layer 0 and layer 1 in that order. The variable is named after the layer
    // left out, so layer0 must lack A.BIN's line and still have LAST.DAT's.
    const std::string layer0 = joined(check_file("GAME.ISO", ImageCheckScope{{false, true}}));
    const std::string layer1 = joined(check_file("GAME.ISO", ImageCheckScope{{true, false}}));
    // This fault sits in an ISO 9660 record, so every one of the three runs must report it,
    // whatever its scope.
    const std::string record_fault = "@GAME.ISO/README.TXT ";
    for (const std::string* lines : {&all, &layer0, &layer1})
        EXPECT_NE(lines->find(record_fault), std::string::npos) << *lines;
    EXPECT_NE(all.find("@GAME.ISO/DATA/A.BIN"), std::string::npos) << all;
    EXPECT_NE(all.find("@GAME.ISO-LAYER1/LAST.DAT"), std::string::npos) << all;
    EXPECT_EQ(layer0.find("@GAME.ISO/DATA/A.BIN"), std::string::npos) << layer0;
    EXPECT_NE(layer0.find("@GAME.ISO-LAYER1/LAST.DAT"), std::string::npos) << layer0;
    EXPECT_NE(layer1.find("@GAME.ISO/DATA/A.BIN"), std::string::npos) << layer1;
    EXPECT_EQ(layer1.find("@GAME.ISO-LAYER1/LAST.DAT"), std::string::npos) << layer1;
}

// Directory records that point into one another, sizes past every end, path tables of any
// length: the check ends on each, one line per problem.
TEST(CheckImage, EndsOnAHostileTree)
{
    ScratchDir scratch;
    const BuiltImage built = build_test_image(checked_tree(), "BASE.ISO");
    const Bytes base = read_whole_file("BASE.ISO");
    // The cases that need positions from the layout capture built; the others damage fixed places.
    const std::function<void(Bytes&)> hostile[] = {
        // The root's record in the descriptor sends it to the path table's sector.
        [](Bytes& b) { put_both(b, 16 * sector + 156 + 2, 257); },
        // The root as long as the image could ever be.
        [](Bytes& b) { put_both(b, 16 * sector + 156 + 10, 0xFFFFFFFFu); },
        // A path table of 4 GiB less one byte.
        [](Bytes& b) { put_both(b, 16 * sector + 132, 0xFFFFFFFFu); },
        // A file of the folder DATA turned into a folder: DATA itself, met again inside.
        [&built](Bytes& b) {
            const std::size_t record = file_named(built.files, "DATA/A.BIN").record_offset;
            // Byte 25 of a record holds the file flags, and bit 0x02 marks a directory.
            b[record + 25] |= 0x02;
            put_both(b, record + 2, built.directories[1].lba);
        },
        // Every record of the root's sector a single byte long.
        [&built](Bytes& b) {
            auto root = sector_of(b, built.directories[0].lba);
            // A record's first byte is its length. From byte 96 on each byte now reads as a length
            // of 1, less than the 33 bytes a record needs before its name.
            std::fill(root.begin() + 96, root.end(), 1);
        },
        // No volume at all.
        [](Bytes& b) { std::fill(b.begin() + 16 * sector, b.begin() + 17 * sector, 0); },
    };
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        SCOPED_TRACE(i);
        Bytes image = base;
        hostile[i](image);
        write_whole_file("GAME.ISO", image);
        const std::vector<std::string> lines = check_file("GAME.ISO");
        // Which problems are named is left open. The case asks that the check returns, reports
        // something and keeps to whole lines.
        EXPECT_FALSE(lines.empty());
        EXPECT_TRUE(holds_lines(lines, {}));
    }
}

// Every kind of image the builder makes: each UDF form, the UDF structures behind the data, gaps,
// each data order, zero-byte files with and without a sector of their own, a floor for layer 0,
// dual-layer images with and without UDF on layer 1.
TEST(CheckImage, FindsNothingInEveryKindOfBuilderImage)
{
    ScratchDir scratch;
    std::vector<std::pair<std::string, TreeSpec>> trees = {
        {"the game sample", iso_builder::game_sample_tree()},
        {"every UDF form", iso_builder::udf_forms_tree()},
        {"the demo, UDF behind the data", iso_builder::demo_example_tree()},
        {"the files log example", iso_builder::files_log_example_tree()},
        {"names Windows refuses", iso_builder::windows_names_tree()},
        {"dual layer, ISO 9660 alone on layer 1", iso_builder::dual_layer_tree()},
    };
    // The same tree is in the list above with its own setting, so layer 1 is tested both without
    // and with UDF.
    TreeSpec with_udf = iso_builder::dual_layer_tree();
    with_udf.second_layer_udf = true;
    trees.emplace_back("dual layer with UDF on layer 1", with_udf);
    TreeSpec after = checked_tree();
    after.udf = iso_builder::UdfPlacement::after_data;
    trees.emplace_back("UDF behind the data", after);
    TreeSpec gaps = checked_tree();
    gaps.gap_sectors = 3;
    trees.emplace_back("gaps", gaps);
    TreeSpec own_sector = checked_tree();
    own_sector.zero_size_shares_next = false;
    trees.emplace_back("a zero-byte file's LBA its own", own_sector);
    TreeSpec floor = checked_dual_layer_tree();
    // 1024 sectors are 2 MiB, set as the least length of layer 0.
    floor.first_layer_sectors = 1024;
    floor.gap_sectors = 1;
    trees.emplace_back("dual layer, a floor for layer 0 and gaps", floor);
    for (auto order :
         {iso_builder::DataOrder::depth_first, iso_builder::DataOrder::breadth_first,
          iso_builder::DataOrder::reverse_depth_first, iso_builder::DataOrder::listed}) {
        TreeSpec ordered = checked_dual_layer_tree();
        ordered.data_order = order;
        // Adds a second level of folders, and stands last in the list although it lies below DATA,
        // so the list's order is not the tree's.
        ordered.files.push_back(iso_builder::text_file("DATA/DEEP/Z.BIN", "z"));
        trees.emplace_back("data order " + std::to_string(int(order)), ordered);
    }
    for (const auto& [what, tree] : trees) {
        SCOPED_TRACE(what);
        build_test_image(tree, "GAME.ISO");
        // A failed expectation does not end the loop, so one run shows every kind of image that
        // gives lines.
        EXPECT_EQ(joined(check_file("GAME.ISO")), "");
    }
}

#if !defined(_WIN32)
// Images the tool rebuilt, packed and keep-LBA, one layer and two, with files grown and shrunk
// so that the rebuild moves them and rewrites their UDF entries. Not under Windows, where a
// death test's child runs the test again from its start and finds the earlier cases' dumps
// missing; the rebuild tests run the modes there.
TEST(CheckImage, FindsNothingInImagesTheToolRebuilt)
{
    const std::pair<std::string, TreeSpec> trees[] = {
        {"one layer", checked_tree()},
        {"two layers", checked_dual_layer_tree()},
    };
    for (const auto& [what, tree] : trees)
        for (RebuildLayout layout : {RebuildLayout::packed, RebuildLayout::keep_lba}) {
            SCOPED_TRACE(what + (layout == RebuildLayout::packed ? ", packed" : ", keep-LBA"));
            // A fresh directory for each case, so no dump or rebuilt image of the case before can
            // be picked up.
            ScratchDir scratch;
            build_test_image(tree, "GAME.ISO");
            // Writes the files directories whose files are replaced next; the rebuild then takes
            // the new contents from there.
            dump_with_tool("GAME.ISO");
            // From 5000 to 9000 bytes A.BIN grows from three sectors to five.
            write_whole_file("@GAME.ISO/DATA/A.BIN", Bytes(9000, 0x41));
            write_whole_file("@GAME.ISO/README.TXT", Bytes(3, 0x52));
            // Only the two-layer tree has this directory. END.PSS grows from four sectors to six.
            if (!tree.second_layer.empty())
                write_whole_file("@GAME.ISO-LAYER1/MOVIE/END.PSS", Bytes(12000, 0x45));
            const std::string shown = rebuild_with_tool("GAME.ISO", layout);
            // Stops here on a failed rebuild and shows its output, as checking NEW_GAME.ISO would
            // then say nothing useful.
            ASSERT_NE(shown.find("Rebuild complete!"), std::string::npos) << shown;
            EXPECT_EQ(joined(check_file("NEW_GAME.ISO")), "");
        }
}

#endif

} // namespace
