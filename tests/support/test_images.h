// Builder images for the tests of the modes; only programs that link the image builder use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scratch.h"
#include "tools/iso_builder.h"

// Builds tree as the image file name; a tree the builder refuses fails the test.
inline iso_builder::BuiltImage build_test_image(const iso_builder::TreeSpec& tree,
                                                const std::string& name)
{
    iso_builder::BuiltImage built;
    std::string error;
    EXPECT_TRUE(iso_builder::build_image(tree, name, &built, &error)) << error;
    return built;
}

// The bytes a file of the tree holds.
inline std::vector<std::uint8_t> expected_content(const iso_builder::FileSpec& file)
{
    if (file.pattern_size == 0)
        return file.content;
    std::vector<std::uint8_t> bytes(file.pattern_size);
    for (std::uint64_t i = 0; i < file.pattern_size; ++i)
        bytes[i] = iso_builder::pattern_byte(file.seed, i);
    return bytes;
}

// A dual-layer image whose second layer has UDF structures of its own, made of two builder
// images: first (its second_layer unused) whole, then second from its sector 16 on, so that
// second's sector 0 is the image's sector V0 - 16 and its descriptors start at V0, the first
// image's volume size. Gives what the builder reported of first, with the second layer's files
// (record offsets moved into the joined image, LBAs their own), start and the total filled in.
inline iso_builder::BuiltImage build_joined_layers(iso_builder::TreeSpec first,
                                                   const iso_builder::TreeSpec& second,
                                                   const std::string& name)
{
    first.second_layer.clear();
    iso_builder::BuiltImage built = build_test_image(first, name);
    const iso_builder::BuiltImage second_built = build_test_image(second, name + ".layer1");
    std::vector<std::uint8_t> image = read_whole_file(name);
    const std::vector<std::uint8_t> layer = read_whole_file(name + ".layer1");
    std::filesystem::remove(name + ".layer1");
    EXPECT_EQ(image.size(), std::size_t(built.total_sectors) * 2048);
    const std::size_t system_area = 16 * 2048;
    image.insert(image.end(), layer.begin() + std::ptrdiff_t(system_area), layer.end());
    write_whole_file(name, image);
    const std::int64_t origin = (std::int64_t(built.total_sectors) - 16) * 2048;
    for (iso_builder::BuiltFile file : second_built.files) {
        file.record_offset += origin;
        built.second_layer_files.push_back(file);
    }
    built.second_layer_start = built.total_sectors;
    built.total_sectors += second_built.total_sectors - 16;
    return built;
}
