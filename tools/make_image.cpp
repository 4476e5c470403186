// make_image: builds a PS2-layout test image from a folder on disk (and a second folder for the
// second layer of a dual-layer image), or one of the sample discs; or the raw CD image (.bin and
// .cue) of such an image of one layer.
#include "tools/cd_image.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

const char* usage =
    "usage: make_image FOLDER IMAGE [OPTIONS] [--second-layer FOLDER1 [--second-layer-udf]]\n"
    "       make_image --sample IMAGE [OPTIONS]\n"
    "       make_image --windows-names IMAGE [OPTIONS]\n"
    "       make_image --sample-dual-layer IMAGE [OPTIONS] [--second-layer-udf]\n"
    "OPTIONS: --udf-after-data        the UDF file structures behind the file data\n"
    "         --first-layer-sectors K layer 0 at least K sectors (a multiple of 16)\n"
    "         --trailing-sectors K    K sectors of zeros behind the (last) volume\n"
    "         --raw-mode2             a raw CD image in place of the image: IMAGE.bin of\n"
    "                                 Mode 2 Form 1 sectors (MODE2/2352), IMAGE.cue naming it\n"
    "         --raw-mode1             the same of Mode 1 sectors (MODE1/2352)\n"
    "         --audio-track separate  a CD-DA track 2 in its own \"IMAGE (Track 2).bin\"\n"
    "         --audio-track one-file  a CD-DA track 2 behind the data track in IMAGE.bin\n"
    "         --audio-data FILE       track 2's CD-DA bytes (without, 2 seconds of a pattern)\n"
    "A raw image is of one layer; IMAGE names it without extension.\n"
    "         --udf-partition-at-path-tables\n"
    "                                 the UDF partition from sector 257 on (by default it\n"
    "                                 starts at the file set descriptor, as on pressed discs)\n"
    "--second-layer FOLDER1 makes a dual-layer image whose layer 1 holds FOLDER1;\n"
    "--second-layer-udf gives layer 1 a UDF bridge of its own.\n";

// The ranges are compared directly, with no isalnum, so the locale has no say. A byte above 0x7F,
// such as any part of an accented letter in UTF-8, fails every test whether char is signed or not,
// and so does a space.
bool is_name_character(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("@_#~;()+,-.").find(c) != std::string_view::npos;
}

// Why ISO 9660 cannot hold this name, or "" when it can.
std::string name_problem(const std::string& name, bool directory)
{
    // The results are ends of sentences: the caller puts the name in front of them.
    if (!std::all_of(name.begin(), name.end(), is_name_character))
        return "holds characters other than A-Z a-z 0-9 @ _ # ~ ; ( ) + , - .";
    // Both consist of characters the test above lets through, so they need a test of their own.
    if (name == "." || name == "..")
        return "is not a name";
    // A name of 31 characters passes for a folder and is refused for a file, so the caller must
    // say which one it has.
    std::size_t longest = directory ? longest_directory_name : longest_file_name;
    if (name.size() > longest)
        return "is longer than " + std::to_string(longest) + " characters";
    return "";
}

// Returns false in every case, so that a function that answers with bool can report and give up in
// one statement.
bool refuse(const std::string& message)
{
    std::fprintf(stderr, "make_image: %s\n", message.c_str());
    return false;
}

