// Raw CD images from the builder's 2048-byte images: every sector made anew, the cue written as
// libcdio, bchunk and PCSX2's cue parser all read it.
#include "tools/cd_image.h"

#include "image/bytes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>

namespace iso_builder {

namespace {

constexpr std::uint32_t primary_descriptor = 16;
// A volume descriptor set ends within this many sectors behind its first one.
constexpr std::uint32_t descriptor_set_limit = 64;

// Where the primary volume descriptor keeps its path tables.
namespace pvd_field {
constexpr std::size_t type = 0, identifier = 1, path_table_size = 132, l_table = 140,
                      optional_l_table = 144, m_table = 148, optional_m_table = 152;
}
constexpr std::uint8_t terminator_type = 255;

// Sectors read and written at a time.
constexpr std::size_t sectors_per_chunk = 64;

std::uint32_t sectors_for(std::uint64_t bytes)
{
    return std::uint32_t((bytes + user_data_size - 1) / user_data_size);
}

bool read_sector(std::ifstream& in, std::uint32_t lba, std::span<std::uint8_t> sector)
{
    in.seekg(std::streamoff(lba) * std::streamoff(user_data_size));
    in.read(reinterpret_cast<char*>(sector.data()), std::streamsize(user_data_size));
    return bool(in);
}

// Marks the last sector of an extent of bytes at lba, where the image has it.
void end_extent(std::vector<std::uint8_t>& submodes, std::uint32_t lba, std::uint64_t bytes)
{
    if (bytes == 0)
        return;
    const std::uint64_t last = std::uint64_t(lba) + sectors_for(bytes) - 1;
    if (last < submodes.size())
        submodes[last] |= submode::end_of_record | submode::end_of_file;
}

std::string file_name_of(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

void remove_all(const BuiltCdImage& made)
{
    std::error_code ignored;
    for (const std::string* path : {&made.data_bin, &made.audio_bin, &made.cue})
        if (!path->empty())
            std::filesystem::remove(*path, ignored);
}

std::string cue_text(const CdImageSpec& spec, const BuiltCdImage& made)
{
    const char* data_mode = spec.mode == RawMode::mode1 ? "MODE1/2352" : "MODE2/2352";
    std::string text = "FILE \"" + file_name_of(made.data_bin) + "\" BINARY\r\n";
    text += std::string("  TRACK 01 ") + data_mode + "\r\n";
    text += "    INDEX 01 00:00:00\r\n";
    if (spec.audio == AudioTrack::none)
        return text;
    std::uint32_t pregap_at = 0;
    if (spec.audio == AudioTrack::separate_file)
        text += "FILE \"" + file_name_of(made.audio_bin) + "\" BINARY\r\n";
    else
        pregap_at = made.data_sectors;
    text += "  TRACK 02 AUDIO\r\n";
    text += "    INDEX 00 " + cue_time(pregap_at) + "\r\n";
    text += "    INDEX 01 " + cue_time(pregap_at + audio_pregap_sectors) + "\r\n";
    return text;
}

bool write_data_track(std::ifstream& in, std::ofstream& out, const CdImageSpec& spec,
                      const std::vector<std::uint8_t>& submodes)
{
    std::vector<std::uint8_t> user(sectors_per_chunk * user_data_size);
    std::vector<std::uint8_t> raw(sectors_per_chunk * raw_sector_size);
    in.seekg(0);
    const std::uint32_t total = std::uint32_t(submodes.size());
    for (std::uint32_t first = 0; first < total; first += sectors_per_chunk) {
        const std::uint32_t count = std::min<std::uint32_t>(sectors_per_chunk, total - first);
        in.read(reinterpret_cast<char*>(user.data()), std::streamsize(count * user_data_size));
        if (!in)
            return false;
        for (std::uint32_t i = 0; i < count; ++i)
            make_raw_sector(spec.mode, first + i, submodes[first + i],
                            std::span(user).subspan(i * user_data_size, user_data_size),
                            std::span(raw).subspan(i * raw_sector_size, raw_sector_size));
        out.write(reinterpret_cast<const char*>(raw.data()),
                  std::streamsize(count * raw_sector_size));
    }
    return bool(out);
}

// The pregap's silence, then the audio bytes filled up to whole sectors.
void write_audio_track(std::ofstream& out, const CdImageSpec& spec, std::uint32_t sectors)
{
    const std::vector<char> silence(audio_pregap_sectors * raw_sector_size, 0);
    out.write(silence.data(), std::streamsize(silence.size()));
    out.write(reinterpret_cast<const char*>(spec.audio_data.data()),
              std::streamsize(spec.audio_data.size()));
    const std::size_t fill = std::size_t(sectors) * raw_sector_size - spec.audio_data.size();
    const std::vector<char> zeros(fill, 0);
    out.write(zeros.data(), std::streamsize(fill));
}

} // namespace

bool xa_submodes(const std::string& image, const BuiltImage& built,
                 std::vector<std::uint8_t>* submodes, std::string* error)
{
    std::ifstream in(image, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = "cannot read '" + image + "'";
        return false;
    }
    const std::uint64_t size = std::uint64_t(in.tellg());
    if (size % user_data_size != 0 || size / user_data_size <= primary_descriptor) {
        *error = "'" + image + "' is no image of whole 2048-byte sectors with a volume";
        return false;
    }
    const std::uint32_t total = std::uint32_t(size / user_data_size);
    submodes->assign(total, submode::data);

    std::array<std::uint8_t, user_data_size> sector{};
    bool terminated = false;
    for (std::uint32_t lba = primary_descriptor;
         lba < std::min(total, primary_descriptor + descriptor_set_limit) && !terminated; ++lba) {
        if (!read_sector(in, lba, sector) ||
            std::string_view(reinterpret_cast<const char*>(&sector[pvd_field::identifier]), 5) !=
                "CD001")
            break;
        terminated = sector[pvd_field::type] == terminator_type;
        (*submodes)[lba] |= submode::end_of_record;
        if (terminated)
            (*submodes)[lba] |= submode::end_of_file;
        if (lba != primary_descriptor)
            continue;
        const std::uint32_t table_size = get_le32(sector, pvd_field::path_table_size);
        for (const std::uint32_t table :
             {get_le32(sector, pvd_field::l_table), get_le32(sector, pvd_field::optional_l_table),
              get_be32(sector, pvd_field::m_table), get_be32(sector, pvd_field::optional_m_table)})
            if (table != 0)
                end_extent(*submodes, table, table_size);
    }
    if (!terminated) {
        *error = "'" + image + "' has no volume descriptor set terminator behind sector 16";
        return false;
    }
    for (const BuiltDirectory& directory : built.directories)
        end_extent(*submodes, directory.lba, directory.data_length);
    for (const BuiltFile& file : built.files)
        end_extent(*submodes, file.lba, file.size);
    return true;
}

std::string cue_time(std::uint32_t sectors)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", sectors / (60 * frames_per_second),
                  sectors / frames_per_second % 60, sectors % frames_per_second);
    return text;
}

