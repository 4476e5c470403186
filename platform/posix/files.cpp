// Files and folders on a POSIX file system, made to behave as the tool expects Windows to.
#include "platform/files.h"

#include "platform/name_policy.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Image positions go past 4 GiB; a 32-bit off_t would wrap them silently.
static_assert(sizeof(off_t) == 8, "build with a 64-bit off_t");

static bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The entry of folder whose name matches name letter case aside, by the naming policy's folding:
// the names dump takes for one are the names found here for each other. Of several, the first in
// byte order, so the same folder always gives the same answer whatever order the listing comes in.
static bool find_case_blind(const std::string& folder, std::string_view name, std::string& found)
{
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing)
        return false;
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(listing)) {
        std::string_view entry_name = entry->d_name;
        if (names_match(entry_name, name))
            matches.emplace_back(entry_name);
    }
    closedir(listing);
    if (matches.empty())
        return false;
    found = *std::min_element(matches.begin(), matches.end());
    return true;
}

// Components are resolved one by one against what is on disc. Once one has no match, it and
// everything behind it stay as written: a file about to be created inside an existing folder
// still lands in that folder, spelled as the folder is.
std::string resolve_case_blind(const char* path)
{
    // A path that exists as it is spelled is its own answer, the exact spelling being preferred
    // at every component: one lookup where a component at a time takes one for each (a rebuild
    // of 40,000 files looked up each one's folders twice over).
    if (exists(path))
        return path;
    const std::string_view wanted = path;
    std::string resolved;
    std::size_t at = 0;
    while (at < wanted.size()) {
        if (wanted[at] == '/') {
            resolved += '/';
            ++at;
            continue;
        }
        std::size_t end = wanted.find('/', at);
        if (end == std::string_view::npos)
            end = wanted.size();
        const std::string_view component = wanted.substr(at, end - at);
        std::string found;
        if (component == "." || component == ".." || exists(resolved + std::string(component))) {
            resolved += component;
        } else if (find_case_blind(resolved, component, found)) {
            resolved += found;
        } else {
            resolved += wanted.substr(at);
            break;
        }
        at = end;
    }
    return resolved;
}

// A folder opens with fopen here but not on Windows, and reading one only gives errors; a
// folder that happens to carry the image's name is refused as Windows refuses it.
std::FILE* open_case_blind(const char* path, const char* mode)
{
    std::FILE* file = open_exact(resolve_case_blind(path).c_str(), mode);
    if (!file)
        return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

// No name is a device here.
std::FILE* open_exact(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

// Case-blind like Windows: asking for @GAME.ISO where @game.iso exists makes no second folder,
// and a folder inside it lands in the existing one.
void make_folder(const char* path)
{
    mkdir(resolve_case_blind(path).c_str(), 0777);
}

bool folder_exists(const char* path)
{
    DIR* listing = opendir(resolve_case_blind(path).c_str());
    if (!listing)
        return false;
    closedir(listing);
    return true;
}

int seek_file(std::FILE* file, std::int64_t offset, int origin)
{
    return fseeko(file, off_t(offset), origin);
}

std::int64_t tell_file(std::FILE* file)
{
    return std::int64_t(ftello(file));
}

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

RenameVerdict rename_to_free_name(const char* from, const char* to)
{
    struct stat status;
    if (lstat(from, &status) != 0)
        return errno == ENOENT ? RenameVerdict::missing : RenameVerdict::failed;
    if (S_ISDIR(status.st_mode))
        return RenameVerdict::folder;
    if (lstat(to, &status) == 0)
        return RenameVerdict::taken;
    if (std::rename(from, to) == 0)
        return RenameVerdict::renamed;
    return errno == ENOENT ? RenameVerdict::missing : RenameVerdict::failed;
}

bool remove_file(const char* path)
{
    errno = 0;
    return std::remove(path) == 0 || errno == ENOENT;
}

// An open file is no obstacle to a rename or a removal here.
bool last_failure_in_use()
{
    return false;
}

// A backslash is an ordinary character of a name here.
bool is_folder_separator(char c)
{
    return c == '/';
}

bool enter_folder(const char* path)
{
    return chdir(path) == 0;
}

std::string working_folder()
{
    std::vector<char> path(4096);
    while (getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        path.resize(path.size() * 2);
    }
    return path.data();
}

static std::int64_t nanoseconds_of(const struct timespec& time)
{
    return std::int64_t(time.tv_sec) * 1000000000 + std::int64_t(time.tv_nsec);
}

static FolderFile folder_file(std::string path, const struct stat& info)
{
    return {std::move(path), nanoseconds_of(info.st_mtim), nanoseconds_of(info.st_ctim),
            std::int64_t(info.st_size)};
}

static bool list_below(const std::string& folder, const std::string& below,
                       std::vector<FolderFile>& files, FolderTimes times)
{
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return false;
    struct Entry {
        std::string name;
        unsigned char type;
    };
    std::vector<Entry> entries;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back({std::string(name), entry->d_type});
    }
    closedir(listing);
    for (const Entry& entry : entries) {
        const std::string path = folder + "/" + entry.name;
        // The listing's own kind spares a stat a file (a rebuild lists 100,000 of them) where
        // no time is asked for; a link, or a file system that gives no kind, is looked at.
        if (entry.type == DT_DIR) {
            list_below(path, below + entry.name + "/", files, times);
            continue;
        }
        if (entry.type == DT_REG && times == FolderTimes::not_wanted) {
            files.push_back({below + entry.name});
            continue;
        }
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            list_below(path, below + entry.name + "/", files, times);
            continue;
        }
        // A link counts as what it leads to, as rebuild reads it; a link to a folder is left
        // alone, so that no loop of links can make the listing endless.
        if (S_ISLNK(info.st_mode) && stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISREG(info.st_mode))
            files.push_back(folder_file(below + entry.name, info));
    }
    return true;
}

