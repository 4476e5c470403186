// Extraction: the bytes that reach each output file, its folders, and failures reported.
#include "dump/extract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "platform/files.h"
#include "tests/support/image_on_disk.h"
#include "tests/support/scratch.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

// Never zero, and shifted by one it differs: a copy from the wrong place cannot match.
std::uint8_t marker_byte(std::int64_t offset)
{
    return std::uint8_t(1 + (offset * 7 + offset / 251) % 255);
}

// A sparse image: marker bytes in windows around the given offsets, zeros elsewhere (holes).
void write_sparse_image(const char* name, std::int64_t size,
                        const std::vector<std::int64_t>& around)
{
    std::FILE* image = open_checked(name, "wb");
    ASSERT_NE(image, nullptr);
    std::int64_t written_end = 0;
    for (std::int64_t centre : around) {
        std::int64_t from = std::max<std::int64_t>(0, centre - 4096);
        std::int64_t to = std::min<std::int64_t>(size, centre + 4096);
        std::vector<std::uint8_t> window;
        for (std::int64_t at = from; at < to; ++at)
            window.push_back(marker_byte(at));
        seek_file(image, from, SEEK_SET);
        std::fwrite(window.data(), 1, window.size(), image);
        written_end = std::max(written_end, to);
    }
    if (written_end < size) {
        seek_file(image, size - 1, SEEK_SET);
        std::fputc(0, image);
    }
    std::fclose(image);
}

// What the image holds at [offset, offset + size), zeros where it holds nothing.
std::vector<std::uint8_t> image_bytes(const char* name, std::int64_t offset, std::uint64_t size)
{
    std::vector<std::uint8_t> bytes(size, 0);
    if (offset < 0)
        return bytes;
    std::FILE* image = open_checked(name, "rb");
    seek_file(image, offset, SEEK_SET);
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), image);
    (void)got;
    std::fclose(image);
    return bytes;
}

struct ExtractCase {
    std::int32_t lba;
    std::uint64_t size;
};

// One writer for the cases of a test, as for the files of a dump: its buffer is reused.
void expect_extracted_as_image_holds(const char* image_name, const ExtractCase& c,
                                     PieceWriter& writer)
{
    SCOPED_TRACE(testing::Message() << "lba " << c.lba << " size " << c.size);
    const std::string path = "@T.ISO/DATA/F.BIN";
    clear_fake_output();
    {
        OpenImage image(image_name);
        ASSERT_TRUE(extract_file(path.c_str(), image.reader, c.lba, c.size, writer));
    }
    EXPECT_EQ(fake_output(), path + "\n");
    ASSERT_EQ(fs::file_size(path), c.size);
    // Compared as a whole and not byte by byte: a 20 MB mismatch must not print 20 MB.
    EXPECT_TRUE(read_whole_file(path) ==
                image_bytes(image_name, std::int64_t(c.lba) * 2048, c.size));
}

} // namespace

TEST(ExtractFile, CopiesEveryPieceSizeFromTheExtent)
{
    ScratchDir scratch;
    // Extent at sector 5; markers at the start and around every piece boundary and the end.
    const std::int64_t start = 5 * 2048;
    const std::int64_t piece = std::int64_t(piece_size);
    std::vector<std::int64_t> around = {0, start, start + 20000000};
    for (std::int64_t boundary = piece; boundary <= 20000000; boundary += piece)
        around.push_back(start + boundary);
    write_sparse_image("T.ISO", start + 20000000 + 8192, around);

    // A file of several pieces before small ones: what the buffer held must not show in them.
    const ExtractCase cases[] = {
        {5, 0},        {5, piece_size},     {5, piece_size + 1}, {5, 3 * piece_size},
        {5, 20000000}, {5, piece_size - 1}, {0, 5000},           {5, 0},
    };
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    for (const ExtractCase& c : cases)
        expect_extracted_as_image_holds("T.ISO", c, writer);
}

