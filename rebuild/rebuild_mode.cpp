// Rebuild mode: a new image from the old header region and the files directory.
#include "rebuild/rebuild_mode.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "files_log/files_log.h"
#include "image/image_reader.h"
#include "image/layout.h"
#include "image/volume.h"
#include "iso/dir_count.h"
#include "iso/layer_walk.h"
#include "iso/layers.h"
#include "iso/walk.h"
#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "platform/written_aside.h"
#include "rebuild/checked.h"
#include "rebuild/delta_patch.h"
#include "rebuild/header_region.h"
#include "rebuild/keep_lba.h"
#include "rebuild/log_check.h"
#include "rebuild/new_image.h"
#include "rebuild/packed.h"
#include "rebuild/patch.h"
#include "rebuild/udf_view.h"
#include "rebuild/unlisted_files.h"
#include "rebuild/vcdiff_decode.h"
#include "text/messages.h"
#include "text/names.h"
#include "udf/udf_tag.h"

// One layer of the old image and the names of its inputs. A dual-layer image has two; the
// second layer's names carry second_layer_suffix.
struct LayerSource {
    std::string files_log_name;
    std::string image_name; // the directory source: "@" + this is the files directory
    Volume old;             // the layer in the old image
};

struct OldImage {
    const char* name = nullptr;    // as the messages show it
    std::int64_t second_layer = 0; // the old image's layer break, 0 for one layer
    std::vector<LayerSource> layers;
};

// Where a layer's header region ends, and what its new last sector is made from.
struct OldRegion {
    HeaderSearch search;
    bool has_udf = false;             // an anchor at its sector 256 or in its last sector
    std::vector<std::uint8_t> anchor; // what the end anchor is made from (read_end_anchor)
    // Where the old volume ends: before zero sectors padded behind its end anchor, if any.
    std::int64_t volume_end = 0;
};

// What was read of a layer before the new image is started.
struct LayerInputs {
    OldRegion region;
    CheckedList list;
    std::vector<std::string> unlisted; // files of the files directory that no list line names
};

struct RebuildAsked {
    RebuildLayout layout = RebuildLayout::packed;
    RebuildPatch patch = RebuildPatch::none;
    std::string new_image_name;
};

// What a rebuild holds open: the old image, read again for the header region at the end, and
// what it writes, aside until complete.
struct HeldFiles {
    FileHandle image;
    FileAside new_image;
    FileAside patch_file; // aside until the new image has its name
    // An earlier image's list of moved files and patch, aside while the new image takes its name.
    std::array<FileSetAside, 2> earlier_companions;
};

// The image check, and what it finds in the old image once something needed it.
struct ImageChecks {
    NewImageCheck check = nullptr;
    std::FILE* old_image = nullptr;
    const char* old_image_name = nullptr;
    std::optional<std::vector<CheckedProblem>> old_problems;
};

// What the layers written so far left: every layer's moved files (keep-LBA), why each layer's
// UDF view was left as the old image had it, which layers' UDF views the check compares (not
// those left as the old image had them), where each layer's bytes came from in the old image,
// and the first layer's new end in sectors, where the second layer now starts.
struct WrittenLayers {
    std::vector<MovedFile> moved;
    std::vector<UdfRefusal> udf_refusals;
    std::array<bool, 2> udf_checked{true, true};
    PatchSpans patch_spans;
    std::int64_t layer_break = 0;
};

// Where one layer's files went: the records' new places, the layer's end, and (keep-LBA) the
// files that left their old LBA.
struct Placement {
    PlacementTable table;
    std::int64_t image_end = 0;
    std::vector<MovedFile> moved;
};

// Closes the old image and removes the unfinished new image and patch (an earlier complete
// image keeps its name and its bytes, and gets back its companions if they were set aside); the
// failure is the rebuild's outcome.
static ModeOutcome abandon(HeldFiles& held, const std::string& failure)
{
    held.image.reset();
    drop_file_aside(held.new_image);
    drop_file_aside(held.patch_file);
    std::string outcome = failure;
    for (FileSetAside& earlier : held.earlier_companions) {
        const std::string aside_name = earlier.aside_name;
        if (!put_earlier_file_back(earlier))
            outcome += formatted(msg_cannot_put_back, aside_name.c_str(), earlier.name.c_str());
    }
    return mode_failure(outcome);
}

