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
