// Copying one file's extent out of the image into the files directory.
#include "dump/extract.h"

#include <cstdio>
#include <string>

#include "image/layout.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/name_policy.h"

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Paths are built from identifiers on the disc, and an identifier may well be "..". Whatever a
// caller makes of such a record, nothing is written outside the working directory: no absolute
// path, no drive, no step up a folder. The second byte of a double-byte character is no
// separator, whatever its value.
static bool stays_below_working_directory(const std::string& path)
{
    if (path.empty() || is_separator(path[0]))
        return false;
    if (path.size() >= 2 && path[1] == ':')
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end]))
            end = next_character(path, end);
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

void create_folders(const char* path, MadeFolder* made_folder)
{
    // Each prefix up to a '/' is one folder, made in order from the top, so every folder's
    // parent exists by the time it is asked for. Folders that exist already are fine; one that
    // cannot be made shows up when the file inside it cannot be created.
    std::string text(path);
    const std::size_t last = text.rfind('/');
    if (last == std::string::npos)
        return;
    if (made_folder && !made_folder->folder.empty() &&
        made_folder->folder.compare(0, std::string::npos, text, 0, last) == 0)
        return;
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
        make_folder(text.substr(0, at).c_str());
    if (made_folder) {
        made_folder->folder.assign(text, 0, last);
        // Looked up once per folder: the listing it may take costs as much as the folder holds.
        made_folder->on_disc = resolve_case_blind(made_folder->folder.c_str());
    }
}

bool extract_file(const char* path, ImageReader& image, std::int32_t lba, std::uint64_t size,
                  PieceWriter& writer, MadeFolder* made_folder)
{
    if (!stays_below_working_directory(path))
        return false;
    // Widened before the multiplication: extents beyond 4 GiB start at LBA 2,097,152.
    std::int64_t offset = std::int64_t(lba) * sector_size;
    // A negative LBA (top bit set in the record) names no place in the image: the file gets
    // size zeros, as it would for an extent lying wholly past the image's end.
    seek_image(image, offset < 0 ? image.size : offset);
    MadeFolder made_here;
    if (!made_folder)
        made_folder = &made_here;
    create_folders(path, made_folder);
    std::string output = path;
    const std::size_t last = output.rfind('/');
    if (last != std::string::npos)
        output.replace(0, last, made_folder->on_disc);

    // The name is the image's, exactly: NUL.BIN is a file, not the null device.
    std::FILE* out = open_exact(output.c_str(), "wb");
    if (!out)
        return false;
    start_next_output(writer, out, 0);
    if (append_image_shared(writer, image, size) != CopyResult::ok) {
        abandon_output(writer);
        return false;
    }
    if (!finish_output(writer))
        return false;
    print_line(path);
    return true;
}