// A failure of the second layer says so first: its log and files directory are its own.
static std::string in_layer(const OldImage& old, std::size_t layer, const std::string& failure)
{
    if (layer == 0 || failure.empty())
        return failure;
    return formatted(msg_in_second_layer, old.name, static_cast<long long>(old.second_layer)) +
           failure;
}

struct ReadLog {
    LogTrailer trailer;
    FileList list;
};

// The files log and the files directory of a layer must be there; the log is read whole here,
// so that only the files remain to be read once the new image is started.
static Checked<ReadLog> open_inputs(const LayerSource& layer)
{
    // A FIFO of that name would block the open.
    const FileHandle log(open_regular_file(layer.files_log_name.c_str()).file);
    if (!log)
        return Failure{formatted(msg_no_files_log, layer.files_log_name.c_str())};
    // A line is read a byte at a time: a large buffer keeps the reads few.
    std::setvbuf(log.get(), nullptr, _IOFBF, 65536);
    const std::string files_directory = std::string(files_directory_prefix) + layer.image_name;
    if (!folder_exists(resolve_case_blind(files_directory.c_str()).c_str()))
        return Failure{formatted(msg_no_files_directory, files_directory.c_str())};
    const LogTrailer trailer = read_log_trailer(log.get());
    if (trailer.verdict != TrailerVerdict::ok)
        return Failure{formatted(msg_no_files_log, layer.files_log_name.c_str())};
    Checked<FileList> list =
        read_list_lines(log.get(), trailer.list_end, layer.files_log_name.c_str());
    if (!list)
        return Failure{std::move(list.failure)};
    return ReadLog{trailer, std::move(*list.value)};
}

// The layer walked as dump walks it, before its log's count is trusted. The walk checks the
// extents too: an image cut short is refused before anything is created. An image without the
// tree the walk reads has no log from dump, and no walk to check against: its count and lines
// are held only to the header region.
static Checked<WalkedLayer> walk_old_layer(const LayerSource& layer, const char* image_name)
{
    ImageReader reader = open_volume_reader(layer.old);
    WalkedLayer walk;
    const std::string other_tree = refuse_other_descriptor(reader, image_name);
    if (!other_tree.empty() && !reader.read_failed)
        return Failure{other_tree};
    const bool dump_layout = has_dump_layout(reader);
    std::int32_t directory_count = 0;
    WalkResult walked;
    if (dump_layout) {
        directory_count = count_directories(reader);
        if (!reader.read_failed)
            walked = list_file_records(reader, files_directory_for(layer.image_name.c_str()),
                                       walk.records);
    }
    if (reader.read_failed || walked.end == WalkEnd::read_failed)
        return Failure{formatted(msg_cannot_read_image, image_name)};
    if (!dump_layout)
        return walk;
    if (walked.end == WalkEnd::extent_past_end)
        return Failure{formatted(msg_extent_past_end, image_name, walked.path.c_str(),
                                 static_cast<long long>(walked.at))};
    if (walked.end != WalkEnd::done)
        return Failure{
            formatted(msg_tree_not_rebuildable, image_name, static_cast<long long>(walked.at))};
    walk.walked = true;
    walk.entry_count = log_entry_count(directory_count, walk.records.size());
    return walk;
}

// The header region: everything up to the end of the sector of the last UDF file entry (in a
// layer without UDF structures, of its last directory extent or path table, or up to the first
// file's data where that lies further). The images trust the layout: nothing after it but file
// data. Its end must fit the descriptors, the sectors and the image.
// The end anchor is read here (read_end_anchor); its tag is set anew once the new image's last
// sector is known.
static Checked<OldRegion> find_header_region(const LayerSource& layer, std::int32_t entry_count,
                                             std::int64_t first_file_sector, const char* image_name)
{
    LayerHeaderRegion found = find_layer_header_region(layer.old, entry_count, first_file_sector);
    switch (found.end) {
    case HeaderRegionEnd::too_few_entries:
        return Failure{formatted(msg_too_few_entries, layer.files_log_name.c_str(), image_name)};
    // A negative count leaves the region no end, let alone one on a sector boundary.
    case HeaderRegionEnd::negative_count:
    case HeaderRegionEnd::off_sector:
        return Failure{formatted(msg_header_off_sector, image_name)};
    case HeaderRegionEnd::without_descriptors:
        return Failure{formatted(msg_header_without_descriptors, image_name)};
    case HeaderRegionEnd::cut_short:
        return Failure{formatted(msg_header_cut_short, image_name)};
    case HeaderRegionEnd::found:
        break;
    }
    OldRegion region;
    region.search = std::move(found.search);
    region.has_udf = found.has_udf;
    region.volume_end = layer.old.size;
    if (region.has_udf) {
        const EndAnchor end_anchor = read_end_anchor(layer.old, region.anchor, region.volume_end);
        if (end_anchor == EndAnchor::unreadable)
            return Failure{formatted(msg_cannot_read_image, image_name)};
        if (end_anchor == EndAnchor::unsound)
            return Failure{formatted(msg_odd_size_without_anchor, image_name)};
    }
    return region;
}

