// Where a rebuild that keeps LBAs puts each file, and the list of moved files.
#include "rebuild/keep_lba.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

// The old data area of these cases: the header region ends before sector 100, and sector 140
// is the old image's last (the anchor's). Rooms, as find_room_end would give them with a
// sector of zeros behind A and zeros behind D: A 100-104, B 104-110, C 110-111, D 111-140.
constexpr std::int64_t first_data = 100;
constexpr std::int64_t last_sector = 140;

struct Old {
    const char* path;
    std::int64_t lba;
    std::uint64_t size;
    std::int64_t room_end;
};
const Old old_files[] = {
    {"A", 100, 5000, 104},  // 3 sectors and one of zeros
    {"Z", 104, 0, 104},     // a zero-byte file shares its LBA with B
    {"B", 104, 12288, 110}, // 6 sectors, no slack
    {"C", 110, 2048, 111},  // 1 sector
    {"D", 111, 100, 140},   // the last file: its room runs up to the anchor's sector
};

struct Expected {
    std::int64_t lba;
    bool moved;
};

struct PlanCase {
    const char* what;
    std::vector<std::uint64_t> sizes; // A, Z, B, C, D now
    std::vector<Expected> placed;
    std::int64_t moved_end;
};

const PlanCase plan_cases[] = {
    {"nothing edited",
     {5000, 0, 12288, 2048, 100},
     {{100, false}, {104, false}, {104, false}, {110, false}, {111, false}},
     140},
    {"shrunk",
     {1, 0, 12288, 2048, 100},
     {{100, false}, {104, false}, {104, false}, {110, false}, {111, false}},
     140},
    {"grown into its slack, to the last byte",
     {8192, 0, 12288, 2048, 29 * 2048},
     {{100, false}, {104, false}, {104, false}, {110, false}, {111, false}},
     140},
    {"grown past its slack by one byte: it moves to the old last sector",
     {8193, 0, 12288, 2048, 100},
     {{140, true}, {104, false}, {104, false}, {110, false}, {111, false}},
     145},
    {"emptied: it keeps its LBA",
     {5000, 0, 0, 2048, 100},
     {{100, false}, {104, false}, {104, false}, {110, false}, {111, false}},
     140},
    {"a zero-byte file given bytes has no room of its own",
     {5000, 10, 12288, 2048, 100},
     {{100, false}, {140, true}, {104, false}, {110, false}, {111, false}},
     141},
    {"several grown past their rooms move in log order, each on fresh sectors",
     {9000, 0, 12289, 4097, 29 * 2048 + 1},
     {{140, true}, {104, false}, {145, true}, {152, true}, {155, true}},
     185},
};

std::vector<KeptFile> files_now(const std::vector<std::uint64_t>& sizes)
{
    std::vector<KeptFile> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        KeptFile file;
        file.path = old_files[i].path;
        file.old_lba = old_files[i].lba;
        file.old_size = old_files[i].size;
        file.size = sizes[i];
        file.room_end = old_files[i].room_end;
        file.same_bytes_as = i;
        files.push_back(file);
    }
    return files;
}

} // namespace

TEST(PlanKeptLayout, KeepsWhatFitsItsRoomAndMovesTheRestBehindTheOldData)
{
    for (const PlanCase& c : plan_cases) {
        SCOPED_TRACE(c.what);
        const KeptLayout layout = plan_kept_layout(files_now(c.sizes), first_data, last_sector);
        ASSERT_EQ(layout.placements.size(), c.placed.size());
        for (std::size_t i = 0; i < c.placed.size(); ++i) {
            SCOPED_TRACE(old_files[i].path);
            EXPECT_EQ(layout.placements[i].lba, c.placed[i].lba);
            EXPECT_EQ(layout.placements[i].moved, c.placed[i].moved);
        }
        EXPECT_EQ(layout.moved_start, last_sector);
        EXPECT_EQ(layout.moved_end, c.moved_end);
        EXPECT_EQ(layout.any_moved, c.moved_end != last_sector);
    }
}

