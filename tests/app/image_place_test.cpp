// Which file a line typed at the prompt, or a file given alone on the command line, leads to.
#include "app/image_place.h"

#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

struct PlaceCase {
    std::string given;
    std::string folder;
    std::string typed;
    std::string file;
};

// The file as it is, whatever its extension; the working names lose a final ".iso" alone.
const PlaceCase named_file_cases[] = {
    {"GAME.ISO", "", "GAME", "GAME.ISO"},
    {"Game.iso", "", "Game", "Game.iso"},
    {"GAME.ISO.ISO", "", "GAME.ISO", "GAME.ISO.ISO"},
    {"isos/Disc One.bin", "isos/", "Disc One.bin", "Disc One.bin"},
    {"/srv/isos/GAME", "/srv/isos/", "GAME", "GAME"},
#if defined(_WIN32)
    {"Z:\\my isos\\My Game.iso", "Z:\\my isos\\", "My Game", "My Game.iso"},
#endif
};

TEST(PlaceNamedFile, TakesTheFileAsItIsInItsFolder)
{
    for (const PlaceCase& c : named_file_cases) {
        SCOPED_TRACE("path: '" + c.given + "'");
        const ImagePlace place = place_named_file(c.given);
        EXPECT_EQ(place.folder, c.folder);
        EXPECT_EQ(place.typed, c.typed);
        EXPECT_EQ(place.file, c.file);
    }
}

// Stands for the scratch folder's full path, in a line as a path dropped on the window brings
// it and in the folder it leads to.
const std::string full = "<full>";

std::string with_full_path(std::string text, const std::string& scratch)
{
    const std::size_t at = text.find(full);
    if (at != std::string::npos)
        text.replace(at, full.size(), scratch);
    return text;
}

// The scratch folder holds ONLY.ISO; BOTH.ISO and BOTH.ISO.ISO; DISC.BIN; PLAIN; a folder
// DIR.ISO.ISO beside a file DIR.ISO; and my isos/My Game.iso and my isos/Other.bin.
const PlaceCase typed_line_cases[] = {
    // A bare name gets ".ISO"; only where that names nothing does a name typed with its ".iso"
    // open the file of that name.
    {"GAME", "", "GAME", "GAME.ISO"},
    {"only.iso", "", "only", "only.iso"},
    {"ONLY.Iso", "", "ONLY", "ONLY.Iso"},
    {"BOTH.ISO", "", "BOTH.ISO", "BOTH.ISO.ISO"},
    {"none.iso", "", "none.iso", "none.iso.ISO"},
    // Any other bare name is the dialogue's own, file or not.
    {"DISC.BIN", "", "DISC.BIN", "DISC.BIN.ISO"},
    {"PLAIN", "", "PLAIN", "PLAIN.ISO"},
    // A folder under the first name is refused by that name, never passed over.
    {"DIR.ISO", "", "DIR.ISO", "DIR.ISO.ISO"},
    {"", "", "", ".ISO"},
    // A dropped path: one pair of quotes taken off, the full path kept, spaces and all.
    {"\"" + full + "/my isos/My Game.iso\"", full + "/my isos/", "My Game", "My Game.iso"},
    {"\"" + full + "/my isos/my game.ISO\"", full + "/my isos/", "my game", "my game.ISO"},
    {full + "/my isos/My Game", full + "/my isos/", "My Game", "My Game.ISO"},
    // A dropped file of another extension is that file; where none is, ".ISO" is looked for.
    {"\"" + full + "/my isos/Other.bin\"", full + "/my isos/", "Other.bin", "Other.bin"},
    {"\"" + full + "/my isos/Gone.bin\"", full + "/my isos/", "Gone.bin", "Gone.bin.ISO"},
    {"\"DISC.BIN\"", "", "DISC.BIN", "DISC.BIN"},
    {"\"my isos/My Game\"", "my isos/", "My Game", "My Game.ISO"},
    {"\"\"", "", "", ".ISO"},
    {"\"my isos/\"", "my isos/", "", ".ISO"},
};

TEST(PlaceTypedLine, LeadsToTheFileMeantByANameOrADroppedPath)
{
    ScratchDir scratch;
    fs::create_directory("my isos");
    fs::create_directory("DIR.ISO.ISO");
    for (const char* file : {"ONLY.ISO", "BOTH.ISO", "BOTH.ISO.ISO", "DISC.BIN", "PLAIN", "DIR.ISO",
                             "my isos/My Game.iso", "my isos/Other.bin"})
        write_text_file(file, "image");
    const std::string scratch_path = scratch.path.string();
    for (const PlaceCase& c : typed_line_cases) {
        const std::string line = with_full_path(c.given, scratch_path);
        SCOPED_TRACE("line: '" + line + "'");
        const ImagePlace place = place_typed_line(line.c_str());
        EXPECT_EQ(place.folder, with_full_path(c.folder, scratch_path));
        EXPECT_EQ(place.typed, c.typed);
        EXPECT_EQ(place.file, c.file);
    }
}

#if !defined(_WIN32)
// Opening a FIFO to look at it would wait for a writer: it is looked at without waiting, and
// refused by its name rather than passed over.
TEST(PlaceTypedLine, LooksAtAFifoWithoutWaiting)
{
    ScratchDir scratch;
    ASSERT_EQ(mkfifo("PIPE.ISO.ISO", 0666), 0);
    ASSERT_EQ(mkfifo("ALONE.ISO", 0666), 0);
    write_text_file("PIPE.ISO", "image");
    const ImagePlace pipe = place_typed_line("PIPE.ISO");
    EXPECT_EQ(pipe.typed, "PIPE.ISO");
    EXPECT_EQ(pipe.file, "PIPE.ISO.ISO");
    const ImagePlace alone = place_typed_line("ALONE.ISO");
    EXPECT_EQ(alone.typed, "ALONE.ISO");
    EXPECT_EQ(alone.file, "ALONE.ISO.ISO");
}
#endif

} // namespace
