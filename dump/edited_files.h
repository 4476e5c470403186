// Edits a dump would overwrite: files of the files directory, among those the dump writes, that
// are not as the last dump left them.
#pragma once

#include <string>
#include <vector>

#include "image/image_reader.h"
#include "iso/walk.h"

// What a dump does when the files directory holds such files: the dialogue asks, the command
// line refuses unless --overwrite was given.
enum class EditedFiles { ask, refuse, overwrite };

struct EditedFilesFound {
    int count = 0;
    std::string first;  // the first in byte order, spelled as a list line spells it
    bool by_log = true; // found against the files log's time; false: by their bytes, no log
};

// Looks at the files that the dump would write for records (those it would overwrite; a file
// the image does not hold is never touched, so never counted). With a files log, a file counts
// when its size is not its record's, or when its modification or change time is later than the
// log's modification time: dump writes the log after its last file, and a move, a copy or a
// date set by hand makes the change time new however old the modification time it keeps.
// Without a files log there is no time to go by: a file counts when its bytes are not those the
// dump would write, read from image (a failed read of the image leaves image.read_failed set,
// and what was found then means nothing). Without a files directory nothing counts.
EditedFilesFound find_edited_files(const std::string& files_directory_name,
                                   const char* files_log_name,
                                   const std::vector<FileRecord>& records, ImageReader& image);

// Before a dump creates anything: true when it may go on over what find_edited_files found.
// With edits found, ask shows them and goes on only on 'y' (false otherwise, for the menu), and
// refuse gives false with its message in refusal. The caller does not look for edits at all
// under overwrite.
bool may_dump_over_edits(const EditedFilesFound& found, const std::string& files_directory_name,
                         const char* files_log_name, EditedFiles policy, std::string& refusal);
