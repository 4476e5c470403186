// Check mode: the problems, the summary and the exit status, in the mode and on the command
// line of the real executable.
#include "report/check_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/fake/fake_console.h"
#include "tests/support/mode_runs.h"
#include "tests/support/scratch.h"
#include "tests/support/test_images.h"
#include "tools/sample_trees.h"
#if !defined(_WIN32)
#include "tests/support/tool_process.h"
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// SYSTEM.CNF alone; the damaged copy has a big-endian extent that differs in its record.
iso_builder::BuiltImage build_sound_and_damaged()
{
    iso_builder::TreeSpec tree;
    tree.files = {iso_builder::text_file("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.01;1\r\n")};
    const iso_builder::BuiltImage built = build_test_image(tree, "GAME.ISO");
    Bytes damaged = read_whole_file("GAME.ISO");
    // Byte 7 of an ISO 9660 directory record is the second byte of the big-endian extent, which
    // fills bytes 6 to 9. Flipping its lowest bit changes that extent by 65536 while the
    // little-endian copy at bytes 2 to 5 stays.
    damaged[std::size_t(built.files[0].record_offset) + 7] ^= 0x01;
    write_whole_file("BAD.ISO", damaged);
    // The damage moves nothing, so the record offsets in here hold for both images.
    return built;
}

TEST(RunCheckMode, PrintsEachProblemThenTheSummaryAndEndsWithTheOutcome)
{
    ScratchDir scratch;
    const iso_builder::BuiltImage built = build_sound_and_damaged();
    const std::string record = std::to_string(built.files[0].record_offset);
    const struct {
        const char* image;
        int status;
        std::string transcript;
    } runs[] = {
        {"GAME.ISO", 0,
         "The 'GAME.ISO' ISO file is sound: its records, path tables and UDF view agree\n"},
        {"BAD.ISO", 1,
         "@BAD.ISO/SYSTEM.CNF (record at byte " + record +
             "): its big-endian extent or data length differs from the little-endian one\n"
             "<failure>Problems found in the 'BAD.ISO' ISO file: 1\n</failure>"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.image);
        set_run_style(RunStyle::script);
        const ModeRun checked = run_mode_in_transcript(Mode::check, "", [&run] {
            return run_check_mode(open_checked(run.image, "rb"), run.image);
        });
        set_run_style(RunStyle::dialogue);
        EXPECT_EQ(checked.status, run.status);
        EXPECT_EQ(checked.shown, run.transcript);
    }
}

#if !defined(_WIN32)
// The problems go to standard output, the summary of a damaged image to standard error.
TEST(CheckCommand, ExitsWithTheOutcomeAndPrintsProblemsAndSummary)
{
    ScratchDir scratch;
    const iso_builder::BuiltImage built = build_sound_and_damaged();
    const std::string record = std::to_string(built.files[0].record_offset);
    const struct {
        std::string arguments;
        int status;
        std::string out, err;
    } runs[] = {
        {"check GAME.ISO", 0,
         "The 'GAME.ISO' ISO file is sound: its records, path tables and UDF view agree\n", ""},
        {"check bad", 1,
         "@BAD.ISO/SYSTEM.CNF (record at byte " + record +
             "): its big-endian extent or data length differs from the little-endian one\n",
         "Problems found in the 'bad.ISO' ISO file: 1\n"},
        {"check", 2, "", "tessalune: check needs the image to work on (see tessalune --help)\n"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.arguments);
        const std::string command =
            "'" + tool_path() + "' " + run.arguments + " >out.txt 2>err.txt </dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), run.status);
        EXPECT_EQ(read_text_file("out.txt"), run.out);
        EXPECT_EQ(read_text_file("err.txt"), run.err);
    }
}
#endif

} // namespace
