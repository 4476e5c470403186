// One ISO 9660 directory record: extent, data length, name and kind, and whether it is a
// file's.
#include "iso/record.h"

#include <algorithm>

#include "image/bytes.h"
#include "image/layout.h"

// The caller has already read the length byte, so raw[0] is record byte 1.
constexpr std::size_t past_length = 1;

// Record fields read from the bytes present only: a field cut off by the record's end reads as
// zeros where its bytes are missing.
static std::uint32_t le32_present(std::span<const std::uint8_t> raw, std::size_t at)
{
    std::uint8_t bytes[4] = {};
    for (std::size_t i = 0; i < 4 && at + i < raw.size(); ++i)
        bytes[i] = raw[at + i];
    return get_le32(bytes, 0);
}

std::span<const std::uint8_t> record_identifier(std::span<const std::uint8_t> raw)
{
    const std::size_t length_at = record::name_length - past_length;
    const std::size_t name_at = record::name - past_length;
    if (raw.size() <= length_at)
        return {};
    std::size_t claimed = raw[length_at];
    std::size_t present = raw.size() > name_at ? raw.size() - name_at : 0;
    return raw.subspan(std::min(name_at, raw.size()), std::min(claimed, present));
}

// Bytes up to the first zero byte: "." (the byte 00) decodes as an empty name, as the name
// buffer would read in C. The dump walk looks at the raw identifier where a zero byte matters.
static std::string name_of(std::span<const std::uint8_t> bytes)
{
    auto zero = std::find(bytes.begin(), bytes.end(), 0);
    return std::string(bytes.begin(), zero);
}

RecordInfo& decode_record(std::span<const std::uint8_t> raw, RecordInfo& info)
{
    // Only the little-endian copies are read. Whatever the big-endian copies hold,
    // rebuild writes both copies of every field it changes.
    info.lba = std::int32_t(le32_present(raw, record::extent_lba - past_length));
    info.size = le32_present(raw, record::data_length - past_length);

    // A record too short to hold its flags byte reads as a file's; the walk refuses such records
    // before it looks at their kind.
    const std::size_t flags_at = record::file_flags - past_length;
    const std::uint8_t flags = flags_at < raw.size() ? raw[flags_at] : 0;
    info.kind = (flags & record::directory_flag) != 0 ? RecordKind::directory : RecordKind::file;
    info.multi_extent = (flags & record::multi_extent_flag) != 0;

    std::span<const std::uint8_t> identifier = record_identifier(raw);
    const bool has_version =
        std::find(identifier.begin(), identifier.end(), ';') != identifier.end();
    if (info.kind == RecordKind::file && has_version) {
        // The last two bytes go whatever they are: normally the version suffix ";1".
        std::size_t kept = identifier.size() > 2 ? identifier.size() - 2 : 0;
        info.name = name_of(identifier.first(kept));
    } else {
        // Level 2 names up to 30 characters exist, so a name is kept whole, however long; a
        // file's without a ';' too, since no version suffix stands to be dropped.
        info.name = name_of(identifier);
    }
    return info;
}

bool can_start_record(std::int64_t at, int length)
{
    return length >= record::shortest_length && at % sector_size + length <= sector_size;
}

bool is_file_record(std::span<const std::uint8_t> bytes, std::int64_t record_offset,
                    std::int64_t header_end)
{
    if (record_offset < 0 || bytes.size() < std::size_t(record::fixed_length))
        return false;
    const int length = bytes[record::length];
    if (!can_start_record(record_offset, length) || record_offset + length > header_end)
        return false;
    if (std::size_t(record::fixed_length) + bytes[record::name_length] > std::size_t(length))
        return false;
    // The big-endian copies of extent and length are not compared: dump and the console read
    // the little-endian ones, and the patch writes both.
    return (bytes[record::file_flags] & record::directory_flag) == 0;
}

bool read_file_record(ImageReader& image, std::int64_t header_end, std::int64_t record_offset,
                      RecordHead& head)
{
    head.fill(0);
    std::size_t got = 0;
    if (record_offset >= 0 && record_offset < header_end) {
        const std::size_t wanted =
            std::size_t(std::min<std::int64_t>(head.size(), header_end - record_offset));
        seek_image(image, record_offset);
        got = read_image_bytes(image, head.data(), wanted);
    }
    return is_file_record(std::span(head.data(), got), record_offset, header_end);
}
