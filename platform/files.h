// Files and folders as the tool expects a Windows file system to behave.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Names on the tool's discs and in its logs match without regard to case, as on Windows, by the
// naming policy's names_match (platform/name_policy.h).
// Gives the existing path that matches path letter case aside, component by component,
// preferring the exact spelling; gives path unchanged when nothing matches.
std::string resolve_case_blind(const char* path);

// open_exact of resolve_case_blind(path).
std::FILE* open_case_blind(const char* path, const char* mode);

// fopen of a file under exactly the name given. On Windows every path but a drive-relative one
// (C:GAME.ISO, \GAME.ISO) goes through its full \\?\ form, "." and ".." resolved by their
// text, so that the names Windows keeps for devices (NUL.BIN, AUX.ISO, COM1.DAT) and names ending
// in a dot or a space are files of that very name, and full paths may pass 260 characters. A
// name with bytes that are no characters of the ANSI code page opens nothing. Every other call
// here that takes a name takes it so.
std::FILE* open_exact(const char* path, const char* mode);

// Creates one folder with default rights, its name taken as open_exact takes it; a folder there
// in other letters is that folder (on POSIX too), and no second one is made. Whether it worked
// is not reported: an existing folder is fine, and a failure shows up when a file inside cannot
// be created.
void make_folder(const char* path);

// True when path names a folder that can be listed.
bool folder_exists(const char* path);

// 64-bit seek and tell: images and files beyond 2 GiB.
int seek_file(std::FILE* file, std::int64_t offset, int origin);
std::int64_t tell_file(std::FILE* file);

// Where a path's folder part ends: at '/', and on Windows also at '\\' and at a drive's ':'.
bool is_folder_separator(char c);

// False when path is no folder that can be entered.
bool enter_folder(const char* path);

// The working directory's full path, for enter_folder to come back to; empty when unknown.
std::string working_folder();

// A file found below a folder: its path from that folder, '/' between the parts, its size, the
// time its bytes were last written, and the time anything about it last changed, in the
// platform's own units (only compared with another). A move, a copy that keeps the modified
// time, or setting that time by hand all make the change time new: POSIX st_ctime, the
// ChangeTime of Windows, which no program can set back.
struct FolderFile {
    std::string path;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::int64_t size = 0;
};

// Whether a listing gives each file's times and size too: on POSIX that takes a stat of every
// file, where the listing alone tells a regular file from a folder.
enum class FolderTimes { wanted, not_wanted };

// Every regular file below folder at any depth, a symbolic link to one included; folders that
// are symbolic links are not entered. False when folder cannot be listed. With
// FolderTimes::not_wanted, modified, changed and size may be left 0.
bool list_files_below(const char* folder, std::vector<FolderFile>& files,
                      FolderTimes times = FolderTimes::wanted);

// The time path's bytes were last written, as list_files_below gives it; false when no such
// file.
bool modification_time(const char* path, std::int64_t& modified);

// A text that two paths share exactly when the platform's lookup of one finds the other's file:
// resolve_case_blind here (the exact spelling first, then letter case aside), the file system's
// own case folding on Windows.
std::string case_blind_key(const char* path);

// case_blind_key of a path that list_files_below has just given (the folder it listed, '/', the
// file's path): the file exists as spelled, so no lookup is needed to know what it names.
std::string listed_file_key(const std::string& path);

// A file that already has the name to is replaced. False when the rename failed.
bool replace_file(const char* from, const char* to);

enum class RenameVerdict { renamed, missing, folder, taken, failed };

// Renames the file from to to only when nothing has the name to, which is never replaced:
// missing when there is no from, folder when from is a folder (which is not renamed), taken
// when to is in use. On POSIX the two are looked at before the rename,
// which is exact for names that carry this process's number (no other live process makes them).
RenameVerdict rename_to_free_name(const char* from, const char* to);

// Removes the file path names, under exactly that name (as open_exact). True when no file of
// that name is left: removed, or there was none.
bool remove_file(const char* path);

// True when path itself (not what it leads to) is a symbolic link, or on Windows a junction, a
// mount point or another name-surrogate reparse point (or one whose tag is not told): a name
// through which a write would land elsewhere. False when there is no such name.
bool is_link(const char* path);

// A folder below the working directory, reached one part after the other without following a
// link at any part: what is created, renamed or removed in it lands in that very folder, even
// when one of its parts is swapped for a link in the meantime. On POSIX the folder's descriptor;
// on Windows a handle of every part, each held without sharing its deletion, so that no part can
// be renamed, removed or replaced while the folder is held.
struct LinkFreeFolder {
    std::string path; // as given to open_link_free_folder; empty while none is held
    std::vector<std::intptr_t> held;
    LinkFreeFolder() = default;
    LinkFreeFolder(const LinkFreeFolder&) = delete;
    LinkFreeFolder& operator=(const LinkFreeFolder&) = delete;
    ~LinkFreeFolder();
};

// Creates each part of path (relative to the working directory) that is missing and holds the
// folder, closing what folder held before. False, with nothing held, when a part is a link, is
// no folder or cannot be made.
bool open_link_free_folder(const char* path, LinkFreeFolder& folder);
void close_link_free_folder(LinkFreeFolder& folder);

