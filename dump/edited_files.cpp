// Edits a dump would overwrite: files of the files directory that the dump writes, not as the
// last dump left them.
#include "dump/edited_files.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "image/layout.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "text/messages.h"

constexpr int go_on_key = 'y';

// The key of the file that the dump writes for a record's path, as listed_file_key gives it for
// a listed file: the folder as extract_file finds it on disc (letter case aside on POSIX), the
// name as the image spells it (which Windows, and only Windows, matches letter case aside).
// Records come folder by folder: the last folder looked up serves the next record too.
struct WrittenFileKeys {
    std::string folder;
    std::string on_disc;
};

static std::string written_file_key(WrittenFileKeys& keys, const std::string& path)
{
    const std::size_t last = path.rfind('/');
    if (last == std::string::npos)
        return listed_file_key(path);
    if (keys.on_disc.empty() || keys.folder.compare(0, std::string::npos, path, 0, last) != 0) {
        keys.folder.assign(path, 0, last);
        keys.on_disc = resolve_case_blind(keys.folder.c_str());
    }
    return listed_file_key(keys.on_disc + path.substr(last));
}

// The bytes of a file on disc and of its extent in the image, a piece of each at a time: one
// pair of buffers for every file compared.
struct ComparedPieces {
    std::vector<std::uint8_t> on_disc;
    std::vector<std::uint8_t> dumped;
};
constexpr std::size_t compared_piece = std::size_t(1) << 20;

// True when the file at path holds exactly what the dump writes for record: its extent read as
// extract_file reads it (a negative LBA, or bytes past the image's end, give zeros). A file that
// cannot be read is taken for one that differs; one gone since the listing is in nobody's way.
static bool holds_dumped_bytes(const std::string& path, const FileRecord& record,
                               ImageReader& image, ComparedPieces& pieces)
{
    InputFile in;
    const InputOpen opened = open_input_file(path.c_str(), in);
    if (opened == InputOpen::missing)
        return true;
    if (opened != InputOpen::opened)
        return false;
    bool same = std::uint64_t(in.size) == record.size;
    const std::int64_t offset = std::int64_t(std::int32_t(record.lba)) * sector_size;
    seek_image(image, offset < 0 ? image.size : offset);
    if (pieces.on_disc.empty()) {
        pieces.on_disc.resize(compared_piece);
        pieces.dumped.resize(compared_piece);
    }
    std::uint64_t left = record.size;
    while (same && left > 0) {
        const std::size_t count = std::size_t(std::min<std::uint64_t>(left, compared_piece));
        read_image_bytes(image, pieces.dumped.data(), count);
        std::size_t got = 0;
        while (got < count) {
            const std::int64_t read =
                read_input(in, pieces.on_disc.data() + got, std::int64_t(count - got));
            if (read <= 0)
                break;
            got += std::size_t(read);
        }
        same = got == count && !image.read_failed &&
               std::memcmp(pieces.on_disc.data(), pieces.dumped.data(), count) == 0;
        left -= count;
    }
    close_input_file(in);
    return same;
}

EditedFilesFound find_edited_files(const std::string& files_directory_name,
                                   const char* files_log_name,
                                   const std::vector<FileRecord>& records, ImageReader& image)
{
    EditedFilesFound found;
    const std::string folder = resolve_case_blind(files_directory_name.c_str());
    std::vector<FolderFile> files;
    if (!list_files_below(folder.c_str(), files) || files.empty())
        return found;
    std::int64_t log_written = 0;
    found.by_log = modification_time(resolve_case_blind(files_log_name).c_str(), log_written);

    std::unordered_map<std::string, const FolderFile*> on_disc;
    on_disc.reserve(files.size());
    for (const FolderFile& file : files)
        on_disc.emplace(listed_file_key(folder + "/" + file.path), &file);
    WrittenFileKeys keys;
    ComparedPieces pieces;
    for (const FileRecord& record : records) {
        const auto listed = on_disc.find(written_file_key(keys, record.path));
        if (listed == on_disc.end())
            continue;
        const FolderFile& file = *listed->second;
        bool edited = std::uint64_t(file.size) != record.size;
        if (!edited && found.by_log)
            edited = file.modified > log_written || file.changed > log_written;
        else if (!edited)
            edited = !holds_dumped_bytes(folder + "/" + file.path, record, image, pieces);
        if (image.read_failed)
            return found;
        if (!edited)
            continue;
        ++found.count;
        if (found.first.empty() || record.path < found.first)
            found.first = record.path;
    }
    return found;
}

bool may_dump_over_edits(const EditedFilesFound& found, const std::string& files_directory_name,
                         const char* files_log_name, EditedFiles policy, std::string& refusal)
{
    if (found.count == 0 || policy == EditedFiles::overwrite)
        return true;
    const char* directory = files_directory_name.c_str();
    if (policy == EditedFiles::refuse) {
        refusal = found.by_log ? formatted(msg_edits_need_overwrite, directory, found.count,
                                           files_log_name, found.first.c_str())
                               : formatted(msg_differing_files_need_overwrite, directory,
                                           found.count, found.first.c_str());
        return false;
    }
    if (found.by_log)
        print_text(msg_edits_in_files_directory, directory, found.count, files_log_name,
                   found.first.c_str());
    else
        print_text(msg_differing_files_in_files_directory, directory, found.count,
                   found.first.c_str());
    print_line(msg_dump_over_edits_question);
    // Small 'y' only, as the menu takes small letters only: anything else keeps the edits, and
    // the main loop clears the screen for its menu.
    if (read_key() != go_on_key)
        return false;
    clear_screen();
    return true;
}
