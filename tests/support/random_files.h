// Files of random bytes for the builder's trees, and the edits a user makes to a dumped file:
// random bytes carry nothing a patch or a shared block could find elsewhere, so what a test
// sees of them is what the tool did with them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

inline std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes)
        byte = std::uint8_t(generator());
    return bytes;
}

inline iso_builder::FileSpec random_file(const std::string& path, std::size_t size, unsigned seed)
{
    const std::vector<std::uint8_t> bytes = random_bytes(size, seed);
    return iso_builder::text_file(path, std::string(bytes.begin(), bytes.end()));
}

// count bytes of the file from at on replaced by random ones: its size stays.
inline void change_bytes(const std::string& path, std::size_t at, std::size_t count, unsigned seed)
{
    std::vector<std::uint8_t> bytes = read_whole_file(path);
    const std::vector<std::uint8_t> changed = random_bytes(count, seed);
    std::copy(changed.begin(), changed.end(), bytes.begin() + std::ptrdiff_t(at));
    write_whole_file(path, bytes);
}

// count random bytes put into the file at at: all behind them moves on.
inline void insert_bytes(const std::string& path, std::size_t at, std::size_t count, unsigned seed)
{
    std::vector<std::uint8_t> bytes = read_whole_file(path);
    const std::vector<std::uint8_t> inserted = random_bytes(count, seed);
    bytes.insert(bytes.begin() + std::ptrdiff_t(at), inserted.begin(), inserted.end());
    write_whole_file(path, bytes);
}
