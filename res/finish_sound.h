// The completion chime, a whole RIFF WAVE file compiled into the program from res/finish.wav.
#pragma once

#include <cstddef>

extern const unsigned char finish_sound[];
extern const std::size_t finish_sound_size;
