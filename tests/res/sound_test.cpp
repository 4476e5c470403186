// The real completion sound: what reaches ALSA's default device, and silence without one.
#include "platform/sound.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "res/finish_sound.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Runs play_completion_sound in a child process whose ALSA configuration is config alone, with
// standard output and standard error going to files in the working directory.
void play_with_alsa_config(const std::string& config)
{
    write_text_file("alsa.conf", config);
    const std::string config_path = (fs::current_path() / "alsa.conf").string();
    EXPECT_EXIT(
        {
            setenv("ALSA_CONFIG_PATH", config_path.c_str(), 1);
            std::freopen("stdout.txt", "w", stdout);
            std::freopen("stderr.txt", "w", stderr);
            std::setvbuf(stderr, nullptr, _IONBF, 0); // as a terminal's: nothing held back
            // Fully buffered, so only the sound's own flush puts this out before the exit.
            static char buffer[4096];
            std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
            std::fputs("Rebuild complete!", stdout);
            play_completion_sound();
            std::string shown = read_text_file("stdout.txt");
            std::_Exit(shown == "Rebuild complete!" ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace

TEST(PlayCompletionSound, SendsExactlyTheEmbeddedSamplesToTheDefaultDevice)
{
    ScratchDir scratch;
    const std::string raw = (fs::current_path() / "played.raw").string();
    // The file plugin records every frame that reaches the device; null plays them nowhere.
    play_with_alsa_config("pcm.!default {\n"
                          "    type file\n"
                          "    slave.pcm { type null }\n"
                          "    file \"" +
                          raw +
                          "\"\n"
                          "    format \"raw\"\n"
                          "}\n");
    const std::vector<std::uint8_t> played = read_whole_file(raw);
    ASSERT_EQ(finish_sound_size, 68064u);
    const std::vector<std::uint8_t> samples(finish_sound + 44, finish_sound + finish_sound_size);
    EXPECT_EQ(played.size(), 68020u);
    EXPECT_TRUE(played == samples) << "the played frames differ from the embedded samples";
    EXPECT_EQ(read_text_file("stderr.txt"), "");
}

TEST(PlayCompletionSound, ReturnsSayingNothingWithoutASoundDevice)
{
    ScratchDir scratch;
    // A configuration that defines no default device at all.
    play_with_alsa_config("pcm.other { type null }\n");
    EXPECT_EQ(read_text_file("stderr.txt"), "");
}
