// The command line for scripts: one mode on one image, then the end, with no dialogue.
#pragma once

#include <string>

#include "app/image_place.h"

enum class Command { dialogue, dump, rebuild, list, check, help, version, usage_error };

struct CommandLine {
    Command command = Command::dialogue;
    // The IMAGE argument, as given; for the dialogue, the existing file given as the one
    // argument, or empty when none was.
    std::string image;
    bool keep_lba = false;  // rebuild --keep-lba: files keep their LBAs while they fit
    bool patch = false;     // rebuild --patch: a patch from the old image to the new one too
    bool overwrite = false; // dump --overwrite: over files changed after the files log too
    // For a usage error: its one-line message, with error_subject in place of %s.
    const char* error = nullptr;
    std::string error_subject;
};

// Reads the arguments behind the program name. None at all is the dialogue, and so is one that
// names an existing regular file and is no mode word or option: the dialogue for that image.
// "/?" asks for the help as "--help" does.
CommandLine parse_command_line(int argc, const char* const* argv);

// For anything but the dialogue, which main runs itself. Help, version and usage errors give
// their exit status. A mode runs in a script run inside the image's folder and the process ends
// after it: 0 when it succeeded, 1 when it failed.
int run_command_line(const CommandLine& command_line);