// Walks the folder into files read from disk while the image is written, and the folders that
// hold none.
bool tree_from_folder(const fs::path& folder, const fs::path& image,
                      std::vector<std::string>* directories, std::vector<FileSpec>* files)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return refuse("'" + folder.string() + "' is not a folder");
    // The image need not exist yet: weakly_canonical resolves the part of the path that does and
    // tidies the rest. Links and ".." in either path therefore cannot hide that one lies within
    // the other.
    fs::path image_place = fs::weakly_canonical(fs::absolute(image), error);
    fs::path folder_place = fs::weakly_canonical(fs::absolute(folder), error);
    // The paths are compared part by part, not as text: for the folder /a/disc and the image
    // /a/disc2.iso the comparison stops at "disc" against "disc2", so the image counts as outside.
    auto inside = std::mismatch(folder_place.begin(), folder_place.end(), image_place.begin(),
                                image_place.end());
    // All of the folder's parts matched, so the image is below it. An image left there by an
    // earlier run would be taken up as a source file and then read while it is being overwritten.
    if (inside.first == folder_place.end())
        return refuse("the image '" + image.string() + "' would lie inside the folder '" +
                      folder.string() + "' it is made from");

    std::vector<fs::path> entries;
    // A failure to open the folder or to step on turns the iterator into the end iterator, so the
    // loop stops and one test of error behind it covers both. That test must come before the next
    // call that reuses error.
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    if (error)
        return refuse("cannot read the folder '" + folder.string() + "': " + error.message());
    // The order of a directory iterator is unspecified. Sorting gives the same lists, and the same
    // first complaint, for the same folder on every run.
    std::sort(entries.begin(), entries.end());

    for (const fs::path& entry : entries) {
        fs::path relative = fs::relative(entry, folder, error);
        // generic_string joins the parts with '/' on every platform, as FileSpec::path needs.
        std::string shown = relative.generic_string();
        bool directory = fs::is_directory(entry, error);
        if (!directory && !fs::is_regular_file(entry, error))
            return refuse("'" + shown + "' is neither a file nor a folder");
        // Ends as the number of parts in the relative path. A folder of seven parts is at level 8
        // and passes; one of eight parts would be at level 9.
        int parts = 0;
        for (auto part = relative.begin(); part != relative.end(); ++part, ++parts) {
            // Only the last part of a file's path is held to the file limit: in DATA/SOUND/A.VAG
            // the first two parts are tested as folders.
            bool part_is_directory = directory || std::next(part) != relative.end();
            std::string problem = name_problem(part->string(), part_is_directory);
            if (!problem.empty())
                return refuse("the name '" + part->string() + "' in '" + shown + "' " + problem);
        }
        // A folder's level counts the root above it; its files need no level of their own.
        if (directory && parts + 1 > deepest_level)
            return refuse("'" + shown + "' lies deeper than the 8 levels ISO 9660 allows");
        // Folders are listed whether or not they hold files, so an empty one needs no search to be
        // found.
        if (directory) {
            directories->push_back(shown);
        } else {
            FileSpec file;
            file.path = shown;
            // Only the path is kept, so a large folder costs little memory, but its files must
            // stay readable until build_image returns. A relative folder also relies on the
            // current directory staying the same.
            file.source_path = entry.string();
            files->push_back(file);
        }
    }
    return true;
}

// Takes a flag out of args; true when it was there.
bool take_flag(std::vector<std::string>& args, const std::string& name)
{
    auto flag = std::find(args.begin(), args.end(), name);
    if (flag == args.end())
        return false;
    // Only the first occurrence goes. A repeated flag stays in args and makes the count in main
    // fail.
    args.erase(flag);
    return true;
}

// Takes an option and its value out of args: false when the option has no value.
bool take_value(std::vector<std::string>& args, const std::string& name, std::string* value)
{
    auto option = std::find(args.begin(), args.end(), name);
    // An absent option is no failure: value keeps what it held, so the caller knows it by the
    // string still being empty.
    if (option == args.end())
        return true;
    if (std::next(option) == args.end())
        return false;
    *value = *std::next(option);
    // The value is copied before this, since erase shifts the later arguments down over the pair.
    args.erase(option, option + 2);
    return true;
}

// Two seconds of CD-DA that no two sectors share, so that a sector out of place shows.
std::vector<std::uint8_t> audio_pattern()
{
    std::vector<std::uint8_t> bytes(2 * frames_per_second * raw_sector_size);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i / raw_sector_size * 7 + i % 251 + 1);
    return bytes;
}

