// The end of a successful rebuild: the green message, the sound, a key.
#pragma once

[[noreturn]] void signal_rebuild_complete();
