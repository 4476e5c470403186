// Dump and rebuild mode run as the main loop calls them, in this process, and finished as the
// main loop finishes them, which must give exit status 1 after its key wait; only programs that
// link the main loop, the modes and the fake console use it. What the run shows goes to
// transcript.txt in the working directory, which the caller gets back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/mode_end.h"
#include "app/rebuild_check.h"
#include "dump/dump_mode.h"
#include "platform/fake/fake_console.h"
#include "rebuild/rebuild_mode.h"
#include "report/image_check.h"
#include "tests/support/scratch.h"
#include "text/names.h"

// The status a run gives here when its mode went back to the main loop's menu, which the tool's
// exit statuses never are.
constexpr int returned_to_menu = 7;

// What a mode's run showed, and the status the process would end with (returned_to_menu when it
// went back to the menu).
struct ModeRun {
    std::string shown;
    int status = 0;
};

// Runs run (which calls the mode and gives its outcome) with input as the keys typed, and
// finishes it as the main loop does, the transcript started fresh before and stopped after.
template <typename Run> ModeRun run_mode_in_transcript(Mode mode, const std::string& input, Run run)
{
    std::filesystem::remove("transcript.txt");
    set_fake_transcript("transcript.txt");
    set_fake_input(input);
    const int status = finish_mode(mode, run());
    set_fake_transcript("");
    return {read_text_file("transcript.txt"), status == back_to_menu ? returned_to_menu : status};
}

// image_name is the name as the main loop forms it from the typed one, "GAME.ISO". The files
// directory and the files log are written as the user's dump writes them.
inline std::string dump_with_tool(const std::string& image_name)
{
    const ModeRun run = run_mode_in_transcript(Mode::dump, "k", [&image_name] {
        char files_log_name[name_buffer_size];
        std::snprintf(files_log_name, sizeof files_log_name, "%s%s", image_name.c_str(),
                      files_log_suffix);
        return run_dump_mode(open_checked(image_name.c_str(), "rb"), files_log_name,
                             image_name.c_str());
    });
    EXPECT_EQ(run.status, 1);
    return run.shown;
}

// Rebuilds image_name from its files log and files directory into "NEW_" + image_name, checking
// what it wrote as the tool does: every rebuild of the tests is held to the image check.
inline std::string rebuild_with_tool(const std::string& image_name,
                                     RebuildLayout layout = RebuildLayout::packed)
{
    const ModeRun run = run_mode_in_transcript(Mode::rebuild, "k", [&image_name, layout] {
        const std::string files_log_name = image_name + files_log_suffix;
        return run_rebuild_mode(open_checked(image_name.c_str(), "rb"), files_log_name.c_str(),
                                image_name.c_str(), image_name.c_str(), layout,
                                check_rebuilt_image);
    });
    EXPECT_EQ(run.status, 1) << "an early failure returns to the main loop";
    return run.shown;
}

// The rebuild ended as a complete one, with no warning about the UDF view after the last path.
inline testing::AssertionResult completed_without_warning(const std::string& shown)
{
    const std::string end = "\n\x1b[32;1m\nRebuild complete!\n\x1b[0m<sound>";
    if (shown.size() < end.size() ||
        shown.compare(shown.size() - end.size(), end.size(), end) != 0 ||
        shown.find("UDF") != std::string::npos)
        return testing::AssertionFailure() << "the rebuild printed " << shown;
    return testing::AssertionSuccess();
}
