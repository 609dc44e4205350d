// Where the entries of a walk's level come from: a directory on each side, opened by
// descriptor, its entries listed, left out by the patterns and sorted by name, and each
// entry opened relative to the directory that listed it, so that nothing renamed or
// swapped for a link above it can lead the walk elsewhere; or, with --archives, the
// members of an archive, read whole, each regular member's bytes in a file of its own.
// Paths are for messages only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "walk/archive.hpp"

// The open directories of one level of the walk, on both sides, closed once neither the
// walk nor a pair waiting to be compared needs them. A side that is among an archive's
// members has no handle: its members, and the archive they are of, kept while anything
// below needs it.
struct Directories {
    FileHandle handles[2] = {NO_FILE, NO_FILE};
    std::optional<FileIdentity> identities[2];  // when the look that opened them told
    const Member* members[2] = {nullptr, nullptr};
    std::shared_ptr<const ArchiveTree> trees[2];
    Directories() = default;
    Directories(const Directories&) = delete;
    Directories& operator=(const Directories&) = delete;
    ~Directories() {
        close_file(handles[0]);
        close_file(handles[1]);
    }
};

// How a walk's levels are listed: the patterns that leave entries out, and whether
// archives are directories of their members.
struct ListRules {
    const std::vector<std::string>& exclude_patterns;
    bool archives;
};

/// The entries of one side of `directories` that none of the patterns leaves out, sorted
/// by name in byte order; with rules.archives, a regular file that is an archive is a
/// directory named with "!" appended. Nothing if the side cannot be read.
std::optional<std::vector<DirectoryEntry>> list_side(const Directories& directories, int side,
                                                     const ListRules& rules);

/// Opens the root `name` of one side into `below`: a directory, or with `archives` an
/// archive, read as a directory of its members (then `shown` is its name with "!"
/// appended). False if it is neither; `failure` tells what stopped an archive's reading
/// short.
bool open_root(const char* name, int side, bool archives, Directories& below, Spool& spool,
               std::string& shown, std::string& failure, Lockstep* lockstep = nullptr);

/// Opens the entry `entry` of one side of `above` as the directory below it, into the same
/// side of `below`: a directory opened relative to it, one among an archive's members, or
/// an archive read as a directory. False when it is none of them now; `failure` tells
/// what stopped an archive's reading short, if anything did. With a `lockstep`, an
/// archive is read as its `side`, beside the other side's (both open_root's too).
bool open_below(const Directories& above, int side, const DirectoryEntry& entry, Directories& below,
                Spool& spool, std::string& failure, Lockstep* lockstep = nullptr);

// An entry of a pair opened where it is compared, and what a member of an archive tells
// besides.
struct EntryOpened {
    OpenedEntry opened;
    std::string failure;    // why a member's bytes could not all be read
    bool too_deep = false;  // an archive nested too deep, compared as a file
};

/// Opens the entry `name` of one side of `directories` as it is now (open_in_directory),
/// or the member of that name, whose file is opened.
EntryOpened open_entry(const Directories& directories, int side, const std::string& name,
                       EntryKind hint);

/// What comparing the pair `name` of `directories` wrote as it streamed out of both
/// sides' archives, or null where it was not compared so.
const StreamedPair* streamed_pair(const Directories& directories, const std::string& name);

/// The target of the symbolic link `name` of one side, as it is written, never followed.
std::optional<std::string> entry_link_target(const Directories& directories, int side,
                                             const std::string& name);

/// The path of `name` in a directory at `path`, as tree tools name it: one "/" between
/// them, whatever "/"s a root given as `path` ends with, and none after a root that is
/// "/"s alone.
void append_name(std::string& path, const std::string& name);

/// Whether `name` is walked as a tree: a directory, or with `archives` an archive.
bool walks_as_tree(const char* name, bool archives);
