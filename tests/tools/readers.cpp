// Runs the system's ISO 9660 and UDF readers on built images and compares what they give back.
#include "tests/tools/readers.h"

#include "tests/support/scratch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <sys/wait.h>

namespace fs = std::filesystem;
using iso_builder::FileSpec;
using iso_builder::TreeSpec;

// Runs the command through files of fixed names in the working directory, so two calls must not
// run at once in the same folder. They are removed before the return, or a later comparison of
// that folder would find them.
CommandResult run_command(const std::string& command)
{
    CommandResult result;
    const std::string out_name = "reader-stdout.txt", err_name = "reader-stderr.txt";
    // The parentheses make the redirections cover the whole command, even if it is made of
    // several.
    int status = std::system(("(" + command + ") > " + out_name + " 2> " + err_name).c_str());
    // std::system returns a wait status, not the exit code: on Linux, exit 2 arrives as 512 and is
    // turned back into 2 here. Anything but a normal exit becomes -1, which no expected status
    // equals.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text_file(out_name);
    result.err = read_text_file(err_name);
    fs::remove(out_name);
    fs::remove(err_name);
    return result;
}

// Between single quotes the shell takes spaces, ';' and '$' literally, which the ";1" behind ISO
// 9660 names needs.
std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

namespace {

// Debian's own interpreter, which python3-pycdlib installs its module for, whatever python3
// the PATH finds first.
const char* const debian_python = "/usr/bin/python3";

std::string pycdlib_command(const std::string& image, const std::string& view)
{
    return std::string(debian_python) + " " + quoted(TESSALUNE_PYCDLIB_VIEW) + " " + quoted(image) +
           " " + view;
}

} // namespace

testing::AssertionResult readers_installed()
{
    struct Reader {
        const char* program;
        const char* package;
    };
    // clang-format off
    const Reader readers[] = {{"isoinfo", "genisoimage"},
                              {"xorriso", "xorriso"},
                              {"7zz", "7zip"},
                              {"udfinfo", "udftools"},
                              {"iso-info", "libcdio-utils"},
                              {"xdelta3", "xdelta3"}};
    // clang-format on
    for (const Reader& r : readers) {
        std::string probe = std::string("command -v ") + r.program + " > /dev/null 2>&1";
        if (std::system(probe.c_str()) != 0)
            return testing::AssertionFailure()
                   << r.program << " is missing: install the Debian package " << r.package
                   << " (tools/setup.sh test does)";
    }
    if (std::system(
            (std::string(debian_python) + " -c 'import pycdlib' > /dev/null 2>&1").c_str()) != 0)
        return testing::AssertionFailure() << "pycdlib is missing: install the Debian package "
                                              "python3-pycdlib (tools/setup.sh test does)";
    return testing::AssertionSuccess();
}

// Reads the pipe in pieces of 1 MiB and keeps just the position of the first wrong byte. It reads
// on to the end after a mismatch, so that the command can finish writing and is not stopped by a
// closed pipe.
testing::AssertionResult output_matches(const std::string& command, const FileSpec& file)
{
    std::FILE* pipe = popen((command + " 2> /dev/null").c_str(), "r");
    if (!pipe)
        return testing::AssertionFailure() << "cannot run " << command;
    // A file is described either by a pattern, computed byte by byte from its seed, or by its
    // literal content; a pattern_size of 0 means the content counts, which may be empty.
    const std::uint64_t size = file.pattern_size > 0 ? file.pattern_size : file.content.size();
    std::vector<std::uint8_t> chunk(1 << 20);
    std::uint64_t offset = 0;
    // The largest value stands for "no mismatch yet"; no real offset reaches it.
    std::uint64_t mismatch = ~0ull;
    for (;;) {
        std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe);
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got && mismatch == ~0ull; ++i) {
            std::uint64_t at = offset + i;
            std::uint8_t want = 0;
            // Content may be indexed only below size. A byte at or past it counts as a mismatch,
            // so for a file of 5000 bytes an output of 5001 is reported as byte 5000 differing.
            if (at < size)
                want = file.pattern_size > 0 ? iso_builder::pattern_byte(file.seed, at)
                                             : file.content[at];
            if (at >= size || chunk[i] != want)
                mismatch = at;
        }
        offset += got;
    }
    int status = pclose(pipe);
    if (mismatch != ~0ull)
        return testing::AssertionFailure()
               << command << ": byte " << mismatch << " of " << file.path << " differs";
    // Output that is too long was caught as a mismatch above, so this finds output that stops
    // early: 4000 right bytes of 5000 end here.
    if (offset != size)
        return testing::AssertionFailure()
               << command << ": " << offset << " bytes of " << file.path << ", not " << size;
    // The status comes last because a wrong byte or length says more about the image than the
    // reader's exit status does.
    if (status != 0)
        return testing::AssertionFailure() << command << " failed with status " << status;
    return testing::AssertionSuccess();
}

