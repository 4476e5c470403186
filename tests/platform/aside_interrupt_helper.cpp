// For the interrupt test of writing aside, on the real console: starts a file aside for each
// name given after the signal number, writes into each, completes the first (as a rebuild's new
// image waits for its list of moved files), and then sends itself the signal. Exit status 2 when
// a file could not be started, 3 when the signal did not end the process.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/written_aside.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::vector<FileAside> asides(std::size_t(argc - 2));
    for (int i = 2; i < argc; ++i) {
        FileAside& aside = asides[std::size_t(i - 2)];
        if (!start_file_aside(argv[i], aside))
            return 2;
        const std::string bytes = "unfinished bytes of " + std::string(argv[i]);
        if (std::fwrite(bytes.data(), 1, bytes.size(), aside.file) != bytes.size())
            return 2;
    }
    if (!complete_file_aside(asides[0], true))
        return 2;
    std::fflush(nullptr);
    std::raise(std::atoi(argv[1]));
    return 3;
}
