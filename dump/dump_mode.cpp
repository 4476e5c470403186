// Dump mode: walk the image's directory tree, copy every file out, write the files log.
// Placeholder until the walk lands: ends the process without claiming any work.
#include "dump/dump_mode.h"

#include "platform/console.h"

void run_dump_mode(std::FILE* image, char*, const char*)
{
    std::fclose(image);
    end_process();
}