// Compares the names first and the bytes afterwards, so the second step opens only files known to
// be there. Folders are not compared: an empty one that is missing or extra goes unnoticed. Each
// file is read whole into memory; output_matches is the way for large ones.
testing::AssertionResult folder_matches(const std::string& folder, const TreeSpec& tree)
{
    const std::vector<std::string> listed = files_below(folder);
    const std::set<std::string> found(listed.begin(), listed.end());
    std::set<std::string> wanted;
    for (const FileSpec& file : tree.files)
        wanted.insert(file.path);
    if (found != wanted) {
        testing::AssertionResult failure = testing::AssertionFailure();
        failure << folder << " holds other files than the tree:";
        for (const std::string& name : found)
            if (!wanted.count(name))
                failure << " extra " << name;
        for (const std::string& name : wanted)
            if (!found.count(name))
                failure << " missing " << name;
        return failure;
    }
    for (const FileSpec& file : tree.files)
        if (read_whole_file(fs::path(folder) / file.path) != expected_content(file))
            return testing::AssertionFailure()
                   << folder << "/" << file.path << " differs from what was built";
    return testing::AssertionSuccess();
}

std::map<std::string, Placement> xorriso_placements(const std::string& image)
{
    CommandResult report =
        run_command("xorriso -indev " + quoted(image) + " -find / -type f -exec report_lba --");
    std::map<std::string, Placement> placements;
    // A line such as "File data lba:  0 ,  300 ,  3 ,  5000 , '/DATA/MAIN.BIN'" gives LBA 300 and
    // size 5000; the extent number and the block count are passed over. Lines of another form are
    // skipped, so a change in the report shows as missing files.
    std::regex line(R"(File data lba: +[0-9]+ , +([0-9]+) , +[0-9]+ , +([0-9]+) , '(.*)')");
    std::istringstream lines(report.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            placements[m[3]] = {std::uint32_t(std::stoul(m[1])), std::stoull(m[2])};
    }
    return placements;
}

PycdlibListing pycdlib_listing(const std::string& image, const std::string& view)
{
    const CommandResult run = run_command(pycdlib_command(image, view) + " list");
    PycdlibListing listing;
    listing.read = run.status == 0;
    listing.refusal = run.err;
    std::regex line(R"(^([0-9]+|-) ([0-9]+) (/.*)$)");
    std::istringstream lines(run.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            listing.files[m[3]] = {m[1] == "-" ? 0u : std::uint32_t(std::stoul(m[1])),
                                   std::stoull(m[2])};
    }
    return listing;
}

std::string pycdlib_cat(const std::string& image, const std::string& view, const std::string& path)
{
    return pycdlib_command(image, view) + " cat " + quoted(path);
}

CommandResult pycdlib_extract(const std::string& image, const std::string& view,
                              const std::string& folder)
{
    return run_command(pycdlib_command(image, view) + " extract " + quoted(folder));
}

bool udf_entry_embeds_data(const std::string& image, std::uint32_t entry_lba)
{
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(entry_lba) * 2048 + 34); // the ICB tag's flags
    char flags = 0;
    in.read(&flags, 1);
    return in && (flags & 7) == 3;
}

