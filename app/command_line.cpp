// The command line for scripts: one mode on one image, then the end, with no dialogue.
#include "app/command_line.h"

#include "app/mode_end.h"
#include "app/rebuild_check.h"
#include "app/version.h"
#include "app/working_names.h"
#include "dump/dump_mode.h"
#include "platform/console.h"
#include "platform/files.h"
#include "rebuild/rebuild_mode.h"
#include "report/check_mode.h"
#include "report/list_mode.h"
#include "text/messages.h"

#include <cstring>
#include <string_view>

namespace {

constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage_error = 2;

CommandLine usage_error(const char* message, std::string_view subject)
{
    CommandLine line;
    line.command = Command::usage_error;
    line.error = message;
    line.error_subject = subject;
    return line;
}

// Explorer starts a program with the image dropped on it as its one argument, and a file
// manager's "open with" does the same; only a file that is there counts, so that a mistyped mode
// stays a usage error.
bool names_regular_file(const char* path)
{
    const OpenedFile opened = open_regular_file(path);
    if (!opened.file)
        return false;
    std::fclose(opened.file);
    return true;
}

CommandLine dialogue_for(const char* image)
{
    CommandLine line;
    line.image = image;
    return line;
}

Mode mode_of(Command command)
{
    switch (command) {
    case Command::dump:
        return Mode::dump;
    case Command::list:
        return Mode::list;
    case Command::check:
        return Mode::check;
    default:
        return Mode::rebuild;
    }
}

// The mode on the image, opened and owned by the mode from here on, under the working names.
ModeOutcome run_mode(Mode mode, const CommandLine& command_line, std::FILE* image,
                     const char* typed, char* files_log_name, const char* image_name)
{
    switch (mode) {
    case Mode::list:
        return run_list_mode(image, image_name);
    case Mode::check:
        return run_check_mode(image, image_name);
    case Mode::dump:
        // Refused edits end the process with their message: a script has nobody to ask.
        return run_dump_mode(image, files_log_name, image_name,
                             command_line.overwrite ? EditedFiles::overwrite : EditedFiles::refuse);
    case Mode::rebuild:
        break;
    }
    // What the rebuild wrote is checked before it takes its name.
    return run_rebuild_mode(image, files_log_name, image_name, typed,
                            command_line.keep_lba ? RebuildLayout::keep_lba : RebuildLayout::packed,
                            check_rebuilt_image,
                            command_line.patch ? RebuildPatch::xdelta : RebuildPatch::none);
}

} // namespace

// Anything behind the mode that begins with '-' is an option; "--" ends the options, so that
// an image whose name begins with '-' can still be given.
CommandLine parse_command_line(int argc, const char* const* argv)
{
    CommandLine line;
    if (argc < 2)
        return line;
    const std::string_view first = argv[1];
    // "/?" is how Windows programs are asked for their help; it is the help on every platform.
    const bool help = first == "--help" || first == "/?";
    if (help || first == "--version") {
        if (argc > 2)
            return usage_error(msg_extra_argument, argv[2]);
        line.command = help ? Command::help : Command::version;
        return line;
    }
    if (first == "dump")
        line.command = Command::dump;
    else if (first == "rebuild")
        line.command = Command::rebuild;
    else if (first == "list")
        line.command = Command::list;
    else if (first == "check")
        line.command = Command::check;
    else if (first.size() > 1 && first[0] == '-')
        return usage_error(msg_unknown_option, first);
    else if (argc == 2 && names_regular_file(argv[1]))
        return dialogue_for(argv[1]);
    else
        return usage_error(msg_unknown_mode, first);

    bool options_ended = false;
    bool image_given = false;
    for (int at = 2; at < argc; ++at) {
        const std::string_view argument = argv[at];
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && argument == "--keep-lba" && line.command == Command::rebuild) {
            line.keep_lba = true;
        } else if (!options_ended && argument == "--patch" && line.command == Command::rebuild) {
            line.patch = true;
        } else if (!options_ended && argument == "--overwrite" && line.command == Command::dump) {
            line.overwrite = true;
        } else if (!options_ended && argument.size() > 1 && argument[0] == '-') {
            return usage_error(msg_unknown_option, argument);
        } else if (image_given) {
            return usage_error(msg_extra_argument, argument);
        } else {
            line.image = argument;
            image_given = true;
        }
    }
    if (!image_given)
        return usage_error(msg_missing_image, first);
    if (place_image(line.image).file.empty())
        return usage_error(msg_no_image_file, line.image);
    return line;
}

int run_command_line(const CommandLine& command_line)
{
    switch (command_line.command) {
    case Command::help:
        print_text("%s", msg_usage);
        return exit_done;
    case Command::version:
        print_text(msg_version, tool_version);
        return exit_done;
    case Command::usage_error:
        set_run_style(RunStyle::script);
        print_failure(command_line.error, command_line.error_subject.c_str());
        return exit_usage_error;
    case Command::dialogue:
        return exit_usage_error; // main runs the dialogue itself
    case Command::dump:
    case Command::rebuild:
    case Command::list:
    case Command::check:
        break;
    }
    set_run_style(RunStyle::script);
    set_locale_and_code_pages();
    char typed[name_buffer_size], files_log_name[name_buffer_size], image_name[name_buffer_size];
    // The working names, and the paths in the files log, are those of the dialogue started in
    // the image's folder: a log written by either serves both.
    const PlacedImage placed =
        open_placed_image(place_image(command_line.image), typed, files_log_name, image_name);
    if (!placed.file)
        end_after_failure("%s", placed.failure.c_str());
    const Mode mode = mode_of(command_line.command);
    const ModeOutcome outcome =
        run_mode(mode, command_line, placed.file, typed, files_log_name, image_name);
    // A mode that returns to the dialogue's menu (a rebuild's early failure) ends a script run
    // as a failure.
    const int status = finish_mode(mode, outcome);
    end_with_status(status == back_to_menu ? exit_failed : status);
}
