// The pairing of a builder image's ISO 9660 records with their UDF twins: each record's twin's
// entry block or why it has none, each directory's identifiers that no record took.
#include "udf/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"
#include "udf/udf_tag.h"

using iso_builder::BuiltImage;
using iso_builder::TreeSpec;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t sector = 2048;

// Files in the root, in a folder and in a folder below it; CASE.TXT and OTHER.TXT are the ones
// the cases give other UDF names.
TreeSpec paired_tree()
{
    TreeSpec tree;
    tree.sparse = false;
    tree.files = {iso_builder::text_file("A.BIN", "a"),
                  iso_builder::text_file("B.BIN", "bb"),
                  iso_builder::text_file("CASE.TXT", "case"),
                  iso_builder::text_file("OTHER.TXT", "other"),
                  iso_builder::text_file("DATA/C.BIN", "ccc"),
                  iso_builder::text_file("DATA/SUB/D.BIN", "dddd")};
    return tree;
}

// Renames, in place, the identifier spelled from (8-bit CS0) among those of the folder whose
// entry lies at entry_lba (its stream fills the sector behind it), and seals it again.
void rename_identifier(Bytes& image, std::size_t entry_lba, const std::string& from,
                       const std::string& to)
{
    ASSERT_EQ(from.size(), to.size());
    const std::string wanted = char(8) + from;
    const auto stream = image.begin() + std::ptrdiff_t((entry_lba + 1) * sector);
    const auto found = std::search(stream, stream + sector, wanted.begin(), wanted.end());
    ASSERT_NE(found, stream + sector) << from;
    std::copy(to.begin(), to.end(), found + 1);
    // The fixed part of 38 bytes, no implementation use, lies before the name's CS0 id.
    const std::span<std::uint8_t> fid(&*(found - 38), 64);
    reseal_tag(fid, std::size_t(fid[10] | fid[11] << 8));
}

// What a record of the tree is to get: its state, and when paired the path of the file or
// folder whose UDF entry it is.
struct Expected {
    TwinState state = TwinState::paired;
    std::string twin; // paired: this path's entry; empty: the record's own path
};

struct Case {
    const char* what;
    std::function<void(TreeSpec&)> shape;                   // the tree before it is built
    std::function<void(Bytes&, const BuiltImage&)> harm;    // the image once built
    std::map<std::string, Expected> records;                // the others are paired with their own
    std::set<std::pair<std::string, std::string>> unpaired; // folder, UDF name
    std::map<std::string, FolderWalk> folders;              // the others are walked
};

std::size_t entry_of_folder(const BuiltImage& built, const std::string& path)
{
    for (const iso_builder::BuiltDirectory& d : built.directories)
        if (d.path == path)
            return d.entry_lba;
    ADD_FAILURE() << "no folder " << path;
    return 0;
}

std::string narrow(const std::u16string& name)
{
    return std::string(name.begin(), name.end());
}

void expect_pairing(const Case& c)
{
    ScratchDir scratch;
    TreeSpec tree = paired_tree();
    if (c.shape)
        c.shape(tree);
    const BuiltImage built = build_test_image(tree, "GAME.ISO");
    Bytes image = read_whole_file("GAME.ISO");
    if (c.harm)
        c.harm(image, built);

    ImageSource source;
    source.bytes = image;
    const udf_tree::Header header{source, std::int64_t(image.size())};
    udf_tree::UdfVolume volume;
    ASSERT_EQ(udf_tree::read_volume(header, volume), udf_tree::VolumeRead::sound);
    std::uint32_t root_block = 0;
    ASSERT_TRUE(udf_tree::read_root_block(header, volume, root_block));
    const Pairing pairing = pair_trees(header, volume, root_block);

    // Every record of the tree, file or folder, by its offset and path.
    std::map<std::string, std::pair<std::int64_t, std::uint32_t>> tree_records; // offset, entry
    for (const iso_builder::BuiltFile& f : built.files)
        tree_records[f.path] = {f.record_offset, f.entry_lba};
    for (const iso_builder::BuiltDirectory& d : built.directories)
        if (!d.path.empty())
            tree_records[d.path] = {d.record_offset, d.entry_lba};
    ASSERT_EQ(pairing.records.size(), tree_records.size());
    for (const auto& [path, place] : tree_records) {
        SCOPED_TRACE(path);
        const PairedRecord* found = find_paired_record(pairing, place.first);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->record_offset, place.first);
        const auto named = c.records.find(path);
        const Expected expected = named == c.records.end() ? Expected{} : named->second;
        EXPECT_EQ(int(found->state), int(expected.state));
        if (expected.state == TwinState::paired) {
            const std::uint32_t entry_lba =
                expected.twin.empty() ? place.second : tree_records.at(expected.twin).second;
            EXPECT_EQ(found->block, entry_lba - volume.partition_start);
        }
    }
    EXPECT_EQ(find_paired_record(pairing, tree_records.at("A.BIN").first + 1), nullptr);

    // The folders: the root first, each with the records of its own extent.
    ASSERT_FALSE(pairing.folders.empty());
    EXPECT_EQ(pairing.folders[0].record_offset, 16 * 2048 + 156);
    std::set<std::pair<std::string, std::string>> unpaired;
    std::set<std::int64_t> folders_met;
    for (const PairedFolder& folder : pairing.folders) {
        std::string path;
        for (const iso_builder::BuiltDirectory& d : built.directories)
            if (d.record_offset ==
                (folder.record_offset == 16 * 2048 + 156 ? -1 : folder.record_offset))
                path = d.path;
        SCOPED_TRACE("folder " + path);
        EXPECT_TRUE(folders_met.insert(folder.record_offset).second);
        const auto walk = c.folders.find(path);
        EXPECT_EQ(int(folder.walk),
                  int(walk == c.folders.end() ? FolderWalk::walked : walk->second));
        for (std::size_t i = 0; i < folder.record_count; ++i) {
            const PairedRecord& r = pairing.records[folder.first_record + i];
            EXPECT_EQ(r.folder, std::size_t(&folder - pairing.folders.data()));
            EXPECT_GE(r.record_offset, std::int64_t(folder.lba) * 2048);
            EXPECT_LT(r.record_offset, std::int64_t(folder.lba + 1) * 2048);
        }
        for (const udf_tree::Identifier& id : folder.unpaired)
            unpaired.insert({path, narrow(id.name)});
    }
    EXPECT_EQ(folders_met.size(), built.directories.size());
    EXPECT_EQ(unpaired, c.unpaired);
}

