// Writes the dump walk's seed inputs: small images from the project's builder, each cut to the
// bytes the walk reads (tests/fuzz/fuzz_image.h). Usage: fuzz_seed_images FOLDER
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_image.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using namespace iso_builder;

// Trees of the shapes the walk treats apart: files in the root only, nesting three deep, a
// directory whose last entry is a directory, zero-byte files sharing an LBA, a directory with
// no file, data out of tree order and with gaps, a folder ending on its sector's end, names
// of any bytes. File data is a few bytes, so each seed stays
// a few tens of KB.
static std::vector<std::pair<std::string, TreeSpec>> seed_trees()
{
    std::vector<std::pair<std::string, TreeSpec>> trees;
    trees.emplace_back("demo", demo_example_tree());

    TreeSpec root_only;
    root_only.files = {text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"),
                       text_file("SLUS_123.45", "boot"), text_file("README.TXT", "")};
    trees.emplace_back("root_only", root_only);

    TreeSpec nested;
    nested.files = {text_file("A/B/C/DEEP.BIN", "deep"), text_file("A/B/MID.BIN", "mid"),
                    text_file("A/TOP.BIN", "top"), text_file("Z.BIN", "z")};
    nested.directories = {"A/EMPTY"};
    trees.emplace_back("nested", nested);

    TreeSpec zero_sizes;
    zero_sizes.files = {text_file("DATA/EMPTY1.DAT", ""), text_file("DATA/EMPTY2.DAT", ""),
                        text_file("DATA/FULL.DAT", "bytes"), text_file("DATA/SUB/LAST.DAT", "")};
    trees.emplace_back("zero_sizes", zero_sizes);

    TreeSpec scattered;
    scattered.data_order = iso_builder::DataOrder::listed;
    scattered.gap_sectors = 1;
    scattered.files = {text_file("MOVIE/OPEN.PSS", "movie"), text_file("SYSTEM.CNF", "cnf"),
                       text_file("DATA/MAIN.BIN", "main")};
    trees.emplace_back("scattered", scattered);

    // G's records end exactly at its sector's end (96 + 10 * 56 + 24 * 58 = 2048).
    TreeSpec sector_end;
    for (int i = 0; i < 10; ++i)
        sector_end.files.push_back(text_file("G/F0" + std::to_string(i) + ".BIN", "f"));
    for (int i = 100; i < 124; ++i)
        sector_end.files.push_back(text_file("G/F" + std::to_string(i) + ".BIN", ""));
    sector_end.files.push_back(text_file("H/NEXT.BIN", "next"));
    trees.emplace_back("sector_end", sector_end);

    // Spaces, bytes of 0x80 and above, and two names that differ only in letter case.
    TreeSpec names;
    names.files = {text_file("MY DIR/\xC7"
                             "A.BIN",
                             "ca"),
                   text_file("MY DIR/A.BIN", "upper"), text_file("MY DIR/a.bin", "lower"),
                   text_file("\xC9T\xC9", "ete")};
    trees.emplace_back("names", names);

    for (auto& [name, tree] : trees)
        tree.udf = UdfPlacement::after_data; // data right behind the directory extents
    return trees;
}

static std::vector<std::uint8_t> read_file(const fs::path& path)
{
    std::vector<std::uint8_t> bytes(fs::file_size(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        bytes.clear();
    if (file)
        std::fclose(file);
    return bytes;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: fuzz_seed_images FOLDER\n", stderr);
        return 1;
    }
    fs::path folder = argv[1];
    fs::create_directories(folder);
    for (const auto& [name, tree] : seed_trees()) {
        fs::path image_path = folder / (name + ".iso.tmp");
        BuiltImage built;
        std::string error;
        if (!build_image(tree, image_path.string(), &built, &error)) {
            std::fprintf(stderr, "fuzz_seed_images: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        std::vector<std::uint8_t> image = read_file(image_path);
        fs::remove(image_path);
        if (image.empty()) {
            std::fprintf(stderr, "fuzz_seed_images: cannot read back %s\n", name.c_str());
            return 1;
        }
        // The walk reads nothing beyond the last file's data; the UDF structures behind it
        // would only dilute the mutations.
        std::size_t end = 0;
        for (const BuiltDirectory& directory : built.directories)
            end = std::max<std::size_t>(end, std::size_t(directory.lba) * fuzz_image::sector_size +
                                                 directory.data_length);
        for (const BuiltFile& file : built.files)
            end = std::max<std::size_t>(end, std::size_t(file.lba) * fuzz_image::sector_size +
                                                 file.size);
        std::vector<std::uint8_t> input = fuzz_image::input_from_image(image, end);
        fs::path seed_path = folder / name;
        std::FILE* seed = std::fopen(seed_path.c_str(), "wb");
        bool written = seed && std::fwrite(input.data(), 1, input.size(), seed) == input.size();
        if (seed)
            written = std::fclose(seed) == 0 && written;
        if (!written) {
            std::fprintf(stderr, "fuzz_seed_images: cannot write %s\n", seed_path.c_str());
            return 1;
        }
    }
    return 0;
}
