// An image stream whose read of one given byte fails once with EIO, as a bad disc or a network
// share that went away would: glibc's custom streams, so Linux only.
#pragma once

#if !defined(_WIN32)

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

#include "tests/support/scratch.h"

struct FailingStream {
    std::FILE* real = nullptr;
    std::int64_t position = 0;
    std::int64_t fail_at = -1; // the byte whose read fails; -1: none
    int failures = 0;          // reads failed so far
};

inline ssize_t failing_read(void* cookie, char* out, std::size_t count)
{
    FailingStream& stream = *static_cast<FailingStream*>(cookie);
    if (stream.failures == 0 && stream.fail_at >= stream.position &&
        stream.fail_at < stream.position + std::int64_t(count)) {
        ++stream.failures;
        errno = EIO;
        return -1;
    }
    if (fseeko(stream.real, stream.position, SEEK_SET) != 0)
        return -1;
    std::size_t got = std::fread(out, 1, count, stream.real);
    stream.position += std::int64_t(got);
    return ssize_t(got);
}

inline int failing_seek(void* cookie, off64_t* offset, int whence)
{
    FailingStream& stream = *static_cast<FailingStream*>(cookie);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = stream.position;
    if (whence == SEEK_END) {
        fseeko(stream.real, 0, SEEK_END);
        base = ftello(stream.real);
    }
    stream.position = base + *offset;
    *offset = stream.position;
    return 0;
}

inline int failing_close(void* cookie)
{
    FailingStream& stream = *static_cast<FailingStream*>(cookie);
    return std::fclose(stream.real);
}

// Opens the image file at path for reading; the stream's read that covers fail_at fails once.
// The FailingStream must outlive the stream.
inline std::FILE* open_failing_stream(const std::string& path, std::int64_t fail_at,
                                      FailingStream& stream)
{
    stream.real = open_checked(path.c_str(), "rb");
    stream.fail_at = fail_at;
    if (!stream.real)
        return nullptr;
    cookie_io_functions_t functions{failing_read, nullptr, failing_seek, failing_close};
    std::FILE* file = fopencookie(&stream, "rb", functions);
    // Unbuffered: each read the reader makes is one read here, at the place it asked for.
    if (file)
        std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

#endif
