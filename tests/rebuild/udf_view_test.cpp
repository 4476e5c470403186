// The UDF sectors a rebuild rewrites, decided over builder images held in memory.
#include "rebuild/udf_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"
#include "udf/udf_tag.h"

using iso_builder::BuiltFile;
using iso_builder::BuiltImage;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The descriptor at the start of sector, sealed again over its own CRC length.
void reseal(Bytes& image, std::size_t sector)
{
    std::span<std::uint8_t> descriptor(image.data() + sector * 2048, 2048);
    reseal_tag(descriptor, std::size_t(descriptor[10] | descriptor[11] << 8));
}

struct Game {
    BuiltImage built;
    Bytes image;
};

// The sample disc, built tightly in a scratch folder and held in memory.
Game game()
{
    ScratchDir scratch;
    iso_builder::TreeSpec tree = iso_builder::game_sample_tree();
    tree.sparse = false;
    // The extents below count blocks from sector 257.
    tree.udf_partition = iso_builder::UdfPartition::at_path_tables;
    Game g;
    g.built = build_test_image(tree, "GAME.ISO");
    g.image = read_whole_file("GAME.ISO");
    return g;
}

PlacementTable placed_as_built(const BuiltImage& built, std::int32_t shift)
{
    PlacementTable table;
    for (const BuiltFile& file : built.files)
        table.push_back(
            {std::int32_t(file.lba) + shift, file.size, std::int32_t(file.record_offset)});
    return table;
}

// The plan for the new image in memory (the old image was old_size bytes), carried out on a copy
// of it as a rebuild writes its header region: a few sectors at a time.
struct Outcome {
    UdfRefusal refusal = UdfRefusal::none;
    bool planned_nothing = false;   // refused by the plan, which then holds nothing
    std::set<std::int64_t> sectors; // the sectors the plan rewrites
    Bytes image;                    // the copy, rewritten as far as the rewrite went
};

Outcome plan_for(const Bytes& image, const BuiltImage& built, const PlacementTable& table,
                 std::int64_t old_size, std::int64_t new_size)
{
    ImageSource source;
    source.bytes = image;
    const UdfPlan plan = plan_udf_update(source, built.header_end, table, old_size, new_size);
    Outcome outcome;
    outcome.refusal = plan.refusal;
    outcome.planned_nothing = plan.entries.empty() && plan.descriptors.empty();
    outcome.image = image;
    if (plan.refusal != UdfRefusal::none)
        return outcome;
    for (const EntryRewrite& entry : plan.entries)
        outcome.sectors.insert(entry.lba);
    for (const SectorPatch& patch : plan.descriptors)
        outcome.sectors.insert(patch.lba);
    constexpr std::int64_t piece = 5 * 2048;
    for (std::int64_t at = 0; at < built.header_end && outcome.refusal == UdfRefusal::none;
         at += piece) {
        const std::size_t length = std::size_t(std::min(piece, built.header_end - at));
        outcome.refusal =
            rewrite_udf_sectors(std::span(outcome.image).subspan(std::size_t(at), length),
                                at / 2048, plan, table, source);
    }
    return outcome;
}

const Bytes* patch_of(const Outcome& outcome, std::int64_t lba)
{
    static Bytes sector;
    if (outcome.sectors.count(lba) == 0)
        return nullptr;
    sector.assign(outcome.image.begin() + std::ptrdiff_t(lba * 2048),
                  outcome.image.begin() + std::ptrdiff_t((lba + 1) * 2048));
    return &sector;
}

// Renames an identifier of the root's stream, which follows the root's entry, in place.
void rename_in_root(Game& g, const std::string& from, const std::string& to)
{
    const auto stream =
        g.image.begin() + std::ptrdiff_t((g.built.directories[0].entry_lba + 1) * 2048);
    const auto found = std::search(stream, stream + 2048, from.begin(), from.end());
    ASSERT_NE(found, stream + 2048) << from;
    std::copy(to.begin(), to.end(), found);
}

const BuiltFile& file_named(const BuiltImage& built, const std::string& path)
{
    for (const BuiltFile& file : built.files)
        if (file.path == path)
            return file;
    return built.files.front();
}

} // namespace

TEST(PlanUdfUpdate, AnUnchangedLayoutRewritesEverySectorAsItWas)
{
    const Game g = game();
    const Outcome plan =
        plan_for(g.image, g.built, placed_as_built(g.built, 0), g.image.size(), g.image.size());
    ASSERT_EQ(plan.refusal, UdfRefusal::none);
    // One entry per file, both partition descriptors, the integrity descriptor.
    EXPECT_EQ(plan.sectors.size(), g.built.files.size() + 3);
    EXPECT_TRUE(plan.image == g.image) << "every rewritten sector as it was";
}

