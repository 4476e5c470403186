// Writes a 2048-byte image the builder made as a raw CD image: a .bin of 2352-byte sectors and
// the .cue that names it, with or without a CD-DA track behind the data track.
#pragma once

#include "tools/cd_sector.h"
#include "tools/iso_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace iso_builder {

enum class AudioTrack {
    none,
    separate_file, // track 2 in a .bin of its own, "NAME (Track 2).bin", its pregap in that file
    one_file,      // track 2 behind the data track in the same .bin, its INDEX times absolute
};

struct CdImageSpec {
    RawMode mode = RawMode::mode2_form1;
    AudioTrack audio = AudioTrack::none;
    // CD-DA bytes of track 2 (44.1 kHz, 16-bit stereo PCM); the last sector is filled up with
    // zeros to 2352 bytes. Track 2 is preceded by two seconds (150 sectors) of silence, its
    // pregap, between INDEX 00 and INDEX 01.
    std::vector<std::uint8_t> audio_data;
};

struct BuiltCdImage {
    std::string data_bin;            // base + ".bin": the data track (and, in one file, track 2)
    std::string audio_bin;           // base + " (Track 2).bin" for a separate audio file, else ""
    std::string cue;                 // base + ".cue"
    std::string cue_text;            // what the .cue holds
    std::uint32_t data_sectors = 0;  // of the data track: the 2048-byte image's sectors
    std::uint32_t audio_sectors = 0; // of track 2 from its INDEX 01, pregap not counted
};

// Track 2's pregap: INDEX 00 to INDEX 01, silence held in the file.
constexpr std::uint32_t audio_pregap_sectors = 150;

// The submode of every sector of the data track. No public source gives a PS2 CD's own values,
// so these follow the convention documented for PlayStation discs: data on every sector; end of
// record on every ISO 9660 volume descriptor (sector 16 up to the terminator); end of record and
// end of file on the terminator and on the last sector of each path table, of each directory and
// of each extent a file record names. image is the 2048-byte image, built what the builder
// reported of it.
bool xa_submodes(const std::string& image, const BuiltImage& built,
                 std::vector<std::uint8_t>* submodes, std::string* error);

// "MM:SS:FF" of a count of sectors, as a cue's INDEX gives a place in its FILE.
std::string cue_time(std::uint32_t sectors);

// Writes base.bin (and base (Track 2).bin) and base.cue from the 2048-byte image. False with a
// message in error when the image cannot be a CD (two layers, longer than 99:59:74) or a file
// cannot be read or written; nothing written is left then.
bool write_cd_image(const std::string& image, const BuiltImage& built, const CdImageSpec& spec,
                    const std::string& base, BuiltCdImage* made, std::string* error);

} // namespace iso_builder
