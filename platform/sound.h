// The completion sound, carried inside the executable.
#pragma once

// Plays the embedded "FINISH" sound and returns when it has finished. Without a sound
// device, or in a script run, it returns at once and says nothing.
void play_completion_sound();
