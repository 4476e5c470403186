// The tool's whole dialogue: the menu, the prompt, the working names and the call into a mode;
// or, with arguments, one command for a script, or the dialogue for an image given as the one
// argument.
#include "app/command_line.h"
#include "app/image_place.h"
#include "app/main_loop.h"
#include "app/mode_end.h"
#include "app/rebuild_check.h"
#include "app/working_names.h"
#include "dump/dump_mode.h"
#include "platform/console.h"
#include "platform/files.h"
#include "rebuild/rebuild_mode.h"
#include "text/messages.h"

#include <string>

// The loop never ends by itself: the process ends after a mode that did not return, or at the
// end of the input.
int main(int argc, char** argv)
{
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.command != Command::dialogue)
        return run_command_line(command_line);

    set_locale_and_code_pages();
    // A typed folder part makes the image's folder the working directory for the mode; the
    // next name is read from this one again.
    const std::string start_folder = working_folder();
    // An image given as the argument is the image of every pass: no name is asked for, and
    // every return from a mode goes back to the menu, where the other mode is a key away (the
    // same mode asked again for that one image would only fail again).
    const bool image_given = !command_line.image.empty();
    const ImagePlace given_place =
        image_given ? place_named_file(command_line.image) : ImagePlace{};
    char option = no_option; // once chosen, every later pass goes straight back to this mode
    char line[typed_line_size];
    char typed[name_buffer_size], files_log_name[name_buffer_size], image_name[name_buffer_size];

    for (;;) {
        if (option == no_option)
            option = choose_mode();
        show_mode_header(option);
        ImagePlace place = given_place;
        if (!image_given) {
            if (!read_typed_name(line))
                continue; // too long: refused, and the same mode asks again
            place = place_typed_line(line);
        }
        const PlacedImage placed = open_placed_image(place, typed, files_log_name, image_name);
        clear_screen();
        if (!placed.file) {
            report_failure("%s", placed.failure.c_str());
        } else if (option == dump_option) {
            // Back only when the user kept the edits in the files directory: to the menu, where
            // rebuild is a key away.
            end_unless_returned(Mode::dump, run_dump_mode(placed.file, files_log_name, image_name));
            option = no_option;
        } else {
            // What the rebuild wrote is checked before it takes its name; back only after a
            // failure found before the new image was started.
            end_unless_returned(Mode::rebuild,
                                run_rebuild_mode(placed.file, files_log_name, image_name, typed,
                                                 RebuildLayout::packed, check_rebuilt_image));
        }
        if (image_given)
            option = no_option;
        enter_folder(start_folder.c_str());
        clear_screen();
    }
}
