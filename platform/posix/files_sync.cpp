// Forcing a written file onto the disc before it takes its name.
#include "platform/files.h"

#include <cerrno>
#include <unistd.h>

bool sync_file(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    int synced;
    do
        synced = fsync(fileno(file));
    while (synced != 0 && errno == EINTR);
    return synced == 0;
}
