// The pieces of the main loop: the menu, the mode's header, the prompt and the typed line.
#include "app/main_loop.h"

#include "app/names.h"
#include "platform/console.h"
#include "text/messages.h"

// The comparison is exact: 'E' and 'R' are wrong options too.
char choose_mode()
{
    for (;;) {
        print_line(msg_banner);
        print_line(msg_menu_dump);
        print_line(msg_menu_rebuild);
        int key = read_key();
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

// The line is read with room for max_typed_length characters only: a longer one could not
// take its suffixes in the 260-byte buffers, so it is refused whole rather than cut, and
// nothing is opened or created for it.
bool read_typed_name(char* typed)
{
    print_line(msg_type_name);
    if (read_line(typed, max_typed_length + 1) == LineRead::ok)
        return true;
    clear_screen();
    report_failure(msg_name_too_long, int(max_typed_length));
    clear_screen();
    return false;
}