TEST(ExtractFile, ReachesExtentsBeyondFourGibibytes)
{
    ScratchDir scratch;
    // Sector 2,097,153 starts at 4 GiB + 2048: its offset needs 64 bits.
    const std::int64_t start = 2097153LL * 2048;
    write_sparse_image("BIG.ISO", start + 3 * 4096, {start, start - 2048});
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    expect_extracted_as_image_holds("BIG.ISO", {2097153, 4096}, writer);
    expect_extracted_as_image_holds("BIG.ISO", {2097152, 4096}, writer);
}

TEST(ExtractFile, BytesTheImageCannotSupplyAreZeros)
{
    ScratchDir scratch;
    // Three sectors, every byte a marker; what lies beyond them is zeros in every output, also
    // where the one writer's buffer held markers for the file before.
    write_sparse_image("S.ISO", 3 * 2048, {2048, 4096});
    const ExtractCase cases[] = {
        {2, 5000},                         // runs past the end
        {0, piece_size + 100},             // the last piece lies wholly past the end
        {1, 2 * piece_size + 7},           // as above, after two pieces
        {0, 3 * 2048},                     // the whole image
        {10, 100},                         // wholly past the end
        {-1, 100},                         // a negative LBA names no place in the image
        {-2147483647 - 1, piece_size + 1}, // likewise, in pieces
    };
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "lba " << c.lba << " size " << c.size);
        const char* path = "@S.ISO/F.BIN";
        {
            OpenImage image("S.ISO");
            ASSERT_TRUE(extract_file(path, image.reader, c.lba, c.size, writer));
        }
        std::vector<std::uint8_t> expected(c.size, 0);
        for (std::int64_t at = std::int64_t(c.lba) * 2048; at >= 0 && at < 3 * 2048; ++at) {
            if (std::uint64_t(at - std::int64_t(c.lba) * 2048) >= c.size)
                break;
            expected[at - std::int64_t(c.lba) * 2048] = marker_byte(at);
        }
        EXPECT_TRUE(read_whole_file(path) == expected);
    }
}

TEST(ExtractFile, CreatesTheFoldersOfThePathAndReplacesAnEarlierOutput)
{
    ScratchDir scratch;
    write_sparse_image("G.ISO", 4 * 2048, {0, 4096});
    OpenImage image("G.ISO");
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    // Each folder is made on its own, so only a walk from the top makes them all.
    ASSERT_TRUE(extract_file("@G.ISO/DATA/SOUND/BGM.PSS", image.reader, 1, 3000, writer));
    EXPECT_TRUE(fs::is_directory("@G.ISO/DATA/SOUND"));
    EXPECT_EQ(fs::file_size("@G.ISO/DATA/SOUND/BGM.PSS"), 3000u);

    // A later file of the same path replaces the earlier one whole, not just its first bytes.
    ASSERT_TRUE(extract_file("@G.ISO/DATA/SOUND/BGM.PSS", image.reader, 0, 10, writer));
    EXPECT_TRUE(read_whole_file("@G.ISO/DATA/SOUND/BGM.PSS") == image_bytes("G.ISO", 0, 10));

    // No '/': the file lands in the working directory; "//" asks for a folder twice, harmlessly.
    ASSERT_TRUE(extract_file("TOP.BIN", image.reader, 0, 10, writer));
    EXPECT_EQ(fs::file_size("TOP.BIN"), 10u);
    ASSERT_TRUE(extract_file("@G.ISO//TWICE.BIN", image.reader, 0, 10, writer));
    EXPECT_EQ(fs::file_size("@G.ISO/TWICE.BIN"), 10u);
}

TEST(CreateFolders, MakesEveryPrefixBeforeASlashAndNeverTheName)
{
    ScratchDir scratch;
    create_folders("@GAME.ISO/DATA/SOUND/BGM.PSS");
    EXPECT_TRUE(fs::is_directory("@GAME.ISO/DATA/SOUND"));
    EXPECT_FALSE(fs::exists("@GAME.ISO/DATA/SOUND/BGM.PSS"));
    create_folders("NAME.BIN");
    EXPECT_FALSE(fs::exists("NAME.BIN"));
}

