// The fuzz targets' checks: one that fails prints what broke and aborts, which the fuzzer reports
// as a crash with the input that caused it (tools/fuzz.sh names the target in its logs).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void require(bool holds, const char* what, const std::string& detail = "")
{
    if (!holds) {
        std::fprintf(stderr, "%s %s\n", what, detail.c_str());
        std::abort();
    }
}

inline void require(bool holds, const char* what, long long detail)
{
    require(holds, what, std::to_string(detail));
}
