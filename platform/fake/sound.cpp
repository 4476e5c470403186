// The completion sound for tests: counted and noted in the transcript, never played.
#include "platform/sound.h"
#include "platform/console.h"
#include "platform/fake/fake_console.h"

namespace {
int sound_plays = 0;
}

void play_completion_sound()
{
    if (run_style() == RunStyle::script)
        return;
    ++sound_plays;
    fake_transcript_write("<sound>");
}

int fake_sound_plays()
{
    return sound_plays;
}
