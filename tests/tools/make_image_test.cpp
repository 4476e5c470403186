// make_image: images from folders on disk and the sample disc, and the names it must refuse.
#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "tests/tools/readers.h"
#include "tools/sample_trees.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Only the program's path is quoted: the arguments reach the shell as they stand, so one string
// can hold several words, and a name with a space or a ';' needs quotes of its own.
std::string make_image_command(const std::string& arguments)
{
    return quoted((build_folder() / "make_image").string()) + " " + arguments;
}

// Lists the regular files below a folder, each with its bytes.
std::map<std::string, std::vector<std::uint8_t>> contents_below(const fs::path& folder)
{
    // The keys are names relative to the folder, so the maps of two folders are equal when both
    // hold the same names with the same bytes. A folder without files leaves no trace here, so the
    // tests look for empty folders separately.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const std::string& name : files_below(folder))
        files[name] = read_whole_file(folder / name);
    return files;
}

} // namespace

TEST(MakeImage, BuildsAnImageOfAFolderWithNamesAsTheyAre)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    // The tree holds the edge cases: an empty folder, a lower-case name, a file of no bytes, and
    // one of 5000 bytes, which ends 904 bytes into its third sector of 2048.
    fs::create_directories("src/DATA/EMPTY");
    write_text_file("src/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n");
    write_text_file("src/lower.txt", "lower case stays lower case");
    write_whole_file("src/DATA/MAIN.BIN", std::vector<std::uint8_t>(5000, 0xA5));
    write_text_file("src/DATA/ZERO.DAT", "");

    CommandResult made = run_command(make_image_command("src OUT.ISO"));
    ASSERT_EQ(made.status, 0) << made.err;

    CommandResult udf = run_command("7zz x -tudf -oudf-view OUT.ISO");
    EXPECT_EQ(udf.status, 0) << udf.out;
    EXPECT_EQ(contents_below("udf-view"), contents_below("src"));
    EXPECT_TRUE(fs::is_directory("udf-view/DATA/EMPTY"));
    // xorriso extracts files to disk only after -osirrox on.
    CommandResult iso = run_command("xorriso -osirrox on -indev OUT.ISO -extract / iso-view");
    EXPECT_EQ(iso.status, 0) << iso.err;
    EXPECT_EQ(contents_below("iso-view"), contents_below("src"));
    CommandResult udfinfo = run_command("udfinfo OUT.ISO");
    EXPECT_EQ(udfinfo.err, "");
    // Four files: SYSTEM.CNF, lower.txt, MAIN.BIN and ZERO.DAT. Three directories: the root, DATA
    // and DATA/EMPTY. The newlines around the numbers keep 4 from matching the start of 40.
    EXPECT_NE(udfinfo.out.find("\nnumfiles=4\nnumdirs=3\n"), std::string::npos) << udfinfo.out;
}

