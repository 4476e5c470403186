// One way to write a file aside and put it in place: the files log, the new image and the list
// of moved files are each written whole under a name of this run's own, forced onto the disc,
// and only then given their final name, which replaces a file of that name in one step. An
// earlier file that must not outlive the one put in place (a patch beside an image it does not
// give) is set aside under such a name first, and put back when the new file is not put in place.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// A file written aside carries its final name, '.', the process number and this suffix
// (NEW_GAME.ISO.4711.partial) until it is complete; only then does it take its own name.
constexpr const char* unfinished_suffix = ".partial";
// A process number has at most ten digits (32 bits on Windows); a file written aside (the files
// log, the new image, the list of moved files) may add "-99" behind it when names of an earlier
// process of that number are in the way.
constexpr std::size_t longest_process_number = 10;
constexpr std::size_t longest_attempt_mark = 3;

// Names left by an earlier process of the same number are stepped over; the longest mark, "-99",
// is what the name limit allows for.
constexpr int unfinished_name_attempts = 100;

// final_name + "." + process number, "-" + attempt behind it from the second attempt on, and
// unfinished_suffix: the name a file has while it is written aside.
std::string unfinished_name(const std::string& final_name, int attempt);

struct FileAside {
    std::FILE* file = nullptr;   // open for reading and writing until completed
    std::string final_name;      // the name it takes once complete
    std::string unfinished_name; // empty once it has taken its name or is gone
};

// Creates final_name + "." + process number + unfinished_suffix (NEW_GAME.ISO.4711.partial),
// with "-1" up to "-99" behind the number where an earlier process of the same number left such
// names, exclusively: no other run ever writes into it, and whichever run renames last leaves a
// whole file. From before it exists until it takes its name, an interrupt removes it. False when
// no such file could be created; nothing is left behind then.
bool start_file_aside(const std::string& final_name, FileAside& aside);

// Flushes the stream, forces the bytes onto the disc and closes the file, each checked; it keeps
// its unfinished name. False, with the file removed, when one of them failed or when written
// (whether the caller's own writes succeeded) is false.
bool complete_file_aside(FileAside& aside, bool written);

// Gives the completed file its final name, replacing a file that had it. False, with the
// unfinished file removed and an earlier file of the final name untouched, when it failed.
bool put_file_in_place(FileAside& aside);

// Closes the file if still open and removes it; nothing when it has already taken its name.
void drop_file_aside(FileAside& aside);

// An earlier file under a name of this run's own: back under its name on a failure or an
// interrupt, removed once the files that replace it have their names.
struct FileSetAside {
    std::string name;       // the name it had, and gets back
    std::string aside_name; // empty when nothing is aside
};

// Renames the file of that name, if there is one, to a name of this run's own by the rule of
// start_file_aside, which no file has (none is replaced), and arms the interrupt handlers to
// rename it back. True when it is aside or there was none (a folder of that name is no file and
// stays); false, with the file under its name, when it could not be renamed. Not between
// hold_interrupts and let_interrupts_through.
bool set_earlier_file_aside(const std::string& name, FileSetAside& aside);

// Nothing when nothing is aside. False when the rename back failed: it is left under its aside
// name then.
bool put_earlier_file_back(FileSetAside& aside);

// Removes it for good, and an interrupt no longer puts it back. False when it could not be
// removed: it is left under its aside name then.
bool remove_earlier_file(FileSetAside& aside);
