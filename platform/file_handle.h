// A stream that closes itself when its handle goes out of scope, on every way out of a function.
#pragma once

#include <cstdio>
#include <memory>

struct CloseFile {
    void operator()(std::FILE* file) const
    {
        std::fclose(file);
    }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;
