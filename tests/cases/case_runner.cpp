/*
 * Builds a fresh temp tree, writes the fixtures into its work folder, runs the command there in a
 * forked shell and reads back what it wrote and how it ended. The two capture files sit beside the
 * work folder, so a command that walks its current folder does not meet them. The tree's owner is
 * the first local of a run, so the folder outlives the child and the reading of the captures. The
 * byte builders at the end serve the tables of rows and throw on malformed digits.
 */
#include "case_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace cases {
namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_fixture(const fs::path& dir, const Fixture& f) {
    const fs::path path = dir / f.name;
    if (f.dir) {
        fs::create_directory(path);
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Seeking beyond the end before the write is what makes the hole: 16 bytes at 0xFFFFFC give a
    // file of 16777228 bytes. With no bytes to write, the offset alone does not lengthen the file.
    out.seekp(static_cast<std::streamoff>(f.at));
    out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write fixture " + f.name);
}

std::string substitute_binary(std::string_view command) {
    const std::string quoted = std::string("\"") + VEXTAL_BINARY + "\"";
    std::string result;
    const std::string_view mark = "{bin}";
    std::size_t pos = 0;
    for (;;) {
        // After the last mark `hit` is npos, and substr cuts the huge length down to the rest of
        // the command.
        const std::size_t hit = command.find(mark, pos);
        result.append(command.substr(pos, hit - pos));
        if (hit == std::string_view::npos)
            break;
        result += quoted;
        pos = hit + mark.size();
    }
    return result;
}

// Removes the temp tree however the test ends.
struct TempTree {
    fs::path root;
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "vextal-cases-XXXXXX").string();
        // mkdtemp replaces the six X in place, so `pattern` must be writable and holds the real
        // name afterwards.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
    }
    ~TempTree() {
        // With an error_code, remove_all reports a failure there and does not throw out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // A copy would remove the same tree a second time, perhaps while the first is still in use.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
};

}  // namespace

Outcome run_in_temp_dir(const std::vector<Fixture>& files, std::string_view command) {
    TempTree tree;
    const fs::path work = tree.root / "work";
    fs::create_directory(work);
    for (const Fixture& f : files)
        write_fixture(work, f);

    const std::string shell_command = substitute_binary(command);
    const std::string work_dir = work.string();
    const std::string out_path = (tree.root / "stdout").string();
    const std::string err_path = (tree.root / "stderr").string();

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(work_dir.c_str()) != 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in);
        close(out);
        close(err);
        // An ignored signal stays ignored across exec; the default lets a writer whose reader has
        // gone end as in an ordinary shell.
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", shell_command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
    }

    Outcome result;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    result.exited = WIFEXITED(wait_status);
    result.status = result.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
    return result;
}

std::string hex(std::string_view digits) {
    std::string bytes;
    // The first digit of a byte waits here, -1 meaning none, so spaces may stand anywhere: "4 1"
    // and "41" both give 0x41.
    int high = -1;
    for (const char c : digits) {
        if (c == ' ')
            continue;
        int value = 0;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            throw std::invalid_argument("not a hex digit in fixture");
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits in fixture");
    return bytes;
}

std::string rep(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i)
        result += piece;
    return result;
}

std::string spaces(std::size_t count) { return std::string(count, ' '); }

}  // namespace cases
