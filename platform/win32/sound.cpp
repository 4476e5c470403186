// The completion sound, the WAVE resource "FINISH" inside the executable.
#include "platform/sound.h"
#include "platform/console.h"

#include <cstdio>

// mmsystem.h needs the types of windows.h first.
#include <windows.h>

#include <mmsystem.h>

// Synchronous: the call returns when the sound has ended, so the key wait that follows cannot
// take a key pressed before. With no sound device or no such resource it returns at once, and
// nothing is reported. The message before it must be on the screen while it plays.
void play_completion_sound()
{
    std::fflush(stdout);
    // A script rebuilding many images in a row must not stop for seconds of chime each time.
    if (run_style() == RunStyle::script)
        return;
    PlaySoundA("FINISH", GetModuleHandleA(nullptr), SND_RESOURCE);
}
