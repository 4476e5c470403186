// Where a typed name or an IMAGE argument leads: the image's folder, the name the working names
// are formed from, and the image opened there.
#include "app/image_place.h"

#include "app/working_names.h"
#include "platform/files.h"
#include "platform/formatted.h"
#include "platform/name_policy.h"
#include "text/messages.h"

#include <cstring>
#include <string_view>

static bool ends_in_iso_extension(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string_view extension = name.substr(name.size() - 4);
    const char* wanted = ".ISO";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = extension[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != wanted[i])
            return false;
    }
    return true;
}

ImagePlace place_image(const std::string& image)
{
    ImagePlace place;
    // From the front, character by character: the second byte of a double-byte character may
    // be 0x5C, '\\', and is no separator then.
    std::size_t name_at = 0;
    for (std::size_t at = 0; at < image.size(); at = next_character(image, at))
        if (is_folder_separator(image[at]))
            name_at = at + 1;
    place.folder = image.substr(0, name_at);
    const std::string name = image.substr(name_at);
    if (name.empty())
        return place;
    if (ends_in_iso_extension(name)) {
        place.typed = name.substr(0, name.size() - 4);
        place.file = name;
    } else {
        place.typed = name;
        place.file = name + image_suffix;
    }
    return place;
}

ImagePlace place_named_file(const std::string& path)
{
    ImagePlace place = place_image(path);
    place.file = path.substr(place.folder.size());
    return place;
}

// Looks without reading a byte, and without waiting on a FIFO.
static OpenVerdict look_at(const ImagePlace& place)
{
    const OpenedFile opened = open_regular_file((place.folder + place.file).c_str());
    if (opened.file)
        std::fclose(opened.file);
    return opened.verdict;
}

ImagePlace place_typed_line(const char* line)
{
    std::string_view text = line;
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    if (quoted)
        text = text.substr(1, text.size() - 2);
    ImagePlace place = place_image(std::string(text));
    // A bare name is the dialogue's own: ".ISO" is always appended, so GAME.ISO typed looks
    // for GAME.ISO.ISO. Only a path (a folder part, or the quotes of a dropped file) is read
    // with its extension.
    if (!quoted && place.folder.empty()) {
        place.typed = std::string(text);
        place.file = place.typed + image_suffix;
    }
    if (place.file.empty()) {
        place.file = image_suffix;
        return place;
    }
    // Only where that names nothing does the file of the text itself stand in: game.iso typed
    // beside game.iso alone, or a dropped path of another extension. Its working names are then
    // those of the command line's IMAGE: game for game.iso. A bare name without ".iso" never
    // stands for a file of its own: GAME typed looks for GAME.ISO alone.
    // A folder or a FIFO under the first name is refused by that name, never passed over.
    const bool path = quoted || !place.folder.empty();
    if ((path || ends_in_iso_extension(text)) && look_at(place) == OpenVerdict::missing) {
        const ImagePlace named = place_named_file(std::string(text));
        if (!named.file.empty() && look_at(named) == OpenVerdict::opened)
            return named;
    }
    return place;
}

PlacedImage open_placed_image(const ImagePlace& place, char* typed, char* files_log_name,
                              char* image_name)
{
    PlacedImage placed;
    if (place.typed.size() > max_typed_length) {
        placed.failure = formatted(msg_name_too_long, int(max_typed_length));
        return placed;
    }
    std::memcpy(typed, place.typed.c_str(), place.typed.size() + 1);
    form_working_names(typed, files_log_name, image_name);
    if (!place.folder.empty() && !enter_folder(resolve_case_blind(place.folder.c_str()).c_str())) {
        placed.failure = formatted(msg_cannot_open_image, (place.folder + typed).c_str());
        return placed;
    }
    // Opened under the name as given, found letter case aside; messages show the working name.
    const OpenedFile opened = open_regular_file(place.file.c_str());
    if (opened.verdict == OpenVerdict::not_regular)
        placed.failure = formatted(msg_image_not_regular, typed);
    else if (!opened.file)
        placed.failure = formatted(msg_cannot_open_image, typed);
    placed.file = opened.file;
    return placed;
}
