// Dump mode from start to end: the files directory, the files log and the summary on built
// images checked against an independent ISO 9660 reader, and the refusals of images, names,
// paths and outputs that cannot be dumped.
#include "dump/dump_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/fake/fake_console.h"
#include "tests/dump/dual_layer.h"
#include "tests/dump/failing_stream.h"
#include "tests/dump/tree_fill.h"
#include "tests/support/bytes.h"
#include "tests/support/held_file.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/iso_builder.h"
#include "tools/sample_trees.h"

namespace fs = std::filesystem;
using iso_builder::pattern_file;
using iso_builder::text_file;

namespace {

// What the working directory holds, top level only.
std::set<std::string> working_directory_entries()
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

iso_builder::FileSpec text(const std::string& path, const std::string& content)
{
    return text_file(path, content);
}

} // namespace

TEST(RunDumpMode, DumpsTheWorkedExampleAndWritesItsFilesLog)
{
    ScratchDir scratch;
    build_test_image(iso_builder::demo_example_tree(), "DEMO.ISO");
    std::string transcript = dump_with_tool("DEMO.ISO");
    EXPECT_EQ(transcript, "@DEMO.ISO/A.TXT\n@DEMO.ISO/B.BIN\n@DEMO.ISO/SUB/C.DAT\n"
                          "@DEMO.ISO/SUB/DEEP/E.DAT\n\n4 files has been dumped\n");
    EXPECT_EQ(read_text_file("DEMO.ISO-FILELIST-LSN.TXT"),
              "|534624||@DEMO.ISO/A.TXT|\r\n|534678||@DEMO.ISO/B.BIN|\r\n"
              "|536672||@DEMO.ISO/SUB/C.DAT|\r\n|538720||@DEMO.ISO/SUB/DEEP/E.DAT|\r\n//6");
    EXPECT_EQ(read_text_file("@DEMO.ISO/SUB/C.DAT"), "C.DAT lies in SUB.\r\n");
}

