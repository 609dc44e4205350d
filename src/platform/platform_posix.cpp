// The platform layer on POSIX systems: descriptors, read(2) and write(2).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.hpp"

const std::string_view LINE_END = "\n";

namespace {

// A file read in a few reads gains nothing from a hint (a tree holds thousands).
constexpr off_t SMALLEST_HINTED_FILE = 1024 * 1024;

// Gives the pipe `fd` (status: its fstat) 1 MiB where the system allows it (Linux), so
// that its writer and reader wait for each other less often; a refusal changes nothing.
void enlarge_pipe(int fd, const struct stat& status) {
#ifdef F_SETPIPE_SZ
    constexpr int LARGE_PIPE_BUFFER = 1024 * 1024;
    if (S_ISFIFO(status.st_mode)) {
        (void)fcntl(fd, F_SETPIPE_SZ, LARGE_PIPE_BUFFER);
    }
#else
    (void)fd;
    (void)status;
#endif
}

// Hints that make long sequential reads cheaper; a refusal changes nothing.
void tune_for_sequential_reading(int fd, const struct stat& status) {
#ifdef POSIX_FADV_SEQUENTIAL
    if (S_ISREG(status.st_mode) && status.st_size >= SMALLEST_HINTED_FILE) {
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
#endif
    enlarge_pipe(fd, status);
}

int open_retrying(const char* name, int flags) {
    int fd;
    do {
        fd = open(name, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

namespace {

// The request to stop, set by the handler. Lock-free, so that the handler may set it and
// the thread it interrupts read it without a lock.
std::atomic<int> interrupting_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Set on a thread while it waits in an open that only a stop request could end (a FIFO
// whose writer has not come, where poll cannot wait for one): the handler, which runs on
// the thread it interrupts, then ends the process by the request. Each thread has its
// own, so that one thread's open cannot clear what another's set.
thread_local volatile sig_atomic_t ends_at_once_here = 0;

// How often the process was continued after a stop (Ctrl-Z, then fg).
std::atomic<unsigned> continuations{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t signals_handled() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : INTERRUPTIONS) {
        sigaddset(&set, signal_number);
    }
    sigaddset(&set, SIGCONT);
    return set;
}

void restore_default(int signal_number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    (void)sigaction(signal_number, &fallback, nullptr);
}

extern "C" void note_interruption(int signal_number) {
    int saved_errno = errno;
    interrupting_signal.store(signal_number);
    // The signal is blocked while its handler runs, so the raised one arrives, by the
    // default action, as the handler returns.
    if (ends_at_once_here != 0) {
        restore_default(signal_number);
        (void)raise(signal_number);
    }
    errno = saved_errno;
}

extern "C" void note_continuation(int) { continuations.fetch_add(1); }

enum class Waited { ready, timed_out, interrupted };

// The one wait of the process for a file that is not ready, without a race with a stop
// request: the requests are blocked while the flag is looked at and unblocked only inside
// ppoll, which the kernel makes one step, so a request that comes after the look still
// ends the wait. (macOS has no ppoll; its pselect is the same step.) A file that is ready
// at once costs one poll and no change of the signal mask.
Waited wait_for(int fd, short events, int milliseconds) {
    struct pollfd watched {};
    watched.fd = fd;
    watched.events = events;
    if (poll(&watched, 1, 0) != 0) {
        return Waited::ready;  // ready, or an error or a hang-up that the read or write tells
    }
    if (milliseconds == 0) {
        return Waited::timed_out;
    }
    sigset_t held = signals_handled();
    sigdelset(&held, SIGCONT);
    sigset_t outside;
    (void)pthread_sigmask(SIG_BLOCK, &held, &outside);
    Waited waited = Waited::interrupted;
    if (interrupting_signal.load() == 0) {
        struct timespec limit {};
        limit.tv_sec = milliseconds / 1000;
        limit.tv_nsec = (milliseconds % 1000) * 1000000L;
#ifdef __APPLE__
        fd_set wanted;
        FD_ZERO(&wanted);
        FD_SET(fd, &wanted);
        int ready = pselect(fd + 1, events == POLLIN ? &wanted : nullptr,
                            events == POLLIN ? nullptr : &wanted, nullptr,
                            milliseconds < 0 ? nullptr : &limit, &outside);
#else
        int ready = ppoll(&watched, 1, milliseconds < 0 ? nullptr : &limit, &outside);
#endif
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            waited = Waited::ready;
        } else if (ready == 0) {
            waited = Waited::timed_out;
        } else {
            // A continuation after a stop also ends the wait; only a request ends the run.
            waited = interrupting_signal.load() != 0 ? Waited::interrupted : Waited::timed_out;
        }
    }
    (void)pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    return waited;
}

bool is_pipe_or_socket(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// The writes to a pipe whose bytes may still be in it, the newest last. A pipe keeps its
// bytes in pages, and a write that cannot add to the last page's bytes starts new ones:
// each write holds at most as many pages as its bytes fill, its last only partly, so that
// what a pipe can still take is less than its capacity less its bytes by as many partly
// filled pages as writes are in it. A write larger than what it can take waits, and a
// stop request that comes then cuts it short, in the middle of a line.
struct PipeWrites {
    static constexpr std::size_t MOST = 256;
    int fd = -1;
    std::size_t sizes[MOST] = {};
    std::size_t newest = 0;  // where the next write's size goes
    std::size_t count = 0;
};

PipeWrites pipe_writes[2];  // standard output's and standard error's

PipeWrites& writes_to(int fd) {
    for (PipeWrites& writes : pipe_writes) {
        if (writes.fd == fd) {
            return writes;
        }
    }
    PipeWrites& taken = pipe_writes[0].fd == -1 ? pipe_writes[0] : pipe_writes[1];
    taken = PipeWrites{};
    taken.fd = fd;
    return taken;
}

void note_pipe_write(int fd, std::size_t size) {
    PipeWrites& writes = writes_to(fd);
    writes.sizes[writes.newest] = size;
    writes.newest = (writes.newest + 1) % PipeWrites::MOST;
    writes.count = writes.count < PipeWrites::MOST ? writes.count + 1 : PipeWrites::MOST;
}

// How many bytes a write to the pipe `fd` may take for it never to wait, so that no stop
// request can cut it short: PIPE_BUF, which a pipe takes in full or not at all (into the
// one free page that a wait for room promises), or where the system tells the pipe's
// capacity and the bytes in it (Linux), the pages that the writes still in it may hold
// counted, and one more page for the margin. Where those bytes are more than this
// process's writes account for (another writer, standard error on the same pipe), only
// PIPE_BUF.
std::size_t uncut_write_size(int fd) {
    std::size_t room = PIPE_BUF;
#if defined(F_GETPIPE_SZ) && defined(FIONREAD)
    constexpr std::size_t PAGE = 4096;
    int capacity = fcntl(fd, F_GETPIPE_SZ);
    int queued = 0;
    if (capacity <= 0 || ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) {
        return room;
    }
    const PipeWrites& writes = writes_to(fd);
    auto left = static_cast<std::size_t>(queued);
    std::size_t pages = 0;
    std::size_t at = writes.newest;
    for (std::size_t k = 0; k < writes.count && left > 0; ++k) {
        at = (at + PipeWrites::MOST - 1) % PipeWrites::MOST;
        std::size_t size = writes.sizes[at];
        pages += (size + PAGE - 1) / PAGE;
        left -= size < left ? size : left;
    }
    std::size_t slots = static_cast<std::size_t>(capacity) / PAGE;
    if (left == 0 && slots > pages + 1 && (slots - pages - 1) * PAGE > room) {
        room = (slots - pages - 1) * PAGE;
    }
#else
    (void)fd;
#endif
    return room;
}

// How much of `text` goes to a pipe in one write that cannot be cut short: whole lines of
// at most `room` bytes, so that a run stopped while its reader stalls has given it whole
// lines only. Only a line longer than that goes in parts.
std::size_t whole_lines_within(const char* text, std::size_t size, std::size_t room) {
    if (size <= room) {
        return size;
    }
    for (std::size_t end = room; end > 0; --end) {
        if (text[end - 1] == '\n') {
            return end;
        }
    }
    return room;
}

}  // namespace

namespace {

// Clears O_NONBLOCK of a file opened with it, in one call: of the flags that F_SETFL
// changes, the opens here set no other.
bool make_blocking(int fd) { return fcntl(fd, F_SETFL, 0) == 0; }

// Makes sure the FIFO `fd`, opened without waiting for a writer, is read only once its
// writer has come. False if a stop request came first. Never a wait for bytes here: a
// writer such as tee opens its FIFOs one after another and writes to none of them until
// all are open.
//
// Linux's poll waits, on a FIFO opened so, until its writer's first bytes or its end
// (the end of a writer that came, never the lack of one), so the wait of the first read,
// which a stop request ends, is the wait for the writer. Other systems (macOS, some
// BSDs) tell the end at once when no writer has come yet, so there the FIFO is opened
// once more, waiting for its writer as a plain open does, and a stop request during that
// open ends the process at once.
bool wait_for_writer(int& fd, const char* name) {
#ifdef __linux__
    (void)fd;
    (void)name;
    return true;
#else
    // Setting the flag before looking at the request leaves no moment in which a request
    // could come unseen: the handler sees the flag, or this look sees the request.
    ends_at_once_here = 1;
    int waited = -1;
    while (interrupting_signal.load() == 0) {
        waited = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (waited >= 0 || errno != EINTR) {
            break;
        }
    }
    ends_at_once_here = 0;
    if (waited < 0) {
        return false;
    }
    close(fd);
    fd = waited;
    return true;
#endif
}

}  // namespace

namespace {
FileFacts facts_of(const struct stat& status);
}  // namespace

FileHandle open_for_reading(const char* name, FileFacts* facts) {
    if (interrupting_signal.load() != 0) {
        return NO_FILE;
    }
    // Never waiting in the open itself for a FIFO's writer: see wait_for_writer.
    int fd = open_retrying(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return NO_FILE;
    }
    struct stat status {};
    bool usable = fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode);
    if (usable && S_ISFIFO(status.st_mode)) {
        usable = wait_for_writer(fd, name);
    }
    if (!usable) {
        close(fd);
        return NO_FILE;
    }
    // Left non-blocking where the system refuses, the file is still read right: reads
    // wait for a file that is not ready.
    (void)make_blocking(fd);
    tune_for_sequential_reading(fd, status);
    if (facts != nullptr) {
        *facts = facts_of(status);
    }
    return fd;
}

FileHandle open_for_writing(const char* name) {
    int fd = open_retrying(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    return fd < 0 ? NO_FILE : fd;
}

std::int64_t read_some(FileHandle file, unsigned char* into, std::size_t n) {
    int fd = static_cast<int>(file);
    for (;;) {
        if (wait_for(fd, POLLIN, -1) == Waited::interrupted) {
            return READ_INTERRUPTED;
        }
        ssize_t got = read(fd, into, n);
        if (got >= 0) {
            return got;
        }
        if (errno == EINTR && interrupting_signal.load() != 0) {
            return READ_INTERRUPTED;
        }
        // A parent may have left the file non-blocking: no data yet is waited for, above.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return READ_FAILED;
        }
    }
}

std::int64_t read_now(FileHandle file, unsigned char* into, std::size_t n) {
    for (;;) {
        ssize_t got = read(static_cast<int>(file), into, n);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return READ_FAILED;
        }
    }
}

std::int64_t read_at(FileHandle file, unsigned char* into, std::size_t n, std::uint64_t offset) {
    for (;;) {
        ssize_t got = pread(static_cast<int>(file), into, n, static_cast<off_t>(offset));
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return READ_FAILED;
        }
    }
}

std::int64_t file_position(FileHandle file) {
    off_t position = lseek(static_cast<int>(file), 0, SEEK_CUR);
    return position < 0 ? -1 : position;
}

bool move_to(FileHandle file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

// From this size on, buffers are mapped and unmapped: the allocator would keep a freed
// search's chunks (megabytes) in the heap of the thread that freed them.
constexpr std::size_t MAPPED_FROM = 128 * 1024;

unsigned char* allocate_pages(std::size_t size) {
    if (size >= MAPPED_FROM) {
        void* pages =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return pages == MAP_FAILED ? nullptr : static_cast<unsigned char*>(pages);
    }
    void* pages = nullptr;
    if (posix_memalign(&pages, PAGE_SIZE_ALIGNMENT, size > 0 ? size : 1) != 0) {
        return nullptr;
    }
    return static_cast<unsigned char*>(pages);
}

void free_pages(unsigned char* pages, std::size_t size) {
    if (pages == nullptr) {
        return;
    }
    if (size >= MAPPED_FROM) {
        (void)munmap(pages, size);
    } else {
        std::free(pages);
    }
}

int usable_processors() {
#ifdef CPU_COUNT
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool wait_for_data(FileHandle file, int milliseconds) {
    return wait_for(static_cast<int>(file), POLLIN, milliseconds) != Waited::timed_out;
}

std::int64_t file_size(FileHandle file) {
    struct stat status {};
    if (fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return status.st_size;
}

std::optional<Extent> extent_at(FileHandle file, std::uint64_t offset) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    int fd = static_cast<int>(file);
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
        // No data from here on: a hole to the end, or the end itself. The size is asked
        // only then, and the answer once more after it, so that a hole to the end never
        // takes in data appended meanwhile; a stretch of data, or a hole before data, is
        // told by lseek alone.
        struct stat status {};
        if (fstat(fd, &status) != 0) {
            return std::nullopt;
        }
        data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            auto size = static_cast<std::uint64_t>(status.st_size);
            return Extent{true, size > offset ? size : offset};
        }
    }
    if (data < 0) {
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(data) > offset) {
        return Extent{true, static_cast<std::uint64_t>(data)};
    }
    off_t hole = lseek(fd, static_cast<off_t>(offset), SEEK_HOLE);
    if (hole < 0) {
        return std::nullopt;
    }
    return Extent{false, static_cast<std::uint64_t>(hole)};
#else
    (void)file;
    (void)offset;
    return std::nullopt;
#endif
}

bool is_terminal(FileHandle file) { return isatty(static_cast<int>(file)) == 1; }

bool is_pipe(FileHandle file) { return is_pipe_or_socket(static_cast<int>(file)); }

void widen_pipe(FileHandle file) {
    struct stat status {};
    int fd = static_cast<int>(file);
    if (fstat(fd, &status) == 0) {
        enlarge_pipe(fd, status);
    }
}

bool make_pipe(FileHandle (&ends)[2]) {
    int fds[2] = {-1, -1};
    if (pipe(fds) != 0) {
        return false;
    }
    for (int fd : fds) {
        (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ends[0] = fds[0];
    ends[1] = fds[1];
    widen_pipe(ends[1]);
    return true;
}

int terminal_width(FileHandle file) {
    struct winsize size {};
    if (ioctl(static_cast<int>(file), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

bool output_is_utf8(FileHandle) {
    // The tool itself stays in the C locale: the user's setting is read as the C library
    // would read it, the first of the three that is set and not empty.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string lower(value);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
    }
    return false;
}

// A terminal here reads colour sequences as they come.
bool enable_colour(FileHandle) { return true; }
void restore_terminals() {}

namespace {

EntryKind kind_of_mode(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return EntryKind::regular;
        case S_IFDIR:
            return EntryKind::directory;
        case S_IFLNK:
            return EntryKind::symbolic_link;
        case S_IFIFO:
            return EntryKind::fifo;
        case S_IFSOCK:
            return EntryKind::socket;
        case S_IFCHR:
            return EntryKind::character_device;
        case S_IFBLK:
            return EntryKind::block_device;
        default:
            return EntryKind::missing;
    }
}

// The kind the directory tells for an entry (most file systems do, sparing a look at
// each), or that look, relative to the directory, where it does not.
template <typename Entry>
EntryKind kind_in_directory(int directory, const Entry& entry) {
#if defined(DT_UNKNOWN) && defined(DTTOIF)
    if (entry.d_type != DT_UNKNOWN) {
        return kind_of_mode(static_cast<mode_t>(DTTOIF(entry.d_type)));
    }
#endif
    struct stat status {};
    if (fstatat(directory, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::missing;
    }
    return kind_of_mode(status.st_mode);
}

// What a look at a file told, as file_facts gives it.
FileFacts facts_of(const struct stat& status) {
    FileFacts facts;
    facts.identity = FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                                  static_cast<std::uint64_t>(status.st_ino)};
    if (S_ISREG(status.st_mode)) {
        facts.size = status.st_size;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
        // Fewer blocks stored than the size needs: a sparse file (or a compressed one,
        // which costs a look and tells no hole).
        facts.may_have_holes = static_cast<std::uint64_t>(status.st_blocks) * 512 <
                               static_cast<std::uint64_t>(status.st_size);
#endif
    }
    return facts;
}

}  // namespace

EntryKind entry_kind(const char* name, bool follow) {
    struct stat status {};
    if ((follow ? stat(name, &status) : lstat(name, &status)) != 0) {
        return EntryKind::missing;
    }
    return kind_of_mode(status.st_mode);
}

FileFacts file_facts(FileHandle file) {
    struct stat status {};
    return fstat(static_cast<int>(file), &status) == 0 ? facts_of(status) : FileFacts{};
}

std::optional<FileIdentity> file_identity(FileHandle file) { return file_facts(file).identity; }

std::optional<FileIdentity> identity_of_name(const char* name) {
    struct stat status {};
    return stat(name, &status) == 0 ? facts_of(status).identity : std::nullopt;
}

FileHandle open_directory(const char* name) {
    int fd = open_retrying(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    return fd < 0 ? NO_FILE : fd;
}

OpenedEntry open_in_directory(FileHandle directory, const char* name, EntryKind hint) {
    int parent = static_cast<int>(directory);
    EntryKind kind = hint;
    // Twice at most: an entry listed as one kind and found as another when opened is
    // looked at once more, and then believed as it is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int failure = 0;
        if (kind == EntryKind::regular || kind == EntryKind::directory) {
            // O_NONBLOCK: an entry swapped for a FIFO since the listing opens without a
            // writer, to be told by its kind and closed.
            int fd;
            do {
                fd =
                    openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0) {
                struct stat status {};
                EntryKind opened =
                    fstat(fd, &status) == 0 ? kind_of_mode(status.st_mode) : EntryKind::missing;
                if (opened == EntryKind::regular) {
                    (void)make_blocking(fd);  // as in open_for_reading
                    tune_for_sequential_reading(fd, status);
                    return {opened, fd, facts_of(status)};
                }
                if (opened == EntryKind::directory) {
                    return {opened, fd, facts_of(status)};
                }
                close(fd);
                return {opened, NO_FILE, {}};
            }
            failure = errno;
            if (failure == ENOENT) {
                return {EntryKind::missing, NO_FILE, {}};
            }
        }
        struct stat status {};
        if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return {EntryKind::missing, NO_FILE, {}};
        }
        EntryKind now = kind_of_mode(status.st_mode);
        if (now != EntryKind::regular && now != EntryKind::directory) {
            return {now, NO_FILE, {}};
        }
        // A link where the listing saw a file (ELOOP; EMLINK or EFTYPE on some BSDs) that
        // is a file again is opened once more; a file that is there but was refused (no
        // permission, no descriptor left) is told by the look, unopened, never as gone.
        if (failure != 0 && failure != ELOOP && failure != EMLINK
#ifdef EFTYPE
            && failure != EFTYPE
#endif
        ) {
            return {now, NO_FILE, facts_of(status), true};
        }
        kind = now;
    }
    return {EntryKind::missing, NO_FILE, {}};
}

bool is_dot_or_dot_dot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

#if defined(__linux__)

// Linux lists a directory straight from its descriptor: a DIR stream would cost a copy of
// it and three more looks at it, for each directory of a walk.
std::optional<std::vector<DirectoryEntry>> directory_entries(FileHandle directory) {
    int fd = static_cast<int>(directory);
    alignas(struct dirent64) char listed[32 * 1024];
    std::vector<DirectoryEntry> entries;
    for (;;) {
        ssize_t got = getdents64(fd, listed, sizeof listed);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return entries;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(listed + at);
            at += entry->d_reclen;
            if (!is_dot_or_dot_dot(entry->d_name)) {
                entries.push_back({entry->d_name, kind_in_directory(fd, *entry)});
            }
        }
    }
}

#else

std::optional<std::vector<DirectoryEntry>> directory_entries(FileHandle directory) {
    // The listing reads through a copy of the descriptor, which it closes when done; the
    // walk goes on opening entries relative to the one it keeps, which is never listed
    // twice.
    int copy = dup(static_cast<int>(directory));
    DIR* listing = copy < 0 ? nullptr : fdopendir(copy);
    if (listing == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    errno = 0;
    while (const struct dirent* entry = readdir(listing)) {
        if (!is_dot_or_dot_dot(entry->d_name)) {
            entries.push_back({entry->d_name, kind_in_directory(dirfd(listing), *entry)});
            errno = 0;  // a failed look at one entry is its kind, not the listing's end
        }
    }
    bool complete = errno == 0;
    closedir(listing);
    if (!complete) {
        return std::nullopt;
    }
    return entries;
}

#endif

std::optional<std::string> link_target(FileHandle directory, const char* name) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t length =
            readlinkat(static_cast<int>(directory), name, target.data(), target.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);  // it may have been cut: ask again with more room
    }
}

FileHandle open_parent_directory(FileHandle directory, const FileIdentity& expected) {
    int fd;
    do {
        fd = openat(static_cast<int>(directory), "..",
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return NO_FILE;
    }
    if (file_identity(fd) != expected) {
        close(fd);  // moved since it was left: the walk must not go on in another place
        return NO_FILE;
    }
    return fd;
}

namespace {

// How many descriptors the process holds, as the system lists them (Linux, the BSDs,
// macOS); the standard streams alone where it does not.
std::size_t files_open_now() {
    for (const char* listing : {"/proc/self/fd", "/dev/fd"}) {
        int fd = open_retrying(listing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::optional<std::vector<DirectoryEntry>> open_now = directory_entries(fd);
        close(fd);
        if (open_now && !open_now->empty()) {
            return open_now->size() - 1;  // less the listing's own
        }
    }
    return 3;
}

}  // namespace

std::size_t open_files_left() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;  // nothing known: the walk keeps to what it needs at the least
    }
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
#ifdef OPEN_MAX
        // macOS takes no soft limit above OPEN_MAX, however high the hard one.
        raised.rlim_cur = std::min<rlim_t>(raised.rlim_cur, OPEN_MAX);
#endif
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    std::size_t open_now = files_open_now();
    auto most = static_cast<std::size_t>(limit.rlim_cur);
    return most > open_now ? most - open_now : 0;
}

void close_file(FileHandle file) {
    if (file != NO_FILE) {
        close(static_cast<int>(file));
    }
}

FileHandle standard_output_file() { return STDOUT_FILENO; }
FileHandle standard_error_file() { return STDERR_FILENO; }
FileHandle standard_input_file() { return STDIN_FILENO; }

bool system_matches_pattern(const char* pattern, const char* name) {
    return fnmatch(pattern, name, 0) == 0;
}

bool write_text(FileHandle file, const char* text, std::size_t size, WriteMode mode) {
    int fd = static_cast<int>(file);
    bool in_whole_lines = mode.to_pipe;
    while (size > 0) {
        // After a stop request, what the reader takes without a wait is still written.
        if (wait_for(fd, POLLOUT, -1) == Waited::interrupted) {
            return false;
        }
        std::size_t piece =
            in_whole_lines ? whole_lines_within(text, size, uncut_write_size(fd)) : size;
        ssize_t written = write(fd, text, piece);
        if (in_whole_lines && written > 0) {
            note_pipe_write(fd, static_cast<std::size_t>(written));
        }
        // Interrupted, or a full pipe that a parent left non-blocking: the wait tells.
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (written <= 0) {  // a write that takes nothing would never finish
            return false;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void catch_interruptions() {
    for (int signal_number : INTERRUPTIONS) {
        struct sigaction wanted {};
        struct sigaction before {};
        wanted.sa_handler = note_interruption;
        sigemptyset(&wanted.sa_mask);
        wanted.sa_flags = 0;  // no SA_RESTART: a wait that a request ends comes back
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            (void)sigaction(signal_number, &wanted, nullptr);
        }
    }
    struct sigaction counted {};
    counted.sa_handler = note_continuation;
    sigemptyset(&counted.sa_mask);
    counted.sa_flags = SA_RESTART;
    (void)sigaction(SIGCONT, &counted, nullptr);
}

bool interrupted() { return interrupting_signal.load(std::memory_order_relaxed) != 0; }

unsigned times_continued() { return continuations.load(std::memory_order_relaxed); }

namespace {
thread_local sigset_t before_holding;  // each thread that starts threads holds its own
}  // namespace

void hold_interruptions() {
    sigset_t held = signals_handled();
    (void)pthread_sigmask(SIG_BLOCK, &held, &before_holding);
}

void release_interruptions() { (void)pthread_sigmask(SIG_SETMASK, &before_holding, nullptr); }

int end_as_interrupted() {
    int signal_number = interrupting_signal.load();
    restore_default(signal_number);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    (void)pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signal_number);
    return 128 + signal_number;
}

std::string make_private_directory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vextal-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

bool remove_file(const char* name) { return unlink(name) == 0; }

FileHandle create_beside(const char* name, std::string& made) {
    std::string path = name;
    std::size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    static std::atomic<unsigned> made_before{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long tag = (static_cast<unsigned long>(getpid()) << 16) ^
                            static_cast<unsigned long>(made_before.fetch_add(1)) ^
                            static_cast<unsigned long>(std::time(nullptr)) * 2654435761UL;
        made = folder;
        made += '.';
        made += last;
        made += '.';
        made += std::to_string(tag % 1000000007UL);
        made += ".partial";
        int fd = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    made.clear();
    return NO_FILE;
}

bool replace_file(const char* from, const char* to) { return rename(from, to) == 0; }

bool remove_directory_and_files(const char* name) {
    DIR* directory = opendir(name);
    if (directory != nullptr) {
        int fd = dirfd(directory);
        while (const struct dirent* entry = readdir(directory)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                (void)unlinkat(fd, entry->d_name, 0);
            }
        }
        closedir(directory);
    }
    return rmdir(name) == 0;
}

namespace {
thread_local locale_t names_before{};  // what the thread read names by before
}  // namespace

void enter_utf8_names() {
    // One for the process, made once: each thread that reads names takes it on.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 != locale_t{}) {
        names_before = uselocale(utf8);
    }
}

void leave_utf8_names() {
    if (names_before != locale_t{}) {
        (void)uselocale(names_before);
        names_before = locale_t{};
    }
}

void settle_time_zone() { tzset(); }

void* load_library(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* library, const char* name) { return dlsym(library, name); }

bool write_bytes(FileHandle file, const unsigned char* bytes, std::size_t size) {
    int fd = static_cast<int>(file);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string utf8_of_wide(const wchar_t* text) {
    std::string utf8;
    for (; *text != L'\0'; ++text) {
        auto point = static_cast<std::uint32_t>(std::char_traits<wchar_t>::to_int_type(*text));
        if (point < 0x80) {
            utf8 += static_cast<char>(point);
        } else if (point < 0x800) {
            utf8 += static_cast<char>(0xC0 | (point >> 6));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (point >> 12));
            utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (point >> 18));
            utf8 += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return utf8;
}
