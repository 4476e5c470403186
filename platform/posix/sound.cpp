// The completion sound on Linux: the embedded WAVE played through ALSA's default device.
#include "platform/sound.h"
#include "platform/console.h"

#include <cstdio>

#include "res/finish_sound.h"

#if __has_include(<alsa/asoundlib.h>)
#include <alsa/asoundlib.h>

#include <cstring>

// ALSA prints its own complaints to stderr; without a sound device the tool says nothing.
static void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// The layout of the embedded file: the canonical RIFF WAVE, "fmt " then "data".
constexpr std::size_t wave_rate_at = 24;
constexpr std::size_t wave_data_size_at = 40;
constexpr std::size_t wave_samples_at = 44;

static unsigned wave_le32(std::size_t at)
{
    return unsigned(finish_sound[at]) | unsigned(finish_sound[at + 1]) << 8 |
           unsigned(finish_sound[at + 2]) << 16 | unsigned(finish_sound[at + 3]) << 24;
}

void play_completion_sound()
{
    std::fflush(stdout);
    // A script rebuilding many images in a row must not stop for seconds of chime each time.
    if (run_style() == RunStyle::script)
        return;
    if (finish_sound_size < wave_samples_at || std::memcmp(finish_sound + 36, "data", 4) != 0)
        return;
    const unsigned rate = wave_le32(wave_rate_at);
    std::size_t remaining = wave_le32(wave_data_size_at);
    if (remaining > finish_sound_size - wave_samples_at)
        remaining = finish_sound_size - wave_samples_at;

    snd_lib_error_set_handler(ignore_alsa_error);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return;
    // Unsigned 8-bit mono, as the file holds it; a device that wants other samples gets them
    // converted by ALSA. Half a second of latency is plenty for a chime.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                           500000) < 0) {
        snd_pcm_close(pcm);
        return;
    }
    const unsigned char* samples = finish_sound + wave_samples_at;
    int failures = 0;
    while (remaining > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, samples, remaining);
        if (written <= 0) {
            // Underruns and suspends are recovered from; a device that keeps failing is given up
            // quietly rather than retried for ever.
            if (++failures > 8 || snd_pcm_recover(pcm, int(written), 1) < 0)
                break;
            continue;
        }
        failures = 0;
        samples += written;
        remaining -= std::size_t(written);
    }
    // Returns only once the device has played every sample.
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
}

#else

// Built without ALSA: there is no device to play on, so the sound is skipped quietly.
void play_completion_sound()
{
    std::fflush(stdout);
}

#endif
