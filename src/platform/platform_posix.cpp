// The platform layer on POSIX systems: descriptors, read(2) and write(2).
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.hpp"

const std::string_view LINE_END = "\n";

namespace {

constexpr int LARGE_PIPE_BUFFER = 1024 * 1024;

// Hints that make long sequential reads cheaper; a refusal changes nothing.
void tune_for_sequential_reading(int fd, const struct stat& status) {
#ifdef POSIX_FADV_SEQUENTIAL
    if (S_ISREG(status.st_mode)) {
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
#endif
#ifdef F_SETPIPE_SZ
    if (S_ISFIFO(status.st_mode)) {
        (void)fcntl(fd, F_SETPIPE_SZ, LARGE_PIPE_BUFFER);
    }
#endif
    (void)fd;
    (void)status;
}

int open_retrying(const char* name, int flags) {
    int fd;
    do {
        fd = open(name, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

FileHandle open_for_reading(const char* name) {
    int fd = open_retrying(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return NO_FILE;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        return NO_FILE;
    }
    tune_for_sequential_reading(fd, status);
    return fd;
}

FileHandle open_for_writing(const char* name) {
    int fd = open_retrying(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    return fd < 0 ? NO_FILE : fd;
}

namespace {

volatile std::sig_atomic_t interrupting_signal = 0;

extern "C" void note_interruption(int signal_number) { interrupting_signal = signal_number; }

constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP};

// Waits for `events` on `fd`; false when the time ran out.
bool wait_for(int fd, short events, int milliseconds) {
    struct pollfd watched {};
    watched.fd = fd;
    watched.events = events;
    int ready = poll(&watched, 1, milliseconds);
    return ready != 0;  // an error or an interruption: the next read or write tells
}

}  // namespace

std::int64_t read_some(FileHandle file, unsigned char* into, std::size_t n) {
    for (;;) {
        if (interrupting_signal != 0) {
            return READ_INTERRUPTED;  // a read that waits could wait for ever
        }
        ssize_t got = read(static_cast<int>(file), into, n);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return READ_FAILED;
        }
        if (interrupting_signal != 0) {
            return READ_INTERRUPTED;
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
    return wait_for(static_cast<int>(file), POLLIN, milliseconds);
}

std::int64_t file_size(FileHandle file) {
    struct stat status {};
    if (fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return status.st_size;
}

bool is_terminal(FileHandle file) { return isatty(static_cast<int>(file)) == 1; }

void close_file(FileHandle file) {
    if (file != NO_FILE) {
        close(static_cast<int>(file));
    }
}

FileHandle standard_output_file() { return STDOUT_FILENO; }
FileHandle standard_error_file() { return STDERR_FILENO; }

bool write_text(FileHandle file, const char* text, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(static_cast<int>(file), text, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A parent may have left the file non-blocking: a full pipe is waited on, not failed.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            (void)wait_for(static_cast<int>(file), POLLOUT, -1);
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
        wanted.sa_flags = 0;  // no SA_RESTART: a read that waits for a pipe comes back
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            (void)sigaction(signal_number, &wanted, nullptr);
        }
    }
}

bool interrupted() { return interrupting_signal != 0; }

int end_as_interrupted() {
    int signal_number = interrupting_signal;
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal_number);
    return 128 + signal_number;
}