TEST(PairTrees, GivesEachRecordItsTwinsEntryOrWhyItHasNone)
{
    const Case cases[] = {
        {"a sound tree: each record its own twin", {}, {}, {}, {}, {}},
        {"a file whose twin is missing",
         {},
         [](Bytes& b, const BuiltImage& built) {
             rename_identifier(b, entry_of_folder(built, ""), "B.BIN", "B.BIX");
         },
         {{"B.BIN", {TwinState::no_twin, ""}}},
         {{"", "B.BIX"}},
         {}},
        {"a twin of another letter case, the only one",
         [](TreeSpec& tree) { tree.files[2].udf_name = "case.txt"; },
         {},
         {},
         {},
         {}},
        // CASE.TXT's exact spelling is nowhere; two identifiers carry it letter case aside.
        {"two twins letter case aside",
         [](TreeSpec& tree) {
             tree.files[2].udf_name = "case.txt";
             tree.files[3].udf_name = "Case.txt";
         },
         {},
         {{"CASE.TXT", {TwinState::no_single_twin, ""}}, {"OTHER.TXT", {TwinState::no_twin, ""}}},
         {{"", "case.txt"}, {"", "Case.txt"}},
         {}},
        // The exact spelling is taken before one that matches letter case aside.
        {"an exact twin beside one of another letter case",
         [](TreeSpec& tree) { tree.files[3].udf_name = "case.txt"; },
         {},
         {{"OTHER.TXT", {TwinState::no_twin, ""}}},
         {{"", "case.txt"}},
         {}},
        {"a folder without twin",
         {},
         [](Bytes& b, const BuiltImage& built) {
             rename_identifier(b, entry_of_folder(built, ""), "DATA", "DATX");
         },
         {{"DATA", {TwinState::no_twin, ""}},
          {"DATA/C.BIN", {TwinState::folder_no_twin, ""}},
          {"DATA/SUB", {TwinState::folder_no_twin, ""}},
          {"DATA/SUB/D.BIN", {TwinState::folder_no_twin, ""}}},
         {{"", "DATX"}},
         {{"DATA", FolderWalk::not_walked}, {"DATA/SUB", FolderWalk::not_walked}}},
        {"a folder whose UDF directory is damaged",
         {},
         [](Bytes& b, const BuiltImage& built) {
             b[entry_of_folder(built, "DATA") * sector + 40] ^= 0x01;
         },
         {{"DATA/C.BIN", {TwinState::folder_damaged, ""}},
          {"DATA/SUB", {TwinState::folder_damaged, ""}},
          {"DATA/SUB/D.BIN", {TwinState::folder_damaged, ""}}},
         {},
         {{"DATA", FolderWalk::udf_damaged}, {"DATA/SUB", FolderWalk::not_walked}}},
        {"a UDF identifier that no ISO 9660 record carries",
         {},
         [](Bytes& b, const BuiltImage& built) {
             const std::size_t record =
                 std::size_t(std::find_if(built.files.begin(), built.files.end(), [](auto& f) {
                                 return f.path == "DATA/C.BIN";
                             })->record_offset);
             b[record + 33] = 'X'; // the name "C.BIN;1" as "X.BIN;1"
         },
         {{"DATA/C.BIN", {TwinState::no_twin, ""}}},
         {{"DATA", "C.BIN"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_pairing(c);
    }
}

} // namespace