// A layer's inputs, every check in its order: the log and its lines, the walk and the count,
// the header region, then every line's record.
static Checked<LayerInputs> read_layer_inputs(const LayerSource& layer, const char* image_name)
{
    const char* files_log_name = layer.files_log_name.c_str();
    Checked<ReadLog> log = open_inputs(layer);
    if (!log)
        return Failure{std::move(log.failure)};
    const LogTrailer& trailer = log.value->trailer;
    Checked<WalkedLayer> walk = walk_old_layer(layer, image_name);
    if (walk)
        walk = check_entry_count(trailer, std::move(*walk.value), files_log_name, image_name);
    if (!walk)
        return Failure{std::move(walk.failure)};
    Checked<OldRegion> region = find_header_region(
        layer, trailer.entry_count, first_data_sector(walk.value->records), image_name);
    if (!region)
        return Failure{std::move(region.failure)};
    Checked<CheckedList> list =
        check_listed_records(std::move(log.value->list), trailer.entry_count, *walk.value,
                             layer.old, region.value->search.header_end, files_log_name);
    if (!list)
        return Failure{std::move(list.failure)};
    return LayerInputs{std::move(*region.value), std::move(*list.value), {}};
}

// The steps from here on that hand on no value give their failure as the complete message, ""
// when they went well; the driver goes no further than the first.

// A name of this run's own, created exclusively: two rebuilds of one image at once never write
// into one file, and whichever renames last leaves a whole image.
static std::string start_new_image(const std::string& new_image_name, FileAside& new_image)
{
    if (!start_file_aside(new_image_name, new_image))
        return formatted(last_failure_in_use() ? msg_file_in_use : msg_cannot_create_new_image,
                         new_image_name.c_str());
    return "";
}

static Checked<Placement> pack_files(const LayerSource& layer, const LayerInputs& inputs,
                                     const Volume& new_layer, const std::string& new_image_name)
{
    Checked<PackedImage> packed = write_packed_files(
        layer.old, inputs.list, inputs.region.search.header_end, new_layer, new_image_name);
    if (!packed)
        return Failure{std::move(packed.failure)};
    return Placement{std::move(packed.value->table), packed.value->image_end, {}};
}

// Each file at its old LBA while it fits, the old layer's bytes around them. That writer
// writes the header region as the old image has it; it is written again at the end, patched.
static Checked<Placement> keep_files_in_place(const LayerSource& layer, const OldRegion& region,
                                              const KeptPlan& plan, const Volume& new_layer,
                                              const char* image_name,
                                              const std::string& new_image_name)
{
    Checked<KeptImage> kept =
        write_kept_image(layer.old, region.volume_end, region.search.header_end, plan, new_layer,
                         image_name, new_image_name);
    if (!kept)
        return Failure{std::move(kept.failure)};
    KeptImage& written = *kept.value;
    return Placement{std::move(written.table), written.image_end, std::move(written.moved)};
}

