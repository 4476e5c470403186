// A tiny image in the layout rebuild relies on, with its bytes spelled out, and its files log.
#include "tests/rebuild/tiny_image.h"

#include <filesystem>

#include "tests/support/scratch.h"

// Builds a 32-sector ISO image in memory, writes it to the working directory together with the
// files log and file contents that a rebuild takes as input, and lists the .partial files found
// there. The image starts as zeros and gets its descriptors, records and marks at fixed offsets,
// so the offsets in TinyImage, in the log and in the bytes must stay in step. The contents on disc
// are the caller's and need not have the sizes in the image's records.
TinyImage make_tiny_image()
{
    TinyImage image;
    std::vector<std::uint8_t>& b = image.bytes;
    b.assign(32 * 2048, 0);
    put_bytes(b, 16 * 2048, {0x01, 'C', 'D', '0', '0', '1', 0x01});
    put_both(b, 16 * 2048 + 80, 32);
    put_bytes(b, 17 * 2048, {0xFF, 'C', 'D', '0', '0', '1', 0x01});
    put_bytes(b, TinyImage::record_a, directory_record("A.BIN;1", 24, 3000, 0x00));
    put_bytes(b, TinyImage::record_b, directory_record("B.BIN;1", 26, 10, 0x00));
    put_bytes(b, TinyImage::record_c, directory_record("C.BIN;1", 27, 100, 0x00));
    put_bytes(b, TinyImage::record_sub, directory_record("SUB", 25, 150, 0x02));
    const std::string mark = "*UDF DVD CGMS Info";
    for (int sector = 19; sector <= 23; ++sector) {
        put_bytes(b, std::size_t(sector) * 2048, {0x05, 0x01, 0x02, 0x00}); // a file entry's tag
        put_bytes(b, std::size_t(sector) * 2048 + 269,
                  std::vector<std::uint8_t>(mark.begin(), mark.end()));
    }
    for (std::size_t i = 24 * 2048; i < 31 * 2048; ++i)
        b[i] = 0xEE; // old file data, which the rebuild leaves behind
    // The anchor: tag identifier 2, version 2, checksum 0x5B, CRC, CRC length 496, location 31.
    put_bytes(b, 31 * 2048,
              {0x02, 0x00, 0x02, 0x00, 0x5B, 0x00, 0x01, 0x00, 0x34, 0x12, 0xF0, 0x01,
               0x1F, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00});
    return image;
}

void write_tiny_setup(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                      const std::vector<std::uint8_t>& c)
{
    write_whole_file("TINY.ISO", make_tiny_image().bytes);
    // Each number is the byte offset of the file's directory record: 18 * 2048 + 96 = 36960 for
    // A.BIN, then 54 more for each next one. They are literals, so moving a record in TinyImage
    // means changing them here too.
    write_text_file("TINY.ISO-FILELIST-LSN.TXT", "|36960||@TINY.ISO/A.BIN|\r\n"
                                                 "|37014||@TINY.ISO/B.BIN|\r\n"
                                                 "|37068||@TINY.ISO/C.BIN|\r\n"
                                                 "//4");
    std::filesystem::create_directory("@TINY.ISO");
    write_whole_file("@TINY.ISO/A.BIN", a);
    write_whole_file("@TINY.ISO/B.BIN", b);
    write_whole_file("@TINY.ISO/C.BIN", c);
}

std::vector<std::string> unfinished_images()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (entry.path().extension() == ".partial")
            names.push_back(entry.path().filename().string());
    return names;
}