bool list_files_below(const char* folder, std::vector<FolderFile>& files, FolderTimes times)
{
    return list_below(folder, "", files, times);
}

bool modification_time(const char* path, std::int64_t& modified)
{
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    modified = nanoseconds_of(info.st_mtim);
    return true;
}

std::string case_blind_key(const char* path)
{
    return resolve_case_blind(path);
}

std::string listed_file_key(const std::string& path)
{
    return path;
}

OpenedFile open_regular_file(const char* path)
{
    OpenedFile result;
    const std::string resolved = resolve_case_blind(path);
    // Looked at before it is opened: opening some devices already does something.
    struct stat info;
    if (stat(resolved.c_str(), &info) != 0)
        return result;
    if (!S_ISREG(info.st_mode)) {
        result.verdict = OpenVerdict::not_regular;
        return result;
    }
    // It may have been swapped for a FIFO since: the open does not wait, and what was opened is
    // looked at again.
    int descriptor = open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return result;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        result.verdict = OpenVerdict::not_regular;
        return result;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    result.file = fdopen(descriptor, "rb");
    if (!result.file) {
        close(descriptor);
        return result;
    }
    result.verdict = OpenVerdict::opened;
    return result;
}

std::FILE* create_new_file(const char* path, bool* taken)
{
    *taken = false;
    int descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *taken = errno == EEXIST;
        return nullptr;
    }
    // fdopen never truncates; the file is new and empty anyway.
    std::FILE* file = fdopen(descriptor, "w+b");
    if (!file) {
        close(descriptor);
        unlink(path);
    }
    return file;
}

long process_number()
{
    return long(getpid());
}

// Not blocking: opening a FIFO for reading would wait for a writer. Not a controlling terminal
// either, should a listed name be a terminal's device.
static int open_for_reading(const char* path)
{
    return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

InputOpen open_input_file(const char* path, InputFile& file)
{
    // The exact name is the usual case; only a miss pays for the folder listings.
    int descriptor = open_for_reading(path);
    if (descriptor < 0 && errno == ENOENT)
        descriptor = open_for_reading(resolve_case_blind(path).c_str());
    if (descriptor < 0)
        return InputOpen::missing;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        return InputOpen::not_regular;
    }
    // O_NONBLOCK changes nothing for a regular file's reads.
    file.descriptor = descriptor;
    file.size = std::int64_t(info.st_size);
    return InputOpen::opened;
}

void close_input_file(InputFile& file)
{
    if (file.descriptor >= 0)
        close(file.descriptor);
    file.descriptor = -1;
}

std::int64_t read_input(InputFile& in, std::uint8_t* buffer, std::int64_t count)
{
    ssize_t got;
    do
        got = read(in.descriptor, buffer, std::size_t(count));
    while (got < 0 && errno == EINTR);
    return got < 0 ? input_read_failed : got;
}

// Only a hint: a file system that cannot start the writing leaves it all to sync_file.
void start_writing_out(std::FILE* file, std::int64_t at, std::int64_t count)
{
    sync_file_range(fileno(file), off_t(at), off_t(count), SYNC_FILE_RANGE_WRITE);
}