// The layer's header region, patched in memory and written once, and its last sector: the
// anchor, or in a layer without UDF structures zeros when the files were packed (a kept layer
// keeps what its last sector held, or its fill). Gives why the UDF view was left as the old
// image had it, if it was.
static Checked<UdfRefusal> finish_layer(RebuildLayout layout, const std::string& new_image_name,
                                        const Volume& old, const OldRegion& layer,
                                        const Volume& new_layer, const Placement& placement)
{
    // A kept layer from which no file moved keeps the old volume's end, and the sectors padded
    // behind it: its volume size and end anchor stay where they were.
    const std::int64_t volume_end = layout == RebuildLayout::keep_lba && placement.moved.empty()
                                        ? layer.volume_end
                                        : placement.image_end;
    HeaderPatches patches;
    patches.records = record_patches(placement.table);
    patches.fields = {volume_size_patch(volume_end)};
    patches.table = &placement.table;
    // The header region is read from the old image until it is written; the data of files whose
    // entries embed it, from the new.
    patches.udf_source.file = new_layer.file;
    patches.udf_source.file_base = new_layer.base;
    patches.udf_source.header_file = old.file;
    patches.udf_source.header_base = old.base;
    patches.udf_source.header_end = layer.search.header_end;
    // Every UDF field is decided before the region is written: a view that cannot be brought
    // up to date is left whole, as the old image had it.
    const UdfPlan udf = plan_udf_update(patches.udf_source, layer.search.header_end,
                                        placement.table, layer.volume_end, volume_end);
    UdfRefusal udf_refusal = udf.refusal;
    if (udf_refusal == UdfRefusal::none)
        patches.udf = &udf;
    UdfRefusal entry_refusal = UdfRefusal::none;
    bool written = write_header_region(old, layer.search, new_layer, patches, entry_refusal);
    if (written && entry_refusal != UdfRefusal::none) {
        // An entry turned out not to take the new layout: the region again, without the view.
        udf_refusal = entry_refusal;
        patches.udf = nullptr;
        written = write_header_region(old, layer.search, new_layer, patches, entry_refusal);
    }
    const std::int64_t last_at = placement.image_end - sector_size;
    if (layer.has_udf) {
        const std::vector<std::uint8_t> last_sector = anchor_for(layer.anchor, volume_end);
        written = written && write_volume_at(new_layer, volume_end - sector_size,
                                             last_sector.data(), last_sector.size());
    } else if (layout == RebuildLayout::packed) {
        const std::vector<std::uint8_t> fill(sector_size, 0);
        written = written && write_volume_at(new_layer, last_at, fill.data(), fill.size());
    }
    if (!written)
        return Failure{formatted(msg_cannot_write_new_image, new_image_name.c_str())};
    return udf_refusal;
}

// The old image's problems, the whole image checked once, when first asked for: a rebuild whose
// new image is sound and whose UDF views were all brought up to date never reads it for them.
// Every read of the old image names its position, so the check may come between them.
static const std::vector<CheckedProblem>& old_image_problems(ImageChecks& checks)
{
    if (!checks.old_problems)
        checks.old_problems = checks.check(checks.old_image, checks.old_image_name, {true, true});
    return *checks.old_problems;
}

// A layer's UDF view that the check finds sound in the old image must not be left stale in the
// new one: UDF readers, Windows' own mount among them, would show the old layout. Without a
// check nothing is known of it, and the warning says what was left.
static bool is_old_udf_view_sound(ImageChecks& checks, std::size_t layer)
{
    if (!checks.check)
        return false;
    for (const CheckedProblem& problem : old_image_problems(checks))
        if (problem.udf && std::size_t(problem.layer) == layer)
            return false;
    return true;
}

// The new image as written, read back before it is completed: what the check finds there that
// the old image does not have is no fault of the input but of this tool, and the image must not
// pass for one.
static std::string check_new_image(ImageChecks& checks, std::FILE* new_image,
                                   const std::string& new_image_name,
                                   const std::array<bool, 2>& udf_checked)
{
    if (!checks.check)
        return "";
    const std::vector<CheckedProblem> problems =
        checks.check(new_image, new_image_name.c_str(), udf_checked);
    if (problems.empty())
        return "";
    // A problem the old image has already (the same kind, layer, file or structure) is no fault
    // of this rebuild, and its new image inherits it. The old image is looked at only now, so
    // that a sound new image costs one check, not two.
    std::unordered_set<std::string> inherited;
    for (const CheckedProblem& problem : old_image_problems(checks))
        inherited.insert(problem.key);
    std::string failure;
    for (const CheckedProblem& problem : problems) {
        if (inherited.count(problem.key))
            continue;
        const std::string& line = problem.line;
        failure += line.empty() || line.back() != '\n' ? line + "\n" : line;
    }
    if (failure.empty())
        return "";
    return failure + formatted(msg_new_image_check_failed, new_image_name.c_str());
}

