// List mode on builder images: every file's layer, LBA, size, room and path, the rooms held to
// what a keep-LBA rebuild does, and the images dump refuses.
#include "report/list_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "rebuild/rebuild_mode.h"
#include "report/list_columns.h"
#include "tests/support/bytes.h"
#include "tests/support/list_fields.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using iso_builder::BuiltFile;
using iso_builder::BuiltImage;
using iso_builder::FileSpec;
using iso_builder::TreeSpec;

namespace {

constexpr std::int64_t sector = 2048;
const std::string header_line = list_header();

// What a list run showed: standard output, and the failure messages (standard error in a script
// run), each as the transcript holds them.
struct ListRun {
    std::string out;
    std::string failures;
};

// Lists image_name as the command line does, in a script run, which must end with status.
ListRun list_with_tool(const std::string& image_name, int status)
{
    set_run_style(RunStyle::script);
    const ModeRun listed = run_mode_in_transcript(Mode::list, "", [&image_name] {
        return run_list_mode(open_checked(image_name.c_str(), "rb"), image_name.c_str());
    });
    set_run_style(RunStyle::dialogue);
    EXPECT_EQ(listed.status, status);
    const std::string& transcript = listed.shown;
    ListRun run;
    const std::string open = "<failure>", close = "</failure>";
    for (std::size_t at = 0; at < transcript.size();) {
        const std::size_t start = transcript.find(open, at);
        run.out += transcript.substr(at, start - at);
        if (start == std::string::npos)
            break;
        const std::size_t end = transcript.find(close, start);
        run.failures += transcript.substr(start + open.size(), end - start - open.size());
        at = end + close.size();
    }
    return run;
}

// One layer as the builder laid it out: its files, where its data area starts (the builder's
// own header end, not the tool's search) and its last sector, which holds the anchor or fill.
struct BuiltLayer {
    std::vector<BuiltFile> files;
    std::int64_t first_data_lba = 0;
    std::int64_t last_lba = 0;
    std::string directory; // the files directory dump writes the layer to
};

std::vector<BuiltLayer> layers_of(const BuiltImage& built)
{
    std::vector<BuiltLayer> layers;
    const bool dual = built.second_layer_start != 0;
    layers.push_back({built.files, built.header_end / sector,
                      std::int64_t(dual ? built.second_layer_start : built.total_sectors) - 1,
                      "@GAME.ISO"});
    if (dual)
        layers.push_back({built.second_layer_files, built.second_layer_header_end / sector,
                          std::int64_t(built.second_layer_sectors) - 1, "@GAME.ISO-LAYER1"});
    return layers;
}

// The room the builder's layout gives a file: none for a zero-byte file or one inside the
// header region; else up to the next file's data that lies behind its own start, or the layer's
// last sector. The builder leaves only zeros between files.
std::int64_t predicted_room(const BuiltLayer& layer, const BuiltFile& file)
{
    if (file.size == 0 || std::int64_t(file.lba) < layer.first_data_lba ||
        std::int64_t(file.lba) >= layer.last_lba)
        return 0;
    std::int64_t end = layer.last_lba;
    for (const BuiltFile& other : layer.files)
        if (other.size > 0 && other.lba > file.lba)
            end = std::min<std::int64_t>(end, other.lba);
    return end - file.lba;
}

// The list predicted from the builder's layout: layer by layer, ascending LBA, tree order among
// the files of one LBA.
std::string predicted_list(const BuiltImage& built)
{
    std::string list = header_line;
    const std::vector<BuiltLayer> layers = layers_of(built);
    for (std::size_t i = 0; i < layers.size(); ++i) {
        std::vector<BuiltFile> files = layers[i].files;
        std::stable_sort(files.begin(), files.end(),
                         [](const BuiltFile& a, const BuiltFile& b) { return a.lba < b.lba; });
        for (const BuiltFile& file : files)
            list += list_line({.layer = int(i),
                               .lba = file.lba,
                               .size = file.size,
                               .room = predicted_room(layers[i], file),
                               .path = file.path});
    }
    return list;
}

// The rooms as the list gives them, by the path dump writes the file to.
std::vector<std::pair<std::string, std::int64_t>> listed_rooms(const std::string& list,
                                                               const BuiltImage& built)
{
    const std::vector<std::string> directories = {"@GAME.ISO", "@GAME.ISO-LAYER1"};
    std::vector<std::pair<std::string, std::int64_t>> rooms;
    const std::size_t layer_at = list_column_at("layer"), room_at = list_column_at("room"),
                      path_at = list_column_at("path");
    std::vector<std::string> lines = lines_of(list);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = list_fields(lines[i]);
        EXPECT_EQ(fields.size(), std::size(list_columns)) << lines[i];
        if (fields.size() != std::size(list_columns))
            continue;
        rooms.emplace_back(directories.at(std::size_t(std::stoi(fields.at(layer_at)))) + "/" +
                               fields.at(path_at),
                           std::stoll(fields.at(room_at)));
    }
    EXPECT_EQ(rooms.size(), built.files.size() + built.second_layer_files.size());
    return rooms;
}