static std::string lower(std::string text)
{
    // The cast is needed because std::tolower is undefined for negative values, which bytes above
    // 0x7F are where char is signed.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// iso-info shows the ISO 9660 names in lower case, without ";1" and with any other ';' as '.'.
static std::map<std::string, Placement> iso_info_placements(const std::string& image)
{
    CommandResult listing = run_command("iso-info -l --no-header " + quoted(image));
    std::map<std::string, Placement> placements;
    // The folder is kept with its trailing slash: "/DATA/:" gives "/DATA/", and an entry's name
    // can be appended directly.
    std::regex folder_line(R"(^(/.*):$)");
    // Only lines with '-' before the LSN match, so directories are left out. "  - [LSN 300] 5000
    // Jan 01 2000 00:00:00  main.bin" gives LBA 300, size 5000 and the name.
    std::regex entry_line(
        R"(^  - \[LSN +([0-9]+)\] +([0-9]+) [A-Za-z]{3} [0-9]{2} [0-9]{4} [0-9:]{8}  (.*)$)");
    // Entry lines carry no folder of their own; each belongs to the last folder line above it, so
    // the lines have to be read in order.
    std::string folder;
    std::istringstream lines(listing.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, folder_line))
            folder = m[1];
        else if (std::regex_match(text, m, entry_line))
            placements[folder + std::string(m[3])] = {std::uint32_t(std::stoul(m[1])),
                                                      std::stoull(m[2])};
    }
    return placements;
}

// iso-info -U: the UDF view, one "size /path" line per entry; directories end in "/.".
static std::map<std::string, std::uint64_t> udf_sizes(const std::string& image)
{
    CommandResult listing = run_command("iso-info -U --no-header " + quoted(image));
    std::map<std::string, std::uint64_t> sizes;
    std::regex entry_line(R"(^ *([0-9]+) (/.*)$)");
    std::istringstream lines(listing.out);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        std::string path;
        // The order of the conditions matters: path is set only once the line has matched, and its
        // length is tested before the subtraction, which for "/" would wrap around and make
        // compare throw.
        if (std::regex_match(text, m, entry_line) && (path = m[2]).size() >= 2 &&
            path.compare(path.size() - 2, 2, "/.") != 0)
            sizes[path] = std::stoull(m[1]);
    }
    return sizes;
}

// Looks for the words anywhere in the output, in any letter case. A listing also holds file names,
// so a tree checked this way must have none that contains "error" or "warning".
static bool mentions_trouble(const std::string& text)
{
    std::string l = lower(text);
    return l.find("error") != std::string::npos || l.find("warning") != std::string::npos;
}

// pycdlib's two views: the ISO 9660 view's LBAs and sizes, the UDF view's sizes, and every
// file's bytes in both. pycdlib reads the file set descriptor at the partition's first block
// only, and refuses the whole image (either view) otherwise: an image whose UDF structures lie
// behind the data, where the partition cannot start at the file set descriptor, is left to the
// other readers, as are the UDF view's bytes of files embedded in their entries.
static void expect_pycdlib_agrees(const TreeSpec& tree, const iso_builder::BuiltImage& built,
                                  const std::string& image, bool stream_only)
{
    if (built.partition_start != built.file_set_lba)
        return;
    std::map<std::string, Placement> wanted;
    for (const iso_builder::BuiltFile& file : built.files)
        wanted["/" + file.path] = {file.lba, file.size};
    std::set<std::string> embedded;
    for (const iso_builder::BuiltFile& file : built.files)
        if (udf_entry_embeds_data(image, file.entry_lba))
            embedded.insert(file.path);
    for (const char* view : {"iso", "udf"}) {
        SCOPED_TRACE(std::string("pycdlib's view ") + view);
        const bool udf = std::string(view) == "udf";
        const PycdlibListing listing = pycdlib_listing(image, view);
        ASSERT_TRUE(listing.read) << listing.refusal;
        ASSERT_EQ(listing.files.size(), wanted.size());
        for (const auto& [path, placement] : listing.files) {
            const auto found = wanted.find(path);
            ASSERT_NE(found, wanted.end()) << path << " is no file of the tree";
            EXPECT_EQ(placement.size, found->second.size) << path;
            if (!udf) {
                EXPECT_EQ(placement.lba, found->second.lba) << path;
            }
        }
        const std::string folder = std::string("pycdlib-") + view;
        if (!stream_only) {
            const CommandResult extract = pycdlib_extract(image, view, folder);
            ASSERT_EQ(extract.status, 0) << extract.err;
        }
        for (const FileSpec& file : tree.files) {
            if (udf && embedded.count(file.path))
                continue;
            if (stream_only) {
                EXPECT_TRUE(output_matches(pycdlib_cat(image, view, "/" + file.path), file));
            } else {
                EXPECT_TRUE(read_whole_file(fs::path(folder) / file.path) == expected_content(file))
                    << folder << "/" << file.path << " differs from what was built";
            }
        }
        std::error_code error;
        fs::remove_all(folder, error);
    }
}

