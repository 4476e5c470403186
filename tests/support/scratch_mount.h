// A file system made by a test in a sparse file of its own and mounted through a loop device
// (Linux, as root): XFS with reflink and btrfs share blocks between files, tmpfs cannot.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "tests/tools/readers.h"

enum class FileSystem { xfs_reflink, btrfs, tmpfs };

inline const char* name_of(FileSystem kind)
{
    switch (kind) {
    case FileSystem::xfs_reflink:
        return "XFS with reflink";
    case FileSystem::btrfs:
        return "btrfs";
    case FileSystem::tmpfs:
        return "tmpfs";
    }
    return "";
}

// The file system in a sparse file of megabytes MiB (only what it holds takes disc space) under
// a temporary folder, mounted with options (after "loop,") on a folder beside it; unmounted and
// removed, file and folders, whatever the test did. reason tells why there is none (not root, no
// loop device, a mount refused): the test is skipped then.
struct ScratchMount {
    std::filesystem::path top;
    std::filesystem::path mount_point;
    bool mounted = false;
    std::string reason;

    explicit ScratchMount(FileSystem kind, std::int64_t megabytes = 300,
                          const std::string& options = "")
    {
        if (geteuid() != 0) {
            reason = "mounting a file system needs root";
            return;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tessalune-mount.XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            reason = "no temporary folder";
            return;
        }
        top = pattern;
        mount_point = top / "mnt";
        std::filesystem::create_directory(mount_point);
        const std::string image = quoted((top / "fs.img").string());
        const std::string at = quoted(mount_point.string());
        const std::string loop = quoted("loop" + (options.empty() ? "" : "," + options));
        const std::string size = std::to_string(megabytes) + "M";
        std::string made;
        switch (kind) {
        case FileSystem::xfs_reflink:
            made = "truncate -s " + size + " " + image + " && mkfs.xfs -q -m reflink=1 " + image +
                   " && mount -o " + loop + " " + image + " " + at;
            break;
        case FileSystem::btrfs:
            made = "truncate -s " + size + " " + image + " && mkfs.btrfs -q " + image +
                   " && mount -o " + loop + " " + image + " " + at;
            break;
        case FileSystem::tmpfs:
            made =
                "mount -t tmpfs -o size=" + std::to_string(std::min<std::int64_t>(megabytes, 64)) +
                "M tmpfs " + at;
            break;
        }
        const CommandResult result = run_command(made);
        mounted = result.status == 0;
        if (!mounted)
            reason = std::string("cannot make and mount ") + name_of(kind) + ": " + result.err;
    }

    ~ScratchMount()
    {
        if (mounted)
            run_command("umount " + quoted(mount_point.string()));
        if (!top.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(top, ignored);
        }
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
};

// The working directory for a scope, and back to the one before.
struct InFolder {
    std::filesystem::path previous = std::filesystem::current_path();
    explicit InFolder(const std::filesystem::path& folder)
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder()
    {
        std::filesystem::current_path(previous);
    }
};
