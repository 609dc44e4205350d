// What the fuzz targets that run the built tool share: starting it with an argument list
// and an environment, collecting all it writes, and a temporary folder for the files it
// is given. Out of process, the tool's internals may change without breaking a target.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "model.hpp"
#include "run/run.hpp"

extern char** environ;

/// A descriptor of an unnamed temporary file holding `bytes`, positioned at its start and
/// left open across exec, so that the tool can open it or write into it.
inline int inherited_file(const Bytes& bytes) {
    std::FILE* file = std::tmpfile();
    check(file != nullptr, "a temporary file can be made");
    // The file is removed when its last descriptor closes; the duplicate outlives the FILE.
    int fd = dup(fileno(file));
    std::fclose(file);
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "a temporary file can be written");
        done += static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

/// Everything written to `fd` from its start.
inline std::string contents_of(int fd) {
    std::string text;
    char block[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(n));
    }
    return text;
}

/// The environment of a run of the tool: this process's, with `variables` ("NAME=VALUE")
/// in place of any of the same name. The sanitizer's leak check at the tool's exit, which
/// would cost a tenth of a second every run, is skipped; this process's own sanitizer
/// options come next and may turn it back on, and `sanitizer_options` last, for what the
/// target's checks depend on.
inline std::vector<std::string> tool_environment(std::string_view sanitizer_options,
                                                 const std::vector<std::string>& variables) {
    std::vector<std::string> environment;
    std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
    auto replaced = [&](const char* variable) {
        for (const std::string& setting : variables) {
            std::size_t name_end = setting.find('=') + 1;
            if (std::strncmp(variable, setting.c_str(), name_end) == 0) {
                return true;
            }
        }
        return false;
    };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) == 0) {
            sanitizer += std::string(":") + (*variable + 13);
        } else if (!replaced(*variable)) {
            environment.emplace_back(*variable);
        }
    }
    if (!sanitizer_options.empty()) {
        sanitizer += ":";
        sanitizer += sanitizer_options;
    }
    environment.push_back(sanitizer);
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
    pid_t pid = 0;
};

/// Runs the built tool on `arguments` with `environment`, standard input empty, and waits
/// for it: its status, standard output and standard error. It must end by exiting.
inline ToolRun run_tool(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    std::string program = VEXTAL_BINARY;
    argv.push_back(program.data());
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> variables;
    for (const std::string& variable : environment) {
        variables.push_back(const_cast<char*>(variable.c_str()));
    }
    variables.push_back(nullptr);
    int out = inherited_file({});
    int err = inherited_file({});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t child = 0;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    check(spawned == 0, "the tool can be started");
    int wait_status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &wait_status, 0);
    } while (waited < 0 && errno == EINTR);  // libFuzzer's timer interrupts the wait
    check(waited == child, "the tool can be waited for");
    ToolRun run{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, contents_of(out),
                contents_of(err), child};
    close(out);
    close(err);
    if (!WIFEXITED(wait_status)) {
        std::fprintf(stderr, "%s", run.err.c_str());
    }
    check(WIFEXITED(wait_status), "the tool ends by exiting, not by a signal");
    return run;
}

/// A new folder in the system's temporary folder, removed with everything in it when the
/// object goes (symbolic links in it are removed, never followed).
struct TemporaryFolder {
    std::string path;
    TemporaryFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vextal-fuzz-XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
};

/// A name as the header and git's rename line show it: in double quotes when it holds a
/// space.
inline std::string quoted_name(const std::string& name) {
    return name.find(' ') != std::string::npos ? "\"" + name + "\"" : name;
}

inline std::string header_line(const std::string& name) {
    return "File: " + quoted_name(name) + "\n";
}

/// How many bytes of a file of `size` bytes are compared: from the skip, within the limit.
inline std::uint64_t compared_length(std::uint64_t size, std::uint64_t skip,
                                     std::uint64_t byte_limit) {
    return size > skip ? std::min(size - skip, byte_limit) : 0;
}

/// Where lengths count (a walk's pairs, git's): a pair whose compared lengths differ
/// differs, and `run` (the model's, without a summary) ends with the line that tells which
/// file goes on longer, in place of "Files are identical."; nothing changes after a
/// refusal.
inline void count_lengths(ModelRun& run, const std::uint64_t (&lengths)[2]) {
    if (run.status == STATUS_TOO_GREAT || lengths[CHANGED] == lengths[ORIGINAL]) {
        return;
    }
    if (run.status == STATUS_IDENTICAL) {
        run.out.clear();  // it held "Files are identical." alone
    }
    bool changed_longer = lengths[CHANGED] > lengths[ORIGINAL];
    std::uint64_t more = changed_longer ? lengths[CHANGED] - lengths[ORIGINAL]
                                        : lengths[ORIGINAL] - lengths[CHANGED];
    run.out += std::string(changed_longer ? "The changed file is " : "The original file is ") +
               std::to_string(more) + (more == 1 ? " byte longer.\n" : " bytes longer.\n");
    run.status = STATUS_DIFFERENT;
}