TEST(PlanUdfUpdate, MovedFilesGetTheirNewExtentsAndThePartitionMovesWithTheEnd)
{
    const Game g = game();
    Bytes moved = g.image;
    moved.resize(g.image.size() + 16 * 2048);
    const Outcome plan =
        plan_for(moved, g.built, placed_as_built(g.built, 16), g.image.size(), moved.size());
    ASSERT_EQ(plan.refusal, UdfRefusal::none);
    for (const BuiltFile& file : g.built.files) {
        SCOPED_TRACE(file.path);
        const Bytes* entry = patch_of(plan, file.entry_lba);
        ASSERT_NE(entry, nullptr);
        // Extents count blocks from the partition's start at sector 257.
        if (file.size > 0) {
            EXPECT_EQ(le32(*entry, 308), std::uint32_t(file.size));
            EXPECT_EQ(le32(*entry, 312), file.lba + 16 - 257);
        } else {
            EXPECT_EQ(le32(*entry, 172), 0u) << "no descriptor";
        }
        EXPECT_TRUE(is_sound_tag(*entry, 261, file.entry_lba - 257));
    }
    for (std::int64_t sector : {34, 50}) {
        const Bytes* partition = patch_of(plan, sector);
        ASSERT_NE(partition, nullptr);
        EXPECT_EQ(le32(*partition, 192), le32(g.image, std::size_t(sector) * 2048 + 192) + 16);
        EXPECT_TRUE(is_sound_tag(*partition, 5, std::uint32_t(sector)));
    }
    const Bytes* integrity = patch_of(plan, 64);
    ASSERT_NE(integrity, nullptr);
    EXPECT_EQ(le32(*integrity, 84), le32(g.image, 64 * 2048 + 84) + 16);
    EXPECT_EQ(le32(*integrity, 80), le32(g.image, 64 * 2048 + 80)) << "free space stays";
    EXPECT_TRUE(is_sound_tag(*integrity, 9, 64));
}

enum class Damage {
    no_anchor,
    anchor_body,
    partition_crc,
    reserve_disagrees,
    two_partition_maps,
    integrity_continued,
    extended_descriptors,
    directory_record_listed,
    identifier_renamed,
    two_case_blind_matches,
    two_case_blind_matches_of_one_listed_file,
    record_listed_twice,
    image_end_before_last_file,
};

// Makes one kind of damage to the image, the table or the new image's size.
void apply(Damage damage, Game& g, PlacementTable& table, std::int64_t& new_size)
{
    const std::size_t entry = file_named(g.built, "SYSTEM.CNF").entry_lba;
    switch (damage) {
    case Damage::no_anchor:
        std::fill_n(g.image.begin() + 256 * 2048, 2048, 0);
        break;
    case Damage::anchor_body:
        g.image[256 * 2048 + 20] ^= 1;
        break;
    case Damage::partition_crc:
        g.image[34 * 2048 + 100] ^= 1;
        break;
    case Damage::reserve_disagrees:
        g.image[50 * 2048 + 192] ^= 1;
        reseal(g.image, 50);
        break;
    case Damage::two_partition_maps:
        g.image[35 * 2048 + 268] = 2;
        reseal(g.image, 35);
        break;
    case Damage::integrity_continued:
        put32(g.image, 64 * 2048 + 32, 2048);
        reseal(g.image, 64);
        break;
    case Damage::extended_descriptors:
        g.image[entry * 2048 + 34] = 2;
        reseal(g.image, entry);
        break;
    case Damage::directory_record_listed:
        table[0].record_offset = std::int32_t(g.built.directories[1].record_offset);
        break;
    case Damage::identifier_renamed:
        rename_in_root(g, "README.TXT", "README.TXX");
        break;
    case Damage::two_case_blind_matches:
        rename_in_root(g, "README.TXT", "readme.txt");
        rename_in_root(g, "SYSTEM.CNF", "Readme.txt");
        break;
    case Damage::two_case_blind_matches_of_one_listed_file:
        rename_in_root(g, "README.TXT", "readme.txt");
        rename_in_root(g, "SYSTEM.CNF", "Readme.txt");
        table.erase(std::find_if(table.begin(), table.end(), [&](const PlacementEntry& placed) {
            return placed.record_offset == file_named(g.built, "SYSTEM.CNF").record_offset;
        }));
        break;
    case Damage::record_listed_twice:
        table.push_back(table[3]);
        break;
    case Damage::image_end_before_last_file:
        new_size -= 16 * 2048;
        break;
    }
}