// A dump remembers the folder it made last; every other folder must still be made, also one
// whose name begins like the remembered one.
TEST(CreateFolders, RemembersOnlyTheFolderItMadeLast)
{
    ScratchDir scratch;
    MadeFolder made;
    for (const char* path : {"@G.ISO/A/X.BIN", "@G.ISO/A/SUB/Y.BIN", "@G.ISO/A/Z.BIN",
                             "@G.ISO/AB/W.BIN", "@G.ISO/V.BIN"}) {
        SCOPED_TRACE(path);
        create_folders(path, &made);
        EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    }
    EXPECT_EQ(made.folder, "@G.ISO");
    // Let go first: Windows keeps a held folder from being removed.
    close_link_free_folder(made.held);
    fs::remove_all("@G.ISO");
    create_folders("@G.ISO/V2.BIN", &made);
    EXPECT_FALSE(fs::exists("@G.ISO")) << "the folder made last is not asked for again";
}

TEST(ExtractFile, FailsWithoutPrintingWhenTheOutputCannotBeMade)
{
    ScratchDir scratch;
    write_sparse_image("G.ISO", 4 * 2048, {0});
    write_text_file("PLAIN", "a file where a folder should be");
    OpenImage image("G.ISO");
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    // Outside the working directory, or above the files directory: refused before any folder.
    // Windows drops a component's trailing dots and spaces: ". ." and "..." lead up there too.
    const char* paths[] = {"PLAIN/F.BIN",      "PLAIN/F.BIG",          "/F.BIN",
                           "@G.ISO/../F.BIN",  "@G.ISO/A/../../F.BIN", "..",
                           "C:F.BIN",          "@G.ISO/. ./F.BIN",     "@G.ISO/A/.../F.BIN",
                           "\\\\server\\F.BIN"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        clear_fake_output();
        std::uint64_t size = std::string(path).ends_with(".BIG") ? piece_size + 1 : 100;
        EXPECT_FALSE(extract_file(path, image.reader, 0, size, writer));
        EXPECT_EQ(fake_output(), "");
    }
    EXPECT_FALSE(fs::exists("F.BIN"));
    EXPECT_FALSE(fs::exists("@G.ISO"));
}

#if !defined(_WIN32)
// Runs in a child: 0 when the extraction failed, printed nothing, left the earlier file of the
// name as it was and no unfinished copy beside it.
static int extract_under_file_size_limit(std::uint64_t size)
{
    ImageReader image = open_image_reader(open_checked("G.ISO", "rb"));
    clear_fake_output();
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 50;
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    bool done = extract_file("@G.ISO/F.BIN", image, 0, size, writer);
    if (done)
        return 1;
    if (!fake_output().empty())
        return 2;
    if (read_text_file("@G.ISO/F.BIN") != "the earlier F")
        return 3;
    return files_below("@G.ISO") == std::vector<std::string>{"F.BIN"} ? 0 : 4;
}

TEST(ExtractFile, FailsWithoutPrintingWhenTheDiscIsFull)
{
    ScratchDir scratch;
    write_sparse_image("G.ISO", 4 * 2048 + 2 * piece_size, {0});
    fs::create_directory("@G.ISO");
    write_text_file("@G.ISO/F.BIN", "the earlier F");
    // The limit lets 50 bytes through: each size fails in the write that passes it, the small
    // ones in their only write, the large ones in their first piece.
    const std::uint64_t sizes[] = {100, 10000, piece_size, piece_size + 1, 2 * piece_size};
    for (std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EXIT(std::_Exit(extract_under_file_size_limit(size)), testing::ExitedWithCode(0),
                    "");
    }
}
#endif
