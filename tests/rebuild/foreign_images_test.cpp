// Images that other mastering tools wrote, made here by genisoimage and xorriso themselves: their
// path tables lie where their primary volume descriptor says (near sector 18), their Rock Ridge
// continuation areas between the tree and the files. The tool dumps, lists and rebuilds those
// whose one directory tree is the primary one, and refuses, before anything is created, those
// that hold a second tree (Joliet) or a boot record, which a rebuild would leave pointing at the
// files' old places.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/scratch.h"

#if !defined(_WIN32)

#include "tests/support/tool_process.h"
#include "tests/tools/readers.h"

namespace fs = std::filesystem;

namespace {

// The tree every image is made of: two folders deep, files of a few sectors and one of a few
// bytes, level-1 names, so that the primary tree holds the names dump writes.
const std::vector<std::pair<std::string, std::size_t>> tree_files = {
    {"SYSTEM.CNF", 57}, {"SLUS_123.45", 5000}, {"DIR1/A.BIN", 3000}, {"DIR1/SUB/B.DAT", 10}};

void make_tree(const std::string& folder)
{
    for (const auto& [path, size] : tree_files) {
        fs::create_directories(fs::path(folder + "/" + path).parent_path());
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = std::uint8_t((i * 131 + path.size() * 7) >> 2);
        write_whole_file(folder + "/" + path, bytes);
    }
}

CommandResult tool(const std::string& arguments)
{
    return run_command(quoted(tool_path()) + " " + arguments);
}

std::set<std::string> entries_here()
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

std::uint32_t le32_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t(bytes.at(at)) | std::uint32_t(bytes.at(at + 1)) << 8 |
           std::uint32_t(bytes.at(at + 2)) << 16 | std::uint32_t(bytes.at(at + 3)) << 24;
}

// The bytes of the continuation area that the root's "." record names in its system use field
// (a "CE" entry: block, offset and length, both-endian); empty when it names none. Both tools
// keep the Rock Ridge extension reference ("ER") there.
std::vector<std::uint8_t> root_continuation_area(const std::vector<std::uint8_t>& image)
{
    const std::size_t root = std::size_t(le32_at(image, 16 * 2048 + 156 + 2)) * 2048;
    const std::size_t length = image.at(root);
    // The "." record's identifier is one byte, padded to an even length: system use from 34.
    for (std::size_t at = root + 34; at + 28 <= root + length;) {
        const std::size_t entry_length = image.at(at + 2);
        if (entry_length == 0)
            break;
        if (image[at] == 'C' && image[at + 1] == 'E') {
            const std::size_t area =
                std::size_t(le32_at(image, at + 4)) * 2048 + le32_at(image, at + 12);
            const std::size_t area_length = le32_at(image, at + 20);
            return {image.begin() + std::ptrdiff_t(area),
                    image.begin() + std::ptrdiff_t(area + area_length)};
        }
        at += entry_length;
    }
    return {};
}

struct MadeImage {
    const char* what;
    const char* command; // makes IMG.ISO from the folder tree
    bool rock_ridge;
};

const MadeImage served[] = {
    {"genisoimage plain", "genisoimage -quiet -V TEST -o IMG.ISO tree", false},
    {"genisoimage -R", "genisoimage -quiet -R -o IMG.ISO tree", true},
    {"xorriso (Rock Ridge by default)", "xorriso -as mkisofs -quiet -o IMG.ISO tree", true},
};

} // namespace

