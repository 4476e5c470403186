// make_image: images from folders on disk and the sample disc, and the names it must refuse.
#include "tests/support/scratch.h"
#include "tests/tools/readers.h"
#include "tools/sample_trees.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string make_image_command(const std::string& arguments)
{
    return quoted((build_folder() / "make_image").string()) + " " + arguments;
}

// Lists the regular files below a folder, each with its bytes.
std::map<std::string, std::vector<std::uint8_t>> contents_below(const fs::path& folder)
{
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
    CommandResult iso = run_command("xorriso -osirrox on -indev OUT.ISO -extract / iso-view");
    EXPECT_EQ(iso.status, 0) << iso.err;
    EXPECT_EQ(contents_below("iso-view"), contents_below("src"));
    CommandResult udfinfo = run_command("udfinfo OUT.ISO");
    EXPECT_EQ(udfinfo.err, "");
    EXPECT_NE(udfinfo.out.find("\nnumfiles=4\nnumdirs=3\n"), std::string::npos) << udfinfo.out;
}

TEST(MakeImage, RefusesNamesIso9660CannotHold)
{
    struct Case {
        const char* path; // created below src/
        const char* named;
    };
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
        ScratchDir scratch;
        fs::path file = fs::path("src") / c.path;
        fs::create_directories(file.parent_path());
        write_text_file(file, "x");
        write_text_file("src/GOOD.TXT", "a name that is fine");
        CommandResult made = run_command(make_image_command("src OUT.ISO"));
        EXPECT_EQ(made.status, 1);
        EXPECT_NE(made.err.find(c.named), std::string::npos) << made.err;
        EXPECT_FALSE(fs::exists("OUT.ISO"));
    }
}

TEST(MakeImage, AcceptsSevenFoldersBelowTheRoot)
{
    ScratchDir scratch;
    fs::create_directories("src/A/B/C/D/E/F/G");
    write_text_file("src/A/B/C/D/E/F/G/EIGHTH.TXT", "the deepest level ISO 9660 has");
    CommandResult made = run_command(make_image_command("src OUT.ISO"));
    ASSERT_EQ(made.status, 0) << made.err;
    CommandResult extracted = run_command("isoinfo -i OUT.ISO -x '/A/B/C/D/E/F/G/EIGHTH.TXT;1'");
    EXPECT_EQ(extracted.out, "the deepest level ISO 9660 has");
}

TEST(MakeImage, WritesTheSampleDiscInEitherUdfPlacement)
{
    ASSERT_TRUE(readers_installed());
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

TEST(MakeImage, WrongArgumentsEndWithStatus1)
{
    ScratchDir scratch;
    for (const char* arguments : {"", "--sample", "one two three", "missing-folder OUT.ISO"}) {
        SCOPED_TRACE(arguments);
        CommandResult made = run_command(make_image_command(arguments));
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
    CommandResult made = run_command(make_image_command("src src/OUT.ISO"));
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("src/OUT.ISO"), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists("src/OUT.ISO"));
}