TEST(RunDumpMode, ExtractsEveryFileAsAnIndependentReaderDoes)
{
    std::vector<iso_builder::FileSpec> flat;
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.BIN", i);
        flat.push_back(text(name, std::string(std::size_t(i * 37), char('a' + i % 26))));
    }
    iso_builder::TreeSpec flat_tree;
    flat_tree.files = flat; // the root's records fill more than one sector

    iso_builder::TreeSpec deep_tree; // five deep beside shallow siblings
    deep_tree.files = {text("A/B/C/D/E/DEEP.BIN", "deep"), text("A/F/MID.BIN", "mid"),
                       text("A/G/SIDE.BIN", "side"), text("H/TOP.BIN", "top"),
                       text("ROOT.BIN", "root")};
    iso_builder::TreeSpec deep_beside_udf; // the deepest directory's extent lies last
    deep_beside_udf.files = {text("P/Q/R/ONE.BIN", "1"), text("S/T/U/V/W/TWO.BIN", "2"),
                             text("X/THREE.BIN", "3")};

    iso_builder::TreeSpec last_is_directory;
    last_is_directory.files = {text("DIR/A.BIN", "a"), text("DIR/SUB/B.BIN", "b"),
                               text("ONLY/SUB/C.BIN", "c"), text("Z.BIN", "z")};

    // Zero-byte files take the LBA of the file whose data follows: T/SUB/Z.DAT has the LBA of
    // T's last entry, two empty files share one, and the image's last file is empty.
    iso_builder::TreeSpec zero_bytes;
    zero_bytes.files = {text("A.DAT", "a"),    text("E1.DAT", ""),      text("E2.DAT", ""),
                        text("F.DAT", "f"),    text("T/SUB/Z.DAT", ""), text("T/Y.DAT", "y"),
                        text("U/LAST.DAT", "")};

    iso_builder::TreeSpec pieces;
    pieces.files = {pattern_file("BIG/EXACT.PSS", piece_size, 3),
                    pattern_file("BIG/OVER.PSS", piece_size + 1, 4), text("SMALL.TXT", "small")};

    // G's records end exactly at the end of its sector: F00.BIN to F09.BIN take 56 bytes
    // each, F100.BIN to F123.BIN 58, 96 + 560 + 1392 = 2048. H follows it on the image.
    iso_builder::TreeSpec sector_end_folder;
    for (int i = 0; i < 10; ++i)
        sector_end_folder.files.push_back(text("G/F0" + std::to_string(i) + ".BIN", "0123456789"));
    for (int i = 100; i < 124; ++i)
        sector_end_folder.files.push_back(text("G/F" + std::to_string(i) + ".BIN", "f"));
    sector_end_folder.files.push_back(text("H/NEXT.BIN", "next"));

    // The root's records end exactly at the end of its sector, and the last one is a folder's:
    // 96 + the filling files + 50 for ZZ.
    iso_builder::TreeSpec sector_end_root;
    for (const std::string& name : filling_names(2048 - 96 - record_length_for(2), 'F'))
        sector_end_root.files.push_back(text(name, name));
    sector_end_root.files.push_back(text("ZZ/IN.BIN", "in"));

    // Folders without a file at any depth, first, between and last.
    iso_builder::TreeSpec empty_folders;
    empty_folders.directories = {"AAA", "M/EMPTY", "M/N/DEEPER", "ZZZ"};
    empty_folders.files = {text("B.BIN", "b"), text("M/A.BIN", "ma"), text("M/Z.BIN", "mz"),
                           text("Q/R.BIN", "qr")};

    // Bytes of 0x80 and above and spaces, as a disc written in a Western code page has them.
    iso_builder::TreeSpec written_names;
    written_names.files = {text("MY DIR/\xC7"
                                "A VA.BIN",
                                "ca va"),
                           text("\xC9T\xC9.TXT", "ete"), text("SP ACE.BIN", "space"),
                           text("MY DIR/Z.BIN", "z")};

    struct Case {
        const char* what;
        iso_builder::TreeSpec tree;
        std::string typed;
    };
    const Case cases[] = {
        {"flat root with files only", flat_tree, "FLAT"},
        {"nesting five deep", deep_tree, "DEEP"},
        {"deepest directory last", deep_beside_udf, "LAST"},
        {"last entry a subdirectory", last_is_directory, "SUBS"},
        {"zero-byte files sharing LBAs", zero_bytes, "ZERO"},
        {"a piece and a piece and a byte", pieces, "PIECES"},
        {"out of LBA order", iso_builder::files_log_example_tree(), "SAMPLE"},
        {"typed in small letters", iso_builder::game_sample_tree(), "game"},
        {"a folder ending on a sector end", sector_end_folder, "GFULL"},
        {"a root ending on a sector end in a folder", sector_end_root, "RFULL"},
        {"empty folders", empty_folders, "EMPTY"},
        {"names with high bytes and spaces", written_names, "NAMES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const std::string image_name = c.typed + ".ISO";
        iso_builder::BuiltImage built = build_test_image(c.tree, image_name);
        std::string raised = image_name;
        std::transform(raised.begin(), raised.end(), raised.begin(),
                       [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; });
        const std::string files_directory = "@" + raised;

        std::string transcript = dump_with_tool(c.typed + ".ISO");

        // Printed in the order of the walk: depth first, each directory's records in order.
        std::vector<std::string> expected_order;
        for (const iso_builder::BuiltFile& file : built.files)
            expected_order.push_back(files_directory + "/" + file.path);
        std::vector<std::string> printed = lines_of(transcript);
        expected_order.push_back("");
        expected_order.push_back(std::to_string(built.files.size()) + " files has been dumped");
        EXPECT_EQ(printed, expected_order);

        // Byte for byte what went into the image, and nothing else.
        std::vector<std::string> built_paths;
        for (const iso_builder::FileSpec& file : c.tree.files) {
            SCOPED_TRACE(file.path);
            // As the C++ library lists it: on Windows its names come in UTF-8.
            built_paths.push_back(fs::path(file.path).generic_string());
            EXPECT_TRUE(read_whole_file(files_directory + "/" + file.path) ==
                        expected_content(file));
        }
        std::sort(built_paths.begin(), built_paths.end());
        EXPECT_EQ(files_below(files_directory), built_paths);
#if !defined(_WIN32)
        // And what an independent reader extracts from the image.
        std::string command = "7zz x -tiso -y -oREF " + image_name + " > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::vector<std::string> reference = files_below("REF");
        EXPECT_EQ(reference, built_paths);
        for (const std::string& path : reference) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(read_whole_file("REF/" + path) ==
                        read_whole_file(files_directory + "/" + path));
        }
#endif

        // The files log lists every file by its record, in ascending LBA, then the trailer.
        std::map<std::string, const iso_builder::BuiltFile*> by_path;
        for (const iso_builder::BuiltFile& file : built.files)
            by_path[files_directory + "/" + file.path] = &file;
        std::string log = read_text_file(raised + "-FILELIST-LSN.TXT");
        std::size_t trailer_at = log.rfind("\r\n");
        trailer_at = trailer_at == std::string::npos ? 0 : trailer_at + 2;
        EXPECT_EQ(log.substr(trailer_at),
                  "//" + std::to_string(built.directories.size() - 1 + built.files.size()));
        std::set<std::string> listed;
        std::uint32_t previous_lba = 0;
        for (std::string line : lines_of(log.substr(0, trailer_at))) {
            std::size_t bars = line.find("||");
            bool well_formed = line.size() > 4 && line.back() == '\r' && bars != std::string::npos;
            std::string path = well_formed ? line.substr(bars + 2, line.size() - bars - 4) : "";
            EXPECT_TRUE(by_path.count(path)) << line;
            if (!by_path.count(path))
                continue;
            const iso_builder::BuiltFile& file = *by_path[path];
            EXPECT_EQ(line.substr(1, bars - 1), std::to_string(file.record_offset)) << line;
            EXPECT_GE(file.lba, previous_lba) << line;
            previous_lba = file.lba;
            listed.insert(path);
        }
        EXPECT_EQ(listed.size(), built.files.size());
    }
}

