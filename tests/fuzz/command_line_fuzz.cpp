// Fuzzes the command line. The input, cut at its zero bytes, is the argument list.
// parse_command_line must take it apart without reading outside it, and everything it
// points to must lie in the list; then the tool itself runs on the same list, with the two
// names it found (or the old and new files of git's arguments after --git) replaced by
// one of a few prepared inputs (chosen by the name's first byte), and must end with the
// status, the standard output and the standard error that those inputs and the options
// call for.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "harness.hpp"
#include "model.hpp"
#include "options.hpp"
#include "without_colour.hpp"

extern char** environ;

namespace {

// A descriptor of an unnamed temporary file holding `bytes`, positioned at its start and
// left open across exec, so that the tool can open it or write into it.
int inherited_file(const Bytes& bytes) {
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

// Everything written to `fd` from its start.
std::string contents_of(int fd) {
    std::string text;
    char block[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(n));
    }
    return text;
}

// What a name is replaced with. The files are unlinked temporary files that the tool
// opens through this process's descriptors, so nothing is left behind.
enum Stand { FIRST, SECOND, COPY, DIRECTORY, MISSING, STANDS };

struct Prepared {
    Bytes contents[3];
    std::string names[STANDS];
};

const Prepared& prepared() {
    static const Prepared files = [] {
        Prepared p;
        const std::string text = "vextal command line fuzzing\n";
        p.contents[FIRST] = Bytes(text.begin(), text.end());
        p.contents[SECOND] = p.contents[FIRST];
        std::memcpy(p.contents[SECOND].data() + 7, "\x01\x02\x03", 3);  // one region of 3
        p.contents[COPY] = p.contents[FIRST];
        char name[64];
        for (int stand : {FIRST, SECOND, COPY}) {
            // Inherited by the tool, which opens it by this name.
            std::snprintf(name, sizeof name, "/proc/self/fd/%d", inherited_file(p.contents[stand]));
            p.names[stand] = std::string(name);
        }
        p.names[DIRECTORY] = std::string("/");
        std::snprintf(name, sizeof name, "%s/not-a-folder", p.names[FIRST].c_str());
        p.names[MISSING] = std::string(name);
        return p;
    }();
    return files;
}

Stand stand_for(const char* name) {
    return static_cast<Stand>(static_cast<unsigned char>(name[0]) % STANDS);
}

// The largest region buffer a sanitized tool is granted. AddressSanitizer refuses any
// larger one at once, which the tool reports as a lack of memory, instead of spending
// seconds on the shadow memory of a buffer of gigabytes.
constexpr std::uint32_t LARGEST_GRANTED_MIB = 1024;
constexpr std::uint64_t LARGEST_GRANTED = std::uint64_t{LARGEST_GRANTED_MIB} << 20;

#ifdef VEXTAL_SANITIZED
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The environment of each run of the tool. The leak check at its exit is skipped, which
// would cost a tenth of a second every run; options from this process's own environment
// come next and may turn it back on, but not the cap on the buffer, which comes last
// because what the runs must write depends on it.
char** tool_environment() {
    static std::vector<std::string> settings = [] {
        std::vector<std::string> variables;
        std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) == 0) {
                sanitizer += std::string(":") + (*variable + 13);
            } else {
                variables.emplace_back(*variable);
            }
        }
        sanitizer += ":allocator_may_return_null=1:max_allocation_size_mb=" +
                     std::to_string(LARGEST_GRANTED_MIB);
        variables.push_back(sanitizer);
        return variables;
    }();
    static std::vector<char*> pointers = [] {
        std::vector<char*> list;
        for (std::string& variable : settings) {
            list.push_back(variable.data());
        }
        list.push_back(nullptr);
        return list;
    }();
    return pointers.data();
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
    pid_t pid = 0;
};

ToolRun run_tool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = VEXTAL_BINARY;
    argv.push_back(program.data());
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int out = inherited_file({});
    int err = inherited_file({});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t child = 0;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), tool_environment());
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

// What a run whose buffer of `request` bytes was refused writes on standard error: a
// sanitized tool first has AddressSanitizer's line that names the size it refused.
std::string refusal_text(pid_t tool, std::uint32_t request) {
    std::string text;
    if (SANITIZED) {
        char note[96];
        std::snprintf(note, sizeof note,
                      "==%d==WARNING: AddressSanitizer failed to allocate 0x%x bytes\n",
                      static_cast<int>(tool), static_cast<unsigned>(request));
        text = note;
    }
    return text + "Not enough memory.\n";
}

