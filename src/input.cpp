#include "input.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t PAGE_SIZE = 4096;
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

}  // namespace

int open_input(const char* name) {
    int fd;
    do {
        fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(fd);
        return -1;
    }
    tune_for_sequential_reading(fd, status);
    return fd;
}

InputStream make_input(int fd, std::size_t capacity) {
    InputStream input;
    input.fd = fd;
    input.capacity = capacity;
    std::size_t rounded = (capacity + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
    input.block = static_cast<unsigned char*>(std::aligned_alloc(PAGE_SIZE, rounded));
    return input;
}

Fill fill_block(InputStream& input) {
    input.position = 0;
    input.length = 0;
    if (input.read_failed) {
        return Fill::error;
    }
    if (input.reached_end) {
        return Fill::end;
    }
    // Pipes deliver short reads: keep reading until the block is full or the file ends.
    while (input.length < input.capacity) {
        ssize_t got = read(input.fd, input.block + input.length, input.capacity - input.length);
        if (got > 0) {
            input.length += static_cast<std::size_t>(got);
        } else if (got == 0) {
            input.reached_end = true;
            break;
        } else if (errno != EINTR) {
            input.read_failed = true;
            break;
        }
    }
    if (input.length > 0) {
        return Fill::data;
    }
    return input.read_failed ? Fill::error : Fill::end;
}

void release_input(InputStream& input) {
    if (input.fd >= 0) {
        close(input.fd);
    }
    std::free(input.block);
    input = InputStream{};
}
