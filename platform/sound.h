// The completion sound, carried inside the executable.
#pragma once

// Plays the embedded "FINISH" sound and returns when it has finished. Without a sound
// device it returns at once and says nothing.
void play_completion_sound();
