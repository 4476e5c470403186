// One layer's volume of an image: its sectors counted from its own sector 0, wherever in the
// image file that lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A dual-layer image holds two volumes: the first from byte 0, the second from sector L - 16,
// where L is the first one's volume space size. The second one's sectors 0 to 15 are the first
// one's last 16: they are not its own, so its reads see zeros there and its writes leave them.
struct Volume {
    std::FILE* file = nullptr;
    std::int64_t base = 0;     // the file's byte where the volume's sector 0 lies
    std::int64_t size = 0;     // the volume's bytes from its sector 0 on
    std::int64_t own_from = 0; // its bytes before this belong to the volume before
};

Volume whole_file_volume(std::FILE* file);

// Reads count bytes from byte at of the volume into out, zeros for bytes before own_from and
// for what the file did not give: past its end, or lost to a read that failed (the next read
// tries afresh). Gives how many bytes of out the volume gave (those before own_from count),
// count when it gave them all. Every read of an image's bytes, cached or not, comes down to
// this one, so that a short read means the same everywhere. It reads the file at its positions
// through its descriptor, as write_volume_at writes (read_file_at, write_file_at): a read of
// the new image sees every write before it, with no stream buffer to flush in between.
std::size_t read_volume_bytes(const Volume& volume, std::int64_t at, std::uint8_t* out,
                              std::size_t count);

// read_volume_bytes that must give all count bytes: false when it did not.
bool read_volume_at(const Volume& volume, std::int64_t at, std::uint8_t* out, std::size_t count);

// Leaves what lies before own_from. False when a write failed.
bool write_volume_at(const Volume& volume, std::int64_t at, const std::uint8_t* bytes,
                     std::size_t count);