TEST(MakeImage, RefusesNamesIso9660CannotHold)
{
    struct Case {
        const char* path; // created below src/
        // The part of the path that the message must hold: the file's name, or the folder when the
        // folder is what is refused.
        const char* named;
    };
    // The long file name has 36 characters and the long folder name 34. In the last case H is the
    // eighth folder below the root, which puts it on level 9 where ISO 9660 ends at 8; the file's
    // own name would be fine.
    const Case cases[] = {
        {"bad name.txt", "bad name.txt"},
        {"DATA/UML\xC3\x84UT.BIN", "UML\xC3\x84UT.BIN"},
        {"EXCLAIM!.TXT", "EXCLAIM!.TXT"},
        {"A_FILE_NAME_LONGER_THAN_30_CHARS.TXT", "A_FILE_NAME_LONGER_THAN_30_CHARS.TXT"},
        {"A_FOLDER_NAME_LONGER_THAN_31_CHARS/X.TXT", "A_FOLDER_NAME_LONGER_THAN_31_CHARS"},
        {"A/B/C/D/E/F/G/H/NINTH.TXT", "A/B/C/D/E/F/G/H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh folder for each case, so that neither a bad name nor an image of an earlier case
        // can decide this one.
        ScratchDir scratch;
        fs::path file = fs::path("src") / c.path;
        fs::create_directories(file.parent_path());
        write_text_file(file, "x");
        // With a good file beside the bad one, the test also shows that a single bad name stops
        // the whole image instead of being left out.
        write_text_file("src/GOOD.TXT", "a name that is fine");
        CommandResult made = run_command(make_image_command("src OUT.ISO"));
        EXPECT_EQ(made.status, 1);
        EXPECT_NE(made.err.find(c.named), std::string::npos) << made.err;
        EXPECT_FALSE(fs::exists("OUT.ISO"));
    }
}

// The other side of the limit tested above: the root is level 1, so G, the seventh folder below
// it, is level 8 and must still be accepted.
TEST(MakeImage, AcceptsSevenFoldersBelowTheRoot)
{
    ScratchDir scratch;
    fs::create_directories("src/A/B/C/D/E/F/G");
    write_text_file("src/A/B/C/D/E/F/G/EIGHTH.TXT", "the deepest level ISO 9660 has");
    CommandResult made = run_command(make_image_command("src OUT.ISO"));
    ASSERT_EQ(made.status, 0) << made.err;
    // isoinfo -x writes the file to standard output, so the captured text is the file itself. The
    // quotes keep the shell from ending the command at ";1".
    CommandResult extracted = run_command("isoinfo -i OUT.ISO -x '/A/B/C/D/E/F/G/EIGHTH.TXT;1'");
    EXPECT_EQ(extracted.out, "the deepest level ISO 9660 has");
}

TEST(MakeImage, WritesTheSampleDiscInEitherUdfPlacement)
{
    ASSERT_TRUE(readers_installed());
    // The second option begins with a space because it is appended straight to the image's name;
    // the empty one leaves the command as it is.
    for (const char* option : {"", " --udf-after-data"}) {
        SCOPED_TRACE(option);
        ScratchDir scratch;
        CommandResult made =
            run_command(make_image_command(std::string("--sample SAMPLE.ISO") + option));
        ASSERT_EQ(made.status, 0) << made.err;
        CommandResult udf = run_command("7zz x -tudf -oudf-view SAMPLE.ISO");
        EXPECT_EQ(udf.status, 0) << udf.out;
        EXPECT_TRUE(folder_matches("udf-view", iso_builder::game_sample_tree()));
        CommandResult udfinfo = run_command("udfinfo SAMPLE.ISO");
        EXPECT_EQ(udfinfo.err, "");
    }
}

// The UDF partition starts at the file set descriptor (its block 0) unless asked for sector 257;
// stock pycdlib reads the first.
TEST(MakeImage, StartsTheUdfPartitionAtTheFileSetDescriptorUnlessAsked)
{
    ASSERT_TRUE(readers_installed());
    for (const bool at_path_tables : {false, true}) {
        SCOPED_TRACE(at_path_tables ? "at the path tables" : "at the file set descriptor");
        ScratchDir scratch;
        CommandResult made = run_command(
            make_image_command(std::string("--sample SAMPLE.ISO") +
                               (at_path_tables ? " --udf-partition-at-path-tables" : "")));
        ASSERT_EQ(made.status, 0) << made.err;
        const std::vector<std::uint8_t> image = read_whole_file("SAMPLE.ISO");
        const std::uint32_t file_set_block = le32(image, 35 * 2048 + 248 + 4);
        if (at_path_tables) {
            EXPECT_EQ(le32(image, 34 * 2048 + 188), 257u);
            EXPECT_GT(file_set_block, 0u);
        } else {
            EXPECT_GT(le32(image, 34 * 2048 + 188), 257u);
            EXPECT_EQ(file_set_block, 0u);
        }
        const PycdlibListing listing = pycdlib_listing("SAMPLE.ISO", "udf");
        EXPECT_EQ(listing.read, !at_path_tables) << listing.refusal;
        CommandResult udf = run_command("7zz x -tudf -oudf-view SAMPLE.ISO");
        EXPECT_EQ(udf.status, 0) << udf.out;
        EXPECT_TRUE(folder_matches("udf-view", iso_builder::game_sample_tree()));
    }
}

TEST(MakeImage, WrongArgumentsEndWithStatus1)
{
    ScratchDir scratch;
    // In order: no arguments, an option without its image name, one word too many, and a source
    // folder that does not exist.
    for (const char* arguments : {"", "--sample", "one two three", "missing-folder OUT.ISO"}) {
        SCOPED_TRACE(arguments);
        CommandResult made = run_command(make_image_command(arguments));
        // Exactly 1, not just any failure: a shell that cannot find the program ends with 127 and
        // also writes to standard error.
        EXPECT_EQ(made.status, 1);
        EXPECT_NE(made.err, "");
        EXPECT_FALSE(fs::exists("OUT.ISO"));
    }
}

TEST(MakeImage, RefusesToWriteTheImageIntoItsOwnFolder)
{
    ScratchDir scratch;
    fs::create_directories("src");
    write_text_file("src/A.TXT", "a");
    // The image would lie in the folder it is made from, and so among its own input files.
    CommandResult made = run_command(make_image_command("src src/OUT.ISO"));
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("src/OUT.ISO"), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists("src/OUT.ISO"));
}

