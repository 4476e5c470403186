// Reading the image through a small cache of blocks, with 64-bit positions throughout.
#include "image/image_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

// 32 blocks of 64 KiB: 2 MiB, so that small files come 32 to a read, and the directory being
// walked keeps its block while the files it lists are read. Direct mapped: a block of file data
// that lands on a directory block's line costs one reread of that block, nothing more.
constexpr std::int64_t cache_block_size = 65536;
constexpr std::size_t cache_lines = 32;

ImageReader open_image_reader(std::FILE* file)
{
    ImageReader image;
    image.file = file;
    if (file && seek_file(file, 0, SEEK_END) == 0) {
        std::int64_t end = tell_file(file);
        image.size = end > 0 ? end : 0;
    }
    image.cache.assign(std::size_t(cache_block_size) * cache_lines, 0);
    image.cached_block.assign(cache_lines, -1);
    return image;
}

ImageReader open_volume_reader(const Volume& volume)
{
    ImageReader image;
    image.file = volume.file;
    image.base = volume.base;
    image.size = volume.size;
    image.owns_file = false;
    image.cache.assign(std::size_t(cache_block_size) * cache_lines, 0);
    image.cached_block.assign(cache_lines, -1);
    return image;
}

void close_image_reader(ImageReader& image)
{
    if (image.file && image.owns_file)
        std::fclose(image.file);
    image.file = nullptr;
    image.cache.clear();
    image.cached_block.clear();
}

// The count bytes at position lie inside the image, so a short read is a failed one: zeros
// stand for what the stream could not give. Gives the number of bytes the stream gave.
static std::size_t read_direct(ImageReader& image, std::int64_t position, std::uint8_t* out,
                               std::size_t count)
{
    const std::size_t got =
        read_volume_bytes(Volume{image.file, image.base, image.size, 0}, position, out, count);
    if (got < count)
        image.read_failed = true;
    return got;
}

static const std::uint8_t* cached_line(ImageReader& image, std::int64_t block)
{
    std::size_t line = std::size_t(block) % cache_lines;
    std::uint8_t* data = image.cache.data() + line * std::size_t(cache_block_size);
    if (image.cached_block[line] != block) {
        std::int64_t start = block * cache_block_size;
        std::size_t wanted = std::size_t(std::min(cache_block_size, image.size - start));
        // A block that could not be read is not kept: the zeros standing in for it are no
        // copy of the image.
        image.cached_block[line] = read_direct(image, start, data, wanted) == wanted ? block : -1;
    }
    return data;
}

int read_image_byte(ImageReader& image)
{
    // A position before the start (a hostile negative extent) holds no byte either.
    if (image.position < 0 || image.position >= image.size)
        return -1;
    std::int64_t block = image.position / cache_block_size;
    int byte = cached_line(image, block)[image.position % cache_block_size];
    ++image.position;
    ++image.bytes_served;
    return byte;
}

std::size_t read_image_bytes(ImageReader& image, std::uint8_t* out, std::size_t count)
{
    if (count == 0)
        return 0; // out may be null then (an empty buffer), and memset must not see it
    std::int64_t position = image.position;
    if (position < 0 || position >= image.size) {
        std::memset(out, 0, count);
        return 0;
    }
    std::size_t available = std::size_t(std::min<std::int64_t>(image.size - position, count));
    image.bytes_served += std::int64_t(available);
    if (available < count)
        std::memset(out + available, 0, count - available);

    if (std::int64_t(available) >= cache_block_size) {
        // File data: going through the cache would only push the directory blocks out.
        std::size_t got = read_direct(image, position, out, available);
        image.position = position + std::int64_t(got);
        if (got < available)
            image.position = image.size; // a short read of what should be there: nothing more
        return got;
    }
    std::size_t done = 0;
    while (done < available) {
        std::int64_t at = position + std::int64_t(done);
        std::size_t in_block = std::size_t(at % cache_block_size);
        std::size_t run = std::min(available - done, std::size_t(cache_block_size) - in_block);
        std::memcpy(out + done, cached_line(image, at / cache_block_size) + in_block, run);
        done += run;
    }
    image.position = position + std::int64_t(available);
    return available;
}

void seek_image(ImageReader& image, std::int64_t position)
{
    image.position = position;
}
