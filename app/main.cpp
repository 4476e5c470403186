// The tool's whole dialogue: the menu, the prompt, the working names and the call into a mode;
// or, with arguments, one command for a script.
#include "app/command_line.h"
#include "app/main_loop.h"
#include "app/names.h"
#include "dump/dump_mode.h"
#include "platform/console.h"
#include "platform/files.h"
#include "rebuild/rebuild_mode.h"
#include "text/messages.h"

#include <cstdio>

// The loop never ends by itself: the process ends inside a mode, or at the end of the input.
int main(int argc, char** argv)
{
    const CommandLine command_line = parse_command_line(argc, argv);
    if (command_line.command != Command::dialogue)
        return run_command_line(command_line);

    set_locale_portuguese();
    char option = no_option; // once chosen, every later pass goes straight back to this mode
    char typed[name_buffer_size], files_log_name[name_buffer_size], image_name[name_buffer_size];

    for (;;) {
        if (option == no_option)
            option = choose_mode();
        show_mode_header(option);
        if (!read_typed_name(typed))
            continue; // too long: refused, and the same mode asks again
        form_working_names(typed, files_log_name, image_name);

        // Opened under the name as typed; messages show it so, whatever case the disc file has.
        std::FILE* image = open_case_blind(typed, "rb");
        clear_screen();
        if (!image)
            report_failure(msg_cannot_open_image, typed);
        else if (option == dump_option)
            run_dump_mode(image, files_log_name, image_name); // never returns
        else
            run_rebuild_mode(image, files_log_name, image_name, typed);
        clear_screen();
    }
}