TEST(PlanKeptLayout, OldPlacesLeftAreZeroedAndOnlyEditedTakersAreWritten)
{
    std::vector<KeptFile> files = files_now({9000, 0, 12288, 0, 100});
    files[2].unchanged = true;
    const KeptLayout layout = plan_kept_layout(files, first_data, last_sector);
    // One place per old LBA that held bytes, as long as its old data; A moved out and C was
    // emptied, so theirs hold nothing now; B holds its old bytes and is not written.
    const std::vector<OldPlace> places = {{100, 100 * 2048 + 5000, -1, false},
                                          {104, 104 * 2048 + 12288, 2, false},
                                          {110, 110 * 2048 + 2048, -1, false},
                                          {111, 111 * 2048 + 100, 4, true}};
    ASSERT_EQ(layout.places.size(), places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(places[i].start);
        EXPECT_EQ(layout.places[i].start, places[i].start);
        EXPECT_EQ(layout.places[i].old_end, places[i].old_end);
        EXPECT_EQ(layout.places[i].taker, places[i].taker);
        EXPECT_EQ(layout.places[i].written, places[i].written);
    }
}

// Two records of one extent: while both files hold the same bytes they share one place, kept
// or moved; once they differ the first in log order keeps the room and the other moves.
TEST(PlanKeptLayout, TwoNamesForOneDataShareWhileTheirBytesAgree)
{
    struct ShareCase {
        const char* what;
        std::uint64_t first_size, second_size;
        bool same_bytes;
        Expected first, second;
        std::int64_t moved_end; // shared bytes are written once
    } cases[] = {
        {"unedited", 5000, 5000, true, {100, false}, {100, false}, 140},
        {"both grown alike past the room", 9000, 9000, true, {140, true}, {140, true}, 145},
        {"the second edited", 5000, 5000, false, {100, false}, {140, true}, 143},
        {"the first grown past the room: the second takes it",
         9000,
         5000,
         false,
         {140, true},
         {100, false},
         145},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Z's line becomes A's second name; B keeps A's room at 4 sectors.
        std::vector<KeptFile> files = files_now({c.first_size, c.second_size, 12288});
        files[1].old_lba = 100;
        files[1].old_size = 5000;
        files[1].room_end = 104;
        files[1].same_bytes_as = c.same_bytes ? 0 : 1;
        const KeptLayout layout = plan_kept_layout(files, first_data, last_sector);
        EXPECT_EQ(layout.placements[0].lba, c.first.lba);
        EXPECT_EQ(layout.placements[0].moved, c.first.moved);
        EXPECT_EQ(layout.placements[1].lba, c.second.lba);
        EXPECT_EQ(layout.placements[1].moved, c.second.moved);
        EXPECT_EQ(layout.moved_end, c.moved_end);
    }
}

// Records whose old extent lies in the header region or behind the data area have no room: a
// file there moves unless it is empty, or unchanged in the header region.
TEST(PlanKeptLayout, AFileOutsideTheOldDataAreaMovesUnlessItIsEmptyOrUnchangedInTheHeader)
{
    std::vector<KeptFile> files = files_now({100, 100, 0, 2048});
    files[0].old_lba = 20;  // in the header region
    files[1].old_lba = 140; // the anchor's sector
    files[2].old_lba = 20;
    files[3].old_lba = 30;
    files[3].unchanged = true;
    const KeptLayout layout = plan_kept_layout(files, first_data, last_sector);
    EXPECT_TRUE(layout.places.empty());
    const Expected placed[] = {{140, true}, {141, true}, {20, false}, {30, false}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(layout.placements[i].lba, placed[i].lba) << i;
        EXPECT_EQ(layout.placements[i].moved, placed[i].moved) << i;
    }
}