TEST(RunDumpMode, RefusesNamesThatWouldLeaveTheFilesDirectory)
{
    // Identifiers patched in the worked example's records, length byte at +32, name at +33.
    const std::int64_t a_txt = 534624, b_bin = 534678, sub = 534732;
    struct Case {
        const char* what;
        std::int64_t record;
        std::string identifier;
        std::string shown; // the path in the message, the name as the disc holds it
    };
    const Case cases[] = {
        {"file ..", a_txt, "..;1", "@DEMO.ISO/..;1"},
        {"file without a name", a_txt, ";1", "@DEMO.ISO/;1"},
        {"file with a slash", b_bin, "../B;1", "@DEMO.ISO/../B;1"},
        {"file with a backslash", b_bin, "..\\BI;1", "@DEMO.ISO/..\\BI;1"},
        {"file with a zero byte", b_bin, std::string("B\0BIN;1", 7), "@DEMO.ISO/B\\x00BIN;1"},
        {"directory ..", sub, "..", "@DEMO.ISO/.."},
        {"directory .", sub, ".", "@DEMO.ISO/."},
        {"directory without a name", sub, "", "@DEMO.ISO/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        build_test_image(iso_builder::demo_example_tree(), "DEMO.ISO");
        patch("DEMO.ISO", c.record + 32, std::string(1, char(c.identifier.size())));
        patch("DEMO.ISO", c.record + 33, c.identifier);

        std::string transcript = dump_with_tool("DEMO.ISO");
        EXPECT_NE(transcript.find("The 'DEMO.ISO' ISO file holds '" + c.shown +
                                  "', a name that cannot be written below the files directory "
                                  "(record at byte " +
                                  std::to_string(c.record) + ")!\n"),
                  std::string::npos)
            << transcript;
        EXPECT_EQ(transcript.find("files has been dumped"), std::string::npos);
        // The tree is checked before the files directory is made.
        EXPECT_EQ(working_directory_entries(),
                  (std::set<std::string>{"DEMO.ISO", "transcript.txt"}));
    }
}

TEST(RunDumpMode, RefusesAForeignImageBeforeCreatingAnything)
{
    ScratchDir scratch;
    build_test_image(iso_builder::demo_example_tree(), "DEMO.ISO");
    std::vector<std::uint8_t> demo = read_whole_file("DEMO.ISO");
    std::vector<std::uint8_t> noise(600000);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::uint8_t(i * 2654435761u >> 13);
    std::vector<std::uint8_t> moved_table = demo;
    moved_table[32768 + 140] = 17; // type L path table named at the descriptor set's terminator
    moved_table[32768 + 141] = 0;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"zeros", std::vector<std::uint8_t>(1 << 20, 0)},
        {"noise", noise},
        {"cut before the root directory",
         std::vector<std::uint8_t>(demo.begin(), demo.begin() + 530000)},
        {"path table named where none lies", moved_table},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir inner;
        write_whole_file("other.ISO", c.bytes);
        std::string transcript = dump_with_tool("other.ISO");
        EXPECT_EQ(transcript, "The 'other.ISO' ISO file has no ISO 9660 directory tree where a "
                              "PS2 DVD keeps it!\n");
        EXPECT_EQ(working_directory_entries(),
                  (std::set<std::string>{"other.ISO", "transcript.txt"}));
    }
}

