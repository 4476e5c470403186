// Edits a dump would overwrite: files of the files directory written after its files log.
#pragma once

#include <string>

// What a dump does when the files directory holds such files: the dialogue asks, the command
// line refuses unless --overwrite was given.
enum class EditedFiles { ask, refuse, overwrite };

struct EditedFilesFound {
    int count = 0;
    std::string first; // the first in byte order, spelled as a list line spells it
};

// Compares the modification times of the files below files_directory_name with the files
// log's; the contents are never read. A file written after the log is taken for an edit: dump
// writes the log after its last file. Without a files log, or without a files directory,
// nothing counts as edited.
EditedFilesFound find_edited_files(const std::string& files_directory_name,
                                   const char* files_log_name);

// Before a dump creates anything: true when it may go on. With edits found, ask shows what was
// found and goes on only on 'y' (false otherwise, for the menu), and refuse gives false with its
// message in refusal; overwrite looks at nothing.
bool may_dump_over_edits(const std::string& files_directory_name, const char* files_log_name,
                         EditedFiles policy, std::string& refusal);