// An earlier list of moved files and patch go aside before the new image takes its name: the
// new image never stands beside them, and an earlier image gets them back when this rebuild
// fails.
static std::string set_earlier_companions_aside(const std::string& new_image_name,
                                                std::array<FileSetAside, 2>& earlier_companions)
{
    const std::string names[] = {new_image_name + moved_list_suffix, new_image_name + patch_suffix};
    const char* cannot_remove[] = {msg_cannot_remove_moved_list, msg_cannot_remove_patch};
    for (std::size_t i = 0; i < earlier_companions.size(); ++i)
        if (!set_earlier_file_aside(names[i], earlier_companions[i]))
            return formatted(last_failure_in_use() ? msg_file_in_use : cannot_remove[i],
                             names[i].c_str());
    return "";
}

// The new image, then its list of moved files and its patch, take their names, and the earlier
// companions set aside go; an interrupt waits for all of it. failure tells what went wrong; the
// earlier companions that this rebuild wrote none of and that are gone get a line in removed.
static void name_image_and_companions(const RebuildAsked& asked, HeldFiles& held,
                                      FileAside& moved_list, std::string& failure,
                                      std::string& removed)
{
    const std::string& new_image_name = asked.new_image_name;
    if (!put_file_in_place(held.new_image)) {
        const bool in_use = last_failure_in_use();
        drop_file_aside(moved_list);
        failure = formatted(in_use ? msg_file_in_use : msg_cannot_create_new_image,
                            new_image_name.c_str());
        return;
    }
    // The new image has its name: whatever follows, the earlier companions would describe
    // another image, and a list or patch that cannot be written is reported, no success.
    if (asked.layout == RebuildLayout::keep_lba && !put_file_in_place(moved_list))
        failure = formatted(last_failure_in_use() ? msg_file_in_use : msg_cannot_write_moved_list,
                            (new_image_name + moved_list_suffix).c_str());
    if (failure.empty() && asked.patch == RebuildPatch::xdelta &&
        !put_file_in_place(held.patch_file))
        failure = formatted(msg_cannot_write_patch, (new_image_name + patch_suffix).c_str());
    const bool written[] = {asked.layout == RebuildLayout::keep_lba,
                            asked.patch == RebuildPatch::xdelta};
    const char* cannot_remove[] = {msg_cannot_remove_moved_list, msg_cannot_remove_patch};
    const char* removed_line[] = {msg_earlier_moved_list_removed, msg_earlier_patch_removed};
    for (std::size_t i = 0; i < held.earlier_companions.size(); ++i) {
        FileSetAside& earlier = held.earlier_companions[i];
        const bool was_aside = !earlier.aside_name.empty();
        const std::string aside_name = earlier.aside_name;
        if (!remove_earlier_file(earlier)) {
            if (failure.empty())
                failure = formatted(cannot_remove[i], aside_name.c_str());
        } else if (was_aside && !written[i]) {
            removed += formatted(removed_line[i], earlier.name.c_str());
        } else if (!written[i] && !remove_file(earlier.name.c_str()) && failure.empty()) {
            // A folder of the companion's name is not set aside: removed when empty, reported
            // when it holds anything.
            failure = formatted(last_failure_in_use() ? msg_file_in_use : cannot_remove[i],
                                earlier.name.c_str());
        }
    }
}

// The new image takes its name, and the list of moved files and the patch theirs; with keep-LBA
// the list holds every layer's moved files, and the line that says how far the second layer
// moved.
static std::string put_image_in_place(const RebuildAsked& asked, const WrittenLayers& written,
                                      const std::string& layer_moved, HeldFiles& held,
                                      ImageChecks& checks)
{
    const std::vector<MovedFile>& moved = written.moved;
    const RebuildLayout layout = asked.layout;
    const std::string& new_image_name = asked.new_image_name;
    std::string failure =
        check_new_image(checks, held.new_image.file, new_image_name, written.udf_checked);
    if (!failure.empty())
        return failure;
    if (!complete_file_aside(held.new_image, true))
        return formatted(msg_cannot_write_new_image, new_image_name.c_str());
    // The list of moved files is written aside first and takes its own name just after the
    // image: an earlier image keeps its own list when this rebuild fails.
    const std::string moved_list_name = new_image_name + moved_list_suffix;
    FileAside moved_list;
    if (layout == RebuildLayout::keep_lba &&
        !write_moved_list_aside(moved_list_name, moved, layer_moved, moved_list))
        return formatted(msg_cannot_write_moved_list, moved_list_name.c_str());
    failure = set_earlier_companions_aside(new_image_name, held.earlier_companions);
    if (!failure.empty()) {
        drop_file_aside(moved_list);
        return failure;
    }
    std::string removed;
    hold_interrupts();
    name_image_and_companions(asked, held, moved_list, failure, removed);
    let_interrupts_through();
    print_text("%s", removed.c_str());
    return failure;
}