TEST(PlanUdfUpdate, RefusesWhatItCannotBringUpToDateAndPlansNothingThen)
{
    struct Case {
        const char* what;
        Damage damage;
        UdfRefusal refusal;
    };
    const Case cases[] = {
        {"no anchor at sector 256", Damage::no_anchor, UdfRefusal::no_udf},
        {"a damaged anchor", Damage::anchor_body, UdfRefusal::unreadable},
        {"a partition descriptor whose CRC fails", Damage::partition_crc, UdfRefusal::unreadable},
        {"a reserve partition descriptor that disagrees", Damage::reserve_disagrees,
         UdfRefusal::unreadable},
        {"two partition maps", Damage::two_partition_maps, UdfRefusal::unreadable},
        {"an integrity sequence continued elsewhere", Damage::integrity_continued,
         UdfRefusal::unreadable},
        {"a file entry with extended allocation descriptors", Damage::extended_descriptors,
         UdfRefusal::unreadable},
        {"a listed record that is a directory's", Damage::directory_record_listed,
         UdfRefusal::no_twin},
        {"a file whose identifier carries another name", Damage::identifier_renamed,
         UdfRefusal::no_twin},
        {"a case-blind match that is not the only one", Damage::two_case_blind_matches,
         UdfRefusal::no_twin},
        // SYSTEM.CNF, renamed, is left out of the table: README.TXT alone has no twin.
        {"a case-blind match that is not the only one, every other listed file paired",
         Damage::two_case_blind_matches_of_one_listed_file, UdfRefusal::no_twin},
        {"two lines for one record", Damage::record_listed_twice, UdfRefusal::shared_entry},
        {"an image whose end leaves the last file outside the partition",
         Damage::image_end_before_last_file, UdfRefusal::partition_short},
    };
    const Game built = game();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g = built;
        PlacementTable table = placed_as_built(g.built, 0);
        std::int64_t new_size = std::int64_t(g.image.size());
        apply(c.damage, g, table, new_size);
        const Outcome plan = plan_for(g.image, g.built, table, g.image.size(), new_size);
        EXPECT_EQ(plan.refusal, c.refusal);
        // An entry that cannot take its file shows only when its sector passes by.
        EXPECT_EQ(plan.planned_nothing, c.damage != Damage::extended_descriptors &&
                                            c.damage != Damage::image_end_before_last_file);
    }
}

TEST(PlanUdfUpdate, MatchesANameLetterCaseAsideWhenOnlyOneIdentifierFits)
{
    Game g = game();
    rename_in_root(g, "README.TXT", "readme.txt");
    const Outcome plan =
        plan_for(g.image, g.built, placed_as_built(g.built, 0), g.image.size(), g.image.size());
    EXPECT_EQ(plan.refusal, UdfRefusal::none);
    EXPECT_NE(patch_of(plan, file_named(g.built, "README.TXT").entry_lba), nullptr);
}

// The root's stream ends with SYSTEM.CNF's identifier: 38 fixed bytes, 11 of name, 3 of
// padding. Its entry's information length (Uint64 at byte 56) recorded shorter or longer than
// the 1 + 6 descriptors makes a stream that ends inside a descriptor or behind the last one.
// The planner reads the stream held in a vector of exactly that length, so a read past its
// end shows as a wrong result here, not only under a sanitizer.
TEST(PlanUdfUpdate, ReadsADirectoryStreamNoFurtherThanItsEnd)
{
    struct Case {
        const char* what;
        int length_change;
        UdfRefusal refusal;
    };
    const Case cases[] = {
        {"one byte short, inside the last padding", -1, UdfRefusal::none},
        {"without the last padding", -3, UdfRefusal::none},
        {"short by a byte of the last name", -4, UdfRefusal::no_twin},
        {"a fragment of four zero bytes behind the last descriptor", 4, UdfRefusal::no_twin},
    };
    const Game built = game();
    const std::size_t root_entry = built.built.directories[0].entry_lba * 2048;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g = built;
        const std::uint32_t length = le32(g.image, root_entry + 56);
        put32(g.image, root_entry + 56, length + std::uint32_t(c.length_change));
        // The stream's one short_ad (at 176, behind the extended attributes whose length is at
        // 168) must cover a longer stream too; the sector behind the identifiers holds zeros.
        const std::size_t short_ad = root_entry + 176 + le32(g.image, root_entry + 168);
        ASSERT_EQ(le32(g.image, short_ad), length);
        if (c.length_change > 0)
            put32(g.image, short_ad, length + std::uint32_t(c.length_change));
        reseal(g.image, built.built.directories[0].entry_lba);
        const Outcome plan =
            plan_for(g.image, g.built, placed_as_built(g.built, 0), g.image.size(), g.image.size());
        EXPECT_EQ(plan.refusal, c.refusal);
        if (c.refusal == UdfRefusal::none) {
            EXPECT_NE(patch_of(plan, file_named(g.built, "SYSTEM.CNF").entry_lba), nullptr);
            EXPECT_EQ(plan.sectors.size(), g.built.files.size() + 3);
        } else {
            EXPECT_TRUE(plan.planned_nothing);
        }
    }
}