void expect_readers_agree(const TreeSpec& tree, const iso_builder::BuiltImage& built,
                          const std::string& image, bool stream_only)
{
    ASSERT_TRUE(readers_installed());
    ASSERT_EQ(built.files.size(), tree.files.size());

    std::map<std::string, Placement> built_places, built_lower;
    for (const iso_builder::BuiltFile& file : built.files) {
        built_places["/" + file.path] = {file.lba, file.size};
        std::string shown = lower("/" + file.path);
        std::replace(shown.begin(), shown.end(), ';', '.');
        built_lower[shown] = {file.lba, file.size};
    }
    auto same = [](const std::map<std::string, Placement>& a,
                   const std::map<std::string, Placement>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                   return x.first == y.first && x.second.lba == y.second.lba &&
                          x.second.size == y.second.size;
               });
    };
    EXPECT_TRUE(same(xorriso_placements(image), built_places)) << "xorriso's LBAs and sizes";
    EXPECT_TRUE(same(iso_info_placements(image), built_lower)) << "iso-info's LBAs and sizes";

    std::map<std::string, std::uint64_t> wanted_sizes;
    for (const FileSpec& file : tree.files)
        wanted_sizes["/" + file.path] =
            file.pattern_size > 0 ? file.pattern_size : file.content.size();
    EXPECT_EQ(udf_sizes(image), wanted_sizes) << "iso-info's UDF view";
    expect_pycdlib_agrees(tree, built, image, stream_only);

    for (const FileSpec& file : tree.files)
        EXPECT_TRUE(output_matches(
            "isoinfo -i " + quoted(image) + " -x " + quoted("/" + file.path + ";1"), file));

    CommandResult udfinfo = run_command("udfinfo " + quoted(image));
    EXPECT_EQ(udfinfo.status, 0);
    EXPECT_EQ(udfinfo.err, "") << "udfinfo must not warn";
    EXPECT_NE(udfinfo.out.find("\nnumfiles=" + std::to_string(tree.files.size()) + "\n"),
              std::string::npos)
        << udfinfo.out;
    EXPECT_NE(udfinfo.out.find("\nnumdirs=" + std::to_string(built.directories.size()) + "\n"),
              std::string::npos)
        << udfinfo.out;

    if (stream_only) {
        CommandResult listing = run_command("7zz l -tudf " + quoted(image));
        EXPECT_EQ(listing.status, 0) << listing.out << listing.err;
        EXPECT_FALSE(mentions_trouble(listing.out + listing.err)) << listing.out;
        for (const FileSpec& file : tree.files)
            EXPECT_TRUE(
                output_matches("7zz e -so -tudf " + quoted(image) + " " + quoted(file.path), file));
        return;
    }
    CommandResult udf = run_command("7zz x -tudf -oudf-view " + quoted(image));
    EXPECT_EQ(udf.status, 0) << udf.out << udf.err;
    EXPECT_FALSE(mentions_trouble(udf.out + udf.err)) << udf.out;
    EXPECT_TRUE(folder_matches("udf-view", tree));

    CommandResult iso =
        run_command("xorriso -osirrox on -indev " + quoted(image) + " -extract / iso-view");
    EXPECT_EQ(iso.status, 0) << iso.err;
    EXPECT_TRUE(folder_matches("iso-view", tree));
    std::error_code error;
    fs::permissions("iso-view", fs::perms::owner_all, fs::perm_options::add, error);
    for (auto it = fs::recursive_directory_iterator("iso-view", error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all("iso-view", error);
    fs::remove_all("udf-view", error);
}