// The patch from the old image to the new one as written, aside until the image has its name.
// It is decoded against the old image and compared with the new one before it is completed: a
// patch that xdelta3 would refuse, or that gives other bytes, fails the rebuild.
static std::string write_patch_aside(const char* image_name, const std::string& new_image_name,
                                     HeldFiles& held, PatchSpans& patch_spans)
{
    const std::string patch_name = new_image_name + patch_suffix;
    if (!start_file_aside(patch_name, held.patch_file))
        return formatted(msg_cannot_write_patch, patch_name.c_str());
    const std::int64_t new_size = whole_file_volume(held.new_image.file).size;
    DeltaResult result = write_delta_patch(held.image.get(), held.new_image.file, new_size,
                                           patch_spans, held.patch_file.file);
    PatchSpans().swap(patch_spans);
    if (result == DeltaResult::written) {
        if (std::fflush(held.patch_file.file) != 0)
            return formatted(msg_cannot_write_patch, patch_name.c_str());
        const PatchCheck check =
            check_patch(held.patch_file.file, held.image.get(), held.new_image.file);
        switch (check.verdict) {
        case PatchVerdict::same:
            break;
        case PatchVerdict::refused:
        case PatchVerdict::other_bytes:
            return formatted(msg_patch_check_failed, patch_name.c_str(), image_name,
                             new_image_name.c_str(), check.problem,
                             static_cast<long long>(check.target_at));
        case PatchVerdict::patch_read_failed:
            return formatted(msg_cannot_write_patch, patch_name.c_str());
        case PatchVerdict::source_read_failed:
            return formatted(msg_cannot_read_image, image_name);
        case PatchVerdict::target_read_failed:
            return formatted(msg_cannot_read_image, new_image_name.c_str());
        }
        // Back to writing's end, which the stream's mode change from reading needs.
        if (seek_file(held.patch_file.file, 0, SEEK_END) != 0)
            return formatted(msg_cannot_write_patch, patch_name.c_str());
    }
    const bool completed = complete_file_aside(held.patch_file, result == DeltaResult::written);
    if (result == DeltaResult::written && !completed)
        result = DeltaResult::write_failed;
    switch (result) {
    case DeltaResult::written:
        return "";
    case DeltaResult::old_read_failed:
        return formatted(msg_cannot_read_image, image_name);
    case DeltaResult::new_read_failed:
        return formatted(msg_cannot_read_image, new_image_name.c_str());
    case DeltaResult::write_failed:
        break;
    }
    return formatted(msg_cannot_write_patch, patch_name.c_str());
}

// The layers of the old image, each with its files log and files directory.
static OldImage find_layers(std::FILE* image, const char* image_name, const char* files_log_name)
{
    OldImage old;
    old.name = image_name;
    std::int64_t image_size = -1;
    if (seek_file(image, 0, SEEK_END) == 0)
        image_size = tell_file(image);
    old.second_layer = second_layer_sector(image);
    LayerSource& first = old.layers.emplace_back();
    first.files_log_name = files_log_name;
    first.image_name = image_name;
    first.old = first_layer_volume(image, image_size, old.second_layer);
    if (old.second_layer == 0)
        return old;
    LayerSource& second = old.layers.emplace_back();
    second.files_log_name = second_layer_files_log(files_log_name);
    second.image_name = std::string(image_name) + second_layer_suffix;
    second.old = second_layer_volume(image, image_size, old.second_layer);
    return old;
}

// Where a layer goes in the new image: the first from its start, the second from sector
// layer_break - 16 on, its first 16 sectors the first layer's last.
static Volume new_layer_volume(std::FILE* file, std::size_t layer, std::int64_t layer_break)
{
    return layer == 0 ? Volume{file, 0, 0, 0} : second_layer_volume(file, 0, layer_break);
}

