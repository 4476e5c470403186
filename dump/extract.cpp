// Copying one file's extent out of the image into the files directory.
#include "dump/extract.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/console.h"
#include "platform/files.h"

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Paths are built from identifiers on the disc, and an identifier may well be "..". Whatever a
// caller makes of such a record, nothing is written outside the working directory: no absolute
// path, no drive, no step up a folder.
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
            ++end;
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

void create_folders(const char* path, std::string* made_folder)
{
    // Each prefix up to a '/' is one folder, made in order from the top, so every folder's
    // parent exists by the time it is asked for. Folders that exist already are fine; one that
    // cannot be made shows up when the file inside it cannot be created.
    std::string text(path);
    const std::size_t last = text.rfind('/');
    if (last == std::string::npos)
        return;
    if (made_folder && !made_folder->empty() &&
        made_folder->compare(0, std::string::npos, text, 0, last) == 0)
        return;
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
        make_folder(text.substr(0, at).c_str());
    if (made_folder)
        made_folder->assign(text, 0, last);
}

// Reads count bytes from the image's position into buffer. What the image cannot supply is
// zeros: the reader promises that, and clearing the rest here keeps a reused buffer from ever
// passing an earlier piece's bytes on.
static void read_piece(ImageReader& image, std::uint8_t* buffer, std::size_t count)
{
    std::size_t supplied = read_image_bytes(image, buffer, count);
    std::fill(buffer + std::min(supplied, count), buffer + count, std::uint8_t(0));
}

static bool write_piece(std::FILE* out, const std::uint8_t* buffer, std::size_t count)
{
    return count == 0 || std::fwrite(buffer, 1, count, out) == count;
}

// Every write is a whole piece, so a stream buffer would only copy it once more (and cost
// each of many small files a call to size it). The name is the image's, exactly: NUL.BIN is a
// file, not the null device.
static std::FILE* open_output(const char* path)
{
    std::FILE* out = open_exact(path, "wb");
    if (out)
        std::setvbuf(out, nullptr, _IONBF, 0);
    return out;
}

// A full disc shows up in a write or only in the final flush: both count.
static bool close_output(std::FILE* out, bool written)
{
    bool closed = std::fclose(out) == 0;
    return written && closed;
}

bool copy_in_chunks(ImageReader& image, std::uint64_t size, const char* path)
{
    std::FILE* out = open_output(path);
    if (!out)
        return false;
    // One buffer of at most a piece, whatever the file's size: a 4 GiB file costs one piece.
    std::vector<std::uint8_t> buffer(std::size_t(std::min(size, piece_size)));
    std::uint64_t remaining = size;
    bool written = true;
    while (written && remaining > 0) {
        std::size_t piece = std::size_t(std::min(remaining, piece_size));
        read_piece(image, buffer.data(), piece);
        written = !image.read_failed && write_piece(out, buffer.data(), piece);
        remaining -= piece;
        // A file of gigabytes takes seconds: the paths before it show meanwhile.
        flush_output_if_due();
    }
    return close_output(out, written);
}

bool extract_file(const char* path, ImageReader& image, std::int32_t lba, std::uint64_t size,
                  std::string* made_folder)
{
    if (!stays_below_working_directory(path))
        return false;
    // Widened before the multiplication: extents beyond 4 GiB start at LBA 2,097,152.
    std::int64_t offset = std::int64_t(lba) * sector_size;
    // A negative LBA (top bit set in the record) names no place in the image: the file gets
    // size zeros, as it would for an extent lying wholly past the image's end.
    seek_image(image, offset < 0 ? image.size : offset);
    create_folders(path, made_folder);

    bool done;
    if (size <= piece_size) {
        std::FILE* out = open_output(path);
        if (!out)
            return false;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
        read_piece(image, buffer.data(), buffer.size());
        done =
            close_output(out, !image.read_failed && write_piece(out, buffer.data(), buffer.size()));
    } else {
        done = copy_in_chunks(image, size, path);
    }
    if (done)
        print_line(path);
    return done;
}
