// The real executable run as a child process, for the POSIX tests that drive it.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

// In a forked child: becomes the tool with these arguments, or ends with 127. A signal ignored
// by the test program would stay ignored across exec; the tool must meet the defaults.
[[noreturn]] inline void exec_tool(const std::vector<std::string>& arguments)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal_number, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>("tessalune")};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(tool_path().c_str(), argv.data());
    _exit(127);
}
