// The pieces of the main loop: the menu, the mode's header, the prompt and the typed line.
#include "app/main_loop.h"

#include "app/working_names.h"
#include "platform/console.h"
#include "text/messages.h"

// With Caps Lock on, the keys that are meant arrive as capitals.
static int option_of_key(int key)
{
    if (key == 'E')
        return dump_option;
    if (key == 'R')
        return rebuild_option;
    return key;
}

char choose_mode()
{
    for (;;) {
        print_line(msg_banner);
        print_line(msg_menu_dump);
        print_line(msg_menu_rebuild);
        const int key = option_of_key(read_key());
        clear_screen();
        if (key == dump_option || key == rebuild_option)
            return char(key);
        report_failure("%s\n", msg_wrong_option);
        clear_screen();
    }
}

void show_mode_header(char option)
{
    print_line(msg_banner);
    print_line(option == dump_option ? msg_dumping_mode : msg_rebuild_mode);
}

// The line has room for a folder part in front of the name; the name itself is measured once
// the folder part is split off. A line that does not fit is refused whole rather than cut, and
// nothing is opened or created for it.
bool read_typed_name(char* line)
{
    print_line(msg_type_name);
    if (read_line(line, typed_line_size) == LineRead::ok)
        return true;
    clear_screen();
    report_failure(msg_name_too_long, int(max_typed_length));
    clear_screen();
    return false;
}
