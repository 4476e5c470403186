// One way to write a file aside and put it in place, on either platform.
#include "platform/written_aside.h"

#include "platform/console.h"
#include "platform/files.h"

bool start_file_aside(const std::string& final_name, FileAside& aside)
{
    aside = FileAside{};
    aside.final_name = final_name;
    // Names left by an earlier process of the same number are stepped over; the longest mark,
    // "-99", is what the name limit allows for.
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = final_name + "." + std::to_string(process_number());
        if (attempt > 0)
            name += "-" + std::to_string(attempt);
        name += unfinished_suffix;
        // The handlers learn the name before the file exists: an interrupt between the two
        // finds nothing to remove, or this run's own file. The process number in the name
        // keeps any other live run's file out of their reach.
        const bool armed = remove_on_interrupt(name.c_str());
        bool taken = false;
        aside.file = create_new_file(name.c_str(), &taken);
        if (aside.file) {
            aside.unfinished_name = name;
            return true;
        }
        if (armed)
            keep_on_interrupt(name.c_str());
        if (!taken)
            break;
    }
    return false;
}

bool complete_file_aside(FileAside& aside, bool written)
{
    if (!aside.file || aside.unfinished_name.empty())
        return false;
    std::FILE* file = aside.file;
    aside.file = nullptr;
    // Forced onto the disc before the rename: after a power cut the final name then holds the
    // earlier file or the whole new one, never a file cut short.
    const bool synced = written && sync_file(file);
    const bool closed = std::fclose(file) == 0;
    if (synced && closed)
        return true;
    drop_file_aside(aside);
    return false;
}

bool put_file_in_place(FileAside& aside)
{
    if (aside.file || aside.unfinished_name.empty())
        return false;
    if (!replace_file(aside.unfinished_name.c_str(), aside.final_name.c_str())) {
        drop_file_aside(aside);
        return false;
    }
    keep_on_interrupt(aside.unfinished_name.c_str());
    aside.unfinished_name.clear();
    return true;
}

void drop_file_aside(FileAside& aside)
{
    if (aside.file) {
        std::fclose(aside.file);
        aside.file = nullptr;
    }
    if (aside.unfinished_name.empty())
        return;
    remove_file(aside.unfinished_name.c_str());
    keep_on_interrupt(aside.unfinished_name.c_str());
    aside.unfinished_name.clear();
}
