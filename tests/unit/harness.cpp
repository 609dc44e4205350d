#include "harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <unistd.h>

int file_holding(const Bytes& bytes) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("no temporary file");
    }
    // The file is removed when its last descriptor closes; the duplicate outlives the FILE.
    int fd = dup(fileno(file));
    std::fclose(file);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            throw std::runtime_error("cannot write a temporary file");
        }
        done += static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents_of(int fd) {
    std::string text;
    char block[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(n));
    }
    return text;
}

std::unique_ptr<Output> captured_output() {
    auto out = std::make_unique<Output>();
    out->fd = file_holding({});
    return out;
}

EngineRun run_inputs(InputStream (&inputs)[2], const RunSettings& settings,
                     const char* const (&names)[2]) {
    std::size_t half = settings.diff_limit > 0 ? static_cast<std::size_t>(settings.diff_limit) : 0;
    std::vector<unsigned char> region_buffer(2 * half + 1);
    auto out = captured_output();
    // Standard error comes back as it was, for anything a sanitizer has to say.
    int errors = file_holding({});
    int saved_stderr = dup(2);
    dup2(errors, 2);
    int status = compare_inputs(settings, inputs, names, region_buffer.data(), *out);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    flush_output(*out);
    EngineRun run{contents_of(out->fd), status, contents_of(errors)};
    close(out->fd);
    close(errors);
    return run;
}

EngineRun run_engine(const Bytes& changed, const Bytes& original, const RunSettings& settings,
                     std::size_t changed_block, std::size_t original_block) {
    InputStream inputs[2] = {make_input(file_holding(changed), changed_block),
                             make_input(file_holding(original), original_block)};
    const char* const names[2] = {"changed", "original"};
    EngineRun run = run_inputs(inputs, settings, names);
    release_input(inputs[CHANGED]);
    release_input(inputs[ORIGINAL]);
    return run;
}
