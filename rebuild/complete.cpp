// The end of a successful rebuild: the green message, the sound, a key.
#include "rebuild/complete.h"

#include "platform/console.h"
#include "platform/sound.h"
#include "text/messages.h"

void signal_rebuild_complete()
{
    print_text("%s", msg_rebuild_complete);
    // The sound flushes the message out before it starts and returns once it has ended, so a
    // key pressed while it plays is taken by the wait below.
    play_completion_sound();
    read_key();
    end_with_success(); // exit status 1 in the dialogue, success included
}
