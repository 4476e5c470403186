// The command line's arguments and where an IMAGE argument leads.
#include "app/command_line.h"
#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/sample_trees.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ArgumentsCase {
    std::vector<const char*> arguments; // behind the program name
    Command command;
    std::string image;
    std::string error; // the usage error's line, spelled out; empty when none
};

const ArgumentsCase arguments_cases[] = {
    {{}, Command::dialogue, "", ""},
    {{"dump", "GAME.ISO"}, Command::dump, "GAME.ISO", ""},
    {{"rebuild", "isos/game"}, Command::rebuild, "isos/game", ""},
    {{"check", "GAME.ISO"}, Command::check, "GAME.ISO", ""},
    {{"--help"}, Command::help, "", ""},
    // How Windows programs are asked for their help, on every platform.
    {{"/?"}, Command::help, "", ""},
    {{"--version"}, Command::version, "", ""},
    // "--" ends the options: an image whose name begins with '-'.
    {{"dump", "--", "-x.iso"}, Command::dump, "-x.iso", ""},
    {{"rebuild", "--", "--"}, Command::rebuild, "--", ""},
    // A lone '-' is no option.
    {{"dump", "-"}, Command::dump, "-", ""},
    {{"Dump", "GAME.ISO"},
     Command::usage_error,
     "",
     "tessalune: unknown mode 'Dump' (see tessalune --help)\n"},
    {{"GAME.ISO"},
     Command::usage_error,
     "",
     "tessalune: unknown mode 'GAME.ISO' (see tessalune --help)\n"},
    {{"-h"}, Command::usage_error, "", "tessalune: unknown option '-h' (see tessalune --help)\n"},
    {{"rebuild", "--keep", "GAME.ISO"},
     Command::usage_error,
     "",
     "tessalune: unknown option '--keep' (see tessalune --help)\n"},
    {{"dump"},
     Command::usage_error,
     "",
     "tessalune: dump needs the image to work on (see tessalune --help)\n"},
    {{"rebuild", "--"},
     Command::usage_error,
     "",
     "tessalune: rebuild needs the image to work on (see tessalune --help)\n"},
    {{"dump", "A.ISO", "B.ISO"},
     Command::usage_error,
     "",
     "tessalune: one image at a time; 'B.ISO' is one argument too many (see tessalune --help)\n"},
    {{"--version", "x"},
     Command::usage_error,
     "",
     "tessalune: one image at a time; 'x' is one argument too many (see tessalune --help)\n"},
    {{"/?", "dump"},
     Command::usage_error,
     "",
     "tessalune: one image at a time; 'dump' is one argument too many (see tessalune --help)\n"},
    {{"/"}, Command::usage_error, "", "tessalune: unknown mode '/' (see tessalune --help)\n"},
    {{"dump", ""},
     Command::usage_error,
     "",
     "tessalune: '' names no image file (see tessalune --help)\n"},
    {{"rebuild", "isos/"},
     Command::usage_error,
     "",
     "tessalune: 'isos/' names no image file (see tessalune --help)\n"},
    // list takes the image alone: the options of the other modes are none of its own.
    {{"list", "isos/game"}, Command::list, "isos/game", ""},
    {{"list", "--keep-lba", "GAME.ISO"},
     Command::usage_error,
     "",
     "tessalune: unknown option '--keep-lba' (see tessalune --help)\n"},
    {{"list"},
     Command::usage_error,
     "",
     "tessalune: list needs the image to work on (see tessalune --help)\n"},
};