std::string usage_text() {
    auto capture = capture_output();
    write_usage(capture->out);
    return written_output(*capture);
}

// Index of `name` in the argument list, which it must point into.
std::size_t index_of(const char* name, const std::vector<char*>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == name) {
            return i;
        }
    }
    check(false, "what the parser found is one of the arguments");
    return 0;
}

// The header line for `name`: quoted when it holds a space.
std::string header_line(const std::string& name) {
    bool quoted = name.find(' ') != std::string::npos;
    return "File: " + (quoted ? "\"" + name + "\"" : name) + "\n";
}

// What a comparison of the prepared inputs of two stands writes: an open failure, or the
// header (git's path when `header` is given, else the shown file's name) and the model's
// listing with the settings' range, labels and summary.
ToolRun expected_comparison(const RunSettings& settings, const Stand (&stands)[2],
                            const std::string* header) {
    const Prepared& files = prepared();
    for (int side : {CHANGED, ORIGINAL}) {
        if (stands[side] >= DIRECTORY) {
            return {STATUS_CANNOT_OPEN[side], "",
                    files.names[stands[side]] + ": unable to open.\n"};
        }
    }
    ModelSettings model;
    model.diff_limit = settings.diff_limit;
    model.strings_mode = settings.strings_mode;
    model.show_original = settings.show_original;
    model.skip[CHANGED] = settings.skip[CHANGED];
    model.skip[ORIGINAL] = settings.skip[ORIGINAL];
    model.byte_limit = settings.byte_limit;
    model.summary = settings.summary;
    ModelRun run =
        model_run(files.contents[stands[CHANGED]], files.contents[stands[ORIGINAL]], model);
    const std::string& shown =
        header != nullptr ? *header
                          : files.names[stands[settings.show_original ? ORIGINAL : CHANGED]];
    return {run.status, header_line(shown) + run.out, ""};
}