// Nothing is written until the inputs of every layer have passed every check.
static Checked<std::vector<LayerInputs>> read_inputs(const OldImage& old)
{
    std::vector<LayerInputs> layers;
    for (std::size_t i = 0; i < old.layers.size(); ++i) {
        Checked<LayerInputs> layer = read_layer_inputs(old.layers[i], old.name);
        if (!layer)
            return Failure{in_layer(old, i, layer.failure)};
        layers.push_back(std::move(*layer.value));
    }
    return layers;
}

static void find_unlisted(const OldImage& old, std::vector<LayerInputs>& layers)
{
    for (std::size_t i = 0; i < layers.size(); ++i) {
        std::string files_directory =
            std::string(files_directory_prefix) + old.layers[i].image_name;
        raise_name(files_directory.data()); // as the list lines of dump spell it
        layers[i].unlisted = find_unlisted_files(layers[i].list, files_directory);
    }
}

// One layer: its files go first, behind the place kept for the header region (or each at its
// old LBA while it fits); the region follows once every file's place and size is known. The
// second layer starts where the first one now ends.
static std::string write_layer(const RebuildAsked& asked, const OldImage& old, std::size_t i,
                               LayerInputs& layer, const KeptPlan& kept, HeldFiles& held,
                               ImageChecks& checks, WrittenLayers& written)
{
    const LayerSource& source = old.layers[i];
    const std::string& new_image_name = asked.new_image_name;
    const Volume new_layer = new_layer_volume(held.new_image.file, i, written.layer_break);
    Checked<Placement> placed =
        asked.layout == RebuildLayout::keep_lba
            ? keep_files_in_place(source, layer.region, kept, new_layer, old.name, new_image_name)
            : pack_files(source, layer, new_layer, new_image_name);
    if (!placed)
        return in_layer(old, i, placed.failure);
    const Placement& placement = *placed.value;
    Checked<UdfRefusal> finished =
        finish_layer(asked.layout, new_image_name, source.old, layer.region, new_layer, placement);
    if (!finished)
        return in_layer(old, i, finished.failure);
    if (i > 0 && !fits_sector_count(new_layer.base + placement.image_end))
        return in_layer(old, i, formatted(msg_image_too_large, new_image_name.c_str()));
    UdfRefusal udf_refusal = *finished.value;
    written.udf_checked[i] = udf_refusal == UdfRefusal::none;
    // A layer without UDF structures has no view to bring up to date.
    if (!layer.region.has_udf)
        udf_refusal = UdfRefusal::none;
    if (udf_refusal != UdfRefusal::none && is_old_udf_view_sound(checks, i))
        return in_layer(old, i,
                        formatted(msg_udf_view_left_stale, new_image_name.c_str(),
                                  udf_refusal_text(udf_refusal), old.name));
    if (asked.patch == RebuildPatch::xdelta)
        add_layer_spans(written.patch_spans, source.old, new_layer, placement.image_end,
                        placement.table);
    CheckedList().files.swap(layer.list.files);
    std::string().swap(layer.list.paths);
    written.udf_refusals.push_back(udf_refusal);
    written.moved.insert(written.moved.end(), placement.moved.begin(), placement.moved.end());
    if (i == 0)
        written.layer_break = placement.image_end / sector_size;
    return "";
}

// Where every file of every layer goes, decided before the new image is started: a layout that
// keep-LBA refuses leaves nothing behind.
static Checked<std::vector<KeptPlan>> plan_kept_layers(const OldImage& old,
                                                       const std::vector<LayerInputs>& layers,
                                                       const std::string& new_image_name)
{
    std::vector<KeptPlan> plans;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const OldRegion& region = layers[i].region;
        Checked<KeptPlan> plan =
            plan_kept_image(old.layers[i].old, region.volume_end, layers[i].list,
                            region.search.header_end, old.name, new_image_name);
        if (!plan)
            return Failure{in_layer(old, i, plan.failure)};
        plans.push_back(std::move(*plan.value));
    }
    return plans;
}

