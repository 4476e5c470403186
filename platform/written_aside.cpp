// One way to write a file aside and put it in place, on either platform.
#include "platform/written_aside.h"

#include "platform/console.h"
#include "platform/files.h"

std::string unfinished_name(const std::string& final_name, int attempt)
{
    std::string name = final_name + "." + std::to_string(process_number());
    if (attempt > 0)
        name += "-" + std::to_string(attempt);
    return name + unfinished_suffix;
}

bool start_file_aside(const std::string& final_name, FileAside& aside)
{
    aside = FileAside{};
    aside.final_name = final_name;
    for (int attempt = 0; attempt < unfinished_name_attempts; ++attempt) {
        const std::string name = unfinished_name(final_name, attempt);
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

bool set_earlier_file_aside(const std::string& name, FileSetAside& aside)
{
    aside = FileSetAside{};
    aside.name = name;
    for (int attempt = 0; attempt < unfinished_name_attempts; ++attempt) {
        const std::string aside_name = unfinished_name(name, attempt);
        // The rename and the handlers' word of it go together: an interrupt between them would
        // leave the earlier file under a name no one looks for, and one before the rename must
        // not rename a file of an earlier process onto the name.
        hold_interrupts();
        const RenameVerdict verdict = rename_to_free_name(name.c_str(), aside_name.c_str());
        bool armed = false;
        if (verdict == RenameVerdict::renamed) {
            armed = restore_on_interrupt(aside_name.c_str(), name.c_str());
            if (!armed)
                replace_file(aside_name.c_str(), name.c_str());
        }
        let_interrupts_through();
        switch (verdict) {
        case RenameVerdict::renamed:
            if (armed)
                aside.aside_name = aside_name;
            return armed;
        case RenameVerdict::missing:
        case RenameVerdict::folder:
            return true;
        case RenameVerdict::taken:
            break;
        case RenameVerdict::failed:
            return false;
        }
    }
    return false;
}

bool put_earlier_file_back(FileSetAside& aside)
{
    if (aside.aside_name.empty())
        return true;
    // An interrupt from here on renames it back itself, or finds it back already.
    const bool back = replace_file(aside.aside_name.c_str(), aside.name.c_str());
    keep_aside_on_interrupt(aside.aside_name.c_str());
    aside.aside_name.clear();
    return back;
}

bool remove_earlier_file(FileSetAside& aside)
{
    if (aside.aside_name.empty())
        return true;
    keep_aside_on_interrupt(aside.aside_name.c_str());
    const bool removed = remove_file(aside.aside_name.c_str());
    aside.aside_name.clear();
    return removed;
}
