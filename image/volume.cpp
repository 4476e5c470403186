// One layer's volume of an image, read and written by its own byte positions.
#include "image/volume.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

Volume whole_file_volume(std::FILE* file)
{
    Volume volume;
    volume.file = file;
    // The size comes from seeking to the end, so the stream is left there; a null file or a failed
    // seek keeps size 0.
    if (file && seek_file(file, 0, SEEK_END) == 0)
        volume.size = std::max<std::int64_t>(tell_file(file), 0);
    return volume;
}

std::size_t read_volume_bytes(const Volume& volume, std::int64_t at, std::uint8_t* out,
                              std::size_t count)
{
    if (count == 0)
        return 0;
    const std::size_t hidden =
        std::size_t(std::clamp<std::int64_t>(volume.own_from - at, 0, std::int64_t(count)));
    std::memset(out, 0, hidden);
    if (hidden == count)
        return at >= 0 ? count : 0;
    const std::size_t got = volume.file
                                ? read_file_at(volume.file, volume.base + at + std::int64_t(hidden),
                                               out + hidden, count - hidden)
                                : 0;
    if (got < count - hidden)
        std::memset(out + hidden + got, 0, count - hidden - got);
    return hidden + got;
}

bool read_volume_at(const Volume& volume, std::int64_t at, std::uint8_t* out, std::size_t count)
{
    return count == 0 || read_volume_bytes(volume, at, out, count) == count;
}

bool write_volume_at(const Volume& volume, std::int64_t at, const std::uint8_t* bytes,
                     std::size_t count)
{
    const std::size_t hidden =
        std::size_t(std::clamp<std::int64_t>(volume.own_from - at, 0, std::int64_t(count)));
    // Nothing in the range is the volume's own, so skipping it counts as success.
    if (hidden == count)
        return true;
    // Source and target advance by the same hidden bytes, so each remaining byte keeps its
    // position.
    return write_file_at(volume.file, volume.base + at + std::int64_t(hidden), bytes + hidden,
                         count - hidden);
}
