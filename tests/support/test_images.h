// Builder images for the tests of the modes; only programs that link the image builder use it.
#pragma once

#include <string>

#include <gtest/gtest.h>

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
