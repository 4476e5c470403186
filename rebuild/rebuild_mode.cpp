// Rebuild mode: a new image from the old header region and the files directory.
// Placeholder until placement lands: ends the process without claiming any work.
#include "rebuild/rebuild_mode.h"

#include "platform/console.h"

void run_rebuild_mode(std::FILE* image, const char*, const char*, const char*)
{
    std::fclose(image);
    end_process();
}
