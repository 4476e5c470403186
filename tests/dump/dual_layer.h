// What a dump of a dual-layer builder image must write: each layer's files log predicted from
// what the builder reports, and the second layer cut out as an image of its own for the readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/scratch.h"
#include "tools/iso_builder.h"

// The folders, root aside, that a layer's files and its folders that hold no file make: every
// folder part of every path, and every such folder with its own.
inline std::size_t folders_of(const std::vector<iso_builder::FileSpec>& files,
                              const std::vector<std::string>& directories = {})
{
    std::set<std::string> folders;
    std::vector<std::string> paths(directories.begin(), directories.end());
    for (std::string& path : paths)
        path += "/";
    for (const iso_builder::FileSpec& file : files)
        paths.push_back(file.path);
    for (const std::string& path : paths)
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
    return folders.size();
}

// A files log as dump writes it: the files in ascending LBA, those of one LBA in tree order,
// each by its record's offset in the image file, then the trailer counting folders and files.
inline std::string predicted_files_log(std::vector<iso_builder::BuiltFile> files,
                                       const std::string& top, std::size_t folder_count)
{
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.lba < b.lba; });
    std::string log;
    for (const iso_builder::BuiltFile& file : files)
        log += "|" + std::to_string(file.record_offset) + "||" + top + "/" + file.path + "|\r\n";
    return log + "//" + std::to_string(folder_count + files.size());
}

// The sector of the second layer's volume descriptor: the first layer's volume space size, as
// the primary volume descriptor at sector 16 gives it.
inline std::int64_t layer_break_of(const std::vector<std::uint8_t>& image)
{
    return image.size() < 16 * 2048 + 84 ? 0 : std::int64_t(le32(image, 16 * 2048 + 80));
}

// The second layer of image as an image of its own, written to cut: from sector layer_break - 16
// on, where its LBAs count from, so that a reader of one volume finds its tree.
inline void cut_second_layer(const std::string& image, const std::string& cut)
{
    const std::vector<std::uint8_t> bytes = read_whole_file(image);
    const std::int64_t from = (layer_break_of(bytes) - 16) * 2048;
    ASSERT_GT(from, 0) << image << " has no second layer";
    ASSERT_LT(std::size_t(from), bytes.size()) << image << " ends before its second layer";
    write_whole_file(cut, slice(bytes, std::size_t(from), bytes.size() - std::size_t(from)));
}
