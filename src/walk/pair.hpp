// One thing a walk writes, and the comparing of a pair of same-named entries: what each
// is as it is opened, and what the walk writes for them.
#pragma once

#include <memory>
#include <string>

#include "output.hpp"
#include "run/run.hpp"
#include "walk/entries.hpp"

// One thing the walk writes, in its place in walk order: a line on standard output, a
// message on standard error, or what a pair of entries wrote. The record the walk hands
// to the workers and takes back from them.
struct Item {
    enum class Kind { only_in, message, note, pair } kind = Kind::only_in;
    std::string text;    // the name an entry on one side only has, a message is about, or a note
    std::string path;    // of the directory that holds an entry on one side only
    int side = CHANGED;  // that entry's
    FileFailure failure = FileFailure::open;  // of a message
    int error_status = 0;                     // of a message
    std::string reason;                       // of a message: what the archive's reader said
    // A pair: two same-named entries that are not both directories, opened where they
    // are compared (on a worker, beside the walk) relative to their directories.
    std::shared_ptr<const Directories> directories;
    std::string name;
    EntryKind hints[2] = {EntryKind::missing, EntryKind::missing};  // the listings' kinds
    std::string paths[2];
    // The pair's files while it is compared, closed before it waits to be written, so
    // that a waiting pair holds no file of its own. `redo` when its output outgrew what a
    // worker may keep: it is opened and compared again in its turn.
    FileHandle files[2] = {NO_FILE, NO_FILE};
    FileFacts facts[2];  // of `files`, from the look that opened them
    enum class State { waiting, running, done, redo } state = State::waiting;
    std::string out;
    std::string errors;
    int status = 0;
    std::uint64_t ignored_bytes = 0;  // the differing bytes its masks took as equal
};

void close_files(FileHandle (&files)[2]);

/// Opens both entries of a pair as they are now and writes what the walk writes for them
/// into `out`: the listing of two regular files, a line for links that differ or kinds
/// that do, or the message of a failure. The listings' kinds are hints; what each open
/// file is decides, and nothing is followed or waited for, so a tree that changes while
/// it is walked can neither lead the walk out of itself nor hold it up. Returns the
/// status of the pair, as a run's: STATUS_IDENTICAL, STATUS_DIFFERENT for anything that
/// differs, STATUS_TOO_GREAT, or an error status. An entry that is there but cannot be
/// opened is a failure only where the pair must be read: two kinds that differ settle it,
/// and so do two sizes that differ with --brief. Two regular files compared stay open in
/// `item`, for the caller to close.
int compare_entries(const RunSettings& settings, Item& item, Output& out);
