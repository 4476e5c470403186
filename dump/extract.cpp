// Copying one file's extent out of the image into the files directory.
#include "dump/extract.h"

#include <cstdio>
#include <string>

#include "files_log/files_log.h"
#include "image/layout.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/name_policy.h"
#include "platform/written_aside.h"

void create_folders(const char* path, MadeFolder* made_folder)
{
    std::string text(path);
    const std::size_t last = text.rfind('/');
    if (last == std::string::npos)
        return;
    if (made_folder && !made_folder->folder.empty() &&
        made_folder->folder.compare(0, std::string::npos, text, 0, last) == 0)
        return;
    MadeFolder made_here;
    if (!made_folder)
        made_folder = &made_here;
    made_folder->folder.assign(text, 0, last);
    // Looked up once per folder: the listing it may take costs as much as the folder holds.
    // Parts already there in another letter case are those folders; the rest is made, part
    // after part from the top, none through a link. A folder that cannot be made or is a link
    // shows up when the file inside it cannot be created.
    made_folder->on_disc = resolve_case_blind(made_folder->folder.c_str());
    open_link_free_folder(made_folder->on_disc.c_str(), made_folder->held);
}

std::string find_link_in_the_way(const std::string& files_directory_name,
                                 const std::vector<FileRecord>& records)
{
    const std::string files_directory = resolve_case_blind(files_directory_name.c_str());
    if (is_link(files_directory.c_str()))
        return files_directory;
    // A first dump has no files directory yet, and nothing below it to look at; a link that
    // appears meanwhile is met by the writes, which follow none.
    if (!folder_exists(files_directory.c_str()))
        return "";
    // Records come folder by folder: each folder's parts are looked at once, then each file's
    // own name, under the spelling extract_file gives it.
    std::string folder, on_disc;
    for (const FileRecord& record : records) {
        const std::size_t last = record.path.rfind('/');
        if (last == std::string::npos)
            continue;
        if (on_disc.empty() || record.path.compare(0, last, folder) != 0) {
            folder.assign(record.path, 0, last);
            on_disc = resolve_case_blind(folder.c_str());
            for (std::size_t at = on_disc.find('/'); at != std::string::npos;
                 at = on_disc.find('/', at + 1))
                if (is_link(on_disc.substr(0, at).c_str()))
                    return on_disc.substr(0, at);
            if (is_link(on_disc.c_str()))
                return on_disc;
        }
        const std::string file = on_disc + record.path.substr(last);
        if (is_link(file.c_str()))
            return file;
    }
    return "";
}

// How a copy written unnamed went: placed under its name; failed, nothing left of it; or to be
// written again under a name (refused: so is every later file of the dump).
enum class UnnamedCopy { placed, failed, write_named, refused };

static UnnamedCopy copy_unnamed(const LinkFreeFolder& folder, const std::string& name,
                                ImageReader& image, std::uint64_t size, PieceWriter& writer)
{
    UnnamedFile copy;
    const UnnamedVerdict created = create_unnamed_file_in(folder, name.c_str(), copy);
    if (created != UnnamedVerdict::done)
        return created == UnnamedVerdict::refused ? UnnamedCopy::refused : UnnamedCopy::write_named;
    start_next_output(writer, copy.stream, 0);
    copy.stream = nullptr; // the writer closes it
    bool whole = append_image_shared(writer, image, size) == CopyResult::ok;
    if (!whole)
        abandon_output(writer);
    else
        whole = finish_output(writer);
    if (!whole)
        return UnnamedCopy::failed;
    switch (name_unnamed_file_in(folder, copy, name.c_str())) {
    case UnnamedVerdict::done:
        return UnnamedCopy::placed;
    case UnnamedVerdict::refused:
        return UnnamedCopy::refused;
    default:
        return UnnamedCopy::write_named;
    }
}

// The unfinished copy's name inside its folder, created exclusively; names that an earlier
// process of the same number left are stepped over, as start_file_aside does. The interrupt
// handlers learn the name before the file exists. Null when none could be created.
static std::FILE* start_copy_aside(const LinkFreeFolder& folder, const std::string& name,
                                   std::string& unfinished)
{
    for (int attempt = 0; attempt < unfinished_name_attempts; ++attempt) {
        unfinished = unfinished_name(name, attempt);
        const std::string on_path = folder.path + "/" + unfinished;
        const bool armed = remove_on_interrupt(on_path.c_str());
        bool taken = false;
        if (std::FILE* out = create_new_file_in(folder, unfinished.c_str(), &taken))
            return out;
        if (armed)
            keep_on_interrupt(on_path.c_str());
        if (!taken)
            break;
    }
    unfinished.clear();
    return nullptr;
}

