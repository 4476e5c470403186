// A file that a list line of the files log names, opened for the one read a rebuild makes of it.
#include "rebuild/listed_file.h"

#include "image/layout.h"
#include "platform/formatted.h"
#include "text/messages.h"

std::string open_listed_file(const char* path, InputFile& file)
{
    const InputOpen opened = open_input_file(path, file);
    if (opened == InputOpen::not_regular)
        return formatted(msg_not_regular_file, path);
    if (opened != InputOpen::opened)
        return formatted(msg_file_not_found, path);
    if (file.size >= file_size_limit) {
        close_input_file(file);
        return formatted(msg_file_too_large, path);
    }
    return "";
}
