// Forcing a written file onto the disc before it takes its name.
#include "platform/files.h"

#include <io.h>
#include <windows.h>

bool sync_file(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    // The stream was made from the file's own handle, which FlushFileBuffers writes out.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}