// Whatever became of the copy, the interrupt handlers forget it; removed unless kept.
static void end_copy_aside(const LinkFreeFolder& folder, const std::string& unfinished, bool kept)
{
    if (!kept)
        remove_file_in(folder, unfinished.c_str());
    keep_on_interrupt((folder.path + "/" + unfinished).c_str());
}

bool extract_file(const char* path, ImageReader& image, std::int32_t lba, std::uint64_t size,
                  PieceWriter& writer, MadeFolder* made_folder)
{
    // Paths are built from identifiers on the disc, and an identifier may well be "..": whatever
    // a caller makes of such a record, nothing is written outside the working directory, by the
    // rule a files log's paths are held to.
    if (!stays_in_working_directory(path))
        return false;
    // Widened before the multiplication: extents beyond 4 GiB start at LBA 2,097,152.
    std::int64_t offset = std::int64_t(lba) * sector_size;
    // A negative LBA (top bit set in the record) names no place in the image: the file gets
    // size zeros, as it would for an extent lying wholly past the image's end.
    const std::int64_t start = offset < 0 ? image.size : offset;
    seek_image(image, start);
    MadeFolder made_here;
    if (!made_folder)
        made_folder = &made_here;
    const std::string text = path;
    const std::size_t last = text.rfind('/');
    LinkFreeFolder working_directory;
    const LinkFreeFolder* folder = &made_folder->held;
    if (last == std::string::npos) {
        open_link_free_folder(".", working_directory);
        folder = &working_directory;
    } else {
        create_folders(path, made_folder);
    }
    if (folder->path.empty())
        return false;

    // The name is the image's, exactly: NUL.BIN is a file, not the null device. A file of that
    // name keeps its bytes until the whole copy replaces it: a copy cut short by a full disc,
    // a file-size limit or an interrupt never stands under the name. Not forced onto the disc:
    // a dump of 40,000 small files would wait for each.
    const std::string name = last == std::string::npos ? text : text.substr(last + 1);
    // Where there is no file of that name yet (a first dump), the copy is written without a
    // name and named once whole: cheaper than a name and a rename, and an unnamed file needs no
    // removal on an interrupt, vanishing by itself even when the process is killed. A name that
    // appears meanwhile is never replaced by it: the file is then written again under a name.
    if (!made_folder->unnamed_refused) {
        const UnnamedCopy copy = copy_unnamed(*folder, name, image, size, writer);
        if (copy == UnnamedCopy::placed) {
            print_line(path);
            return true;
        }
        if (copy == UnnamedCopy::failed)
            return false;
        made_folder->unnamed_refused = copy == UnnamedCopy::refused;
        seek_image(image, start);
    }
    std::string unfinished;
    std::FILE* out = start_copy_aside(*folder, name, unfinished);
    if (!out)
        return false;
    start_next_output(writer, out, 0);
    bool whole = append_image_shared(writer, image, size) == CopyResult::ok;
    if (!whole)
        abandon_output(writer);
    else
        whole = finish_output(writer);
    const bool placed = whole && replace_file_in(*folder, unfinished.c_str(), name.c_str());
    end_copy_aside(*folder, unfinished, placed);
    if (!placed)
        return false;
    print_line(path);
    return true;
}

WalkResult extract_files(ImageReader& image, const std::vector<FileRecord>& records,
                         FileTable& table)
{
    // One buffer for every file.
    PieceWriter writer = start_piece_writer(nullptr, 0, console_copy_screen());
    MadeFolder made_folder; // the folder of the file extracted last, made already
    for (const FileRecord& file : records) {
        if (!extract_file(file.path.c_str(), image, std::int32_t(file.lba), file.size, writer,
                          &made_folder))
            return WalkResult{image.read_failed ? WalkEnd::read_failed : WalkEnd::write_failed,
                              file.record_offset, file.path, "", 0};
        table.push_back({file.path, std::int32_t(file.lba), file.record_offset});
    }
    return WalkResult{};
}

WalkResult walk_tree(ImageReader& image, const std::string& files_directory_name, FileTable& table)
{
    std::vector<FileRecord> records;
    const WalkResult listed = list_file_records(image, files_directory_name, records);
    if (listed.end != WalkEnd::done)
        return listed;
    return extract_files(image, records, table);
}
