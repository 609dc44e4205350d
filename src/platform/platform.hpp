// What the tool needs from the system, behind one header: opening and reading files,
// writing the two standard streams, and the program's start. Each platform has its own
// source file; nothing else in the tool asks which platform it is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// An open file: a descriptor on POSIX systems, a handle on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle NO_FILE = -1;

/// How a line ends on standard output and standard error: "\n", or "\r\n" on Windows.
/// The tool writes "\n"; write_text turns it into this.
extern const std::string_view LINE_END;

/// Opens `name`, given in UTF-8, for reading its bytes as they are, and tells the system
/// it will be read front to back. Returns NO_FILE if it cannot be opened or names a
/// directory (whose reads could only fail), or if a stop request has come (interrupted()
/// tells). A FIFO is given back before its writer comes where its first read can wait
/// for the writer (Linux), elsewhere once the writer has opened it; either wait, which
/// may last for ever, ends at a stop request.
struct FileFacts;

/// With `facts`, what file_facts would tell of the file opened, from the look the open
/// took anyway.
FileHandle open_for_reading(const char* name, FileFacts* facts = nullptr);

/// Creates or empties `name` for writing. The tool itself writes no files; its tests
/// capture what it writes this way.
FileHandle open_for_writing(const char* name);

inline constexpr std::int64_t READ_FAILED = -1;
inline constexpr std::int64_t READ_INTERRUPTED = -2;

/// Reads up to `n` bytes into `into`, waiting as long as it takes for them (also on a file
/// left non-blocking). Returns the number read (at least 1), 0 at the end of the file,
/// READ_FAILED, or READ_INTERRUPTED when a stop request (see catch_interruptions) came
/// while it waited. Other interruptions are tried again.
std::int64_t read_some(FileHandle file, unsigned char* into, std::size_t n);

/// Reads up to `n` bytes of a file whose reads never wait (a regular file), without
/// asking first whether it would; a pipe's read waits for its writer, whatever stop
/// request comes. Returns as read_some does, never READ_INTERRUPTED.
std::int64_t read_now(FileHandle file, unsigned char* into, std::size_t n);

/// Reads up to `n` bytes from `offset` on, without moving the file's position, so that
/// several threads may read one file at once. Returns as read_some does.
std::int64_t read_at(FileHandle file, unsigned char* into, std::size_t n, std::uint64_t offset);

/// Where the next read of `file` starts, or -1 if it cannot be told (a pipe).
std::int64_t file_position(FileHandle file);

/// Moves a regular file so that the next read starts at `offset` (past its end is
/// allowed: the read then finds the end). Returns false if it could not.
bool move_to(FileHandle file, std::uint64_t offset);

/// The size of a page here: buffers the system copies file bytes into or out of start on
/// one, since on some processors its copy into a buffer that does not is several times
/// slower (5x was measured on the search's chunks).
inline constexpr std::size_t PAGE_SIZE_ALIGNMENT = 4096;

/// `size` bytes (at least 1) that start on a page, for the system to copy into or out of;
/// null if the memory could not be had. Given back with free_pages, with the same size:
/// large ones go straight back to the system, so that what the process holds is what its
/// buffers hold now, not the most they ever held.
unsigned char* allocate_pages(std::size_t size);
void free_pages(unsigned char* pages, std::size_t size);

/// How many processors this process may run on (its affinity), at least 1.
int usable_processors();

/// Waits at most `milliseconds` (0: not at all; -1: as long as it takes) until a read of
/// `file` would not block, and says whether it would not. A regular file never blocks; an
/// end of file, a failure or a stop request counts as ready, so that the read tells.
bool wait_for_data(FileHandle file, int milliseconds);

/// The file's size when it is a regular file, else -1.
std::int64_t file_size(FileHandle file);

/// A stretch of a regular file from some offset on: a hole or data, up to `end`. A hole
/// at the file's end ends at the size the file had when it was asked.
struct Extent {
    bool hole;
    std::uint64_t end;
};

/// The stretch of `file` that starts at `offset`, as the file system tells it (lseek's
/// SEEK_DATA and SEEK_HOLE; FSCTL_QUERY_ALLOCATED_RANGES on Windows); nothing where it
/// does not, or the asking failed: the file is then read as it is. The file's position
/// may move: only reads by position may follow.
std::optional<Extent> extent_at(FileHandle file, std::uint64_t offset);

/// Whether `file` is a terminal (a console on Windows), where a person reads as it goes.
bool is_terminal(FileHandle file);

/// Whether `file` is a pipe (or a socket), which another program reads.
bool is_pipe(FileHandle file);

/// Gives the pipe `file` a larger buffer where the system allows it, so that a long
/// listing waits for its reader less often. Any other file is left as it is.
void widen_pipe(FileHandle file);

