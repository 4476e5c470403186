// Reads an image's UDF view through Debian's libudfread, for the rebuild tests.
//   udf_read IMAGE         lists every file, one "size path" line each, paths from "/"
//   udf_read IMAGE PATH    writes the file's bytes to standard output
// Exit status 0 when everything could be read, 1 otherwise.
#include <udfread/udfread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Files are printed as they are met, while subfolders wait in a list until the directory handle is
// closed, so the recursion never holds more than one open. A failure deeper down is reported and
// remembered, and the listing goes on.
bool list_folder(udfread* udf, const std::string& path)
{
    UDFDIR* dir = udfread_opendir(udf, path.c_str());
    if (!dir) {
        std::fprintf(stderr, "udf_read: cannot open the folder %s\n", path.c_str());
        return false;
    }
    bool ok = true;
    std::vector<std::string> folders;
    udfread_dirent entry;
    while (udfread_readdir(dir, &entry)) {
        if (!std::strcmp(entry.d_name, ".") || !std::strcmp(entry.d_name, ".."))
            continue;
        // The root already ends in a slash: "/" and "A" give "/A", "/DATA" and "B" give "/DATA/B".
        const std::string child = (path == "/" ? "/" : path + "/") + entry.d_name;
        if (entry.d_type == UDF_DT_DIR) {
            folders.push_back(child);
            continue;
        }
        // Opened only to learn its size, which the directory entry does not carry.
        UDFFILE* file = udfread_file_open(udf, child.c_str());
        if (!file) {
            std::fprintf(stderr, "udf_read: cannot open %s\n", child.c_str());
            ok = false;
            continue;
        }
        std::printf("%lld %s\n", static_cast<long long>(udfread_file_size(file)), child.c_str());
        udfread_file_close(file);
    }
    udfread_closedir(dir);
    // The call stands left of && so that a folder is still listed after an earlier one failed.
    for (const std::string& folder : folders)
        ok = list_folder(udf, folder) && ok;
    return ok;
}

// Copies in pieces of up to 1 MiB. A read error and the end of the file both leave the loop, so
// the byte count has to tell them apart. On failure the bytes already written stay in the output.
bool write_file(udfread* udf, const char* path)
{
    UDFFILE* file = udfread_file_open(udf, path);
    if (!file) {
        std::fprintf(stderr, "udf_read: cannot open %s\n", path);
        return false;
    }
    const std::int64_t size = udfread_file_size(file);
    std::vector<char> buffer(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t got = udfread_file_read(file, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        std::fwrite(buffer.data(), 1, std::size_t(got), stdout);
        total += got;
    }
    udfread_file_close(file);
    if (total != size) {
        std::fprintf(stderr, "udf_read: %lld of %lld bytes of %s\n", static_cast<long long>(total),
                     static_cast<long long>(size), path);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: udf_read IMAGE [PATH]\n");
        return 1;
    }
    udfread* udf = udfread_init();
    if (!udf || udfread_open(udf, argv[1]) < 0) {
        std::fprintf(stderr, "udf_read: no UDF volume in %s\n", argv[1]);
        return 1;
    }
    const bool ok = argc == 2 ? list_folder(udf, "/") : write_file(udf, argv[2]);
    udfread_close(udf);
    // The flush counts too: buffered output that cannot be written now makes the status 1.
    return ok && std::fflush(stdout) == 0 ? 0 : 1;
}
