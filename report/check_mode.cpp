// Check mode: the image check run from the command line, its findings printed.
#include "report/check_mode.h"

#include <string>
#include <vector>

#include "platform/console.h"
#include "report/image_check.h"
#include "text/messages.h"

void run_check_mode(std::FILE* image, const char* image_name)
{
    const std::vector<std::string> problems = check_image(image, image_name, ImageCheckScope{});
    for (const std::string& line : problems)
        print_text("%s", line.c_str());
    if (problems.empty()) {
        print_text(msg_check_sound, image_name);
        end_with_success();
    }
    end_after_failure(msg_check_problems, image_name, static_cast<long long>(problems.size()));
}