/// A pipe inside the process, with a large buffer where the system allows it: `ends[0]`
/// is read, `ends[1]` written, neither inherited by a program run later. False if the
/// system would not make one.
bool make_pipe(FileHandle (&ends)[2]);

/// The width of the terminal `file` is, in columns, as it is now; 0 if it cannot be told.
int terminal_width(FileHandle file);

/// Whether text written to `file` is read as UTF-8, so that characters beyond ASCII (the
/// map's block elements) show as themselves: on POSIX systems as the locale the user set
/// says (the first of LC_ALL, LC_CTYPE and LANG that is set, naming UTF-8), on Windows a
/// console's output code page, and UTF-8 for anything else there (a file, a pipe).
bool output_is_utf8(FileHandle file);

/// Makes the terminal `file` show colour sequences (a Windows console is put into its
/// virtual-terminal mode until restore_terminals()). Returns false where it cannot.
bool enable_colour(FileHandle file);

/// Puts back what enable_colour changed; called as the process ends, however it ends.
void restore_terminals();

void close_file(FileHandle file);

/// What a name in a directory is, told without following a symbolic link.
enum class EntryKind {
    missing,  // gone, or cannot be looked at
    regular,
    directory,
    symbolic_link,
    fifo,
    socket,
    character_device,
    block_device,
};

/// The kind of `name` itself (a link is a link), or, with `follow`, of what it leads to.
EntryKind entry_kind(const char* name, bool follow);

/// What tells one file from every other on the system: two names of one file (a hard
/// link, a bind mount) have the same. A file's number has 128 bits on some file systems
/// (ReFS); elsewhere its upper half is 0.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::uint64_t number_high = 0;
    bool operator==(const FileIdentity&) const = default;
};

/// The identity of the open `file`, or nothing if the system does not tell it.
std::optional<FileIdentity> file_identity(FileHandle file);

/// The identity of the file `name` leads to, looked at without opening it for reading
/// (a FIFO is never waited on); nothing if it is not there or the system does not tell.
std::optional<FileIdentity> identity_of_name(const char* name);

/// What one look at an open file tells a run: its size (as file_size tells it), its
/// identity, and whether a regular file may hold holes, stretches that read as zeros and
/// are stored nowhere (disk and VM images are mostly holes): not when all its blocks are
/// stored, nor where the system does not tell.
struct FileFacts {
    std::int64_t size = -1;  // of a regular file; -1 for any other
    std::optional<FileIdentity> identity;
    bool may_have_holes = false;
};
FileFacts file_facts(FileHandle file);

// A walk of a tree goes from open directory to open directory: each entry is opened
// relative to the directory that was listed, so that nothing renamed or swapped for a
// link above it can lead the walk elsewhere. Paths are for messages only.

/// Opens the directory `name`, a root the user gave (a link to it is followed, as
/// named), for a walk. NO_FILE if it cannot be opened or is no directory.
FileHandle open_directory(const char* name);

struct OpenedEntry {
    EntryKind kind;   // what the entry is at the moment it was opened, told by the open file
    FileHandle file;  // a regular file open for reading, or a directory; else NO_FILE
    FileFacts facts;  // of `file`, from the look that told its kind
    // A regular file or a directory that is there but could not be opened (no permission,
    // no descriptor left): `kind` and `facts` are from a look at the entry itself.
    bool unopened = false;
};

/// Opens the entry `name` of `directory` as it is now, never following a link and never
/// waiting: only a regular file or a directory is opened, and what the open file turns
/// out to be is what counts (the listing's `hint` only spares a look). A link, a FIFO, a
/// socket or a device comes back by its kind, unopened; `missing` when the entry is gone,
/// `unopened` when it is there but the open failed.
OpenedEntry open_in_directory(FileHandle directory, const char* name, EntryKind hint);

struct DirectoryEntry {
    std::string name;
    EntryKind kind;  // as the listing tells it, links not followed: a hint, not a fact
    // With --archives: a regular file read as a directory of its members, `name` its own
    // with "!" appended.
    bool archive = false;
};

/// The entries of the open `directory`, without "." and "..", in no order, each with its
/// kind, told by the directory itself where it can (no look at each entry); nothing if
/// it cannot be read.
std::optional<std::vector<DirectoryEntry>> directory_entries(FileHandle directory);

/// The target the symbolic link `name` of `directory` names, as it is written, never
/// followed; nothing if it cannot be read or is no longer a link.
std::optional<std::string> link_target(FileHandle directory, const char* name);

/// Opens again the directory that holds `directory`, for a walk that closed it to keep
/// few files open: NO_FILE unless it is still the one it was (`expected`).
FileHandle open_parent_directory(FileHandle directory, const FileIdentity& expected);