TEST(RunDumpMode, ReportsEachFailureAndReplacesTheEarlierLogOnlyWithACompleteOne)
{
    // Paths the files log cannot hold: "@DEMO.ISO/", 200 characters, '/', 40, "/X.BIN" make
    // 257 characters, a list line of 267 bytes; with 60 in place of 40 the folder's own path
    // passes 259.
    const std::string long_name(200, 'L');
    iso_builder::TreeSpec long_file, long_folder;
    long_file.files = {text(long_name + "/" + std::string(40, 'M') + "/X.BIN", "x")};
    long_folder.files = {text(long_name + "/" + std::string(60, 'M') + "/X.BIN", "x")};
    const iso_builder::TreeSpec demo = iso_builder::demo_example_tree();

    // An earlier log stays whenever the dump stops before it replaced a file; one that stops
    // after leaves no files log at all: only a complete log names the files of a dump.
    const std::string earlier_log = "|1||@DEMO.ISO/OLD.BIN|\r\n//1";
    struct Case {
        const char* what;
        iso_builder::TreeSpec tree;
        void (*prepare)();
        std::string message;
        bool keeps_earlier_log;
    };
    const Case cases[] = {
        {"an output file that cannot be created", demo,
         [] { fs::create_directories("@DEMO.ISO/B.BIN"); },
         "Could not write the file '@DEMO.ISO/B.BIN'!\n", false},
        {"a files log that cannot be written", demo,
         [] {
             // A folder with something in it: neither replaced nor opened as a file.
             // A death test's child on Windows runs this again and finds the folder made.
             std::error_code error;
             fs::remove("DEMO.ISO-FILELIST-LSN.TXT", error);
             fs::create_directories("DEMO.ISO-FILELIST-LSN.TXT/KEEP");
         },
         "Could not write the 'DEMO.ISO-FILELIST-LSN.TXT' files log!\n", false},
        {"a file path too long for the files log", long_file, nullptr,
         "The path '@DEMO.ISO/" + long_name + "/" + std::string(40, 'M') +
             "/X.BIN' cannot be listed in the files log!\n",
         true},
        {"a folder path too long for the files log", long_folder, nullptr,
         "The path '@DEMO.ISO/" + long_name + "/" + std::string(60, 'M') +
             "/' cannot be listed in the files log!\n",
         true},
        {"a record reaching past its directory's end", demo,
         [] { patch("DEMO.ISO", 534732, "\x3c"); },
         "The directory tree of the 'DEMO.ISO' ISO file is damaged near byte 534732", true},
        {"a damaged record before any file", demo, [] { patch("DEMO.ISO", 534624, "\x14"); },
         "The directory tree of the 'DEMO.ISO' ISO file is damaged near byte 534624", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        build_test_image(c.tree, "DEMO.ISO");
        write_text_file("DEMO.ISO-FILELIST-LSN.TXT", earlier_log);
        if (c.prepare)
            c.prepare();

        std::string transcript = dump_with_tool("DEMO.ISO");
        EXPECT_NE(transcript.find(c.message), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("files has been dumped"), std::string::npos) << transcript;
        if (c.keeps_earlier_log) {
            EXPECT_EQ(read_text_file("DEMO.ISO-FILELIST-LSN.TXT"), earlier_log);
        } else {
            EXPECT_FALSE(fs::is_regular_file("DEMO.ISO-FILELIST-LSN.TXT"));
        }
        EXPECT_FALSE(fs::exists("DEMO.ISO-FILELIST-LSN.TXT.partial"));
    }
}

// A dual-layer image: the first layer's files are dumped as from the first layer alone, the
// second layer's into a files directory and files log of their own, its record offsets counted
// from the image's start.
TEST(RunDumpMode, DumpsBothLayersOfADualLayerImage)
{
    iso_builder::TreeSpec single = iso_builder::dual_layer_tree();
    single.second_layer.clear();
    ScratchDir scratch;
    build_test_image(single, "SINGLE.ISO");
    dump_with_tool("SINGLE.ISO");
    const iso_builder::BuiltImage built =
        build_test_image(iso_builder::dual_layer_tree(), "DUAL.ISO");
    EXPECT_EQ(dump_with_tool("DUAL.ISO"),
              "@DUAL.ISO/DATA/FIRST.DAT\n@DUAL.ISO/SLUS_123.45\n@DUAL.ISO/SYSTEM.CNF\n"
              "@DUAL.ISO-LAYER1/DATA/SECOND.DAT\n@DUAL.ISO-LAYER1/MOVIE/CREDITS.TXT\n"
              "@DUAL.ISO-LAYER1/MOVIE/ENDING.PSS\n@DUAL.ISO-LAYER1/SECOND.DAT\n"
              "\n7 files has been dumped\n");
    EXPECT_EQ(files_below("@DUAL.ISO"),
              (std::vector<std::string>{"DATA/FIRST.DAT", "SLUS_123.45", "SYSTEM.CNF"}));
    std::string single_log = read_text_file("SINGLE.ISO-FILELIST-LSN.TXT");
    for (std::size_t at; (at = single_log.find("@SINGLE.ISO/")) != std::string::npos;)
        single_log.replace(at, 12, "@DUAL.ISO/");
    EXPECT_EQ(read_text_file("DUAL.ISO-FILELIST-LSN.TXT"), single_log);
    EXPECT_EQ(files_below("@DUAL.ISO-LAYER1"),
              (std::vector<std::string>{"DATA/SECOND.DAT", "MOVIE/CREDITS.TXT", "MOVIE/ENDING.PSS",
                                        "SECOND.DAT"}));
    EXPECT_EQ(read_text_file("@DUAL.ISO-LAYER1/SECOND.DAT"), "Read through cdrom1: only.\r\n");
    std::string layer_log;
    for (const iso_builder::BuiltFile& file : built.second_layer_files)
        layer_log +=
            "|" + std::to_string(file.record_offset) + "||@DUAL.ISO-LAYER1/" + file.path + "|\r\n";
    // DATA, MOVIE and MOVIE/EXTRA, and the four files.
    EXPECT_EQ(read_text_file("DUAL.ISO-LAYER1-FILELIST-LSN.TXT"), layer_log + "//7");
}

// A dump of both layers that stops in the second has replaced the first layer's files: neither
// layer's earlier files log is left to name them, and no unfinished copy either. A link in the
// second layer's files directory is refused before anything: both earlier logs stay.
TEST(RunDumpMode, ADualLayerDumpThatStopsLeavesNeitherEarlierLog)
{
    struct Case {
        const char* what;
        void (*prepare)();
        const char* message;
        bool keeps_earlier_logs;
    };
    const Case cases[] = {
        {"a second-layer file that cannot be created",
         [] { fs::create_directories("@DUAL.ISO-LAYER1/SECOND.DAT/KEEP"); },
         "Could not write the file '@DUAL.ISO-LAYER1/SECOND.DAT'!\n", false},
#if !defined(_WIN32)
        {"a link in the second layer's files directory",
         [] { fs::create_directory_symlink("../elsewhere", "@DUAL.ISO-LAYER1/MOVIE"); },
         "The '@DUAL.ISO-LAYER1' files directory holds a link at '@DUAL.ISO-LAYER1/MOVIE'; a "
         "dump writes nothing through links!\n",
         true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        build_test_image(iso_builder::dual_layer_tree(), "DUAL.ISO");
        write_text_file("DUAL.ISO-FILELIST-LSN.TXT", "the first layer's earlier log");
        write_text_file("DUAL.ISO-LAYER1-FILELIST-LSN.TXT", "the second layer's earlier log");
        fs::create_directories("@DUAL.ISO-LAYER1");
        fs::create_directories("elsewhere");
        c.prepare();

        const std::string transcript = dump_with_tool("DUAL.ISO");
        EXPECT_NE(transcript.find(c.message), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("files has been dumped"), std::string::npos) << transcript;
        if (c.keeps_earlier_logs) {
            EXPECT_EQ(read_text_file("DUAL.ISO-FILELIST-LSN.TXT"), "the first layer's earlier log");
            EXPECT_EQ(read_text_file("DUAL.ISO-LAYER1-FILELIST-LSN.TXT"),
                      "the second layer's earlier log");
            EXPECT_FALSE(fs::exists("@DUAL.ISO")) << "nothing is written";
        } else {
            EXPECT_FALSE(fs::exists("DUAL.ISO-FILELIST-LSN.TXT"));
            EXPECT_FALSE(fs::exists("DUAL.ISO-LAYER1-FILELIST-LSN.TXT"));
        }
        EXPECT_EQ(files_below("elsewhere"), std::vector<std::string>{});
        for (const std::string& path : files_below("."))
            EXPECT_EQ(path.find(".partial"), std::string::npos) << path;
    }
}

// Each layer of a dual-layer image into its own files directory and files log, whatever the
// layers hold: the same paths on both (each keeps its own bytes), files out of tree order, empty
// files sharing an LBA, a root whose records end on its sector's end, a file of more than one
// piece, and a second layer with UDF structures of its own.
TEST(RunDumpMode, DumpsEachLayerIntoItsOwnFilesDirectoryAndFilesLog)
{
    const std::vector<iso_builder::FileSpec> first_layer = {
        text("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"),
        text("DATA/X.BIN", std::string(3000, 'x')), text("SLUS_123.45", "the boot program")};

    iso_builder::TreeSpec same_names;
    same_names.files = first_layer;
    same_names.second_layer = {text("SYSTEM.CNF", "the second layer's own SYSTEM.CNF\r\n"),
                               text("DATA/X.BIN", std::string(5000, 'y')),
                               text("DATA/ONLY/Y.BIN", "y")};

    // The data of B.BIN lies before A.BIN's, both far behind the directories.
    iso_builder::TreeSpec out_of_order;
    out_of_order.files = first_layer;
    out_of_order.second_layer = {text("A.BIN", std::string(2049, 'a')),
                                 text("B.BIN", std::string(10, 'b')), text("C/D.BIN", "d")};
    out_of_order.second_layer[0].lba = 1000;
    out_of_order.second_layer[1].lba = 600;
    out_of_order.second_layer[2].lba = 300;

    iso_builder::TreeSpec zero_bytes;
    zero_bytes.files = first_layer;
    zero_bytes.second_layer = {text("A.DAT", "a"),    text("E1.DAT", ""),      text("E2.DAT", ""),
                               text("F.DAT", "f"),    text("T/SUB/Z.DAT", ""), text("T/Y.DAT", "y"),
                               text("U/LAST.DAT", "")};

    iso_builder::TreeSpec root_on_sector_end;
    root_on_sector_end.files = first_layer;
    for (const std::string& name : filling_names(2048 - 96 - record_length_for(2), 'F'))
        root_on_sector_end.second_layer.push_back(text(name, name));
    root_on_sector_end.second_layer.push_back(text("ZZ/IN.BIN", "in"));

    iso_builder::TreeSpec pieces;
    pieces.files = first_layer;
    pieces.second_layer = {pattern_file("BIG/OVER.PSS", piece_size + 1, 4),
                           text("SMALL.TXT", "small")};

    struct Case {
        const char* what;
        iso_builder::TreeSpec tree;
        bool second_layer_udf = false; // the second layer has UDF structures of its own
    };
    const Case cases[] = {
        {"the same paths on both layers", same_names},
        {"second layer's data out of tree order", out_of_order},
        {"zero-byte files sharing LBAs", zero_bytes},
        {"a second layer's root ending on a sector end", root_on_sector_end},
        {"a file of more than one piece", pieces},
        {"the sample dual-layer disc", iso_builder::dual_layer_tree()},
        {"a second layer with UDF structures", same_names, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree = c.tree;
        tree.second_layer_udf = c.second_layer_udf;
        const iso_builder::BuiltImage built = build_test_image(tree, "DUAL.ISO");
        ASSERT_GT(built.second_layer_start, 0u);
        ASSERT_EQ(built.second_layer_files.size(), c.tree.second_layer.size());

        const std::string transcript = dump_with_tool("DUAL.ISO");

        // The first layer's files in tree order, then the second layer's.
        std::vector<std::string> expected_lines;
        for (const iso_builder::BuiltFile& file : built.files)
            expected_lines.push_back("@DUAL.ISO/" + file.path);
        for (const iso_builder::BuiltFile& file : built.second_layer_files)
            expected_lines.push_back("@DUAL.ISO-LAYER1/" + file.path);
        expected_lines.push_back("");
        expected_lines.push_back(
            std::to_string(built.files.size() + built.second_layer_files.size()) +
            " files has been dumped");
        EXPECT_EQ(lines_of(transcript), expected_lines);

        const struct {
            std::string top;
            const std::vector<iso_builder::FileSpec>& files;
        } layers[] = {{"@DUAL.ISO", c.tree.files}, {"@DUAL.ISO-LAYER1", c.tree.second_layer}};
        for (const auto& layer : layers) {
            SCOPED_TRACE(layer.top);
            std::vector<std::string> paths;
            for (const iso_builder::FileSpec& file : layer.files) {
                paths.push_back(file.path);
                EXPECT_TRUE(read_whole_file(layer.top + "/" + file.path) == expected_content(file))
                    << file.path;
            }
            std::sort(paths.begin(), paths.end());
            EXPECT_EQ(files_below(layer.top), paths);
        }

        EXPECT_EQ(read_text_file("DUAL.ISO-FILELIST-LSN.TXT"),
                  predicted_files_log(built.files, "@DUAL.ISO", built.directories.size() - 1));
        // Record offsets counted from the image's start; the trailer counts the second layer's
        // own folders and files.
        EXPECT_EQ(
            read_text_file("DUAL.ISO-LAYER1-FILELIST-LSN.TXT"),
            predicted_files_log(built.second_layer_files, "@DUAL.ISO-LAYER1",
                                folders_of(c.tree.second_layer, c.tree.second_layer_directories)));
#if !defined(_WIN32)
        // And what an independent reader extracts from each layer as an image of its own.
        ASSERT_EQ(std::system("7zz x -tiso -y -oREF0 DUAL.ISO > /dev/null"), 0);
        EXPECT_EQ(files_below("REF0"), files_below("@DUAL.ISO"));
        cut_second_layer("DUAL.ISO", "LAYER1.ISO");
        ASSERT_EQ(std::system("7zz x -tiso -y -oREF1 LAYER1.ISO > /dev/null"), 0);
        EXPECT_EQ(files_below("REF1"), files_below("@DUAL.ISO-LAYER1"));
        for (const std::string& path : files_below("REF1"))
            EXPECT_TRUE(read_whole_file("REF1/" + path) ==
                        read_whole_file("@DUAL.ISO-LAYER1/" + path))
                << path;
        if (c.second_layer_udf) {
            ASSERT_EQ(std::system("7zz x -tudf -y -oUDF1 LAYER1.ISO > /dev/null"), 0);
            EXPECT_EQ(files_below("UDF1"), files_below("@DUAL.ISO-LAYER1"));
        }
#endif
    }
}

// A second layer that cannot be dumped is named as such before the usual message, its record
// offsets counted in the whole image; and since both trees are checked first, nothing is made:
// no files directory of either layer, no files log, and earlier logs of both stay as they were.
TEST(RunDumpMode, RefusesADamagedSecondLayerAfterNamingItAndCreatesNothing)
{
    iso_builder::TreeSpec tree;
    tree.files = {text("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\n"),
                  text("DATA/FIRST.DAT", "first")};
    tree.second_layer = {text("A.BIN", "a"), text("B.BIN", "b"), text("SUB/C.BIN", "c")};

    struct Layer1 {
        std::int64_t start;    // the image's byte of the second layer's sector 0
        std::int64_t a, b, c;  // the records of A.BIN, B.BIN and SUB/C.BIN in the image
        std::int64_t root;     // the image's byte of the second layer's root directory
        std::uint32_t sectors; // the second layer's own sectors
    };
    struct Case {
        const char* what;
        void (*damage)(const Layer1&);
        std::string (*message)(const Layer1&);
    };
    const Case cases[] = {
        {"two records of one name", [](const Layer1& l) { patch("DUAL.ISO", l.b + 33, "A"); },
         [](const Layer1& l) {
             return "The 'DUAL.ISO' ISO file holds '@DUAL.ISO-LAYER1/A.BIN' twice (records at "
                    "bytes " +
                    std::to_string(l.a) + " and " + std::to_string(l.b) +
                    "); the dump stopped before one could overwrite the other!\n";
         }},
        {"names that differ only in letter case",
         [](const Layer1& l) { patch("DUAL.ISO", l.b + 33, "a"); },
         [](const Layer1&) -> std::string {
             return "The 'DUAL.ISO' ISO file holds '@DUAL.ISO-LAYER1/A.BIN' and "
                    "'@DUAL.ISO-LAYER1/a.BIN', names that differ only in letter case; the dump "
                    "stopped before one could overwrite the other!\n";
         }},
        {"an unsafe name",
         [](const Layer1& l) {
             patch("DUAL.ISO", l.c + 32, std::string("\x04", 1));
             patch("DUAL.ISO", l.c + 33, "..;1");
         },
         [](const Layer1& l) {
             return "The 'DUAL.ISO' ISO file holds '@DUAL.ISO-LAYER1/SUB/..;1', a name that "
                    "cannot be written below the files directory (record at byte " +
                    std::to_string(l.c) + ")!\n";
         }},
        {"an extent past the image's end",
         [](const Layer1& l) {
             // The layer's own LBA of the sector just past the image's end.
             std::vector<std::uint8_t> extent;
             put_both(extent, 0, l.sectors);
             patch("DUAL.ISO", l.a + 2, extent);
         },
         [](const Layer1& l) {
             return "The 'DUAL.ISO' ISO file ends before the data of '@DUAL.ISO-LAYER1/A.BIN' "
                    "(record at byte " +
                    std::to_string(l.a) + "): the image is cut short!\n";
         }},
        {"a damaged record", [](const Layer1& l) { patch("DUAL.ISO", l.b, "\x14"); },
         [](const Layer1& l) {
             return "The directory tree of the 'DUAL.ISO' ISO file is damaged near byte " +
                    std::to_string(l.b) + "; the dump stopped!\n";
         }},
        // Its volume descriptor is there, so the image is one of two layers; what the walk
        // relies on is not.
        {"the second layer's path table named where none lies",
         [](const Layer1& l) {
             patch("DUAL.ISO", l.start + 16 * 2048 + 140, std::vector<std::uint8_t>{17, 0});
         },
         nullptr},
        {"a path table whose first record is no root's",
         [](const Layer1& l) { patch("DUAL.ISO", l.start + 257 * 2048 + 8, "\x41"); }, nullptr},
        {"a root whose '.' names another extent",
         [](const Layer1& l) { patch("DUAL.ISO", l.root + 2, "\x07"); }, nullptr},
        {"a root with no record",
         [](const Layer1& l) { patch("DUAL.ISO", l.root, std::string("\0", 1)); }, nullptr},
    };
    const std::string not_dump_image =
        "The 'DUAL.ISO' ISO file has no ISO 9660 directory tree where a PS2 DVD keeps it!\n";
    const std::string earlier_log = "|1||@DUAL.ISO/OLD.BIN|\r\n//1";
    const std::string earlier_layer_log = "|2||@DUAL.ISO-LAYER1/OLD.BIN|\r\n//1";
    for (const Case& c : cases) {
        for (bool earlier_logs : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (earlier_logs ? ", earlier logs" : ""));
            ScratchDir scratch;
            const iso_builder::BuiltImage built = build_test_image(tree, "DUAL.ISO");
            ASSERT_EQ(built.second_layer_files.size(), 3u);
            Layer1 layer;
            layer.start = (std::int64_t(built.second_layer_start) - 16) * 2048;
            layer.a = built.second_layer_files[0].record_offset;
            layer.b = built.second_layer_files[1].record_offset;
            layer.c = built.second_layer_files[2].record_offset;
            ASSERT_EQ(built.second_layer_files[2].path, "SUB/C.BIN");
            const std::vector<std::uint8_t> image = read_whole_file("DUAL.ISO");
            layer.root =
                layer.start +
                std::int64_t(le32(image, std::size_t(layer.start) + 257 * 2048 + 2)) * 2048;
            layer.sectors = built.total_sectors - (built.second_layer_start - 16);
            c.damage(layer);
            std::set<std::string> expected_entries = {"DUAL.ISO", "transcript.txt"};
            if (earlier_logs) {
                write_text_file("DUAL.ISO-FILELIST-LSN.TXT", earlier_log);
                write_text_file("DUAL.ISO-LAYER1-FILELIST-LSN.TXT", earlier_layer_log);
                expected_entries.insert("DUAL.ISO-FILELIST-LSN.TXT");
                expected_entries.insert("DUAL.ISO-LAYER1-FILELIST-LSN.TXT");
            }

            EXPECT_EQ(dump_with_tool("DUAL.ISO"),
                      "In the second layer of the 'DUAL.ISO' ISO file (from sector " +
                          std::to_string(built.second_layer_start) + "):\n" +
                          (c.message ? c.message(layer) : not_dump_image));
            EXPECT_EQ(working_directory_entries(), expected_entries);
            if (earlier_logs) {
                EXPECT_EQ(read_text_file("DUAL.ISO-FILELIST-LSN.TXT"), earlier_log);
                EXPECT_EQ(read_text_file("DUAL.ISO-LAYER1-FILELIST-LSN.TXT"), earlier_layer_log);
            }
        }
    }
}

TEST(RunDumpMode, StopsBeforeANameOverwritesOneThatDiffersOnlyInLetterCase)
{
    // On Windows each pair is one file or folder; the dump stops before anything is written
    // and names both, on every platform alike.
    struct Case {
        const char* what;
        std::vector<iso_builder::FileSpec> files;
        std::string first, second; // as the message names them
    };
    const Case cases[] = {
        {"two files",
         {text("DATA/A.BIN", "upper"), text("DATA/a.bin", "lower")},
         "@CASE.ISO/DATA/A.BIN",
         "@CASE.ISO/DATA/a.bin"},
        {"two folders",
         {text("DATA/ONE.BIN", "upper"), text("data/TWO.BIN", "lower")},
         "@CASE.ISO/DATA",
         "@CASE.ISO/data"},
        {"a file and a folder",
         {text("SAVE", "upper"), text("save/GAME.BIN", "lower")},
         "@CASE.ISO/SAVE",
         "@CASE.ISO/save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        iso_builder::TreeSpec tree;
        tree.files = c.files;
        build_test_image(tree, "CASE.ISO");
        std::string transcript = dump_with_tool("CASE.ISO");
        EXPECT_NE(transcript.find("The 'CASE.ISO' ISO file holds '" + c.first + "' and '" +
                                  c.second +
                                  "', names that differ only in letter case; the "
                                  "dump stopped before one could overwrite the "
                                  "other!\n"),
                  std::string::npos)
            << transcript;
        EXPECT_EQ(transcript.find("files has been dumped"), std::string::npos);
        EXPECT_EQ(working_directory_entries(),
                  (std::set<std::string>{"CASE.ISO", "transcript.txt"}));
    }
}

#if !defined(_WIN32)
TEST(RunDumpMode, SaysThatTheImageCannotBeReadAndKeepsTheEarlierLogAfterAFailedRead)
{
    // The second 64 KiB block of directories (from D25 on, the root taking two sectors) fails
    // to read once: a bad sector of the disc.
    ScratchDir scratch;
    iso_builder::TreeSpec tree;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "D%02d/F.BIN", i);
        tree.files.push_back(text(name, "f"));
    }
    build_test_image(tree, "BAD.ISO");
    write_text_file("BAD.ISO-FILELIST-LSN.TXT", "|1||@BAD.ISO/OLD.BIN|\r\n//1");
    FailingStream failing;
    const ModeRun run = run_mode_in_transcript(Mode::dump, "k", [&failing] {
        char files_log_name[] = "BAD.ISO-FILELIST-LSN.TXT";
        return run_dump_mode(open_failing_stream("BAD.ISO", 288 * 2048, failing), files_log_name,
                             "BAD.ISO");
    });
    EXPECT_EQ(run.status, 1);
    // The tree is read whole before the first file is written: nothing is extracted, and the
    // earlier log stays as it was.
    EXPECT_EQ(run.shown, "Could not read the 'BAD.ISO' ISO file!\n");
    EXPECT_EQ(read_text_file("BAD.ISO-FILELIST-LSN.TXT"), "|1||@BAD.ISO/OLD.BIN|\r\n//1");
    EXPECT_FALSE(fs::exists("@BAD.ISO"));
}
#endif

#if !defined(_WIN32)
// Without a files log the dumped files are compared with the image's bytes before anything is
// created: a read that fails there stops the dump with nothing written, not even the file that
// was missing.
TEST(RunDumpMode, SaysThatTheImageCannotBeReadWhenAFailedReadStopsTheComparison)
{
    ScratchDir scratch;
    std::string big = "B.BIN begins here.";
    big.resize(200 * 1024, 'b');
    iso_builder::TreeSpec tree;
    tree.files = {text("A.BIN", "a"), text("B.BIN", big)};
    build_test_image(tree, "BAD.ISO");
    dump_with_tool("BAD.ISO");
    ASSERT_TRUE(fs::remove("BAD.ISO-FILELIST-LSN.TXT"));
    ASSERT_TRUE(fs::remove("@BAD.ISO/A.BIN"));
    const std::vector<std::uint8_t> image = read_whole_file("BAD.ISO");
    const std::string marker = "B.BIN begins here.";
    const auto at = std::search(image.begin(), image.end(), marker.begin(), marker.end());
    ASSERT_NE(at, image.end());

    FailingStream failing;
    const std::int64_t fail_at = (at - image.begin()) + 100 * 1024;
    const ModeRun run = run_mode_in_transcript(Mode::dump, "k", [&failing, fail_at] {
        char files_log_name[] = "BAD.ISO-FILELIST-LSN.TXT";
        return run_dump_mode(open_failing_stream("BAD.ISO", fail_at, failing), files_log_name,
                             "BAD.ISO");
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(failing.failures, 1);
    EXPECT_EQ(run.shown, "Could not read the 'BAD.ISO' ISO file!\n");
    EXPECT_FALSE(fs::exists("@BAD.ISO/A.BIN"));
    EXPECT_FALSE(fs::exists("BAD.ISO-FILELIST-LSN.TXT"));
    EXPECT_EQ(read_text_file("@BAD.ISO/B.BIN"), big);
}
#endif

#if defined(_WIN32)
// Another program holds the files log open without sharing it: the dump names the log as in use
// and leaves it as it was, and no unfinished log stays behind.
TEST(RunDumpMode, NamesAFilesLogThatAnotherProgramHoldsAsInUse)
{
    ScratchDir scratch;
    build_test_image(iso_builder::demo_example_tree(), "DEMO.ISO");
    const std::string earlier_log = "|1||@DEMO.ISO/OLD.BIN|\r\n//1";
    write_text_file("DEMO.ISO-FILELIST-LSN.TXT", earlier_log);
    // The hold lasts as long as the process: the dump runs in a child that ends with its status.
    EXPECT_EXIT(
        {
            hold_file(L"DEMO.ISO-FILELIST-LSN.TXT");
            std::exit(run_mode_in_transcript(Mode::dump, "k", [] {
                          char files_log_name[name_buffer_size] = "DEMO.ISO-FILELIST-LSN.TXT";
                          return run_dump_mode(open_checked("DEMO.ISO", "rb"), files_log_name,
                                               "DEMO.ISO");
                      }).status);
        },
        testing::ExitedWithCode(1), "");
    const std::string transcript = read_text_file("transcript.txt");
    EXPECT_TRUE(transcript.ends_with("The file 'DEMO.ISO-FILELIST-LSN.TXT' is in use by another "
                                     "program; close it there and try again!\n"))
        << transcript;
    EXPECT_EQ(transcript.find("files has been dumped"), std::string::npos);
    EXPECT_EQ(read_text_file("DEMO.ISO-FILELIST-LSN.TXT"), earlier_log);
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
}
#endif
