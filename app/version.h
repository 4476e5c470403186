// The version that --version prints; change it here alone.
#pragma once

constexpr const char* tool_version = "1.1.0";