// The paths that a keep-LBA rebuild's transcript says moved.
std::set<std::string> moved_paths(const std::string& shown)
{
    std::set<std::string> moved;
    for (const std::string& line : lines_of(shown)) {
        const std::size_t at = line.find(" moved from LBA ");
        if (at != std::string::npos)
            moved.insert(line.substr(0, at));
    }
    return moved;
}

// Gives every listed file room sectors of bytes and extra bytes more, in the files directories a
// dump of GAME.ISO wrote, then rebuilds with --keep-lba; the paths that moved.
std::set<std::string>
moved_when_grown(const std::vector<std::pair<std::string, std::int64_t>>& rooms, std::int64_t extra)
{
    for (const auto& [path, room] : rooms)
        write_whole_file(path, counting_bytes(std::size_t(room * sector + extra), 0x5b));
    const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
    EXPECT_NE(shown.find("Rebuild complete!"), std::string::npos) << shown;
    return moved_paths(shown);
}

FileSpec sized(const std::string& path, std::size_t size, std::int64_t lba = -1)
{
    FileSpec file;
    file.path = path;
    file.content = counting_bytes(size, std::uint8_t(path.size()));
    file.lba = lba;
    return file;
}

// Trees of several shapes, each a layout that gives the rooms another edge.
struct ShapeCase {
    const char* what;
    TreeSpec tree;
};

std::vector<ShapeCase> shape_cases()
{
    std::vector<ShapeCase> cases;
    {
        // Zero-byte files share the next file's LBA: no room of their own, listed in tree order
        // before the file whose LBA they share.
        ShapeCase c{"a tight image with zero-byte files sharing an LBA", {}};
        c.tree.files = {sized("A/ONE.BIN", 5000), sized("A/EMPTY1.DAT", 0),
                        sized("A/EMPTY2.DAT", 0), sized("B/TWO.BIN", 2048),
                        sized("B/THREE.BIN", 1),  sized("LAST.BIN", 70000)};
        cases.push_back(c);
    }
    {
        ShapeCase c{"gaps of zeros between the files", {}};
        c.tree.gap_sectors = 3;
        c.tree.files = {sized("A.BIN", 100), sized("B.BIN", 4097), sized("C.BIN", 2048)};
        cases.push_back(c);
    }
    {
        // Gaps of their own lengths, a file placed far behind the others, and data laid out
        // against the tree's order.
        ShapeCase c{"files at LBAs of their own, out of tree order", {}};
        c.tree.data_order = iso_builder::DataOrder::listed;
        c.tree.files = {sized("Z.BIN", 3000, 700), sized("M.BIN", 1, 650),
                        sized("A.BIN", 9000, 600), sized("Q/B.BIN", 0),
                        sized("Q/C.BIN", 20000, 1000)};
        cases.push_back(c);
    }
    {
        // A zero-byte file that takes a sector of zeros: the file before it grows over it.
        ShapeCase c{"zero-byte files on sectors of their own", {}};
        c.tree.zero_size_shares_next = false;
        c.tree.files = {sized("A.BIN", 10), sized("B_EMPTY.DAT", 0), sized("C.BIN", 4096)};
        cases.push_back(c);
    }
    {
        // The UDF file entries lie behind the data, so the whole data lies in the header region:
        // every file that changes moves.
        ShapeCase c{"the UDF file structures behind the data", {}};
        c.tree.udf = iso_builder::UdfPlacement::after_data;
        c.tree.files = {sized("A.BIN", 3000), sized("B/C.BIN", 5000), sized("D.BIN", 0)};
        cases.push_back(c);
    }
    {
        ShapeCase c{"a dual-layer image without UDF on the second layer", {}};
        c.tree.gap_sectors = 2;
        c.tree.first_layer_sectors = 320;
        c.tree.files = {sized("SYSTEM.CNF", 57), sized("DATA/FIRST.DAT", 30000)};
        c.tree.second_layer = {sized("SECOND.DAT", 5000), sized("MOVIE/END.PSS", 100000),
                               sized("MOVIE/EMPTY.DAT", 0)};
        cases.push_back(c);
    }
    {
        ShapeCase c{"a dual-layer image with UDF on the second layer", {}};
        c.tree.files = {sized("SYSTEM.CNF", 57), sized("DATA/FIRST.DAT", 30000)};
        c.tree.second_layer = {sized("SECOND.DAT", 5000), sized("MOVIE/END.PSS", 100000, 400)};
        c.tree.second_layer_directories = {"EXTRA/NONE"};
        c.tree.second_layer_udf = true;
        cases.push_back(c);
    }
    return cases;
}

} // namespace