// An old image of 141 sectors, the header region before sector 100 and the anchor's in 140:
// A.BIN on 100-102 (5000 bytes), C.BIN on 101 inside it, B.BIN on 108, a file on 20 in the
// header region. No record names sector 105, which holds one byte at its end; every other
// sector outside the files is zeros.
TEST(FindRoomEnd, RunsOverZeroSectorsUpToTheNextSectorInUseReadingOnlyWhatItNeeds)
{
    ScratchDir scratch;
    std::vector<std::uint8_t> image(141 * 2048, 0);
    std::fill(image.begin() + 100 * 2048, image.begin() + 100 * 2048 + 5000, 'a');
    std::fill(image.begin() + 108 * 2048, image.begin() + 109 * 2048, 'b');
    image[105 * 2048 + 2047] = 1;
    image[140 * 2048] = 2; // the anchor
    write_whole_file("OLD.ISO", image);

    std::vector<KeptFile> files(4);
    files[0].old_lba = 100, files[0].old_size = 5000;
    files[1].old_lba = 101, files[1].old_size = 100;
    files[2].old_lba = 108, files[2].old_size = 2048;
    files[3].old_lba = 20, files[3].old_size = 100;
    const std::vector<SectorRun> in_use = sectors_in_use(files);
    ASSERT_EQ(in_use.size(), 3u);
    EXPECT_EQ(in_use[0].start, 20);
    EXPECT_EQ(in_use[0].end, 21);
    EXPECT_EQ(in_use[1].start, 100);
    EXPECT_EQ(in_use[1].end, 103);
    EXPECT_EQ(in_use[2].start, 108);
    EXPECT_EQ(in_use[2].end, 109);

    struct RoomCase {
        const char* what;
        std::int64_t lba;
        std::uint64_t size;
        std::int64_t wanted_end;
        std::int64_t room_end;
        std::int64_t most_read; // bytes of the image
    } cases[] = {
        {"no more than its own sectors: nothing read", 100, 5000, 103, 103, 0},
        {"shrunk: nothing read", 100, 5000, 101, 103, 0},
        {"one zero sector more: that sector read", 100, 5000, 104, 104, 2048},
        {"up to the sector no record names", 100, 5000, 110, 105, 5 * 2048},
        {"inside another file's extent: its own sector", 101, 100, 110, 102, 0},
        {"the last file: up to the anchor's sector", 108, 2048, 200, 140, 31 * 2048},
        {"the last file, as far as asked", 108, 2048, 120, 120, 11 * 2048},
        {"zero bytes: no room", 103, 0, 104, 103, 0},
        {"in the header region: no room", 20, 100, 30, 20, 0},
        {"on the anchor's sector: no room", 140, 100, 141, 140, 0},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* opened = std::fopen("OLD.ISO", "rb");
        ASSERT_NE(opened, nullptr);
        ImageReader old = open_image_reader(opened);
        OldDataArea area{&old, 100, 140, in_use};
        EXPECT_EQ(find_room_end(area, c.lba, c.size, c.wanted_end), c.room_end);
        EXPECT_LE(old.bytes_served, c.most_read);
        EXPECT_FALSE(old.read_failed);
        close_image_reader(old);
    }
}

TEST(KeptImageSize, IsTheOldSizeUnlessFilesMovedThenFillsWithRoomForTheAnchor)
{
    struct SizeCase {
        std::int64_t moved_end; // sectors
        std::int64_t size;
    } cases[] = {
        {140, 141 * 2048}, // nothing moved: the old image's size, whatever it is
        {145, 160 * 2048}, // up to the next multiple of 16 sectors
        {144, 160 * 2048}, // ends on a multiple: a block more, for the anchor
        {159, 160 * 2048}, // the last sector left for the anchor
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.moved_end);
        KeptLayout layout;
        layout.moved_start = 140;
        layout.moved_end = c.moved_end;
        layout.any_moved = c.moved_end != 140;
        EXPECT_EQ(kept_image_size(layout, 141 * 2048), c.size);
    }
}

TEST(MovedListText, GivesPathOldAndNewLbaOnALineEach)
{
    EXPECT_EQ(moved_list_text({}), "");
    EXPECT_EQ(moved_list_text({{"@GAME.ISO/DATA/MAIN.BIN", 303, 5679},
                               {"@GAME.ISO/A B.TXT", 4000000000, 4000000001}}),
              "@GAME.ISO/DATA/MAIN.BIN 303 5679\r\n@GAME.ISO/A B.TXT 4000000000 4000000001\r\n");
}
