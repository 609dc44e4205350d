// Runs one command line through /bin/sh in a fresh temp dir holding a few fixture files,
// and captures what the command wrote and how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cases {

// A file (or, with dir set, an empty directory) made in the temp dir before the command runs.
// The bytes are written starting at offset `at`; anything before it is left as a hole.
struct Fixture {
    std::string name;
    std::string bytes;
    std::uint64_t at = 0;
    bool dir = false;
};

struct Outcome {
    std::string out;
    std::string err;
    bool exited = false;  // false when the shell was killed by a signal
    int status = -1;      // WEXITSTATUS when exited, else the signal number
};

// Every "{bin}" in the command is replaced by the tool's path in double quotes.
Outcome run_in_temp_dir(const std::vector<Fixture>& files, std::string_view command);

// "01 EE ff" -> the three bytes 0x01 0xEE 0xFF.
std::string hex(std::string_view digits);
// `piece` written `count` times.
std::string rep(std::string_view piece, std::size_t count);
std::string spaces(std::size_t count);

}  // namespace cases