TEST(ForeignImages, AreDumpedRebuiltAndReadBackByTheReaders)
{
    ASSERT_TRUE(readers_installed());
    for (const MadeImage& made : served) {
        SCOPED_TRACE(made.what);
        ScratchDir scratch;
        make_tree("tree");
        ASSERT_EQ(run_command(std::string(made.command) + " 2>/dev/null").status, 0);
        const std::vector<std::uint8_t> original = read_whole_file("IMG.ISO");

        const CommandResult dumped = tool("dump IMG.ISO");
        ASSERT_EQ(dumped.status, 0) << dumped.err;
        const CommandResult same = run_command("diff -r tree @IMG.ISO");
        EXPECT_EQ(same.status, 0) << same.out;
        const CommandResult listed = tool("list IMG.ISO");
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("\tDIR1/SUB/B.DAT\n"), std::string::npos) << listed.out;

        // An unedited keep-LBA rebuild gives the image back byte for byte.
        const CommandResult kept = tool("rebuild --keep-lba IMG.ISO");
        ASSERT_EQ(kept.status, 0) << kept.err;
        EXPECT_TRUE(read_whole_file("NEW_IMG.ISO") == original);
        fs::remove("NEW_IMG.ISO");

        // One file grown past its sectors, one emptied: the packed rebuild is read back right.
        write_whole_file("@IMG.ISO/DIR1/A.BIN", std::vector<std::uint8_t>(7000, 0xA5));
        write_whole_file("@IMG.ISO/SYSTEM.CNF", {});
        for (const char* layout : {"", "--keep-lba "}) {
            SCOPED_TRACE(layout);
            fs::remove("NEW_IMG.ISO");
            const CommandResult rebuilt = tool(std::string("rebuild ") + layout + "IMG.ISO");
            ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
            EXPECT_EQ(tool("check NEW_IMG.ISO").status, 0);
            fs::remove_all("out");
            ASSERT_EQ(run_command("7zz x -tiso -oout NEW_IMG.ISO").status, 0);
            const CommandResult read_back = run_command("diff -r out @IMG.ISO");
            EXPECT_EQ(read_back.status, 0) << read_back.out;
            const CommandResult info = run_command("isoinfo -d -i NEW_IMG.ISO");
            EXPECT_EQ(info.out.find("Rock Ridge signatures") != std::string::npos, made.rock_ridge)
                << info.out;
            if (made.rock_ridge) {
                // The continuation area lies between the tree and the files: it is carried as
                // it is, not overwritten by a file's data.
                const std::vector<std::uint8_t> area = root_continuation_area(original);
                ASSERT_GE(area.size(), 2u);
                EXPECT_EQ(area[0], 'E');
                EXPECT_EQ(area[1], 'R');
                EXPECT_TRUE(root_continuation_area(read_whole_file("NEW_IMG.ISO")) == area);
                // The names the system use fields carry.
                const CommandResult rr = run_command("isoinfo -R -l -i NEW_IMG.ISO");
                EXPECT_NE(rr.out.find(" A.BIN "), std::string::npos) << rr.out;
                EXPECT_NE(rr.out.find(" SLUS_123.45 "), std::string::npos) << rr.out;
            }
        }
        fs::remove_all("out");
    }
}

TEST(ForeignImages, ThatHoldASecondTreeOrABootRecordAreRefusedBeforeAnythingIsCreated)
{
    ASSERT_TRUE(readers_installed());
    struct Refused {
        const char* what;
        const char* command;
        const char* holds;
    };
    const Refused cases[] = {
        {"genisoimage -J -R", "genisoimage -quiet -J -R -o IMG.ISO tree",
         "a Joliet directory tree at sector 17"},
        {"xorriso -J", "xorriso -as mkisofs -quiet -J -o IMG.ISO tree",
         "a Joliet directory tree at sector 17"},
        {"genisoimage El Torito",
         "genisoimage -quiet -b SYSTEM.CNF -no-emul-boot -boot-load-size 4 -o IMG.ISO tree",
         "an El Torito boot record at sector 17"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        make_tree("tree");
        ASSERT_EQ(run_command(std::string(c.command) + " 2>/dev/null").status, 0);
        const std::set<std::string> before = entries_here();
        const std::string refusal = std::string("The 'IMG.ISO' ISO file holds ") + c.holds +
                                    "; Tessalune serves images whose one directory tree is the "
                                    "primary ISO 9660 one!\n";
        for (const char* mode : {"dump", "list"}) {
            const CommandResult run = tool(std::string(mode) + " IMG.ISO");
            EXPECT_EQ(run.status, 1) << mode;
            EXPECT_EQ(run.err, refusal) << mode;
            EXPECT_EQ(entries_here(), before) << mode;
        }
        // A files log of the image's records, as a user might write by hand: the rebuild
        // refuses the image itself.
        const std::string log = "|47210||@IMG.ISO/SYSTEM.CNF|\r\n//2";
        write_whole_file("IMG.ISO-FILELIST-LSN.TXT",
                         std::vector<std::uint8_t>(log.begin(), log.end()));
        fs::create_directory("@IMG.ISO");
        fs::copy_file("tree/SYSTEM.CNF", "@IMG.ISO/SYSTEM.CNF");
        const CommandResult rebuilt = tool("rebuild IMG.ISO");
        EXPECT_EQ(rebuilt.status, 1);
        EXPECT_EQ(rebuilt.err, refusal);
        EXPECT_FALSE(fs::exists("NEW_IMG.ISO"));
    }
}

// genisoimage -udf writes a UDF bridge whose file entries lack the marks a rebuild finds the
// header region by: dump refuses it before anything is created, so that no edit is made that no
// rebuild could take; list lists it, with every room 0.
TEST(ForeignImages, WithAnUnmarkedUdfBridgeAreNotDumped)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    make_tree("tree");
    ASSERT_EQ(run_command("genisoimage -quiet -udf -o IMG.ISO tree 2>/dev/null").status, 0);
    const std::set<std::string> before = entries_here();
    const CommandResult dumped = tool("dump IMG.ISO");
    EXPECT_EQ(dumped.status, 1);
    EXPECT_EQ(dumped.err, "The 'IMG.ISO' ISO file has a UDF view whose file entries lack the marks "
                          "of a pressed PS2 DVD; Tessalune cannot rebuild it!\n");
    EXPECT_EQ(entries_here(), before);
    const CommandResult listed = tool("list IMG.ISO");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\t3000\t0\tDIR1/A.BIN\n"), std::string::npos) << listed.out;
}

#endif
