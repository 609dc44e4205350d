// Loaded with LD_PRELOAD into the tool under test: the first time the tool opens the entry
// VEXTAL_SWAP_PATH (an absolute path), by open, openat or opendir, the entry at
// VEXTAL_SWAP_WITH (a FIFO, a symbolic link or a folder made beforehand) takes its place
// just before the real call; with VEXTAL_SWAP_WHEN, at the first open of that path
// instead, so that an entry the walk has left behind moves under it. The race between a walk's
// listing of a directory and its open of an entry, which a tree changing under the walk wins now
// and then, is then won every time. Names are compared as the tool gives them, joined to the
// working directory or to the directory a descriptor names; nothing is resolved further.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> swapped{false};

// The directory the descriptor `dirfd` is open on, as the system names it.
std::string directory_of(int dirfd) {
    char buffer[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
    }
    std::string link = "/proc/self/fd/" + std::to_string(dirfd);
    ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// `name` as an absolute path, with the slashes a join doubles made single.
std::string absolute(int dirfd, const char* name) {
    std::string path = name[0] == '/' ? std::string(name) : directory_of(dirfd) + "/" + name;
    std::string single;
    for (char c : path) {
        if (c != '/' || single.empty() || single.back() != '/') {
            single += c;
        }
    }
    return single;
}

void swap_if_named(int dirfd, const char* name) {
    if (swapped.load()) {
        return;
    }
    const char* target = std::getenv("VEXTAL_SWAP_PATH");
    const char* replacement = std::getenv("VEXTAL_SWAP_WITH");
    const char* when = std::getenv("VEXTAL_SWAP_WHEN");
    if (target == nullptr || replacement == nullptr ||
        absolute(dirfd, name) != (when != nullptr ? when : target) || swapped.exchange(true)) {
        return;
    }
    // Exchanged rather than renamed over: a link cannot be renamed over a folder. What was
    // there is left at VEXTAL_SWAP_WITH, outside the trees.
    int saved = errno;
    if (renameat2(AT_FDCWD, replacement, AT_FDCWD, target, RENAME_EXCHANGE) != 0) {
        std::perror("swap_at_open: renameat2");
        std::abort();  // the case would test nothing
    }
    errno = saved;
}

// The mode that open and openat take only when they may create a file.
mode_t mode_argument(int flags, va_list arguments) {
    bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);
using OpenDirectory = DIR* (*)(const char*);

}  // namespace

extern "C" int open(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    swap_if_named(AT_FDCWD, name);
    return real<Open>("open")(name, flags, mode);
}

extern "C" int open64(const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    swap_if_named(AT_FDCWD, name);
    return real<Open>("open64")(name, flags, mode);
}

extern "C" int openat(int dirfd, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    swap_if_named(dirfd, name);
    return real<OpenAt>("openat")(dirfd, name, flags, mode);
}

extern "C" int openat64(int dirfd, const char* name, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    swap_if_named(dirfd, name);
    return real<OpenAt>("openat64")(dirfd, name, flags, mode);
}

extern "C" DIR* opendir(const char* name) {
    swap_if_named(AT_FDCWD, name);
    return real<OpenDirectory>("opendir")(name);
}