// A second folder makes layer 1 of a dual-layer image, read by the readers when cut out at
// L - 16; the layer break lies where --first-layer-sectors asks.
TEST(MakeImage, BuildsADualLayerImageOfTwoFolders)
{
    ASSERT_TRUE(readers_installed());
    ScratchDir scratch;
    fs::create_directories("src/DATA");
    fs::create_directories("src1/DATA");
    fs::create_directories("src1/MOVIE/EMPTY");
    write_text_file("src/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n");
    // Both layers hold a DATA/MAIN.BIN, but of different size and bytes, so that a file read from
    // the wrong layer shows in the comparison.
    write_whole_file("src/DATA/MAIN.BIN", std::vector<std::uint8_t>(5000, 0xA5));
    write_whole_file("src1/DATA/MAIN.BIN", std::vector<std::uint8_t>(7000, 0x5A));
    write_text_file("src1/MOVIE/END.PSS", "the ending, on layer 1");

    CommandResult made = run_command(make_image_command(
        "src OUT.ISO --second-layer src1 --second-layer-udf --first-layer-sectors 512"));
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::uint8_t> image = read_whole_file("OUT.ISO");
    // This must stop the test, since the reads below index the image at sector 512 and the copy
    // starts at sector 496.
    ASSERT_GT(image.size(), std::size_t(512 + 256) * 2048);
    // Sector 16 holds the primary volume descriptor, with the volume space size in sectors at its
    // byte 80. The first layer's volume has to end where the second layer begins.
    EXPECT_EQ(le32(image, 16 * 2048 + 80), 512u);
    // Layer 1's descriptor lies at sector 512 itself, as sector 16 of a volume that counts from
    // sector 496. Its size plus 496 must therefore give the sectors of the whole image: in an
    // image of 1000 sectors it would say 504.
    EXPECT_EQ(le32(image, 512 * 2048 + 80) + 512 - 16, image.size() / 2048);
    // Cutting at sector 496 puts layer 1's descriptor at sector 16 of the new file, where the
    // readers look for it.
    write_whole_file("LAYER1.ISO",
                     std::vector<std::uint8_t>(image.begin() + 496 * 2048, image.end()));

    CommandResult layer0 = run_command("xorriso -osirrox on -indev OUT.ISO -extract / layer0");
    EXPECT_EQ(layer0.status, 0) << layer0.err;
    EXPECT_EQ(contents_below("layer0"), contents_below("src"));
    for (const char* view : {"iso", "udf"}) {
        SCOPED_TRACE(view);
        const std::string folder = std::string("layer1_") + view;
        CommandResult layer1 =
            run_command("7zz x -t" + std::string(view) + " -o" + folder + " LAYER1.ISO");
        EXPECT_EQ(layer1.status, 0) << layer1.out << layer1.err;
        EXPECT_EQ(contents_below(folder), contents_below("src1"));
        EXPECT_TRUE(fs::is_directory(folder + "/MOVIE/EMPTY"));
    }
    CommandResult udfinfo = run_command("udfinfo LAYER1.ISO");
    EXPECT_EQ(udfinfo.err, "");
    // Two files, DATA/MAIN.BIN and MOVIE/END.PSS; four directories, the root, DATA, MOVIE and
    // MOVIE/EMPTY.
    EXPECT_NE(udfinfo.out.find("\nnumfiles=2\nnumdirs=4\n"), std::string::npos) << udfinfo.out;

    // The sample: ISO 9660 alone on its layer 1, which begins at sector 320.
    made = run_command(make_image_command("--sample-dual-layer SAMPLE.ISO"));
    ASSERT_EQ(made.status, 0) << made.err;
    image = read_whole_file("SAMPLE.ISO");
    ASSERT_GT(image.size(), std::size_t(320 + 256) * 2048);
    EXPECT_EQ(le32(image, 16 * 2048 + 80), 320u);
    // Sector 304 is 320 - 16, the same cut as for the image above.
    write_whole_file("SAMPLE1.ISO",
                     std::vector<std::uint8_t>(image.begin() + 304 * 2048, image.end()));
    CommandResult sample = run_command("7zz x -tiso -osample1 SAMPLE1.ISO");
    EXPECT_EQ(sample.status, 0) << sample.out << sample.err;
    // folder_matches reads nothing of a tree but its files, so the other fields can stay at their
    // defaults.
    iso_builder::TreeSpec second;
    second.files = iso_builder::dual_layer_tree().second_layer;
    EXPECT_TRUE(folder_matches("sample1", second));
}

