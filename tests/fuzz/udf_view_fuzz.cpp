// Fuzzes the rebuild's UDF planner over damaged header regions and placement tables
// (tests/fuzz/udf_input.h gives the input's form).
//
// Beyond "no crash, no hang, no undefined behaviour" the target checks what a hostile image
// must not achieve: a plan rewrites only sectors of the header region, each of them a sound
// file entry, partition descriptor or integrity descriptor, at most one per placed file and
// three more; a refusal plans nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "rebuild/udf_view.h"
#include "tests/fuzz/require.h"
#include "tests/fuzz/udf_input.h"
#include "udf/udf_tag.h"

namespace {

// Seals the tag at the start of every sector again over its own CRC length, where that fits.
void reseal_every_sector(std::vector<std::uint8_t>& image)
{
    for (std::size_t at = 0; at + 2048 <= image.size(); at += 2048) {
        std::span<std::uint8_t> sector(image.data() + at, 2048);
        const std::size_t covered = std::size_t(sector[10] | sector[11] << 8);
        if (covered <= 2048 - 16)
            reseal_tag(sector, covered);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    udf_input::Case c = udf_input::case_from_input(data, size);
    if (c.reseal)
        reseal_every_sector(c.image);
    const std::int64_t old_size = std::int64_t(c.image.size());
    const std::int64_t new_size = old_size + c.sector_change * std::int64_t(udf_input::sector_size);
    ImageSource source;
    source.bytes = c.image;
    const UdfPlan plan = plan_udf_update(source, old_size, c.table, old_size, new_size);
    if (plan.refusal != UdfRefusal::none) {
        require(plan.entries.empty() && plan.descriptors.empty(), "a refusal with a plan, entries",
                (long long)plan.entries.size());
        return 0;
    }
    require(plan.entries.size() <= c.table.size(), "entries", (long long)plan.entries.size());
    require(plan.descriptors.size() <= 3, "descriptors", (long long)plan.descriptors.size());
    std::set<std::int64_t> sectors;
    for (const EntryRewrite& entry : plan.entries) {
        require(entry.lba >= 0 && (entry.lba + 1) * 2048 <= old_size,
                "an entry outside the header at", (long long)entry.lba);
        require(sectors.insert(entry.lba).second, "a sector planned twice:", (long long)entry.lba);
    }
    for (const SectorPatch& patch : plan.descriptors) {
        require(patch.lba >= 0 && (patch.lba + 1) * 2048 <= old_size,
                "a descriptor outside the header at", (long long)patch.lba);
        require(patch.bytes.size() == 2048, "a patch of bytes", (long long)patch.bytes.size());
        require(sectors.insert(patch.lba).second, "a sector planned twice:", (long long)patch.lba);
    }

    // The header region as a rebuild writes it; a refusal there has it written again without
    // the view, so only a rewrite that went through is looked at.
    std::vector<std::uint8_t> rewritten = c.image;
    if (rewrite_udf_sectors(std::span(rewritten).first(std::size_t(old_size / 2048 * 2048)), 0,
                            plan, c.table, source) != UdfRefusal::none)
        return 0;
    for (std::int64_t lba = 0; lba < old_size / 2048; ++lba) {
        const std::span<const std::uint8_t> sector(rewritten.data() + lba * 2048, 2048);
        const bool changed =
            !std::equal(sector.begin(), sector.end(), c.image.begin() + lba * 2048);
        if (!sectors.count(lba)) {
            require(!changed, "an unplanned sector rewritten:", (long long)lba);
            continue;
        }
        const std::uint16_t id = std::uint16_t(sector[0] | sector[1] << 8);
        require(id == 5 || id == 9 || id == 261 || id == 266, "a rewritten descriptor of tag", id);
        // File entries carry their block, volume descriptors their sector.
        const std::uint32_t location = std::uint32_t(
            sector[12] | sector[13] << 8 | sector[14] << 16 | std::uint32_t(sector[15]) << 24);
        require(is_sound_tag(sector, id, location), "an unsound tag at", (long long)lba);
    }
    return 0;
}
