// Trees of known shape for tests and the demo: the worked examples and a small game-like disc.
#include "tools/sample_trees.h"

namespace iso_builder {

FileSpec text_file(const std::string& path, const std::string& text)
{
    FileSpec file;
    file.path = path;
    // Copies by the string's length, so zero bytes within the text are kept. An empty text gives a
    // file of zero bytes.
    file.content.assign(text.begin(), text.end());
    return file;
}

FileSpec pattern_file(const std::string& path, std::uint64_t size, std::uint32_t seed)
{
    FileSpec file;
    file.path = path;
    // content stays empty and the bytes are made while writing, so a large size costs no memory.
    // The size must be above 0 for the pattern to apply.
    file.pattern_size = size;
    file.seed = seed;
    return file;
}

// Works on its own copy and returns it, so a call can wrap another inside an initializer list.
static FileSpec placed(FileSpec file, std::int64_t lba)
{
    file.lba = lba;
    return file;
}

TreeSpec demo_example_tree()
{
    TreeSpec tree;
    tree.volume_name = "DEMO";
    tree.udf = UdfPlacement::after_data;
    // The length given for B.BIN must match its literal: 4 bytes, 14 characters of text and 2
    // bytes make 20. The space after \x04 also ends that escape, as the b of "binary" is a hex
    // digit and would be read into it.
    tree.files = {
        text_file("A.TXT", "The first file of the demo disc.\r\n"),
        text_file("B.BIN", std::string("\x01\x02\x03\x04 binary bytes \xFE\xFF", 20)),
        text_file("SUB/C.DAT", "C.DAT lies in SUB.\r\n"),
        text_file("SUB/DEEP/E.DAT", "E.DAT lies two folders down.\r\n"),
    };
    return tree;
}

TreeSpec files_log_example_tree()
{
    TreeSpec tree;
    tree.volume_name = "SAMPLE";
    // With the file entries behind the data, a sector as low as 264 can be open to file data.
    tree.udf = UdfPlacement::after_data;
    // The fixed places leave wide gaps: MAIN.BIN takes 49 sectors, 264 to 312, and the next file
    // starts at 1000.
    tree.files = {
        placed(pattern_file("DATA/MAIN.BIN", 100000, 1), 264),
        placed(text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.00\r\n"
                                       "VMODE = NTSC\r\n"),
               1000),
        placed(pattern_file("MOVIE/OPEN.PSS", 300000, 2), 5000),
    };
    return tree;
}

TreeSpec game_sample_tree()
{
    TreeSpec tree;
    tree.volume_name = "SAMPLE";
    tree.udf = UdfPlacement::before_data;
    // EMPTY.DAT takes no sector and shares the LBA of the next file's data, by the default of
    // zero_size_shares_next. The pattern sizes end within a sector: 1234567 bytes are 602 full
    // sectors and 1671 bytes.
    tree.files = {
        text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.00\r\n"
                                "VMODE = NTSC\r\n"),
        pattern_file("SLUS_123.45", 1234567, 11),
        text_file("IOP/IOPRP300.IMG", "IOP replacement image of the sample disc.\r\n"),
        text_file("IOP/MODULES/PADMAN.IRX", "Pad manager module.\r\n"),
        text_file("IOP/MODULES/SIO2MAN.IRX", "Serial I/O manager module.\r\n"),
        pattern_file("DATA/MAIN.BIN", 300000, 12),
        text_file("DATA/EMPTY.DAT", ""),
        text_file("DATA/FONT/FONT.FNT", "Glyphs of the sample font.\r\n"),
        text_file("DATA/SOUND/BGM/TITLE.VAG", "Title music of the sample disc.\r\n"),
        text_file("DATA/SOUND/SE/MENU.VAG", "Menu sounds.\r\n"),
        pattern_file("MOVIE/OPENING.PSS", 9 * 1024 * 1024 + 4321, 13),
        text_file("README.TXT", "A sample disc made by Tessalune's image builder.\r\n"),
    };
    return tree;
}

TreeSpec dual_layer_tree()
{
    TreeSpec tree;
    tree.volume_name = "DUAL";
    tree.files = {
        text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.00\r\n"
                                "VMODE = NTSC\r\n"),
        pattern_file("SLUS_123.45", 70000, 21),
        text_file("DATA/FIRST.DAT", "On the first layer.\r\n"),
    };
    // Each layer has a tree of its own, so DATA can stand on both with different files.
    tree.second_layer = {
        pattern_file("MOVIE/ENDING.PSS", 100000, 22),
        text_file("MOVIE/CREDITS.TXT", "On the second layer.\r\n"),
        text_file("SECOND.DAT", "Read through cdrom1: only.\r\n"),
        text_file("DATA/SECOND.DAT", "DATA stands on both layers.\r\n"),
    };
    // No file's path leads through EXTRA, so it exists only by being listed; MOVIE comes from the
    // files above.
    tree.second_layer_directories = {"MOVIE/EXTRA"};
    return tree;
}

TreeSpec udf_forms_tree()
{
    TreeSpec tree;
    tree.files = {text_file("LONG.BIN", std::string(5000, 'l')),
                  text_file("INLINE.TXT", "embedded in its file entry"),
                  pattern_file("FULL.BIN", 1740, 5), text_file("EMPTY.BIN", ""),
                  text_file("SHORT.BIN", "a short_ad as usual")};
    // The forms are set by index, so the order of the list above matters. The 5000 bytes of
    // LONG.BIN span three sectors.
    tree.files[0].udf_form = UdfForm::long_ad;
    // These cover embedded data of ordinary size, of the full 1740 bytes and of none. SHORT.BIN,
    // at index 4, keeps the default form.
    for (std::size_t i : {1, 2, 3})
        tree.files[i].udf_form = UdfForm::embedded;
    return tree;
}

TreeSpec windows_names_tree()
{
    TreeSpec tree;
    // Windows reserves names such as NUL, CON and PRN, with or without an extension, and drops a
    // trailing dot, so this tree is made in memory. tree_from_folder would also refuse the space
    // and the byte \xC7.
    for (const char* path :
         {"DATA/NUL.BIN", "DATA/CON", "DATA/AUX.DAT", "DATA/COM1.TXT", "DATA/LPT9", "DATA/TRAIL.",
          "PRN/INSIDE.BIN", "MY \xC7/NAME.BIN", "SYSTEM.CNF"})
        tree.files.push_back(text_file(path, std::string(path) + "\r\n"));
    return tree;
}

} // namespace iso_builder