// create_new_file of the name inside folder; a link of that name counts as taken and is never
// followed.
std::FILE* create_new_file_in(const LinkFreeFolder& folder, const char* name, bool* taken);

// replace_file of from by to, both names inside folder; a link named to is replaced itself.
bool replace_file_in(const LinkFreeFolder& folder, const char* from, const char* to);

// remove_file of the name inside folder.
bool remove_file_in(const LinkFreeFolder& folder, const char* name);

// A file of a folder that has no name until name_unnamed_file_in gives it one: no name in the
// folder shows it meanwhile, and unless named it vanishes by itself when closed, even when the
// process is killed. stream is written and closed as any output; held keeps the file after the
// stream is closed, so that whatever the close reports is known before the file is named.
struct UnnamedFile {
    std::FILE* stream = nullptr;
    std::intptr_t held = -1;
    UnnamedFile() = default;
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;
    ~UnnamedFile();
};

// refused: the system or the folder's file system offers no unnamed files, or no way to name
// one (Windows; Linux without O_TMPFILE or without /proc), and will not for the next file
// either. name_taken: a file, a link or a folder of that name is in the folder (nothing was
// created, or nothing named). failed: anything else (nothing created, or nothing named).
enum class UnnamedVerdict { done, name_taken, refused, failed };

// An unnamed file inside folder, to be named name; name_taken when name is already there.
UnnamedVerdict create_unnamed_file_in(const LinkFreeFolder& folder, const char* name,
                                      UnnamedFile& file);

// Names file (its stream closed) name inside folder; a name that appeared meanwhile is never
// replaced (name_taken). The file is released either way.
UnnamedVerdict name_unnamed_file_in(const LinkFreeFolder& folder, UnnamedFile& file,
                                    const char* name);

// True when the last create_new_file, replace_file, rename_to_free_name or remove_file that
// failed (calls that work in between leave it, except rename_to_free_name, which sets it afresh
// whatever it gives) failed because another program holds the file open (Windows: without
// sharing it, or with a lock on its bytes), as an emulator does with the image it plays. Never
// on POSIX, whose files can be replaced and removed while open.
bool last_failure_in_use();

enum class OpenVerdict { opened, missing, not_regular };
struct OpenedFile {
    std::FILE* file = nullptr; // set only when opened
    OpenVerdict verdict = OpenVerdict::missing;
};

// fopen of resolve_case_blind(path) with mode "rb", but only of a regular file or a symbolic
// link to one. A folder, a pipe or a device is refused without a byte read from it and without
// waiting: opening a FIFO for reading blocks until someone writes to it, and a device such as
// /dev/zero or CON never ends.
OpenedFile open_regular_file(const char* path);

// Creates path for reading and writing in byte mode, only when nothing of that name exists yet:
// a file of another run is never replaced or shared. taken tells, on failure, whether the name
// was in use. The file may be deleted while it is open, which an interrupt does.
std::FILE* create_new_file(const char* path, bool* taken);

// No other process running at the same time has it.
long process_number();

// Sends what file's stream buffers and what the system caches of it to the disc (fflush, then
// fsync; on Windows FlushFileBuffers) and waits until it is there: a rename behind this never
// gives a name to a file whose bytes a power cut could still take. False when either failed.
// Alone in a source file of its own, so that a test can link a stand-in that records the call.
bool sync_file(std::FILE* file);

// Asks the system to start writing count bytes from byte at of file to the disc, and returns
// without waiting for them: a file written so, piece by piece, has its sync_file wait for its
// last pieces only (a rebuild of 1 GiB waited 0.29 s for the whole image). Nothing on Windows,
// where FlushFileBuffers alone does it.
void start_writing_out(std::FILE* file, std::int64_t at, std::int64_t count);

// A file of the files directory open for reading its bytes once, from its start: the platform's
// descriptor and the size the open file had when it was opened. No stream buffer: the bytes go
// straight into the new image's buffer.
struct InputFile {
    int descriptor = -1;
    std::int64_t size = 0;
};
enum class InputOpen { opened, missing, not_regular };

// Opens path under its exact name, and only when no file has that name looks for one that
// matches letter case aside (resolve_case_blind). A folder, a pipe or a device is refused: only
// a file on disc holds an end. Gives opened and fills file, or why not.
InputOpen open_input_file(const char* path, InputFile& file);
void close_input_file(InputFile& file);

constexpr std::int64_t input_read_failed = -1;

// Reads up to count bytes from the input's position into buffer, in one read of the platform:
// fewer at its end (0 there), and sometimes fewer before. Gives the number read, or
// input_read_failed.
std::int64_t read_input(InputFile& in, std::uint8_t* buffer, std::int64_t count);

// Writes count bytes at byte at of out, past its end too (the gap reads as zero bytes). False
// when not every byte was written.
bool write_file_at(std::FILE* out, std::int64_t at, const void* bytes, std::size_t count);

// Reads up to count bytes from byte at of in, through its descriptor as write_file_at writes:
// no stream buffer stands between the two, so a read sees every write before it, and a failed
// read leaves no error on the stream. Gives the number of bytes read: fewer at the end of the
// file or where a read failed. A stream without a descriptor (one in memory, which is never
// written at a position) is read through its buffer on POSIX, and gives nothing on Windows.
std::size_t read_file_at(std::FILE* in, std::int64_t at, void* bytes, std::size_t count);
