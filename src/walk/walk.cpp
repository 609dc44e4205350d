#include "walk/walk.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/writer.hpp"
#include "walk/entries.hpp"
#include "walk/pair.hpp"
#include "walk/workers.hpp"

namespace {

// A directory being walked, on both sides: the open directories its entries are opened
// relative to, its entries, and how far the walk is through them.
struct Level {
    std::shared_ptr<Directories> directories;  // null while closed, deep in a tree
    FileIdentity identities[2];                // to know it again when it is reopened
    std::vector<DirectoryEntry> entries[2];    // each sorted by name in byte order
    std::size_t at[2] = {0, 0};
    std::size_t path_lengths[2] = {0, 0};  // of the walk's paths while it is walked
};

struct Walk {
    const RunSettings& pair_settings;  // of every pair: the run's, less the summary
    Output& out;
    Pipeline* pipeline;         // null: each pair is compared in its turn on this thread
    std::vector<Level> levels;  // the root first
    std::string paths[2];       // of the deepest level: for messages, never for opening
    std::uint64_t pairs = 0;
    std::uint64_t differing = 0;
    std::uint64_t only_in_one = 0;
    std::uint64_t errors = 0;
    int first_error = 0;
    bool refused = false;
    bool stopped = false;  // interrupted, or standard output cannot be written
};

// Directories kept open above the one being walked; a deeper tree closes the oldest and
// opens it again through ".." on the way back, so that any depth is walked with few
// files open.
constexpr std::size_t LEVELS_KEPT_OPEN = 32;

void note_error(Walk& walk, int status) {
    ++walk.errors;
    if (walk.first_error == 0) {
        walk.first_error = status;
    }
}

void count_pair(Walk& walk, int status) {
    if (status == STATUS_INTERRUPTED || output_stopped(walk.out)) {
        walk.stopped = true;
        return;
    }
    // A pair counts as compared once it is found identical, listed or refused; one that
    // could not be opened or read is an error instead.
    if (status != STATUS_IDENTICAL && status != STATUS_DIFFERENT && status != STATUS_TOO_GREAT) {
        note_error(walk, status);  // its message is written
        return;
    }
    ++walk.pairs;
    if (status != STATUS_IDENTICAL) {
        ++walk.differing;
        walk.refused = walk.refused || status == STATUS_TOO_GREAT;
    }
}
// Writes an item in its turn and counts it.
void write_item(Walk& walk, Item& item) {
    switch (item.kind) {
        case Item::Kind::only_in: {
            std::string entry = item.path;
            append_name(entry, item.text);
            write_only_in(walk.out, item.side, item.path, item.text, entry);
        }
            walk.stopped = walk.stopped || output_stopped(walk.out);
            return;
        case Item::Kind::message:
            report_file_failure(walk.out, item.text, item.failure, item.error_status);
            note_error(walk, item.error_status);
            return;
        case Item::Kind::pair:
            break;
    }
    if (walk.pipeline == nullptr || item.state == Item::State::waiting) {
        count_pair(walk, compare_entries(walk.pair_settings, item, walk.out));
    } else if (item.state == Item::State::redo) {
        for (FileHandle file : item.files) {
            (void)move_to(file, 0);  // a worker read some of it
        }
        count_pair(walk, compare_files(walk.pair_settings, item, walk.out));
    } else {
        put_text(walk.out, item.out);
        lines_complete(walk.out);
        if (!item.errors.empty()) {
            write_error(walk.out, {item.errors});
        }
        count_pair(walk, item.status);
    }
    if (!interrupted()) {
        close_files(item.files);  // after a stop request a reader may still be in a read
    }
}

// Hands an item over in walk order: written at once by a walk of one thread, else into
// the workers' window. Once the window is full the walk writes out all that is ready
// then, so that it waits, and is woken, once for many items instead of once for each.
void emit(Walk& walk, Item item) {
    if (walk.pipeline == nullptr) {
        write_item(walk, item);
        return;
    }
    while (!offer(*walk.pipeline, item)) {
        do {
            std::optional<Item> oldest = take_oldest(*walk.pipeline);
            if (!oldest) {
                walk.stopped = true;
                return;
            }
            write_item(walk, *oldest);
        } while (!walk.stopped && oldest_ready(*walk.pipeline));
        if (walk.stopped) {
            return;
        }
    }
}

// Writes what is left in turn and ends the workers; after a stop request they are left
// as they are, for the process to end by the request without waiting for them.
void finish_pipeline(Walk& walk) {
    if (walk.pipeline == nullptr) {
        return;
    }
    while (!walk.stopped && !pipeline_empty(*walk.pipeline)) {
        std::optional<Item> oldest = take_oldest(*walk.pipeline);
        if (!oldest) {
            walk.stopped = true;
            break;
        }
        write_item(walk, *oldest);
    }
    if (close_pipeline(walk.pipeline)) {
        walk.pipeline = nullptr;
    }
}

void report_only_in(Walk& walk, int side, const std::string& directory, const std::string& name) {
    Item item;
    item.kind = Item::Kind::only_in;
    item.side = side;
    item.path = directory;
    item.text = name;
    emit(walk, std::move(item));
}

void report_error(Walk& walk, const std::string& name, FileFailure failure, int status) {
    Item item;
    item.kind = Item::Kind::message;
    item.text = name;
    item.failure = failure;
    item.error_status = status;
    emit(walk, std::move(item));
}

// Starts walking the open directories `directories` (this function's from now on), one
// level below the one before, at the walk's paths. False, with the directories closed
// and the failure reported, when a side cannot be listed.
bool enter(Walk& walk, std::shared_ptr<Directories> directories) {
    Level level;
    bool both = true;
    for (int side : {CHANGED, ORIGINAL}) {
        level.path_lengths[side] = walk.paths[side].size();
        FileHandle directory = directories->handles[side];
        std::optional<std::vector<DirectoryEntry>> read =
            list_entries(directory, walk.pair_settings.exclude_patterns);
        std::optional<FileIdentity> identity = directories->identities[side]
                                                   ? directories->identities[side]
                                                   : file_identity(directory);
        if (!read || !identity) {
            report_error(walk, walk.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            both = false;
            continue;
        }
        level.identities[side] = *identity;
        level.entries[side] = std::move(*read);
    }
    if (!both) {
        return false;
    }
    level.directories = std::move(directories);
    walk.levels.push_back(std::move(level));
    if (walk.levels.size() > LEVELS_KEPT_OPEN) {
        walk.levels[walk.levels.size() - 1 - LEVELS_KEPT_OPEN].directories.reset();
    }
    return true;
}

// Ends the deepest level, and opens its parent's directories again through ".." if they
// were closed. A parent that is no longer where it was is reported, and the walk of it
// ends there.
void leave(Walk& walk) {
    Level& done = walk.levels.back();
    if (walk.levels.size() >= 2 && walk.levels[walk.levels.size() - 2].directories == nullptr) {
        Level& parent = walk.levels[walk.levels.size() - 2];
        auto reopened = std::make_shared<Directories>();
        bool both = true;
        for (int side : {CHANGED, ORIGINAL}) {
            reopened->handles[side] =
                open_parent_directory(done.directories->handles[side], parent.identities[side]);
            if (reopened->handles[side] == NO_FILE && both) {
                both = false;
                walk.paths[side].resize(parent.path_lengths[side]);
                report_error(walk, walk.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            }
        }
        if (both) {
            parent.directories = std::move(reopened);
        } else {
            parent.at[CHANGED] = parent.entries[CHANGED].size();  // nothing more of it
            parent.at[ORIGINAL] = parent.entries[ORIGINAL].size();
        }
    }
    walk.levels.pop_back();
    if (!walk.levels.empty()) {
        for (int side : {CHANGED, ORIGINAL}) {
            walk.paths[side].resize(walk.levels.back().path_lengths[side]);
        }
    }
}

// Two same-named directories are entered in place, once each has been opened and found
// to be one; anything else is a pair, compared in its turn.
void pair_entries(Walk& walk, const std::shared_ptr<Directories>& directories,
                  const std::string& name, const EntryKind (&hints)[2]) {
    std::string paths[2] = {walk.paths[CHANGED], walk.paths[ORIGINAL]};
    append_name(paths[CHANGED], name);
    append_name(paths[ORIGINAL], name);
    if (hints[CHANGED] == EntryKind::directory && hints[ORIGINAL] == EntryKind::directory) {
        auto entered = std::make_shared<Directories>();
        EntryKind kinds[2];
        for (int side : {CHANGED, ORIGINAL}) {
            OpenedEntry opened =
                open_in_directory(directories->handles[side], name.c_str(), hints[side]);
            kinds[side] = opened.kind;
            entered->handles[side] = opened.file;
            entered->identities[side] = opened.facts.identity;
        }
        if (kinds[CHANGED] == EntryKind::directory && kinds[ORIGINAL] == EntryKind::directory) {
            std::string above[2] = {walk.paths[CHANGED], walk.paths[ORIGINAL]};
            walk.paths[CHANGED] = std::move(paths[CHANGED]);
            walk.paths[ORIGINAL] = std::move(paths[ORIGINAL]);
            if (!enter(walk, std::move(entered))) {
                walk.paths[CHANGED] = std::move(above[CHANGED]);
                walk.paths[ORIGINAL] = std::move(above[ORIGINAL]);
            }
            return;
        }
        // Not both directories any more: the pair tells what each is now.
    }
    Item item;
    item.kind = Item::Kind::pair;
    item.directories = directories;
    item.name = name;
    item.hints[CHANGED] = hints[CHANGED];
    item.hints[ORIGINAL] = hints[ORIGINAL];
    item.paths[CHANGED] = std::move(paths[CHANGED]);
    item.paths[ORIGINAL] = std::move(paths[ORIGINAL]);
    emit(walk, std::move(item));
}

// Takes the walk one entry further in the deepest level, or out of it once it is done.
void walk_one_step(Walk& walk) {
    Level& level = walk.levels.back();
    const std::vector<DirectoryEntry>(&entries)[2] = level.entries;
    std::size_t(&at)[2] = level.at;
    if (at[CHANGED] == entries[CHANGED].size() && at[ORIGINAL] == entries[ORIGINAL].size()) {
        leave(walk);
        return;
    }
    int only = -1;  // the side whose next name the other side does not have
    if (at[ORIGINAL] == entries[ORIGINAL].size() ||
        (at[CHANGED] < entries[CHANGED].size() &&
         entries[CHANGED][at[CHANGED]].name < entries[ORIGINAL][at[ORIGINAL]].name)) {
        only = CHANGED;
    } else if (at[CHANGED] == entries[CHANGED].size() ||
               entries[ORIGINAL][at[ORIGINAL]].name < entries[CHANGED][at[CHANGED]].name) {
        only = ORIGINAL;
    }
    if (only >= 0) {
        report_only_in(walk, only, walk.paths[only], entries[only][at[only]].name);
        ++walk.only_in_one;
        ++at[only];
        return;
    }
    // The level moves on first: entering a directory adds a level below, which may move
    // this one in memory.
    const std::string name = entries[CHANGED][at[CHANGED]].name;
    const EntryKind hints[2] = {entries[CHANGED][at[CHANGED]].kind,
                                entries[ORIGINAL][at[ORIGINAL]].kind};
    const std::shared_ptr<Directories> directories = level.directories;
    ++at[CHANGED];
    ++at[ORIGINAL];
    pair_entries(walk, directories, name, hints);
}

}  // namespace

int compare_trees(const RunSettings& settings, const char* const (&roots)[2], Output& out) {
    RunSettings pair_settings = settings;
    pair_settings.summary = false;
    pair_settings.progress = When::never;  // pairs go by too fast for a line of their own
    // Each pair may wait for a worker in a window of 16 for each thread.
    std::size_t most_waiting = 16 * static_cast<std::size_t>(settings.search.threads);
    Walk walk{pair_settings, out, start_pipeline(pair_settings, out, most_waiting), {}, {}};
    auto directories = std::make_shared<Directories>();
    for (int side : {CHANGED, ORIGINAL}) {
        walk.paths[side] = roots[side];
        directories->handles[side] = open_directory(roots[side]);
        if (directories->handles[side] == NO_FILE) {
            report_error(walk, walk.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
        }
    }
    if (directories->handles[CHANGED] != NO_FILE && directories->handles[ORIGINAL] != NO_FILE &&
        enter(walk, std::move(directories))) {
        while (!walk.stopped && !walk.levels.empty()) {
            walk_one_step(walk);
            walk.stopped = walk.stopped || interrupted();
        }
    }
    finish_pipeline(walk);
    if (interrupted()) {
        return STATUS_INTERRUPTED;
    }
    walk.levels.clear();  // a walk that stopped early closes what it had open
    // Without errors or refusals, 1 means exactly that something differs or is on one
    // side only.
    int status = walk.differing > 0 || walk.only_in_one > 0 ? STATUS_DIFFERENT : STATUS_IDENTICAL;
    if (walk.first_error != 0) {
        status = walk.first_error;
    } else if (walk.refused) {
        status = STATUS_TOO_GREAT;
    }
    write_walk_end(out, status, {walk.pairs, walk.differing, walk.only_in_one, walk.errors},
                   settings.summary);
    return status;
}
