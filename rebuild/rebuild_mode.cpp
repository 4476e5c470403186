// Rebuild mode: a new image from the old header region and the files directory.
#include "rebuild/rebuild_mode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "files_log/files_log.h"
#include "image/bytes.h"
#include "image/image_reader.h"
#include "image/layout.h"
#include "image/volume.h"
#include "iso/dir_count.h"
#include "iso/layers.h"
#include "iso/record.h"
#include "iso/walk.h"
#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "platform/name_policy.h"
#include "platform/written_aside.h"
#include "rebuild/delta_patch.h"
#include "rebuild/file_list.h"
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

// One layer's part of a rebuild: its files log and files directory, its volume in the old
// image, and what was read of them before the new image is started. A dual-layer image has two;
// the second layer's names carry second_layer_suffix.
struct LayerRebuild {
    std::string files_log_name;
    std::string image_name; // the directory source: "@" + this is the files directory
    Volume old;             // the layer in the old image
    LogTrailer trailer;
    FileList list;
    HeaderSearch search;
    bool has_udf = false;             // an anchor at its sector 256 or in its last sector
    std::vector<std::uint8_t> anchor; // what the end anchor is made from (read_end_anchor)
    // Where the old volume ends: before zero sectors padded behind its end anchor, if any.
    std::int64_t volume_end = 0;
    std::vector<std::string> unlisted; // files of the files directory that no list line names
    KeptPlan kept;                     // keep-LBA: where each file goes
    // What the log is held to; without the tree the walk reads (has_dump_layout), nothing.
    bool walked = false;
    WalkedLayer walk;
};

