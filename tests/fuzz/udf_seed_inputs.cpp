// Writes the UDF planner's seed inputs: builder images cut to what the planner reads
// (tests/fuzz/udf_input.h), with the table of their files as placed and as moved by a rebuild
// that grew the first file. Usage: fuzz_udf_seeds FOLDER
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/udf_input.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using namespace iso_builder;

// Small trees with each entry form, nesting, a zero-byte file, and the UDF structures on
// either side of the data.
static std::vector<std::pair<std::string, TreeSpec>> seed_trees()
{
    std::vector<std::pair<std::string, TreeSpec>> trees;
    trees.emplace_back("forms", udf_forms_tree());
    TreeSpec nested;
    nested.files = {text_file("A/B/DEEP.BIN", "deep"), text_file("A/EMPTY.BIN", ""),
                    text_file("A/TOP.BIN", "top"), text_file("z.bin", "lower case")};
    trees.emplace_back("nested", nested);
    TreeSpec after = demo_example_tree();
    trees.emplace_back("after_data", after);
    return trees;
}

static bool write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file)
        written = std::fclose(file) == 0 && written;
    return written;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: fuzz_udf_seeds FOLDER\n", stderr);
        return 1;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    for (auto [name, tree] : seed_trees()) {
        tree.sparse = false;
        const fs::path image_path = folder / (name + ".iso.tmp");
        BuiltImage built;
        std::string error;
        if (!build_image(tree, image_path.string(), &built, &error)) {
            std::fprintf(stderr, "fuzz_udf_seeds: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        std::vector<std::uint8_t> image(fs::file_size(image_path));
        std::FILE* file = std::fopen(image_path.c_str(), "rb");
        const bool read = file && std::fread(image.data(), 1, image.size(), file) == image.size();
        if (file)
            std::fclose(file);
        fs::remove(image_path);
        if (!read) {
            std::fprintf(stderr, "fuzz_udf_seeds: cannot read back %s\n", name.c_str());
            return 1;
        }
        // The header region and the file data, which embedded entries are rewritten from.
        std::size_t end = std::size_t(built.header_end);
        for (const BuiltFile& file : built.files)
            end = std::max<std::size_t>(end, std::size_t(file.lba) * 2048 + file.size);
        // As built, and with every file one block further on in an image one block longer.
        for (int moved : {0, 1}) {
            PlacementTable table;
            for (const BuiltFile& file : built.files)
                table.push_back(
                    {std::int32_t(file.lba) + moved, file.size, std::int32_t(file.record_offset)});
            std::vector<std::uint8_t> input = udf_input::input_from_case(image, end, table, moved);
            input[5] = std::uint8_t(moved); // the moved seed's descriptors are sealed again
            const fs::path seed = folder / (name + (moved ? "_moved" : ""));
            if (!write_bytes(seed, input)) {
                std::fprintf(stderr, "fuzz_udf_seeds: cannot write %s\n", seed.c_str());
                return 1;
            }
        }
    }
    return 0;
}