// The new image, layer by layer, and with xdelta the patch to it, both aside.
static Checked<WrittenLayers> write_new_image(const RebuildAsked& asked, const OldImage& old,
                                              std::vector<LayerInputs>& layers, HeldFiles& held,
                                              ImageChecks& checks)
{
    std::vector<KeptPlan> kept(layers.size());
    if (asked.layout == RebuildLayout::keep_lba) {
        Checked<std::vector<KeptPlan>> planned =
            plan_kept_layers(old, layers, asked.new_image_name);
        if (!planned)
            return Failure{std::move(planned.failure)};
        kept = std::move(*planned.value);
    }
    std::string failure = start_new_image(asked.new_image_name, held.new_image);
    WrittenLayers written;
    for (std::size_t i = 0; i < layers.size() && failure.empty(); ++i) {
        failure = write_layer(asked, old, i, layers[i], kept[i], held, checks, written);
        // A layer's plan is done with once it is written.
        kept[i] = KeptPlan();
    }
    if (failure.empty() && asked.patch == RebuildPatch::xdelta)
        failure = write_patch_aside(old.name, asked.new_image_name, held, written.patch_spans);
    if (!failure.empty())
        return Failure{std::move(failure)};
    return written;
}

// A game adds the layer break to the LBAs of the second layer's records: moving the break
// moves every one of its files as the game sees them. Gives the line that says so, which the
// list of moved files ends with, or "" when the break stayed.
static std::string tell_moved_files(RebuildLayout layout, const OldImage& old,
                                    const WrittenLayers& written)
{
    if (layout != RebuildLayout::keep_lba)
        return "";
    print_moved_files(written.moved);
    if (old.second_layer == 0 || written.layer_break == old.second_layer)
        return "";
    const std::string layer_moved =
        formatted(msg_second_layer_moved, static_cast<long long>(written.layer_break),
                  static_cast<long long>(old.second_layer),
                  static_cast<long long>(written.layer_break - old.second_layer));
    print_text("%s", layer_moved.c_str());
    return layer_moved;
}

// After the new image has its name: the files that no list line names, which it lacks, and
// each UDF view left as the old image had it (one the old image had a problem in already).
static void tell_what_was_left_out(const OldImage& old, const std::string& new_image_name,
                                   const std::vector<LayerInputs>& layers,
                                   const std::vector<UdfRefusal>& udf_refusals)
{
    for (const LayerInputs& layer : layers)
        for (const std::string& path : layer.unlisted)
            print_text(msg_file_not_listed, path.c_str());
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (udf_refusals[i] != UdfRefusal::none) {
            if (i > 0)
                print_text(msg_in_second_layer, old.name, static_cast<long long>(old.second_layer));
            print_text(msg_udf_view_not_updated, new_image_name.c_str(),
                       udf_refusal_text(udf_refusals[i]));
        }
}

// The new image, its list of moved files and its patch take their names, and what the new
// image left out is told.
static std::string finish_image(const RebuildAsked& asked, const OldImage& old,
                                const std::vector<LayerInputs>& layers,
                                const WrittenLayers& written, HeldFiles& held, ImageChecks& checks)
{
    const std::string layer_moved = tell_moved_files(asked.layout, old, written);
    // The old image stays open until the new one has passed its check: a problem found there
    // is held against the rebuild only when the old image has none of its own.
    const std::string failure = put_image_in_place(asked, written, layer_moved, held, checks);
    if (!failure.empty())
        return failure;
    held.image.reset();
    tell_what_was_left_out(old, asked.new_image_name, layers, written.udf_refusals);
    return "";
}

ModeOutcome run_rebuild_mode(std::FILE* image, const char* files_log_name,
                             const char* directory_source_name, const char* new_image_source_name,
                             RebuildLayout layout, NewImageCheck check, RebuildPatch patch)
{
    HeldFiles held;
    held.image.reset(image);
    const OldImage old = find_layers(image, directory_source_name, files_log_name);
    // A failure of the inputs has written nothing: back to the menu, with its message.
    Checked<std::vector<LayerInputs>> inputs = read_inputs(old);
    if (!inputs)
        return {ModeEnd::returned, inputs.failure};
    std::vector<LayerInputs>& layers = *inputs.value;
    find_unlisted(old, layers);

    const RebuildAsked asked{layout, patch, std::string(new_image_prefix) + new_image_source_name};
    ImageChecks checks{check, image, directory_source_name, std::nullopt};
    Checked<WrittenLayers> written = write_new_image(asked, old, layers, held, checks);
    const std::string failure =
        written ? finish_image(asked, old, layers, *written.value, held, checks) : written.failure;
    if (!failure.empty())
        return abandon(held, failure);
    return {};
}
