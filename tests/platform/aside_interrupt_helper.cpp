// For the interrupt tests of writing aside, on the real console: starts a file aside for each
// name given after the signal number, writes into each, completes the first (as a rebuild's new
// image waits for its list of moved files), and then sends itself the signal. A name that starts
// with '+' is an earlier file, set aside instead. A last word "=" holds interrupts off before the
// signal, then gives the first file its name and removes the earlier files set aside, as a
// rebuild gives its new image its name, and lets the signal through. Exit status 2 when a file
// could not be started or set aside, 3 when the signal did not end the process.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/written_aside.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const bool held = std::string(argv[argc - 1]) == "=";
    std::vector<FileAside> asides;
    std::vector<FileSetAside> earlier;
    asides.reserve(std::size_t(argc));
    earlier.reserve(std::size_t(argc));
    for (int i = 2; i < argc - (held ? 1 : 0); ++i) {
        const std::string name = argv[i];
        if (name[0] == '+') {
            if (!set_earlier_file_aside(name.substr(1), earlier.emplace_back()))
                return 2;
            continue;
        }
        FileAside& aside = asides.emplace_back();
        if (!start_file_aside(name, aside))
            return 2;
        const std::string bytes = "unfinished bytes of " + name;
        if (std::fwrite(bytes.data(), 1, bytes.size(), aside.file) != bytes.size())
            return 2;
    }
    if (asides.empty() || !complete_file_aside(asides[0], true))
        return 2;
    std::fflush(nullptr);
    if (held) {
        hold_interrupts();
        std::raise(std::atoi(argv[1]));
        if (!put_file_in_place(asides[0]))
            return 2;
        for (FileSetAside& file : earlier)
            if (!remove_earlier_file(file))
                return 2;
        let_interrupts_through();
        return 3;
    }
    std::raise(std::atoi(argv[1]));
    return 3;
}
