// The completion sound, the WAVE resource "FINISH" inside the executable.
#include "platform/sound.h"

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
    PlaySoundA("FINISH", GetModuleHandleA(nullptr), SND_RESOURCE);
}