TEST(ParseCommandLine, TellsTheCommandAndTheImageOrWhyNot)
{
    for (const ArgumentsCase& c : arguments_cases) {
        std::vector<const char*> argv = {"tessalune"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        for (const char* argument : c.arguments)
            shown += std::string(" '") + argument + "'";
        SCOPED_TRACE("arguments:" + shown);

        CommandLine line = parse_command_line(int(argv.size()), argv.data());
        EXPECT_EQ(line.command, c.command);
        EXPECT_EQ(line.image, c.image);
        std::string error;
        if (line.error) {
            char text[256];
            std::snprintf(text, sizeof text, line.error, line.error_subject.c_str());
            error = text;
        }
        EXPECT_EQ(error, c.error);
    }
}

// One argument that names an existing file is the dialogue for that image, whatever its name:
// Explorer and a file manager's "open with" start the program so. Anything else there stays
// what it was: a mode word, an option, or a usage error that names it.
TEST(ParseCommandLine, TakesAnExistingFileAloneForTheDialoguesImage)
{
    ScratchDir scratch;
    std::filesystem::create_directories("my isos");
    std::filesystem::create_directory("FOLDER.ISO");
    for (const char* file : {"GAME.ISO", "my isos/Disc One.bin", "dump", "-x.iso"})
        write_text_file(file, "image");
    const std::string full = (scratch.path / "my isos" / "Disc One.bin").string();
    const struct {
        std::vector<std::string> arguments;
        Command command;
        std::string image;
        std::string error_subject;
    } cases[] = {
        {{"GAME.ISO"}, Command::dialogue, "GAME.ISO", ""},
        // Found letter case aside, as every name is; kept as given.
        {{"game.iso"}, Command::dialogue, "game.iso", ""},
        {{"my isos/Disc One.bin"}, Command::dialogue, "my isos/Disc One.bin", ""},
        {{full}, Command::dialogue, full, ""},
        {{"NOSUCH.ISO"}, Command::usage_error, "", "NOSUCH.ISO"},
        {{"FOLDER.ISO"}, Command::usage_error, "", "FOLDER.ISO"},
        {{"my isos"}, Command::usage_error, "", "my isos"},
        // A mode word and an option keep their meaning beside a file of that name.
        {{"dump"}, Command::usage_error, "", "dump"},
        {{"-x.iso"}, Command::usage_error, "", "-x.iso"},
        // Only alone.
        {{"GAME.ISO", "GAME.ISO"}, Command::usage_error, "", "GAME.ISO"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"tessalune"};
        for (const std::string& argument : c.arguments)
            argv.push_back(argument.c_str());
        SCOPED_TRACE("arguments: '" + c.arguments[0] + "'" +
                     (c.arguments.size() > 1 ? " ..." : ""));
        const CommandLine line = parse_command_line(int(argv.size()), argv.data());
        EXPECT_EQ(line.command, c.command);
        EXPECT_EQ(line.image, c.image);
        EXPECT_EQ(line.error_subject, c.error_subject);
    }
}

// --keep-lba and --patch belong to rebuild, anywhere behind the mode and before "--".
TEST(ParseCommandLine, TakesKeepLbaAndPatchForRebuildOnly)
{
    const struct {
        std::vector<const char*> arguments;
        Command command;
        bool keep_lba;
        bool patch;
        std::string image;
        const char* refused; // the option a usage error names
    } cases[] = {
        {{"rebuild", "--keep-lba", "GAME.ISO"}, Command::rebuild, true, false, "GAME.ISO", ""},
        {{"rebuild", "isos/GAME", "--keep-lba"}, Command::rebuild, true, false, "isos/GAME", ""},
        {{"rebuild", "GAME.ISO"}, Command::rebuild, false, false, "GAME.ISO", ""},
        {{"rebuild", "--", "--keep-lba"}, Command::rebuild, false, false, "--keep-lba", ""},
        {{"rebuild", "--patch", "GAME.ISO"}, Command::rebuild, false, true, "GAME.ISO", ""},
        {{"rebuild", "GAME.ISO", "--patch", "--keep-lba"},
         Command::rebuild,
         true,
         true,
         "GAME.ISO",
         ""},
        {{"rebuild", "--", "--patch"}, Command::rebuild, false, false, "--patch", ""},
        {{"dump", "--keep-lba", "GAME.ISO"}, Command::usage_error, false, false, "", "--keep-lba"},
        {{"--keep-lba", "rebuild", "GAME.ISO"},
         Command::usage_error,
         false,
         false,
         "",
         "--keep-lba"},
        {{"dump", "--patch", "GAME.ISO"}, Command::usage_error, false, false, "", "--patch"},
        {{"check", "GAME.ISO", "--patch"}, Command::usage_error, false, false, "", "--patch"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"tessalune"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(std::string(c.arguments[0]) + " " + c.arguments[1]);
        const CommandLine line = parse_command_line(int(argv.size()), argv.data());
        EXPECT_EQ(line.command, c.command);
        EXPECT_EQ(line.keep_lba, c.keep_lba);
        EXPECT_EQ(line.patch, c.patch);
        EXPECT_EQ(line.image, c.image);
        if (c.command == Command::usage_error) {
            ASSERT_NE(line.error, nullptr);
            EXPECT_EQ(line.error_subject, c.refused);
        }
    }
}

struct PlaceCase {
    std::string image;
    std::string folder;
    std::string typed;
    std::string file;
};

// The working names come from typed as the dialogue forms them: what matters here is what
// reaches it, and which file is opened.
const PlaceCase place_cases[] = {
    {"GAME.ISO", "", "GAME", "GAME.ISO"},
    {"game.iso", "", "game", "game.iso"},
    {"Game.Iso", "", "Game", "Game.Iso"},
    // A name without the extension is one as the dialogue takes it.
    {"GAME", "", "GAME", "GAME.ISO"},
    {"my game", "", "my game", "my game.ISO"},
    // Only the last extension, and only ".iso", is the image's own.
    {"GAME.ISO.ISO", "", "GAME.ISO", "GAME.ISO.ISO"},
    {"GAME.BIN", "", "GAME.BIN", "GAME.BIN.ISO"},
    {"GAMEISO", "", "GAMEISO", "GAMEISO.ISO"},
    {".iso", "", "", ".iso"},
    // The folder part keeps its separator; the working names never see it.
    {"isos/GAME.ISO", "isos/", "GAME", "GAME.ISO"},
    {"./isos/ps2/game", "./isos/ps2/", "game", "game.ISO"},
    {"/srv/isos/GAME.ISO", "/srv/isos/", "GAME", "GAME.ISO"},
    {"../GAME.ISO", "../", "GAME", "GAME.ISO"},
    {"isos.iso/GAME", "isos.iso/", "GAME", "GAME.ISO"},
    {"isos/", "isos/", "", ""},
#if defined(_WIN32)
    {"C:\\isos\\GAME.ISO", "C:\\isos\\", "GAME", "GAME.ISO"},
    {"isos\\ps2/Game.iso", "isos\\ps2/", "Game", "Game.iso"},
    {"D:GAME", "D:", "GAME", "GAME.ISO"},
#else
    // A backslash and a colon are characters of a name on POSIX.
    {"C:\\isos\\GAME.ISO", "", "C:\\isos\\GAME", "C:\\isos\\GAME.ISO"},
    {"isos\\ps2/Game.iso", "isos\\ps2/", "Game", "Game.iso"},
#endif
};

TEST(PlaceImage, SplitsOffTheFolderAndTheExtension)
{
    for (const PlaceCase& c : place_cases) {
        SCOPED_TRACE("image: '" + c.image + "'");
        ImagePlace place = place_image(c.image);
        EXPECT_EQ(place.folder, c.folder);
        EXPECT_EQ(place.typed, c.typed);
        EXPECT_EQ(place.file, c.file);
    }
}

#if defined(_WIN32)
const std::string folder_separator = "\\";
#else
const std::string folder_separator = "/";
#endif

// A run of a mode ends the process: each step is a process of its own, its output read from
// the transcript. The image lies in a folder, so that each step works there.
TEST(RunCommandLine, RunsTheModeInTheImagesFolderAndEndsWithItsOutcome)
{
    ScratchDir scratch;
    std::filesystem::create_directory("isos");
    iso_builder::TreeSpec tree;
    tree.files = {iso_builder::text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n"),
                  iso_builder::text_file("DATA/MAIN.BIN", std::string(3000, 'm'))};
    build_test_image(tree, "isos/GAME.ISO");
    const std::string transcript = (scratch.path / "transcript.txt").string();
    const std::string paths = "@GAME.ISO/DATA/MAIN.BIN\n@GAME.ISO/SYSTEM.CNF\n";

    const struct {
        std::string mode;
        std::string image;
        int status;
        std::string transcript;
    } steps[] = {
        {"dump", "isos" + folder_separator + "game.iso", 0, paths + "\n2 files has been dumped\n"},
        // No key wait, no clear and no sound; the colour is left to the real console.
        {"rebuild", "isos" + folder_separator + "GAME", 0,
         paths + "\x1b[32;1m\nRebuild complete!\n\x1b[0m"},
        {"rebuild", "isos" + folder_separator + "OTHER.ISO", 1,
         "<failure>Could not to open the 'OTHER.ISO' ISO file!\n</failure>"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mode + " " + step.image);
        std::remove(transcript.c_str());
        const char* argv[] = {"tessalune", step.mode.c_str(), step.image.c_str()};
        EXPECT_EXIT(
            {
                set_fake_transcript(transcript);
                set_fake_input(""); // a key wait would end the process with status 1
                run_command_line(parse_command_line(3, argv));
            },
            testing::ExitedWithCode(step.status), "");
        EXPECT_EQ(read_text_file(transcript), step.transcript);
    }
    EXPECT_EQ(files_below("isos"),
              (std::vector<std::string>{"@GAME.ISO/DATA/MAIN.BIN", "@GAME.ISO/SYSTEM.CNF",
                                        "GAME.ISO", "GAME.ISO-FILELIST-LSN.TXT", "NEW_GAME.ISO"}));
    EXPECT_EQ(read_whole_file("isos/NEW_GAME.ISO"), read_whole_file("isos/GAME.ISO"));
}

} // namespace
