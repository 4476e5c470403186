// The working names derived from the typed image name.
#pragma once

#include "text/names.h"

// typed (at most max_typed_length characters; a longer text is cut there, so no buffer can
// overflow) gets ".ISO" appended in place; image_name and files_log_name receive copies, the
// latter with "-FILELIST-LSN.TXT" appended. All three are name_buffer_size bytes.
void form_working_names(char* typed, char* files_log_name, char* image_name);
