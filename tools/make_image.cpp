// make_image: builds a PS2-layout test image from a folder on disk, or the sample game disc.
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace iso_builder;

namespace {

// Longest identifiers ISO 9660 holds (level 2) without the ";1", and its deepest tree.
constexpr std::size_t longest_file_name = 30;
constexpr std::size_t longest_directory_name = 31;
constexpr int deepest_level = 8; // the root is level 1

const char* usage = "usage: make_image FOLDER IMAGE [--udf-after-data]\n"
                    "       make_image --sample IMAGE [--udf-after-data]\n"
                    "       make_image --windows-names IMAGE [--udf-after-data]\n";

bool is_name_character(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("@_#~;()+,-.").find(c) != std::string_view::npos;
}

// Why ISO 9660 cannot hold this name, or "" when it can.
std::string name_problem(const std::string& name, bool directory)
{
    if (!std::all_of(name.begin(), name.end(), is_name_character))
        return "holds characters other than A-Z a-z 0-9 @ _ # ~ ; ( ) + , - .";
    if (name == "." || name == "..")
        return "is not a name";
    std::size_t longest = directory ? longest_directory_name : longest_file_name;
    if (name.size() > longest)
        return "is longer than " + std::to_string(longest) + " characters";
    return "";
}

bool refuse(const std::string& message)
{
    std::fprintf(stderr, "make_image: %s\n", message.c_str());
    return false;
}

// Walks the folder into a tree whose files are read from disk while the image is written.
bool tree_from_folder(const fs::path& folder, const fs::path& image, TreeSpec* tree)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return refuse("'" + folder.string() + "' is not a folder");
    fs::path image_place = fs::weakly_canonical(fs::absolute(image), error);
    fs::path folder_place = fs::weakly_canonical(fs::absolute(folder), error);
    auto inside = std::mismatch(folder_place.begin(), folder_place.end(), image_place.begin(),
                                image_place.end());
    if (inside.first == folder_place.end())
        return refuse("the image '" + image.string() + "' would lie inside the folder '" +
                      folder.string() + "' it is made from");

    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    if (error)
        return refuse("cannot read the folder '" + folder.string() + "': " + error.message());
    std::sort(entries.begin(), entries.end());

    for (const fs::path& entry : entries) {
        fs::path relative = fs::relative(entry, folder, error);
        std::string shown = relative.generic_string();
        bool directory = fs::is_directory(entry, error);
        if (!directory && !fs::is_regular_file(entry, error))
            return refuse("'" + shown + "' is neither a file nor a folder");
        int parts = 0;
        for (auto part = relative.begin(); part != relative.end(); ++part, ++parts) {
            bool part_is_directory = directory || std::next(part) != relative.end();
            std::string problem = name_problem(part->string(), part_is_directory);
            if (!problem.empty())
                return refuse("the name '" + part->string() + "' in '" + shown + "' " + problem);
        }
        // A folder's level counts the root above it; its files need no level of their own.
        if (directory && parts + 1 > deepest_level)
            return refuse("'" + shown + "' lies deeper than the 8 levels ISO 9660 allows");
        if (directory) {
            tree->directories.push_back(shown);
        } else {
            FileSpec file;
            file.path = shown;
            file.source_path = entry.string();
            tree->files.push_back(file);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool udf_after_data = false;
    auto flag = std::find(args.begin(), args.end(), "--udf-after-data");
    if (flag != args.end()) {
        udf_after_data = true;
        args.erase(flag);
    }
    if (args.size() != 2) {
        std::fputs(usage, stderr);
        return 1;
    }

    TreeSpec tree;
    if (args[0] == "--sample") {
        tree = game_sample_tree();
    } else if (args[0] == "--windows-names") {
        tree = windows_names_tree();
    } else if (!tree_from_folder(args[0], args[1], &tree)) {
        return 1;
    }
    if (udf_after_data)
        tree.udf = UdfPlacement::after_data;

    BuiltImage built;
    std::string error;
    if (!build_image(tree, args[1], &built, &error)) {
        std::fprintf(stderr, "make_image: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zu files, %zu folders, %u sectors\n", args[1].c_str(), built.files.size(),
                built.directories.size() - 1, built.total_sectors);
    return 0;
}
