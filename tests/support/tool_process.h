// The real executable run as a child process, for the POSIX tests that drive it.
#pragma once

#include <string>

#include <sys/wait.h>

#include "tests/support/scratch.h"

// The executable is built into the folder of the test programs.
inline std::string tool_path()
{
    return (build_folder() / "tessalune").string();
}

// Every run of the tool ends with status 1, after its last key wait.
inline bool exited_with_one(int status)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}
