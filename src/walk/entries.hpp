// Where the entries of a walk's level come from: a directory on each side, opened by
// descriptor, its entries listed, left out by the patterns and sorted by name, and each
// entry opened relative to the directory that listed it, so that nothing renamed or
// swapped for a link above it can lead the walk elsewhere. Paths are for messages only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

// The open directories of one level of the walk, on both sides, closed once neither the
// walk nor a pair waiting to be compared needs them.
struct Directories {
    FileHandle handles[2] = {NO_FILE, NO_FILE};
    std::optional<FileIdentity> identities[2];  // when the look that opened them told
    Directories() = default;
    Directories(const Directories&) = delete;
    Directories& operator=(const Directories&) = delete;
    ~Directories() {
        close_file(handles[0]);
        close_file(handles[1]);
    }
};

/// The entries of the open `directory` that none of `exclude_patterns` leaves out, sorted
/// by name in byte order; nothing if it cannot be read.
std::optional<std::vector<DirectoryEntry>> list_entries(
    FileHandle directory, const std::vector<std::string>& exclude_patterns);

/// The path of `name` in a directory at `path`, as tree tools name it: one "/" between
/// them, whatever "/"s a root given as `path` ends with, and none after a root that is
/// "/"s alone.
void append_name(std::string& path, const std::string& name);