// A script reads the list by its header: under each column's name stands that column's value,
// in the header's order, whatever order the columns have.
TEST(ListColumns, GiveEveryValueUnderItsName)
{
    const ListRow row{.layer = 1, .lba = 302, .size = 4294967296, .room = 7, .path = "DATA/A B"};
    const std::vector<std::string> names = list_fields(lines_of(list_header()).at(0));
    const std::vector<std::string> values = list_fields(lines_of(list_line(row)).at(0));
    ASSERT_EQ(names.size(), std::size(list_columns));
    ASSERT_EQ(values.size(), names.size());
    const std::pair<const char*, std::string> expected[] = {{"layer", "1"},
                                                            {"lba", "302"},
                                                            {"size", "4294967296"},
                                                            {"room", "7"},
                                                            {"path", "DATA/A B"}};
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        const std::size_t at = list_column_at(name);
        ASSERT_LT(at, names.size());
        EXPECT_EQ(names[at], name);
        EXPECT_EQ(values[at], value);
    }
    EXPECT_EQ(list_header().back(), '\n');
    EXPECT_EQ(list_line(row).back(), '\n');
}

// The list gives what the builder laid out, each room as far as the zeros behind the file run;
// and a keep-LBA rebuild agrees: every file grown to exactly its room keeps its LBA, and every
// one grown a byte past it moves.
TEST(ListMode, PrintsTheBuildersLayoutWithTheRoomsAKeepLbaRebuildGives)
{
    for (const ShapeCase& c : shape_cases()) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const BuiltImage built = build_test_image(c.tree, "GAME.ISO");
        const ListRun run = list_with_tool("GAME.ISO", 0);
        EXPECT_EQ(run.out, predicted_list(built));
        EXPECT_EQ(run.failures, "");

        const auto rooms = listed_rooms(run.out, built);
        dump_with_tool("GAME.ISO");
        EXPECT_EQ(moved_when_grown(rooms, 0), std::set<std::string>{});
        std::set<std::string> every_path;
        for (const auto& [path, room] : rooms)
            every_path.insert(path);
        EXPECT_EQ(moved_when_grown(rooms, 1), every_path);
    }
}

// Bytes the layout holds behind a file that no record names end its room there: a game may
// read them by their LBA, so keep-LBA does not write over them.
TEST(ListMode, EndsARoomAtASectorThatHoldsAByteNoRecordNames)
{
    ScratchDir scratch;
    TreeSpec tree;
    tree.files = {sized("A.BIN", 100), sized("B.BIN", 100, 400)};
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    const std::int64_t a_lba = built.files[0].lba;
    ASSERT_LT(a_lba + 5, 400);
    std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
    image[std::size_t((a_lba + 5) * sector + 1000)] = 0x01;
    write_whole_file("GAME.ISO", image);

    const ListRun run = list_with_tool("GAME.ISO", 0);
    const std::int64_t b_room = std::int64_t(built.total_sectors) - 1 - 400;
    EXPECT_EQ(
        run.out,
        header_line +
            list_line({.layer = 0, .lba = a_lba, .size = 100, .room = 5, .path = "A.BIN"}) +
            list_line({.layer = 0, .lba = 400, .size = 100, .room = b_room, .path = "B.BIN"}));
}