TEST(MakeImage, RefusesDualLayerOptionsThatCannotApply)
{
    struct Case {
        const char* arguments;
        const char* named; // in the message
    };
    const Case cases[] = {
        {"src OUT.ISO --second-layer", "usage"},
        {"src OUT.ISO --second-layer-udf", "--second-layer-udf"},
        {"--sample OUT.ISO --second-layer src1", "--second-layer"},
        {"--sample-dual-layer OUT.ISO --second-layer src1", "--second-layer"},
        {"src OUT.ISO --second-layer missing", "missing"},
        {"src OUT.ISO --second-layer src1 --first-layer-sectors 1000", "1000"},
        {"src OUT.ISO --first-layer-sectors many", "many"},
        {"src OUT.ISO --trailing-sectors some", "some"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ScratchDir scratch;
        fs::create_directories("src");
        fs::create_directories("src1");
        write_text_file("src/A.TXT", "a");
        write_text_file("src1/B.TXT", "b");
        CommandResult made = run_command(make_image_command(c.arguments));
        EXPECT_EQ(made.status, 1);
        EXPECT_NE(made.err.find(c.named), std::string::npos) << made.err;
        EXPECT_FALSE(fs::exists("OUT.ISO"));
    }
}

// Zeros behind the volume, which its volume space size does not count: the anchor stays in the
// volume's own last sector.
TEST(MakeImage, PadsZeroSectorsBehindTheVolume)
{
    ScratchDir scratch;
    const CommandResult plain = run_command(make_image_command("--sample PLAIN.ISO"));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const CommandResult padded =
        run_command(make_image_command("--sample PADDED.ISO --trailing-sectors 2"));
    ASSERT_EQ(padded.status, 0) << padded.err;
    const std::vector<std::uint8_t> volume = read_whole_file("PLAIN.ISO");
    std::vector<std::uint8_t> expected = volume;
    expected.resize(volume.size() + 2 * 2048, 0);
    EXPECT_TRUE(read_whole_file("PADDED.ISO") == expected);
    EXPECT_EQ(volume[volume.size() - 2048], 2) << "the anchor's tag identifier";
}
