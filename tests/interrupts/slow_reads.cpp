// Loaded with LD_PRELOAD into the tool under test: every read made by a thread other than
// the main one first sleeps VEXTAL_SLOW_READ_MS milliseconds, through any signal, as a
// read of a slow disk would. The threads that read files ahead and the workers of the
// parallel search then sit in reads while a stop request comes. Files smaller than
// VEXTAL_SLOW_READ_MIN_SIZE bytes, where it is set, are read at full speed: a small pair
// that a walk meets first is done at once while the large ones behind it are slow.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using PositionalRead = ssize_t (*)(int, void*, size_t, off_t);
using Read = ssize_t (*)(int, void*, size_t);

void sleep_if_not_main(int fd) {
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) {
        return;
    }
    const char* least = std::getenv("VEXTAL_SLOW_READ_MIN_SIZE");
    struct stat status {};
    if (least != nullptr && fstat(fd, &status) == 0 && status.st_size < std::atoll(least)) {
        return;
    }
    const char* setting = std::getenv("VEXTAL_SLOW_READ_MS");
    long milliseconds = setting != nullptr ? std::atol(setting) : 0;
    struct timespec left {};
    left.tv_sec = milliseconds / 1000;
    left.tv_nsec = (milliseconds % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

ssize_t forward(const char* name, int fd, void* into, size_t n, off_t offset) {
    int saved = errno;
    sleep_if_not_main(fd);
    errno = saved;
    auto real = reinterpret_cast<PositionalRead>(dlsym(RTLD_NEXT, name));
    return real(fd, into, n, offset);
}

}  // namespace

extern "C" ssize_t read(int fd, void* into, size_t n) {
    int saved = errno;
    sleep_if_not_main(fd);
    errno = saved;
    return reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"))(fd, into, n);
}

extern "C" ssize_t pread(int fd, void* into, size_t n, off_t offset) {
    return forward("pread", fd, into, n, offset);
}

extern "C" ssize_t pread64(int fd, void* into, size_t n, off_t offset) {
    return forward("pread64", fd, into, n, offset);
}