/// How many more files the process may have open at once: the limit less those open now
/// (SIZE_MAX where nothing limits them), once the limit is raised as far as the system
/// lets the process raise it itself, as tools that hold many files open do.
std::size_t open_files_left();

/// A directory of this process's own under the system's place for temporary files
/// (TMPDIR, else /tmp; on Windows the user's temporary folder), made so that no one else
/// may use it. Empty if none could be made.
std::string make_private_directory();

/// Removes the file `name`. False if it could not be.
bool remove_file(const char* name);

/// Makes a new file, never one that is there already, in the folder of the file `name`
/// (which need not exist), with a name of its own beginning with a "." and `name`'s last
/// part, given back in `made`: where a whole file is written before it takes `name`'s
/// place. NO_FILE if it cannot be made (the folder is missing, or cannot be written).
FileHandle create_beside(const char* name, std::string& made);

/// Gives the file `from` the name `to` in one step, in the place of any file `to` named.
bool replace_file(const char* from, const char* to);

/// Removes the directory `name` and the files in it (it holds no directories). False if
/// something stayed.
bool remove_directory_and_files(const char* name);

/// Makes the calling thread read names as UTF-8 (LC_CTYPE) until leave_utf8_names puts
/// back what it read them by, where the system has such a setting, so that an archive's
/// Unicode names can be had as UTF-8.
void enter_utf8_names();
void leave_utf8_names();

/// `text`, wide characters as the system has them (UTF-16 on Windows, UTF-32 elsewhere),
/// in UTF-8.
std::string utf8_of_wide(const wchar_t* text);

/// Reads the time zone once, before threads are started that may read it (libarchive
/// converts the times of members on any thread; a first read on two at once races).
void settle_time_zone();

/// Loads the shared library `name` (a system library, by its file name); null if it
/// cannot be. `library_symbol` is a function of it by name, or null.
void* load_library(const char* name);
void* library_symbol(void* library, const char* name);

/// Standard output or standard error as the process was given them (NO_FILE, or a handle
/// whose writes fail, when it was started without one).
FileHandle standard_output_file();
FileHandle standard_error_file();

/// Standard input as the process was given it, to be read with read_some and never
/// closed (NO_FILE, or a handle whose reads fail, when it was started without one).
FileHandle standard_input_file();

/// Whether `name` matches the shell pattern `pattern` as fnmatch(3) matches it with no
/// flags, in the C locale the tool never leaves: "*", "?" and a set match a leading dot
/// or a "/" too, and a "\" takes the next byte as it is. Windows has no fnmatch: there
/// the tool's own matcher (shell_pattern.hpp) gives the answers of glibc's.
bool system_matches_pattern(const char* pattern, const char* name);

/// Writes all of `text`, each "\n" as LINE_END, waiting while the file is full (also a
/// file left non-blocking). A pipe is given whole lines at a time, each taken in full or
/// not at all. Returns false if a write failed or took nothing, or if a stop request has
/// come and the file takes no more without a wait: what reached the reader then ends at
/// a line's end (but for a line longer than the pipe takes at once).
/// With `lf_only` each "\n" stays as it is on every platform (JSON Lines). `to_pipe` says
/// the file is a pipe or a socket (is_pipe), looked at once by the caller, not at each write.
struct WriteMode {
    bool lf_only = false;
    bool to_pipe = false;
};
bool write_text(FileHandle file, const char* text, std::size_t size, WriteMode mode = {});

/// Writes all of `bytes` to the file `file` as they are (a member of an archive kept for
/// its comparison): no line end or name is changed. False if a write failed.
bool write_bytes(FileHandle file, const unsigned char* bytes, std::size_t size);

/// From now on, an interrupt, a terminate or a hang-up request (SIGINT, SIGTERM, SIGHUP;
/// Ctrl-C, Ctrl-Break or a closed console on Windows) marks the run as interrupted, so
/// that it can end at a line's end, and ends any wait for a file (open, read, write) that
/// would not end by itself. Requests the process was started to ignore stay ignored.
void catch_interruptions();

/// Whether such a request has come. Any thread may ask.
bool interrupted();

/// How often the process has been continued after it was stopped (Ctrl-Z, then fg), so
/// that a time measured across a stop can be left out.
unsigned times_continued();

/// Holds stop requests back from the calling thread until release_interruptions(). A
/// thread started in between holds them back for its whole life, so that only the
/// thread that waits where they are looked at is ever interrupted.
void hold_interruptions();
void release_interruptions();

/// Ends the process as the request that interrupted it would have, so that its caller
/// sees it was interrupted (a shell shows 130 for SIGINT). Returns only if it could not,
/// with the status to exit with instead.
int end_as_interrupted();

/// The tool's entry (main.cpp), called by the platform's start with the arguments in UTF-8.
int vextal_main(int argc, const char* const* argv);