// Writes the 2048-byte image beside the CD image's name, then the CD image from it.
bool write_raw(const TreeSpec& tree, const CdImageSpec& spec, const std::string& base)
{
    const std::string image = base + ".iso-part";
    BuiltImage built;
    BuiltCdImage made;
    std::string error;
    bool written = build_image(tree, image, &built, &error) &&
                   write_cd_image(image, built, spec, base, &made, &error);
    std::error_code ignored;
    fs::remove(image, ignored);
    if (!written)
        return refuse(error);
    std::printf("%s: %zu files, %zu folders, %u sectors of %s", made.data_bin.c_str(),
                built.files.size(), built.directories.size() - 1, made.data_sectors,
                spec.mode == RawMode::mode1 ? "Mode 1" : "Mode 2 Form 1");
    if (spec.audio != AudioTrack::none)
        std::printf(", audio track 2 of %u sectors in %s", made.audio_sectors,
                    (spec.audio == AudioTrack::one_file ? made.data_bin : made.audio_bin).c_str());
    std::printf("; %s\n", made.cue.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool udf_after_data = take_flag(args, "--udf-after-data");
    const bool partition_at_path_tables = take_flag(args, "--udf-partition-at-path-tables");
    const bool second_layer_udf = take_flag(args, "--second-layer-udf");
    const bool raw_mode2 = take_flag(args, "--raw-mode2");
    const bool raw_mode1 = take_flag(args, "--raw-mode1");
    std::string second_folder, least_sectors, trailing_sectors, audio_track, audio_data;
    if (!take_value(args, "--second-layer", &second_folder) ||
        !take_value(args, "--first-layer-sectors", &least_sectors) ||
        !take_value(args, "--trailing-sectors", &trailing_sectors) ||
        !take_value(args, "--audio-track", &audio_track) ||
        !take_value(args, "--audio-data", &audio_data) || args.size() != 2) {
        std::fputs(usage, stderr);
        return 1;
    }

    TreeSpec tree;
    const bool sample =
        args[0] == "--sample" || args[0] == "--windows-names" || args[0] == "--sample-dual-layer";
    if (sample && !second_folder.empty()) {
        refuse("--second-layer takes the place of a sample's second layer: give a FOLDER");
        return 1;
    }
    if (args[0] == "--sample") {
        tree = game_sample_tree();
    } else if (args[0] == "--windows-names") {
        tree = windows_names_tree();
    } else if (args[0] == "--sample-dual-layer") {
        tree = dual_layer_tree();
    } else if (!tree_from_folder(args[0], args[1], &tree.directories, &tree.files)) {
        return 1;
    }
    if (!second_folder.empty() &&
        !tree_from_folder(second_folder, args[1], &tree.second_layer_directories,
                          &tree.second_layer)) {
        return 1;
    }
    const bool dual_layer = !tree.second_layer.empty() || !tree.second_layer_directories.empty();
    if (second_layer_udf && !dual_layer) {
        refuse("--second-layer-udf needs a second layer (--second-layer FOLDER1 or "
               "--sample-dual-layer)");
        return 1;
    }
    if (!least_sectors.empty()) {
        if (least_sectors.find_first_not_of("0123456789") != std::string::npos ||
            least_sectors.size() > 9) {
            refuse("--first-layer-sectors takes a number of sectors, not '" + least_sectors + "'");
            return 1;
        }
        tree.first_layer_sectors = std::uint32_t(std::stoul(least_sectors));
    }
    if (!trailing_sectors.empty()) {
        if (trailing_sectors.find_first_not_of("0123456789") != std::string::npos ||
            trailing_sectors.size() > 6) {
            refuse("--trailing-sectors takes a number of sectors, not '" + trailing_sectors + "'");
            return 1;
        }
        tree.trailing_sectors = std::uint32_t(std::stoul(trailing_sectors));
    }
    if (udf_after_data)
        tree.udf = UdfPlacement::after_data;
    if (partition_at_path_tables)
        tree.udf_partition = UdfPartition::at_path_tables;
    tree.second_layer_udf = second_layer_udf;

    if (raw_mode1 && raw_mode2) {
        refuse("--raw-mode1 and --raw-mode2 are two forms of one image: give one");
        return 1;
    }
    if (!raw_mode1 && !raw_mode2 && !(audio_track.empty() && audio_data.empty())) {
        refuse("--audio-track and --audio-data need a raw image (--raw-mode2 or --raw-mode1)");
        return 1;
    }
    if ((raw_mode1 || raw_mode2) && dual_layer) {
        refuse("a CD has one layer: --raw-mode1 and --raw-mode2 take an image of one layer");
        return 1;
    }
    if (raw_mode1 || raw_mode2) {
        CdImageSpec spec;
        spec.mode = raw_mode1 ? RawMode::mode1 : RawMode::mode2_form1;
        if (audio_track == "separate") {
            spec.audio = AudioTrack::separate_file;
        } else if (audio_track == "one-file") {
            spec.audio = AudioTrack::one_file;
        } else if (!audio_track.empty()) {
            refuse("--audio-track takes separate or one-file, not '" + audio_track + "'");
            return 1;
        }
        if (!audio_data.empty() && spec.audio == AudioTrack::none) {
            refuse("--audio-data needs --audio-track separate or one-file");
            return 1;
        }
        if (!audio_data.empty()) {
            std::ifstream in(audio_data, std::ios::binary);
            if (!in) {
                refuse("cannot read the audio data '" + audio_data + "'");
                return 1;
            }
            spec.audio_data.assign(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
        } else if (spec.audio != AudioTrack::none) {
            spec.audio_data = audio_pattern();
        }
        return write_raw(tree, spec, args[1]) ? 0 : 1;
    }

    BuiltImage built;
    std::string error;
    if (!build_image(tree, args[1], &built, &error)) {
        std::fprintf(stderr, "make_image: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %zu files, %zu folders, %u sectors\n", args[1].c_str(), built.files.size(),
                built.directories.size() - 1, built.total_sectors);
    if (dual_layer)
        std::printf("layer 1 from sector %u (its sector 0 at %u): %zu files, %zu folders, %u "
                    "sectors of its own\n",
                    built.second_layer_start, built.second_layer_start - 16,
                    built.second_layer_files.size(), built.second_layer_directories.size() - 1,
                    built.second_layer_sectors);
    return 0;
}
