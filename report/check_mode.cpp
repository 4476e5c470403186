// Check mode: the image check run from the command line, its findings printed.
#include "report/check_mode.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_handle.h"
#include "platform/formatted.h"
#include "report/image_check.h"
#include "text/messages.h"

ModeOutcome run_check_mode(std::FILE* image_file, const char* image_name)
{
    const FileHandle image(image_file);
    const std::vector<ImageProblem> problems =
        check_image(image.get(), image_name, ImageCheckScope{});
    for (const ImageProblem& problem : problems)
        print_text("%s", problem.line.c_str());
    // The summary is the last line: on standard output where it is the result a script reads,
    // on standard error where it tells of the problems listed before it.
    if (!problems.empty())
        return {ModeEnd::failure,
                formatted(msg_check_problems, image_name, static_cast<long long>(problems.size())),
                MessageStream::standard_error};
    return {ModeEnd::success, formatted(msg_check_sound, image_name),
            MessageStream::standard_output};
}
