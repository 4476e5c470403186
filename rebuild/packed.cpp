// Rebuilding with the files packed behind the header region, each on a fresh sector in the order
// of the log's lines.
#include "rebuild/packed.h"

#include "image/layout.h"
#include "image/piece_writer.h"
#include "platform/console.h"
#include "platform/formatted.h"
#include "rebuild/listed_file.h"
#include "rebuild/new_image.h"
#include "text/messages.h"

// Appends one listed file at the writer's position and gives its table entry.
static std::string pack_file(const Volume& old, const CheckedList& list, const CheckedFile& listed,
                             PieceWriter& writer, const std::string& new_image_name,
                             PlacementEntry& entry)
{
    const char* path = listed_path(list, listed);
    InputFile file;
    const std::string failure = open_listed_file(path, file);
    if (!failure.empty())
        return failure;
    // A file of 0 bytes takes no sector of its own: its LBA is where the next file starts.
    entry.lba = std::int32_t(writer_position(writer) / sector_size);
    entry.size = std::uint64_t(file.size);
    entry.record_offset = std::int32_t(listed.record_offset - old.base);
    const CopyResult copied = append_file(writer, file, sector_size);
    close_input_file(file);
    if (copied == CopyResult::read_failed)
        return formatted(msg_cannot_read_file, path);
    if (copied == CopyResult::write_failed)
        return formatted(msg_cannot_write_new_image, new_image_name.c_str());
    if (copied == CopyResult::changed)
        return formatted(msg_file_changed_size, path);
    return "";
}

static std::string pack_files(const Volume& old, const CheckedList& list, std::int64_t header_end,
                              const Volume& new_image, const std::string& new_image_name,
                              PackedImage& packed)
{
    PieceWriter writer = start_volume_writer(new_image, header_end, console_copy_screen());
    writer.written_out_as_it_goes = true;
    packed.table.reserve(list.files.size());
    for (const CheckedFile& listed : list.files) {
        PlacementEntry entry;
        const std::string failure = pack_file(old, list, listed, writer, new_image_name, entry);
        if (!failure.empty())
            return failure;
        packed.table.push_back(entry);
        if (!fits_sector_count(writer_position(writer)))
            return formatted(msg_image_too_large, new_image_name.c_str());
        print_line(listed_path(list, listed));
    }
    if (!flush_piece_writer(writer))
        return formatted(msg_cannot_write_new_image, new_image_name.c_str());
    packed.image_end = image_end_after(writer_position(writer));
    if (!fits_sector_count(packed.image_end))
        return formatted(msg_image_too_large, new_image_name.c_str());
    return "";
}

Checked<PackedImage> write_packed_files(const Volume& old, const CheckedList& list,
                                        std::int64_t header_end, const Volume& new_image,
                                        const std::string& new_image_name)
{
    PackedImage packed;
    std::string failure = pack_files(old, list, header_end, new_image, new_image_name, packed);
    if (!failure.empty())
        return Failure{std::move(failure)};
    return packed;
}
