// The version that --version prints; change it here alone: the build reads it from here for the
// Windows version resource and the packages.
#pragma once

constexpr const char* tool_version = "1.1.0";