std::size_t read_file_at(std::FILE* in, std::int64_t at, void* bytes, std::size_t count)
{
    std::uint8_t* to = static_cast<std::uint8_t*>(bytes);
    const int from = fileno(in);
    if (from < 0) {
        const std::size_t got = seek_file(in, at, SEEK_SET) == 0 ? std::fread(to, 1, count, in) : 0;
        std::clearerr(in);
        return got;
    }
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = pread(from, to + done, count - done, off_t(at) + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

bool write_file_at(std::FILE* out, std::int64_t at, const void* bytes, std::size_t count)
{
    const int to = fileno(out);
    const std::uint8_t* from = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t written = 0; written < count;) {
        ssize_t put = pwrite(to, from + written, count - written, off_t(at) + off_t(written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        written += std::size_t(put);
    }
    return true;
}

bool is_link(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

LinkFreeFolder::~LinkFreeFolder()
{
    close_link_free_folder(*this);
}

void close_link_free_folder(LinkFreeFolder& folder)
{
    for (std::intptr_t descriptor : folder.held)
        close(int(descriptor));
    folder.held.clear();
    folder.path.clear();
}

// Each part is opened below the one before with O_NOFOLLOW: a link there fails the open
// instead of leading elsewhere, and mkdirat never follows a link of the name it makes.
bool open_link_free_folder(const char* path, LinkFreeFolder& folder)
{
    close_link_free_folder(folder);
    const std::string_view wanted = path;
    int at = open(wanted.starts_with('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (at >= 0 && start < wanted.size()) {
        std::size_t end = wanted.find('/', start);
        if (end == std::string_view::npos)
            end = wanted.size();
        const std::string part(wanted.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        mkdirat(at, part.c_str(), 0777);
        const int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(at);
        at = next;
    }
    if (at < 0)
        return false;
    folder.held.push_back(at);
    folder.path = path;
    return true;
}

static int folder_descriptor(const LinkFreeFolder& folder)
{
    return folder.held.empty() ? -1 : int(folder.held.back());
}

std::FILE* create_new_file_in(const LinkFreeFolder& folder, const char* name, bool* taken)
{
    *taken = false;
    const int descriptor = openat(folder_descriptor(folder), name,
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *taken = errno == EEXIST;
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, "w+b");
    if (!file) {
        close(descriptor);
        unlinkat(folder_descriptor(folder), name, 0);
    }
    return file;
}

bool replace_file_in(const LinkFreeFolder& folder, const char* from, const char* to)
{
    const int at = folder_descriptor(folder);
    return renameat(at, from, at, to) == 0;
}

bool remove_file_in(const LinkFreeFolder& folder, const char* name)
{
    errno = 0;
    return unlinkat(folder_descriptor(folder), name, 0) == 0 || errno == ENOENT;
}

UnnamedFile::~UnnamedFile()
{
    if (stream)
        std::fclose(stream);
    if (held >= 0)
        close(int(held));
}

UnnamedVerdict create_unnamed_file_in(const LinkFreeFolder& folder, const char* name,
                                      UnnamedFile& file)
{
#if defined(O_TMPFILE)
    const int at = folder_descriptor(folder);
    struct stat info;
    if (fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        return UnnamedVerdict::name_taken;
    if (errno != ENOENT)
        return UnnamedVerdict::failed;
    // The mode a named file gets (create_new_file_in): the umask applies to both.
    const int descriptor = openat(at, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        // File systems without unnamed files, and kernels that do not know the flag (which
        // they take for O_DIRECTORY), refuse with these.
        const bool refused = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return refused ? UnnamedVerdict::refused : UnnamedVerdict::failed;
    }
    file.held = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (file.held >= 0)
        file.stream = fdopen(descriptor, "w+b");
    if (!file.stream) {
        close(descriptor);
        if (file.held >= 0)
            close(int(file.held));
        file.held = -1;
        return UnnamedVerdict::failed;
    }
    return UnnamedVerdict::done;
#else
    (void)folder;
    (void)name;
    (void)file;
    return UnnamedVerdict::refused;
#endif
}

// linkat names a descriptor itself (AT_EMPTY_PATH) only for a process allowed to read any
// folder; any other goes through the descriptor's name in /proc. Learnt once: the process
// keeps its privileges.
static bool naming_by_descriptor_refused = false;

UnnamedVerdict name_unnamed_file_in(const LinkFreeFolder& folder, UnnamedFile& file,
                                    const char* name)
{
    const int at = folder_descriptor(folder);
    const int descriptor = int(file.held);
    file.held = -1;
    int named = -1;
    errno = ENOENT;
#if defined(AT_EMPTY_PATH)
    if (!naming_by_descriptor_refused) {
        named = linkat(descriptor, "", at, name, AT_EMPTY_PATH);
        naming_by_descriptor_refused = named != 0 && (errno == ENOENT || errno == EPERM);
    }
#endif
    if (named != 0 && (errno == ENOENT || errno == EPERM)) {
        const std::string through = "/proc/self/fd/" + std::to_string(descriptor);
        named = linkat(AT_FDCWD, through.c_str(), at, name, AT_SYMLINK_FOLLOW);
    }
    const int error = errno;
    close(descriptor);
    if (named == 0)
        return UnnamedVerdict::done;
    if (error == EEXIST)
        return UnnamedVerdict::name_taken;
    // No /proc, or one that does not let the file be named through it.
    const bool refused = error == ENOENT || error == EPERM || error == EACCES || error == EXDEV;
    return refused ? UnnamedVerdict::refused : UnnamedVerdict::failed;
}