// What a rebuild holds open, and what it has read before the new image is started.
struct Rebuild {
    FileHandle image;                 // the old image, read again for the header region at the end
    FileAside new_image;              // written aside until complete
    const char* image_name = nullptr; // as the messages show it
    std::string new_image_name;
    std::int64_t image_size = -1;
    std::int64_t second_layer = 0; // the old image's layer break, 0 for one layer
    std::vector<LayerRebuild> layers;
    NewImageCheck check = nullptr;
    // Which layers' UDF views the check compares: not those left as the old image had them.
    std::array<bool, 2> udf_checked{true, true};
    // What the check finds in the old image, once something needed it.
    std::optional<std::vector<CheckedProblem>> old_problems;
    RebuildPatch patch = RebuildPatch::none;
    PatchSpans patch_spans; // where each layer's bytes came from in the old image
    FileAside patch_file;   // written aside until the new image has its name
    // An earlier image's list of moved files and patch, aside while the new image takes its name.
    std::array<FileSetAside, 2> earlier_companions;
    RebuildLayout layout = RebuildLayout::packed;
    // What the layers written so far left: every layer's moved files (keep-LBA), why each
    // layer's UDF view was left as the old image had it, and the first layer's new end in
    // sectors, where the second layer now starts.
    std::vector<MovedFile> moved;
    std::vector<UdfRefusal> udf_refusals;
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
static ModeOutcome abandon(Rebuild& rebuild, const std::string& failure)
{
    rebuild.image.reset();
    drop_file_aside(rebuild.new_image);
    drop_file_aside(rebuild.patch_file);
    std::string outcome = failure;
    for (FileSetAside& earlier : rebuild.earlier_companions) {
        const std::string aside_name = earlier.aside_name;
        if (!put_earlier_file_back(earlier))
            outcome += formatted(msg_cannot_put_back, aside_name.c_str(), earlier.name.c_str());
    }
    return mode_failure(outcome);
}

// A failure of the second layer says so first: its log and files directory are its own.
static std::string in_layer(const Rebuild& rebuild, std::size_t layer, const std::string& failure)
{
    if (layer == 0 || failure.empty())
        return failure;
    return formatted(msg_in_second_layer, rebuild.image_name,
                     static_cast<long long>(rebuild.second_layer)) +
           failure;
}

// Every step below gives its failure as the complete message, empty when it went well; the
// driver shows it.

// Every component of a list line's path by the naming policy that dump writes paths by: what
// dump writes passes, and a hand-edited name that no file could carry is refused here.
static bool has_safe_names(const std::string& path)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        if (!is_safe_name(std::string_view(path).substr(start, end - start)))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Reads every list line before anything is read from the image or written. A log comes from
// outside: a line naming a file outside the working directory, or one record twice (the later
// line would win, and the other file's record would point into someone else's data), leaves
// nothing behind.
static std::string read_file_list(std::FILE* log, LayerRebuild& layer)
{
    const char* files_log_name = layer.files_log_name.c_str();
    std::unordered_map<std::int64_t, int> line_of_offset;
    int line_number = 0;
    std::int64_t line_start = tell_file(log);
    while (line_start != layer.trailer.list_end) {
        ++line_number;
        ListLine line = read_list_line(log, layer.trailer.list_end);
        std::int64_t next_line = tell_file(log);
        // A reader that did not move on would make this loop spin.
        if (line.verdict != LineVerdict::ok || next_line <= line_start)
            return formatted(msg_malformed_line, line_number, files_log_name);
        line_start = next_line;
        if (!stays_in_working_directory(line.path))
            return formatted(msg_path_outside, line_number, files_log_name, line.path.c_str());
        if (!has_safe_names(line.path))
            return formatted(msg_unsafe_path, line_number, files_log_name, line.path.c_str());
        auto [earlier, first] = line_of_offset.emplace(line.record_offset, line_number);
        if (!first)
            return formatted(msg_repeated_offset, earlier->second, line_number, files_log_name,
                             static_cast<long long>(line.record_offset));
        layer.list.files.push_back({line.record_offset, layer.list.paths.size()});
        layer.list.paths += line.path;
        layer.list.paths += '\0';
    }
    return "";
}

// The files log and the files directory of a layer must be there; the log is read whole here,
// so that only the files remain to be read once the new image is started.
static std::string open_inputs(LayerRebuild& layer)
{
    // A FIFO of that name would block the open.
    const FileHandle log(open_regular_file(layer.files_log_name.c_str()).file);
    if (!log)
        return formatted(msg_no_files_log, layer.files_log_name.c_str());
    // A line is read a byte at a time: a large buffer keeps the reads few.
    std::setvbuf(log.get(), nullptr, _IOFBF, 65536);
    const std::string files_directory = std::string(files_directory_prefix) + layer.image_name;
    if (!folder_exists(resolve_case_blind(files_directory.c_str()).c_str()))
        return formatted(msg_no_files_directory, files_directory.c_str());
    layer.trailer = read_log_trailer(log.get());
    if (layer.trailer.verdict != TrailerVerdict::ok)
        return formatted(msg_no_files_log, layer.files_log_name.c_str());
    return read_file_list(log.get(), layer);
}

// The layer walked as dump walks it, before its log's count is trusted. The walk checks the
// extents too: an image cut short is refused before anything is created. An image without the
// tree the walk reads has no log from dump, and no walk to check against: its count and lines
// are held only to the header region.
static std::string walk_old_layer(const Rebuild& rebuild, LayerRebuild& layer)
{
    ImageReader reader = open_volume_reader(layer.old);
    const bool dump_layout = has_dump_layout(reader);
    std::int32_t directory_count = 0;
    WalkResult walked;
    if (dump_layout) {
        directory_count = count_directories(reader);
        if (!reader.read_failed)
            walked = list_file_records(reader, files_directory_for(layer.image_name.c_str()),
                                       layer.walk.records);
    }
    if (reader.read_failed || walked.end == WalkEnd::read_failed)
        return formatted(msg_cannot_read_image, rebuild.image_name);
    if (!dump_layout)
        return "";
    if (walked.end == WalkEnd::extent_past_end)
        return formatted(msg_extent_past_end, rebuild.image_name, walked.path.c_str(),
                         static_cast<long long>(walked.at));
    if (walked.end != WalkEnd::done)
        return formatted(msg_tree_not_rebuildable, rebuild.image_name,
                         static_cast<long long>(walked.at));
    layer.walked = true;
    layer.walk.entry_count = log_entry_count(directory_count, layer.walk.records.size());
    return check_entry_count(layer.trailer, layer.walk, layer.files_log_name.c_str(),
                             rebuild.image_name);
}

// The log must name every file record that dump's walk finds, each under its own path: a record
// left out would keep its old LBA, which the new image fills with other files' bytes, and a
// record given another file's line would describe that file's bytes.
static std::string check_every_file_listed(LayerRebuild& layer)
{
    if (!layer.walked)
        return "";
    std::string failure = check_listed_paths(layer.list, layer.walk, layer.files_log_name.c_str());
    std::vector<FileRecord>().swap(layer.walk.records);
    return failure;
}

// No more lines than the trailer counts, and every listed record a file's record of the header
// region, which the patch then overwrites: a hand-edited offset would otherwise land in file
// data or a directory's extent.
static std::string check_records(LayerRebuild& layer)
{
    const FileList& list = layer.list;
    // The count covers directories as well as files, so a log that dump wrote always fits; one
    // of an image that the walk reads holds the walk's count already (walk_old_layer).
    if (std::int64_t(list.files.size()) > std::max<std::int64_t>(layer.trailer.entry_count, 0))
        return formatted(msg_too_many_lines, layer.files_log_name.c_str(),
                         int(layer.trailer.entry_count));
    // The records of a folder's files follow each other: the reader's cache serves most of them
    // from one read of 64 KiB. The reader does not close the image.
    ImageReader reader = open_volume_reader(layer.old);
    RecordHead head;
    for (const ListedFile& listed : list.files)
        if (!read_file_record(reader, layer.search.header_end,
                              listed.record_offset - layer.old.base, head))
            return formatted(msg_not_a_file_record, layer.files_log_name.c_str(),
                             static_cast<long long>(listed.record_offset),
                             listed_path(list, listed));
    return check_every_file_listed(layer);
}

// The header region: everything up to the end of the sector of the last UDF file entry (in a
// layer without UDF structures, of its last directory extent). The images trust the layout:
// nothing after it but file data. Its end must fit the descriptors, the sectors and the image.
// The end anchor is read here (read_end_anchor); its tag is set anew once the new image's last
// sector is known.
static std::string find_header_region(const Rebuild& rebuild, LayerRebuild& layer)
{
    LayerHeaderRegion region = find_layer_header_region(layer.old, layer.trailer.entry_count);
    layer.search = std::move(region.search);
    layer.has_udf = region.has_udf;
    switch (region.end) {
    case HeaderRegionEnd::too_few_entries:
        return formatted(msg_too_few_entries, layer.files_log_name.c_str(), rebuild.image_name);
    // A negative count leaves the region no end, let alone one on a sector boundary.
    case HeaderRegionEnd::negative_count:
    case HeaderRegionEnd::off_sector:
        return formatted(msg_header_off_sector, rebuild.image_name);
    case HeaderRegionEnd::without_descriptors:
        return formatted(msg_header_without_descriptors, rebuild.image_name);
    case HeaderRegionEnd::cut_short:
        return formatted(msg_header_cut_short, rebuild.image_name);
    case HeaderRegionEnd::found:
        break;
    }
    layer.volume_end = layer.old.size;
    if (layer.has_udf) {
        const EndAnchor end_anchor = read_end_anchor(layer.old, layer.anchor, layer.volume_end);
        if (end_anchor == EndAnchor::unreadable)
            return formatted(msg_cannot_read_image, rebuild.image_name);
        if (end_anchor == EndAnchor::unsound)
            return formatted(msg_odd_size_without_anchor, rebuild.image_name);
    }
    return check_records(layer);
}

// A name of this run's own, created exclusively: two rebuilds of one image at once never write
// into one file, and whichever renames last leaves a whole image.
static std::string start_new_image(Rebuild& rebuild)
{
    if (!start_file_aside(rebuild.new_image_name, rebuild.new_image))
        return formatted(last_failure_in_use() ? msg_file_in_use : msg_cannot_create_new_image,
                         rebuild.new_image_name.c_str());
    return "";
}

// The files behind the header region, each on a fresh sector in the order of the log's lines.
static std::string pack_files(const Rebuild& rebuild, const LayerRebuild& layer,
                              const Volume& new_layer, Placement& placement)
{
    PackedImage packed = write_packed_files(layer.old, layer.list, layer.search.header_end,
                                            new_layer, rebuild.new_image_name);
    if (!packed.failure.empty())
        return packed.failure;
    placement.table.swap(packed.table);
    placement.image_end = packed.image_end;
    return "";
}

// Each file at its old LBA while it fits, the old layer's bytes around them. That writer
// writes the header region as the old image has it; it is written again at the end, patched.
static std::string keep_files_in_place(const Rebuild& rebuild, const LayerRebuild& layer,
                                       const Volume& new_layer, Placement& placement)
{
    KeptImage kept = write_kept_image(
        layer.old, layer.volume_end, layer.list, layer.search.header_end, layer.kept, new_layer,
        layer.files_log_name.c_str(), rebuild.image_name, rebuild.new_image_name);
    if (!kept.failure.empty())
        return kept.failure;
    placement.table.swap(kept.table);
    placement.image_end = kept.image_end;
    placement.moved.swap(kept.moved);
    return "";
}

// The layer's header region, patched in memory and written once, and its last sector: the
// anchor, or in a layer without UDF structures zeros when the files were packed (a kept layer
// keeps what its last sector held, or its fill). udf_refusal tells why the UDF view was left
// as the old image had it, if it was.
static std::string finish_layer(const Rebuild& rebuild, const LayerRebuild& layer,
                                const Volume& new_layer, const Placement& placement,
                                UdfRefusal& udf_refusal)
{
    // A kept layer from which no file moved keeps the old volume's end, and the sectors padded
    // behind it: its volume size and end anchor stay where they were.
    const std::int64_t volume_end =
        rebuild.layout == RebuildLayout::keep_lba && placement.moved.empty() ? layer.volume_end
                                                                             : placement.image_end;
    HeaderPatches patches;
    patches.records = record_patches(placement.table);
    patches.fields = {volume_size_patch(volume_end)};
    patches.table = &placement.table;
    // The header region is read from the old image until it is written; the data of files whose
    // entries embed it, from the new.
    patches.udf_source.file = new_layer.file;
    patches.udf_source.file_base = new_layer.base;
    patches.udf_source.header_file = layer.old.file;
    patches.udf_source.header_base = layer.old.base;
    patches.udf_source.header_end = layer.search.header_end;
    // Every UDF field is decided before the region is written: a view that cannot be brought
    // up to date is left whole, as the old image had it.
    const UdfPlan udf = plan_udf_update(patches.udf_source, layer.search.header_end,
                                        placement.table, layer.volume_end, volume_end);
    udf_refusal = udf.refusal;
    if (udf_refusal == UdfRefusal::none)
        patches.udf = &udf;
    UdfRefusal entry_refusal = UdfRefusal::none;
    bool written = write_header_region(layer.old, layer.search, new_layer, patches, entry_refusal);
    if (written && entry_refusal != UdfRefusal::none) {
        // An entry turned out not to take the new layout: the region again, without the view.
        udf_refusal = entry_refusal;
        patches.udf = nullptr;
        written = write_header_region(layer.old, layer.search, new_layer, patches, entry_refusal);
    }
    const std::int64_t last_at = placement.image_end - sector_size;
    if (layer.has_udf) {
        const std::vector<std::uint8_t> last_sector = anchor_for(layer.anchor, volume_end);
        written = written && write_volume_at(new_layer, volume_end - sector_size,
                                             last_sector.data(), last_sector.size());
    } else if (rebuild.layout == RebuildLayout::packed) {
        const std::vector<std::uint8_t> fill(sector_size, 0);
        written = written && write_volume_at(new_layer, last_at, fill.data(), fill.size());
    }
    if (!written)
        return formatted(msg_cannot_write_new_image, rebuild.new_image_name.c_str());
    return "";
}

// The old image's problems, the whole image checked once, when first asked for: a rebuild whose
// new image is sound and whose UDF views were all brought up to date never reads it for them.
// Every read of the old image names its position, so the check may come between them.
static const std::vector<CheckedProblem>& old_image_problems(Rebuild& rebuild)
{
    if (!rebuild.old_problems)
        rebuild.old_problems = rebuild.check(rebuild.image.get(), rebuild.image_name, {true, true});
    return *rebuild.old_problems;
}

// A layer's UDF view that the check finds sound in the old image must not be left stale in the
// new one: UDF readers, Windows' own mount among them, would show the old layout. Without a
// check nothing is known of it, and the warning says what was left.
static bool is_old_udf_view_sound(Rebuild& rebuild, std::size_t layer)
{
    if (!rebuild.check)
        return false;
    for (const CheckedProblem& problem : old_image_problems(rebuild))
        if (problem.udf && std::size_t(problem.layer) == layer)
            return false;
    return true;
}

// The new image as written, read back before it is completed: what the check finds there that
// the old image does not have is no fault of the input but of this tool, and the image must not
// pass for one.
static std::string check_new_image(Rebuild& rebuild)
{
    if (!rebuild.check)
        return "";
    const std::vector<CheckedProblem> problems =
        rebuild.check(rebuild.new_image.file, rebuild.new_image_name.c_str(), rebuild.udf_checked);
    if (problems.empty())
        return "";
    // A problem the old image has already (the same kind, layer, file or structure) is no fault
    // of this rebuild, and its new image inherits it. The old image is looked at only now, so
    // that a sound new image costs one check, not two.
    std::unordered_set<std::string> inherited;
    for (const CheckedProblem& problem : old_image_problems(rebuild))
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
    return failure + formatted(msg_new_image_check_failed, rebuild.new_image_name.c_str());
}

// An earlier list of moved files and patch go aside before the new image takes its name: the
// new image never stands beside them, and an earlier image gets them back when this rebuild
// fails.
static std::string set_earlier_companions_aside(Rebuild& rebuild)
{
    const std::string names[] = {rebuild.new_image_name + moved_list_suffix,
                                 rebuild.new_image_name + patch_suffix};
    const char* cannot_remove[] = {msg_cannot_remove_moved_list, msg_cannot_remove_patch};
    for (std::size_t i = 0; i < rebuild.earlier_companions.size(); ++i)
        if (!set_earlier_file_aside(names[i], rebuild.earlier_companions[i]))
            return formatted(last_failure_in_use() ? msg_file_in_use : cannot_remove[i],
                             names[i].c_str());
    return "";
}

// The new image, then its list of moved files and its patch, take their names, and the earlier
// companions set aside go; an interrupt waits for all of it. failure tells what went wrong; the
// earlier companions that this rebuild wrote none of and that are gone get a line in removed.
static void name_image_and_companions(Rebuild& rebuild, FileAside& moved_list, std::string& failure,
                                      std::string& removed)
{
    const std::string& new_image_name = rebuild.new_image_name;
    if (!put_file_in_place(rebuild.new_image)) {
        const bool in_use = last_failure_in_use();
        drop_file_aside(moved_list);
        failure = formatted(in_use ? msg_file_in_use : msg_cannot_create_new_image,
                            new_image_name.c_str());
        return;
    }
    // The new image has its name: whatever follows, the earlier companions would describe
    // another image, and a list or patch that cannot be written is reported, no success.
    if (rebuild.layout == RebuildLayout::keep_lba && !put_file_in_place(moved_list))
        failure = formatted(last_failure_in_use() ? msg_file_in_use : msg_cannot_write_moved_list,
                            (new_image_name + moved_list_suffix).c_str());
    if (failure.empty() && rebuild.patch == RebuildPatch::xdelta &&
        !put_file_in_place(rebuild.patch_file))
        failure = formatted(msg_cannot_write_patch, (new_image_name + patch_suffix).c_str());
    const bool written[] = {rebuild.layout == RebuildLayout::keep_lba,
                            rebuild.patch == RebuildPatch::xdelta};
    const char* cannot_remove[] = {msg_cannot_remove_moved_list, msg_cannot_remove_patch};
    const char* removed_line[] = {msg_earlier_moved_list_removed, msg_earlier_patch_removed};
    for (std::size_t i = 0; i < rebuild.earlier_companions.size(); ++i) {
        FileSetAside& earlier = rebuild.earlier_companions[i];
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
static std::string put_image_in_place(Rebuild& rebuild, const std::string& layer_moved)
{
    const std::vector<MovedFile>& moved = rebuild.moved;
    const RebuildLayout layout = rebuild.layout;
    const std::string& new_image_name = rebuild.new_image_name;
    std::string failure = check_new_image(rebuild);
    if (!failure.empty())
        return failure;
    if (!complete_file_aside(rebuild.new_image, true))
        return formatted(msg_cannot_write_new_image, new_image_name.c_str());
    // The list of moved files is written aside first and takes its own name just after the
    // image: an earlier image keeps its own list when this rebuild fails.
    const std::string moved_list_name = new_image_name + moved_list_suffix;
    FileAside moved_list;
    if (layout == RebuildLayout::keep_lba &&
        !write_moved_list_aside(moved_list_name, moved, layer_moved, moved_list))
        return formatted(msg_cannot_write_moved_list, moved_list_name.c_str());
    failure = set_earlier_companions_aside(rebuild);
    if (!failure.empty()) {
        drop_file_aside(moved_list);
        return failure;
    }
    std::string removed;
    hold_interrupts();
    name_image_and_companions(rebuild, moved_list, failure, removed);
    let_interrupts_through();
    print_text("%s", removed.c_str());
    return failure;
}

// The patch from the old image to the new one as written, aside until the image has its name.
// It is decoded against the old image and compared with the new one before it is completed: a
// patch that xdelta3 would refuse, or that gives other bytes, fails the rebuild.
static std::string write_patch_aside(Rebuild& rebuild)
{
    const std::string patch_name = rebuild.new_image_name + patch_suffix;
    if (!start_file_aside(patch_name, rebuild.patch_file))
        return formatted(msg_cannot_write_patch, patch_name.c_str());
    const std::int64_t new_size = whole_file_volume(rebuild.new_image.file).size;
    DeltaResult result = write_delta_patch(rebuild.image.get(), rebuild.new_image.file, new_size,
                                           rebuild.patch_spans, rebuild.patch_file.file);
    PatchSpans().swap(rebuild.patch_spans);
    if (result == DeltaResult::written) {
        if (std::fflush(rebuild.patch_file.file) != 0)
            return formatted(msg_cannot_write_patch, patch_name.c_str());
        const PatchCheck check =
            check_patch(rebuild.patch_file.file, rebuild.image.get(), rebuild.new_image.file);
        switch (check.verdict) {
        case PatchVerdict::same:
            break;
        case PatchVerdict::refused:
        case PatchVerdict::other_bytes:
            return formatted(msg_patch_check_failed, patch_name.c_str(), rebuild.image_name,
                             rebuild.new_image_name.c_str(), check.problem,
                             static_cast<long long>(check.target_at));
        case PatchVerdict::patch_read_failed:
            return formatted(msg_cannot_write_patch, patch_name.c_str());
        case PatchVerdict::source_read_failed:
            return formatted(msg_cannot_read_image, rebuild.image_name);
        case PatchVerdict::target_read_failed:
            return formatted(msg_cannot_read_image, rebuild.new_image_name.c_str());
        }
        // Back to writing's end, which the stream's mode change from reading needs.
        if (seek_file(rebuild.patch_file.file, 0, SEEK_END) != 0)
            return formatted(msg_cannot_write_patch, patch_name.c_str());
    }
    const bool completed = complete_file_aside(rebuild.patch_file, result == DeltaResult::written);
    if (result == DeltaResult::written && !completed)
        result = DeltaResult::write_failed;
    switch (result) {
    case DeltaResult::written:
        return "";
    case DeltaResult::old_read_failed:
        return formatted(msg_cannot_read_image, rebuild.image_name);
    case DeltaResult::new_read_failed:
        return formatted(msg_cannot_read_image, rebuild.new_image_name.c_str());
    case DeltaResult::write_failed:
        break;
    }
    return formatted(msg_cannot_write_patch, patch_name.c_str());
}

// The layers of the old image, each with its files log and files directory.
static void find_layers(Rebuild& rebuild, const char* files_log_name)
{
    std::FILE* image = rebuild.image.get();
    if (seek_file(image, 0, SEEK_END) == 0)
        rebuild.image_size = tell_file(image);
    rebuild.second_layer = second_layer_sector(image);
    LayerRebuild& first = rebuild.layers.emplace_back();
    first.files_log_name = files_log_name;
    first.image_name = rebuild.image_name;
    first.old = first_layer_volume(image, rebuild.image_size, rebuild.second_layer);
    if (rebuild.second_layer == 0)
        return;
    LayerRebuild& second = rebuild.layers.emplace_back();
    second.files_log_name = second_layer_files_log(files_log_name);
    second.image_name = std::string(rebuild.image_name) + second_layer_suffix;
    second.old = second_layer_volume(image, rebuild.image_size, rebuild.second_layer);
}

// Where a layer goes in the new image: the first from its start, the second from sector
// layer_break - 16 on, its first 16 sectors the first layer's last.
static Volume new_layer_volume(std::FILE* file, std::size_t layer, std::int64_t layer_break)
{
    return layer == 0 ? Volume{file, 0, 0, 0} : second_layer_volume(file, 0, layer_break);
}

// Nothing is written until the inputs of every layer have passed every check.
static std::string read_inputs(Rebuild& rebuild)
{
    for (std::size_t i = 0; i < rebuild.layers.size(); ++i) {
        std::string failure = open_inputs(rebuild.layers[i]);
        if (failure.empty())
            failure = walk_old_layer(rebuild, rebuild.layers[i]);
        if (failure.empty())
            failure = find_header_region(rebuild, rebuild.layers[i]);
        if (!failure.empty())
            return in_layer(rebuild, i, failure);
    }
    return "";
}

static void find_unlisted(Rebuild& rebuild)
{
    for (LayerRebuild& layer : rebuild.layers) {
        std::string files_directory = std::string(files_directory_prefix) + layer.image_name;
        raise_name(files_directory.data()); // as the list lines of dump spell it
        layer.unlisted = find_unlisted_files(layer.list, files_directory);
    }
}

// One layer: its files go first, behind the place kept for the header region (or each at its
// old LBA while it fits); the region follows once every file's place and size is known. The
// second layer starts where the first one now ends.
static std::string write_layer(Rebuild& rebuild, std::size_t i)
{
    LayerRebuild& layer = rebuild.layers[i];
    const Volume new_layer = new_layer_volume(rebuild.new_image.file, i, rebuild.layer_break);
    Placement placement;
    std::string failure = rebuild.layout == RebuildLayout::keep_lba
                              ? keep_files_in_place(rebuild, layer, new_layer, placement)
                              : pack_files(rebuild, layer, new_layer, placement);
    UdfRefusal udf_refusal = UdfRefusal::none;
    if (failure.empty())
        failure = finish_layer(rebuild, layer, new_layer, placement, udf_refusal);
    if (failure.empty() && i > 0 && !fits_sector_count(new_layer.base + placement.image_end))
        failure = formatted(msg_image_too_large, rebuild.new_image_name.c_str());
    if (!failure.empty())
        return in_layer(rebuild, i, failure);
    rebuild.udf_checked[i] = udf_refusal == UdfRefusal::none;
    // A layer without UDF structures has no view to bring up to date.
    if (!layer.has_udf)
        udf_refusal = UdfRefusal::none;
    if (udf_refusal != UdfRefusal::none && is_old_udf_view_sound(rebuild, i))
        return in_layer(rebuild, i,
                        formatted(msg_udf_view_left_stale, rebuild.new_image_name.c_str(),
                                  udf_refusal_text(udf_refusal), rebuild.image_name));
    if (rebuild.patch == RebuildPatch::xdelta)
        add_layer_spans(rebuild.patch_spans, layer.old, new_layer, placement.image_end,
                        placement.table);
    FileList().files.swap(layer.list.files);
    std::string().swap(layer.list.paths);
    layer.kept = KeptPlan();
    rebuild.udf_refusals.push_back(udf_refusal);
    rebuild.moved.insert(rebuild.moved.end(), placement.moved.begin(), placement.moved.end());
    if (i == 0)
        rebuild.layer_break = placement.image_end / sector_size;
    return "";
}

// Where every file of every layer goes, decided before the new image is started: a layout that
// keep-LBA refuses leaves nothing behind.
static std::string plan_kept_layers(Rebuild& rebuild)
{
    for (std::size_t i = 0; i < rebuild.layers.size(); ++i) {
        LayerRebuild& layer = rebuild.layers[i];
        const std::string failure = plan_kept_image(
            layer.old, layer.volume_end, layer.list, layer.search.header_end,
            layer.files_log_name.c_str(), rebuild.image_name, rebuild.new_image_name, layer.kept);
        if (!failure.empty())
            return in_layer(rebuild, i, failure);
    }
    return "";
}

// The new image, layer by layer, and with xdelta the patch to it, both aside.
static std::string write_new_image(Rebuild& rebuild)
{
    std::string failure =
        rebuild.layout == RebuildLayout::keep_lba ? plan_kept_layers(rebuild) : "";
    if (failure.empty())
        failure = start_new_image(rebuild);
    for (std::size_t i = 0; i < rebuild.layers.size() && failure.empty(); ++i)
        failure = write_layer(rebuild, i);
    if (failure.empty() && rebuild.patch == RebuildPatch::xdelta)
        failure = write_patch_aside(rebuild);
    return failure;
}

// A game adds the layer break to the LBAs of the second layer's records: moving the break
// moves every one of its files as the game sees them. Gives the line that says so, which the
// list of moved files ends with, or "" when the break stayed.
static std::string tell_moved_files(const Rebuild& rebuild)
{
    if (rebuild.layout != RebuildLayout::keep_lba)
        return "";
    print_moved_files(rebuild.moved);
    if (rebuild.second_layer == 0 || rebuild.layer_break == rebuild.second_layer)
        return "";
    const std::string layer_moved =
        formatted(msg_second_layer_moved, static_cast<long long>(rebuild.layer_break),
                  static_cast<long long>(rebuild.second_layer),
                  static_cast<long long>(rebuild.layer_break - rebuild.second_layer));
    print_text("%s", layer_moved.c_str());
    return layer_moved;
}

// After the new image has its name: the files that no list line names, which it lacks, and
// each UDF view left as the old image had it (one the old image had a problem in already).
static void tell_what_was_left_out(const Rebuild& rebuild)
{
    for (const LayerRebuild& layer : rebuild.layers)
        for (const std::string& path : layer.unlisted)
            print_text(msg_file_not_listed, path.c_str());
    for (std::size_t i = 0; i < rebuild.layers.size(); ++i)
        if (rebuild.udf_refusals[i] != UdfRefusal::none) {
            if (i > 0)
                print_text(msg_in_second_layer, rebuild.image_name,
                           static_cast<long long>(rebuild.second_layer));
            print_text(msg_udf_view_not_updated, rebuild.new_image_name.c_str(),
                       udf_refusal_text(rebuild.udf_refusals[i]));
        }
}

// The new image, its list of moved files and its patch take their names, and what the new
// image left out is told.
static std::string finish_image(Rebuild& rebuild)
{
    const std::string layer_moved = tell_moved_files(rebuild);
    // The old image stays open until the new one has passed its check: a problem found there
    // is held against the rebuild only when the old image has none of its own.
    const std::string failure = put_image_in_place(rebuild, layer_moved);
    if (!failure.empty())
        return failure;
    rebuild.image.reset();
    tell_what_was_left_out(rebuild);
    return "";
}

ModeOutcome run_rebuild_mode(std::FILE* image, const char* files_log_name,
                             const char* directory_source_name, const char* new_image_source_name,
                             RebuildLayout layout, NewImageCheck check, RebuildPatch patch)
{
    Rebuild rebuild;
    rebuild.image.reset(image);
    rebuild.layout = layout;
    rebuild.check = check;
    rebuild.patch = patch;
    rebuild.image_name = directory_source_name;
    find_layers(rebuild, files_log_name);
    // A failure of the inputs has written nothing: back to the menu, with its message.
    const std::string early_failure = read_inputs(rebuild);
    if (!early_failure.empty())
        return {ModeEnd::returned, early_failure};
    find_unlisted(rebuild);

    rebuild.new_image_name = std::string(new_image_prefix) + new_image_source_name;
    std::string failure = write_new_image(rebuild);
    if (failure.empty())
        failure = finish_image(rebuild);
    if (!failure.empty())
        return abandon(rebuild, failure);
    return {};
}