bool write_cd_image(const std::string& image, const BuiltImage& built, const CdImageSpec& spec,
                    const std::string& base, BuiltCdImage* made, std::string* error)
{
    *made = BuiltCdImage{};
    if (built.second_layer_start != 0) {
        *error = "a CD has one layer: a dual-layer image cannot be written as a CD image";
        return false;
    }
    if (spec.audio == AudioTrack::none && !spec.audio_data.empty()) {
        *error = "audio data given without an audio track";
        return false;
    }
    std::vector<std::uint8_t> submodes;
    if (!xa_submodes(image, built, &submodes, error))
        return false;
    made->data_sectors = std::uint32_t(submodes.size());
    if (spec.audio != AudioTrack::none)
        made->audio_sectors = std::max<std::uint32_t>(
            1, std::uint32_t((spec.audio_data.size() + raw_sector_size - 1) / raw_sector_size));
    const std::uint64_t disc_sectors =
        std::uint64_t(made->data_sectors) +
        (spec.audio == AudioTrack::none ? 0 : audio_pregap_sectors + made->audio_sectors);
    if (lead_in_frames + disc_sectors > address_limit) {
        *error = "a CD holds at most " + std::to_string(address_limit - lead_in_frames) +
                 " sectors (99:59:74), not " + std::to_string(disc_sectors);
        return false;
    }

    made->data_bin = base + ".bin";
    made->cue = base + ".cue";
    if (spec.audio == AudioTrack::separate_file)
        made->audio_bin = base + " (Track 2).bin";
    made->cue_text = cue_text(spec, *made);

    std::ifstream in(image, std::ios::binary);
    std::ofstream data(made->data_bin, std::ios::binary | std::ios::trunc);
    bool written = in && data && write_data_track(in, data, spec, submodes);
    if (written && spec.audio == AudioTrack::one_file)
        write_audio_track(data, spec, made->audio_sectors);
    data.close();
    written = written && bool(data);
    if (written && spec.audio == AudioTrack::separate_file) {
        std::ofstream audio(made->audio_bin, std::ios::binary | std::ios::trunc);
        write_audio_track(audio, spec, made->audio_sectors);
        audio.close();
        written = bool(audio);
    }
    if (written) {
        std::ofstream cue(made->cue, std::ios::binary | std::ios::trunc);
        cue << made->cue_text;
        cue.close();
        written = bool(cue);
    }
    if (!written) {
        *error =
            "cannot write the CD image '" + made->data_bin + "' and its cue from '" + image + "'";
        remove_all(*made);
        *made = BuiltCdImage{};
        return false;
    }
    return true;
}

} // namespace iso_builder