// ISO 9660 puts a dot between a name and an empty extension ("TRAIL.;1"); some masters keep
// it in the UDF identifier, others drop it. Either way the file has its twin, and where a
// folder holds both spellings, each file the one spelled as its record.
TEST(PlanUdfUpdate, MatchesANameWithATrailingDotOnEitherSide)
{
    struct Named {
        std::string path; // the ISO 9660 name without ";1"
        std::string udf_name;
    };
    struct Case {
        const char* what;
        std::vector<Named> files;
    };
    const Case cases[] = {
        {"the UDF identifier keeps the dot", {{"TRAIL.", ""}}},
        {"the ISO 9660 identifier has none", {{"TRAIL", "TRAIL."}}},
        {"and another letter case", {{"TRAIL", "trail."}}},
        {"both spellings in one folder", {{"TRAIL.", ""}, {"TRAIL", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree;
        tree.sparse = false;
        tree.files = {iso_builder::text_file("A.BIN", "first")};
        for (const Named& named : c.files) {
            // Sizes that differ tell the files' entries apart once rewritten.
            tree.files.push_back(iso_builder::text_file(named.path, named.path + named.path));
            tree.files.back().udf_name = named.udf_name;
        }
        tree.files.push_back(iso_builder::text_file("Z.BIN", "last"));
        Game g;
        g.built = build_test_image(tree, "GAME.ISO");
        g.image = read_whole_file("GAME.ISO");
        const Outcome plan =
            plan_for(g.image, g.built, placed_as_built(g.built, 0), g.image.size(), g.image.size());
        EXPECT_EQ(plan.refusal, UdfRefusal::none);
        if (plan.refusal != UdfRefusal::none)
            continue;
        EXPECT_EQ(plan.sectors.size(), g.built.files.size() + 3);
        for (const BuiltFile& file : g.built.files)
            EXPECT_NE(patch_of(plan, file.entry_lba), nullptr) << file.path;
        EXPECT_TRUE(plan.image == g.image) << "each entry rewritten with its own file's place";
    }
}

// Each ISO 9660 directory is read as the dump walk reads it: its records from behind ".." to
// the data length of its own ".", whatever its parent's record says, and none behind a length
// byte that no record has. SYSTEM.CNF's record is the root's last.
TEST(PlanUdfUpdate, ReadsEachDirectoryToTheDataLengthOfItsOwnDot)
{
    const Game built = game();
    const std::size_t root = std::size_t(built.built.directories[0].lba) * 2048;
    const std::size_t last = std::size_t(file_named(built.built, "SYSTEM.CNF").record_offset);
    ASSERT_EQ(last + built.image[last], root + built.built.directories[0].data_length);
    const std::size_t before_last =
        std::size_t(file_named(built.built, "SLUS_123.45").record_offset);
    ASSERT_EQ(before_last + built.image[before_last], last);
    const iso_builder::BuiltDirectory* data = nullptr;
    for (const iso_builder::BuiltDirectory& directory : built.built.directories)
        if (directory.path == "DATA")
            data = &directory;
    ASSERT_NE(data, nullptr);
    // A data length is written both-endian; a length byte alone.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        bool data_length;
        UdfRefusal refusal;
    };
    const Case cases[] = {
        {"the descriptor's root record one record long", 16 * 2048 + 156 + 10, 34, true,
         UdfRefusal::none},
        {"DATA's record in the root one record long", std::size_t(data->record_offset) + 10, 34,
         true, UdfRefusal::none},
        {"the root's \".\" ending before SYSTEM.CNF", root + 10, std::uint32_t(last - root), true,
         UdfRefusal::no_twin},
        {"a length byte below any record's before SYSTEM.CNF", before_last, 20, false,
         UdfRefusal::no_twin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g = built;
        if (c.data_length)
            put_both(g.image, c.at, c.value);
        else
            g.image[c.at] = std::uint8_t(c.value);
        const Outcome plan =
            plan_for(g.image, g.built, placed_as_built(g.built, 0), g.image.size(), g.image.size());
        EXPECT_EQ(plan.refusal, c.refusal);
    }
}
