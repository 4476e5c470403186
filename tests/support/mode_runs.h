// Dump and rebuild mode run as the main loop calls them, each in a child process that must end
// with status 1 after its key wait; only programs that link the modes and the fake console use
// it. The child's output goes to transcript.txt in the working directory, which the caller
// gets back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dump/dump_mode.h"
#include "platform/fake/fake_console.h"
#include "rebuild/rebuild_mode.h"
#include "report/image_check.h"
#include "tests/support/scratch.h"
#include "text/names.h"

// image_name is the name as the main loop forms it from the typed one, "GAME.ISO". The files
// directory and the files log are written as the user's dump writes them.
inline std::string dump_with_tool(const std::string& image_name)
{
    std::filesystem::remove("transcript.txt");
    EXPECT_EXIT(
        {
            set_fake_transcript("transcript.txt");
            set_fake_input("k");
            char files_log_name[name_buffer_size];
            std::snprintf(files_log_name, sizeof files_log_name, "%s%s", image_name.c_str(),
                          files_log_suffix);
            run_dump_mode(open_checked(image_name.c_str(), "rb"), files_log_name,
                          image_name.c_str());
        },
        testing::ExitedWithCode(1), "");
    return read_text_file("transcript.txt");
}

// Rebuilds image_name from its files log and files directory into "NEW_" + image_name, checking
// what it wrote as the tool does: every rebuild of the tests is held to the image check.
inline std::string rebuild_with_tool(const std::string& image_name,
                                     RebuildLayout layout = RebuildLayout::packed)
{
    std::filesystem::remove("transcript.txt");
    EXPECT_EXIT(
        {
            set_fake_transcript("transcript.txt");
            set_fake_input("k");
            const std::string files_log_name = image_name + files_log_suffix;
            run_rebuild_mode(open_checked(image_name.c_str(), "rb"), files_log_name.c_str(),
                             image_name.c_str(), image_name.c_str(), layout, check_rebuilt_image);
            std::exit(7); // an early failure returned to the main loop
        },
        testing::ExitedWithCode(1), "");
    return read_text_file("transcript.txt");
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