// An image whose size is no whole number of sectors: keep-LBA refuses it, so no file can grow
// in place. The list is whole all the same, every room 0, and standard error says why.
TEST(ListMode, ListsEveryRoomAsZeroWhereAKeepLbaRebuildRefusesTheImage)
{
    ScratchDir scratch;
    TreeSpec tree;
    tree.files = {sized("A.BIN", 100), sized("B.BIN", 5000)};
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
    image.resize(image.size() + 100, 0);
    write_whole_file("GAME.ISO", image);

    const ListRun run = list_with_tool("GAME.ISO", 0);
    EXPECT_EQ(
        run.out,
        header_line +
            list_line(
                {.layer = 0, .lba = built.files[0].lba, .size = 100, .room = 0, .path = "A.BIN"}) +
            list_line(
                {.layer = 0, .lba = built.files[1].lba, .size = 5000, .room = 0, .path = "B.BIN"}));
    EXPECT_EQ(run.failures, "A rebuild with --keep-lba refuses the 'GAME.ISO' ISO file, so the "
                            "room of every file listed for it is 0!\n");

    dump_with_tool("GAME.ISO");
    const std::string shown = rebuild_with_tool("GAME.ISO", RebuildLayout::keep_lba);
    EXPECT_NE(shown.find("so its files cannot keep their LBAs"), std::string::npos) << shown;
}

// What dump refuses, list refuses with dump's message and prints no line; a failure of the
// second layer says so first.
TEST(ListMode, RefusesWhatDumpRefusesWithDumpsMessage)
{
    const struct DamageCase {
        const char* what;
        bool dual_layer;
        // Damages the image's bytes; gives the message expected.
        std::string (*damage)(std::vector<std::uint8_t>& image, const BuiltImage& built);
    } cases[] = {
        {"no primary volume descriptor", false,
         [](std::vector<std::uint8_t>& image, const BuiltImage&) {
             image[16 * 2048 + 1] = 'X'; // "CD001" no more
             return std::string("The 'GAME.ISO' ISO file has no ISO 9660 directory tree where a "
                                "PS2 DVD keeps it!\n");
         }},
        {"an image cut inside a file's data", false,
         [](std::vector<std::uint8_t>& image, const BuiltImage& built) {
             const BuiltFile& last = built.files.back();
             image.resize(std::size_t(last.lba * sector + 10));
             return "The 'GAME.ISO' ISO file ends before the data of '@GAME.ISO/" + last.path +
                    "' (record at byte " + std::to_string(last.record_offset) +
                    "): the image is cut short!\n";
         }},
        {"a file record's name with a slash", false,
         [](std::vector<std::uint8_t>& image, const BuiltImage& built) {
             const BuiltFile& file = built.files.front();
             image[std::size_t(file.record_offset + 33)] = '/';
             // The identifier's first byte, behind the file's folder if it has one.
             std::string shown = "@GAME.ISO/" + file.path + ";1";
             shown[10 + (file.path.rfind('/') + 1)] = '/';
             return "The 'GAME.ISO' ISO file holds '" + shown +
                    "', a name that cannot be written below the files directory (record at byte " +
                    std::to_string(file.record_offset) + ")!\n";
         }},
        {"a second layer whose root does not point at itself", true,
         [](std::vector<std::uint8_t>& image, const BuiltImage& built) {
             // The "." record of layer 1's root, at the start of its extent: its extent LBA,
             // counted from layer 1's sector 0.
             const std::size_t root_at = std::size_t(
                 (built.second_layer_start - 16 + built.second_layer_directories[0].lba) * sector);
             put32(image, root_at + 2, built.second_layer_directories[0].lba + 1);
             return "In the second layer of the 'GAME.ISO' ISO file (from sector " +
                    std::to_string(built.second_layer_start) +
                    "):\nThe 'GAME.ISO' ISO file has no ISO 9660 directory tree where a PS2 DVD "
                    "keeps it!\n";
         }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        TreeSpec tree;
        tree.files = {sized("SYSTEM.CNF", 57), sized("DATA/MAIN.BIN", 9000)};
        if (c.dual_layer)
            tree.second_layer = {sized("SECOND.DAT", 3000)};
        const BuiltImage built = build_test_image(tree, "GAME.ISO");
        std::vector<std::uint8_t> image = read_whole_file("GAME.ISO");
        const std::string message = c.damage(image, built);
        write_whole_file("GAME.ISO", image);

        const ListRun run = list_with_tool("GAME.ISO", 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.failures, message);
    }
}
