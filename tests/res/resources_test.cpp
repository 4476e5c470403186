// The completion sound and the icon: their exact formats, the embedded copy, their generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "res/finish_sound.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Checks the sound and icon files byte by byte at fixed offsets, then ties two other things to
// them: the array compiled into the program and the output of the Python generator. Each test
// reads its files afresh, so the tests share only this folder path and can run in any order.
// Within a test, the size assertion comes first because the reads after it index without bounds
// checks.
const fs::path res_folder = TESSALUNE_RES_FOLDER;

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

std::string text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t count)
{
    return std::string(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + count));
}

} // namespace

TEST(FinishSound, IsACanonicalEightBitMonoWaveOf68064Bytes)
{
    const std::vector<std::uint8_t> wave = read_whole_file(res_folder / "finish.wav");
    // A file that cannot be opened reads as an empty vector, so this must stop the test before the
    // header is indexed.
    ASSERT_EQ(wave.size(), 68064u);
    EXPECT_EQ(text(wave, 0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 68064 - 8 = 68056.
    EXPECT_EQ(le32(wave, 4), 68056u);
    EXPECT_EQ(text(wave, 8, 4), "WAVE");
    EXPECT_EQ(text(wave, 12, 4), "fmt ");
    EXPECT_EQ(le32(wave, 16), 16u);
    EXPECT_EQ(le16(wave, 20), 1) << "PCM";
    EXPECT_EQ(le16(wave, 22), 1) << "mono";
    EXPECT_EQ(le32(wave, 24), 19886u) << "samples per second";
    EXPECT_EQ(le32(wave, 28), 19886u) << "bytes per second";
    EXPECT_EQ(le16(wave, 32), 1) << "block align";
    EXPECT_EQ(le16(wave, 34), 8) << "bits per sample";
    EXPECT_EQ(text(wave, 36, 4), "data");
    // What remains after the 44-byte header: 68064 - 44 = 68020.
    EXPECT_EQ(le32(wave, 40), 68020u);
    // A chime, not silence, and it ends on silence (128) so that it stops without a click.
    int loudest = 0;
    for (std::size_t i = 44; i < wave.size(); ++i)
        loudest = std::max(loudest, std::abs(int(wave[i]) - 128));
    // Eight-bit samples are unsigned around 128, so the peak must pass half of the full swing:
    // above 192 or below 64.
    EXPECT_GT(loudest, 64);
    EXPECT_EQ(wave.back(), 128);
}

TEST(FinishSound, TheEmbeddedCopyIsTheFileByteForByte)
{
    const std::vector<std::uint8_t> wave = read_whole_file(res_folder / "finish.wav");
    ASSERT_EQ(finish_sound_size, wave.size());
    EXPECT_TRUE(std::vector<std::uint8_t>(finish_sound, finish_sound + finish_sound_size) == wave);
}

TEST(ProgramIcon, HoldsOne48By48ImageOf32BitsIn9640Bytes)
{
    const std::vector<std::uint8_t> icon = read_whole_file(res_folder / "tessalune.ico");
    // Directory header, one directory entry, then the image: 40 header bytes + 9216 of colour +
    // 384 of mask = 9640.
    ASSERT_EQ(icon.size(), 6u + 16u + 9640u);
    EXPECT_EQ(le16(icon, 0), 0);
    EXPECT_EQ(le16(icon, 2), 1) << "an icon";
    EXPECT_EQ(le16(icon, 4), 1) << "one image";
    EXPECT_EQ(icon[6], 48);
    EXPECT_EQ(icon[7], 48);
    EXPECT_EQ(le16(icon, 10), 1) << "planes";
    EXPECT_EQ(le16(icon, 12), 32) << "bits per pixel";
    EXPECT_EQ(le32(icon, 14), 9640u) << "the image's size";
    ASSERT_EQ(le32(icon, 18), 22u) << "the image's offset";
    const std::size_t image = 22;
    EXPECT_EQ(le32(icon, image), 40u) << "BITMAPINFOHEADER";
    EXPECT_EQ(le32(icon, image + 4), 48u);
    EXPECT_EQ(le32(icon, image + 8), 96u) << "colour and mask, one above the other";
    EXPECT_EQ(le16(icon, image + 12), 1);
    EXPECT_EQ(le16(icon, image + 14), 32);
    EXPECT_EQ(le32(icon, image + 16), 0u) << "uncompressed";
    // 9216 bytes of BGRA, then the 384-byte mask: set exactly where alpha is 0.
    int transparent = 0, opaque = 0;
    for (std::size_t row = 0; row < 48; ++row)
        for (std::size_t column = 0; column < 48; ++column) {
            std::uint8_t alpha = icon[image + 40 + (row * 48 + column) * 4 + 3];
            // A mask row needs 48 / 8 = 6 bytes but is padded to a multiple of 4, hence 8.
            std::uint8_t mask_byte = icon[image + 40 + 9216 + row * 8 + column / 8];
            // The leftmost pixel is the highest bit: column 10 is in byte 1 under 0x80 >> 2 =
            // 0x20.
            bool masked = (mask_byte & (0x80 >> (column % 8))) != 0;
            EXPECT_EQ(masked, alpha == 0) << "row " << row << " column " << column;
            (alpha == 0 ? transparent : opaque) += 1;
        }
    EXPECT_GT(transparent, 0) << "a round picture has transparent corners";
    // Partly transparent pixels count as opaque here; more than 1152 of the 2304 are needed.
    EXPECT_GT(opaque, 48 * 48 / 2);
}

TEST(ResourceGenerator, MakesExactlyTheCommittedFiles)
{
    if (std::system("python3 --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    // Changes the working directory, so it must precede the command, whose relative "generated"
    // then lands in the scratch folder.
    ScratchDir scratch;
    const std::string command =
        "python3 \"" + (res_folder / "make_resources.py").string() + "\" generated";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(read_whole_file("generated/finish.wav") ==
                read_whole_file(res_folder / "finish.wav"));
    EXPECT_TRUE(read_whole_file("generated/tessalune.ico") ==
                read_whole_file(res_folder / "tessalune.ico"));
}