// What git's driver writes for an added or deleted file: the header, then the size of the
// file on the side that is there.
ToolRun expected_file_size(Stand stand, int side, const std::string& header) {
    const Prepared& files = prepared();
    if (stand >= DIRECTORY) {
        return {STATUS_CANNOT_OPEN[side], header, files.names[stand] + ": unable to open.\n"};
    }
    std::size_t size = files.contents[stand].size();
    return {STATUS_IDENTICAL,
            header + (side == CHANGED ? "New file, " : "Deleted file, ") + std::to_string(size) +
                (size == 1 ? " byte.\n" : " bytes.\n"),
            ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each argument in an allocation of its own size, and the list with no room after
    // it, so that any read past an argument or past the list is caught.
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    std::vector<char*> argv(arguments.size() + 1);
    std::string program = "vextal";
    argv[0] = new char[program.size() + 1];
    std::memcpy(argv[0], program.c_str(), program.size() + 1);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        argv[i + 1] = new char[arguments[i].size() + 1];
        std::memcpy(argv[i + 1], arguments[i].c_str(), arguments[i].size() + 1);
    }
    auto* list = new const char*[argv.size()];
    std::copy(argv.begin(), argv.end(), list);
    CommandLine line = parse_command_line(static_cast<int>(argv.size()), list);

    ToolRun wanted{STATUS_USAGE, "", ""};
    std::vector<std::string> tool_arguments = arguments;
    std::uint32_t request = 0;
    switch (line.action) {
        case Action::show_usage:
            wanted.out = usage_text();
            break;
        case Action::too_few_names:
            wanted = {STATUS_TOO_FEW_NAMES, usage_text(), ""};
            break;
        case Action::unknown_option:
            index_of(line.unknown_option, argv);
            wanted = {STATUS_UNKNOWN_OPTION, "",
                      std::string("Unknown option: ") + line.unknown_option + "\n"};
            break;
        case Action::bad_value: {
            // The option as typed starts its argument; the value follows its "=" there, or
            // is the next argument, or is missing because the option ends the list.
            std::size_t at = index_of(line.bad_option.data(), argv);
            const char* option = argv[at];
            check(line.bad_option.size() > 2 && line.bad_option.size() <= std::strlen(option) &&
                      line.bad_option.substr(0, 2) == "--",
                  "the option's name is the start of its argument");
            std::string name(line.bad_option);
            if (line.bad_value == nullptr) {
                check(at + 1 == argv.size() && option[name.size()] == '\0',
                      "a value is missing only when the option ends the list");
                wanted = {STATUS_UNKNOWN_OPTION, "", "Missing value for " + name + "\n"};
            } else {
                bool joined =
                    option[name.size()] == '=' && line.bad_value == option + name.size() + 1;
                check(joined || (at + 1 < argv.size() && line.bad_value == argv[at + 1]),
                      "the value is the option's own");
                wanted = {STATUS_UNKNOWN_OPTION, "",
                          "Invalid value for " + name + ": " + line.bad_value + "\n"};
            }
            break;
        }
        case Action::compare: {
            const Prepared& files = prepared();
            std::size_t at[2] = {index_of(line.changed_name, argv),
                                 index_of(line.original_name, argv)};
            check(at[ORIGINAL] == at[CHANGED] + 1, "the original's name follows the changed one's");
            Stand stands[2] = {stand_for(line.changed_name), stand_for(line.original_name)};
            for (int side : {CHANGED, ORIGINAL}) {
                tool_arguments[at[side] - 1] = files.names[stands[side]];
            }
            request = 2U * static_cast<std::uint32_t>(line.settings.diff_limit);
            wanted = expected_comparison(line.settings, stands, nullptr);
            break;
        }
        case Action::git_diff: {
            // git's arguments are all those after "--git", to the end of the list.
            std::size_t first = 1;
            while (first < argv.size() && list + first != line.git_arguments) {
                ++first;
            }
            check(list + first == line.git_arguments && std::strcmp(argv[first - 1], "--git") == 0,
                  "git's arguments follow --git");
            check(line.git_argument_count == static_cast<int>(argv.size() - first),
                  "git's arguments run to the end of the list");
            int count = line.git_argument_count;
            if (count != 1 && count != 7 && count != 9) {
                wanted = {STATUS_UNKNOWN_OPTION, "",
                          "--git takes the 1, 7 or 9 arguments git gives a diff driver.\n"};
                break;
            }
            // path, old file, old hex, old mode, new file, new hex, new mode[, new path, text]
            std::string* git = &tool_arguments[first - 1];
            const std::string& path = git[count == 9 ? 7 : 0];
            if (count == 1) {
                wanted = {STATUS_IDENTICAL, header_line(path) + "Unmerged path.\n", ""};
                break;
            }
            const Prepared& files = prepared();
            Stand stands[2] = {stand_for(git[4].c_str()), stand_for(git[1].c_str())};
            git[4] = files.names[stands[CHANGED]];
            git[1] = files.names[stands[ORIGINAL]];
            if (git[3] == "." || git[6] == ".") {
                int side = git[3] == "." ? CHANGED : ORIGINAL;
                wanted = expected_file_size(stands[side], side, header_line(path));
                break;
            }
            RunSettings settings = line.settings;
            settings.summary = true;  // always, as git's driver
            request = 2U * static_cast<std::uint32_t>(settings.diff_limit);
            wanted = expected_comparison(settings, stands, &path);
            // git stops at a driver's other statuses, so a comparison that ran ends 0.
            if (wanted.status == STATUS_DIFFERENT || wanted.status == STATUS_TOO_GREAT) {
                wanted.status = STATUS_IDENTICAL;
            }
            break;
        }
    }
    delete[] list;
    for (char* argument : argv) {
        delete[] argument;
    }

    ToolRun got = run_tool(tool_arguments);
    // A buffer over the cap is always refused by a sanitized tool. Without the sanitizer
    // the system may grant it or not, up to the 4 GiB a request can reach; a smaller one
    // must be granted either way.
    if (request > LARGEST_GRANTED && (SANITIZED || got.status == STATUS_NO_MEMORY)) {
        wanted = {STATUS_NO_MEMORY, "", refusal_text(got.pid, request)};
    }
    check_equal(got.err, wanted.err, "the tool writes what it should on standard error");
    // Into a pipe colour comes only when asked for, and takes nothing away: without its
    // sequences the listing is the plain one.
    bool coloured = line.settings.colour == When::always &&
                    (line.action == Action::compare || line.action == Action::git_diff);
    check(coloured || got.out.find('\x1b') == std::string::npos,
          "no colour unless it is asked for");
    check_equal(coloured ? without_colour(got.out) : got.out, wanted.out,
                "the tool writes what it should on standard output");
    check(got.status == wanted.status, "the tool ends with the status its inputs call for");
    return 0;
}
