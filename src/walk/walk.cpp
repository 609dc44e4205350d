#include "walk/walk.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "report/writer.hpp"
#include "thread_budget.hpp"
#include "walk/archive_pair.hpp"
#include "walk/entries.hpp"
#include "walk/pair.hpp"
#include "walk/workers.hpp"

namespace {

// A directory being walked, on both sides: the open directories its entries are opened
// relative to, its entries, and how far the walk is through them.
struct Level {
    std::shared_ptr<Directories> directories;  // null while closed, deep in a tree
    FileIdentity identities[2];                // to know it again when it is reopened
    std::string name;                          // in the level above; none for the roots
    std::vector<DirectoryEntry> entries[2];    // each sorted by name in byte order
    std::size_t at[2] = {0, 0};
    std::size_t path_lengths[2] = {0, 0};  // of the walk's paths while it is walked
};

struct Walk {
    const RunSettings& pair_settings;  // of every pair: the run's, less the summary
    Output& out;
    Pipeline* pipeline;         // null: each pair is compared in its turn on this thread
    std::size_t levels_open;    // the most levels whose directories stay open, the roots aside
    std::vector<Level> levels;  // the root first
    std::string roots[2];       // as shown: the paths of the roots' own level
    ListRules rules;
    Spool spool;           // the bytes of the archives' members, while they are needed
    std::string paths[2];  // of the deepest level: for messages, never for opening
    std::uint64_t pairs = 0;
    std::uint64_t differing = 0;
    std::uint64_t ignored_bytes = 0;  // that the pairs' masks took as equal
    std::uint64_t only_in_one = 0;
    std::uint64_t errors = 0;
    int first_error = 0;
    bool refused = false;
    bool stopped = false;  // interrupted, or standard output cannot be written
};

// The most levels whose directories are kept open, the deepest among them (and the roots
// besides); a deeper tree closes the oldest and opens it again on the way back, so that
// any depth is walked with few files open.
constexpr std::size_t LEVELS_KEPT_OPEN = 32;

// Descriptors left to what is not the walk's: files the system's libraries open on their
// own (a look at the processors, a sanitizer's maps).
constexpr std::size_t DESCRIPTORS_SPARED = 16;

// The walk's own beyond its levels, each on both sides: the roots, a level being entered,
// a directory reopened and one on the way to it, and the pair the walk compares itself.
constexpr std::size_t WALK_DESCRIPTORS = 10;

// How far a walk may go at once with the descriptors it may open: each level kept open
// holds two, each worker the two files of its pair, and each waiting pair at most the two
// directories it is opened in (shared, more often than not, with its neighbours).
struct DescriptorBudget {
    std::size_t levels_open = 1;
    int workers = 1;
    std::size_t most_waiting = 1;
};

DescriptorBudget descriptor_budget(std::size_t left, int threads) {
    std::size_t usable = left > DESCRIPTORS_SPARED ? left - DESCRIPTORS_SPARED : 0;
    DescriptorBudget budget;
    // A quarter of them for the levels, the rest for the workers and the waiting pairs.
    budget.levels_open = std::clamp<std::size_t>(usable / 8, 1, LEVELS_KEPT_OPEN);
    std::size_t walk_own = WALK_DESCRIPTORS + 2 * budget.levels_open;
    std::size_t rest = usable > walk_own ? usable - walk_own : 0;
    // A worker is worth its two files only with a pair of its own waiting for it.
    auto workers =
        std::clamp<std::size_t>(rest / 4, 1, static_cast<std::size_t>(std::max(threads, 1)));
    budget.workers = static_cast<int>(workers);
    // A window of 16 pairs for each worker, as many as the descriptors allow.
    std::size_t for_pairs = rest > 2 * workers ? rest - 2 * workers : 0;
    budget.most_waiting = std::clamp<std::size_t>(for_pairs / 2, 1, 16 * workers);
    return budget;
}

void note_error(Walk& walk, int status) {
    ++walk.errors;
    if (walk.first_error == 0) {
        walk.first_error = status;
    }
}

void count_pair(Walk& walk, int status, std::uint64_t ignored_bytes) {
    walk.ignored_bytes += ignored_bytes;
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
            report_file_failure(walk.out, item.text, item.failure, item.error_status, item.reason);
            note_error(walk, item.error_status);
            return;
        case Item::Kind::note:
            write_error(walk.out, {item.text});
            return;
        case Item::Kind::pair:
            break;
    }
    if (walk.pipeline == nullptr || item.state == Item::State::waiting ||
        item.state == Item::State::redo) {
        int status = compare_entries(walk.pair_settings, item, walk.out);
        count_pair(walk, status, item.ignored_bytes);
    } else {
        put_text(walk.out, item.out);
        lines_complete(walk.out);
        if (!item.errors.empty()) {
            write_error(walk.out, {item.errors});
        }
        count_pair(walk, item.status, item.ignored_bytes);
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

// Tells of each archive among `members` that is nested too deep to be read: it is
// compared as the file it is.
void note_too_deep(Walk& walk, const Member& members, int side) {
    for (const Member& member : members.children) {
        if (member.too_deep) {
            std::string path = walk.paths[side];
            append_name(path, member.name);
            Item item;
            item.kind = Item::Kind::note;
            item.text = shown_in_message(walk.out, path) + ": an archive nested deeper than " +
                        std::to_string(MOST_NESTED_ARCHIVES) + " archives, compared as a file.\n";
            emit(walk, std::move(item));
        }
    }
}

// Starts walking the open directories `directories` (this function's from now on), named
// `name` in the level before and one below it, at the walk's paths. False, with the directories
// closed and the failure reported, when a side cannot be listed.
bool enter(Walk& walk, std::shared_ptr<Directories> directories, std::string name) {
    Level level;
    bool both = true;
    for (int side : {CHANGED, ORIGINAL}) {
        level.path_lengths[side] = walk.paths[side].size();
        FileHandle directory = directories->handles[side];
        std::optional<std::vector<DirectoryEntry>> read = list_side(*directories, side, walk.rules);
        // Among an archive's members a level is never closed, so never known again.
        std::optional<FileIdentity> identity =
            directories->members[side] != nullptr ? FileIdentity{}
            : directories->identities[side]       ? directories->identities[side]
                                                  : file_identity(directory);
        if (!read || !identity) {
            report_error(walk, walk.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            both = false;
            continue;
        }
        level.identities[side] = *identity;
        level.entries[side] = std::move(*read);
        if (const Member* members = directories->members[side]; members != nullptr) {
            note_too_deep(walk, *members, side);
        }
    }
    if (!both) {
        return false;
    }
    level.name = std::move(name);
    level.directories = std::move(directories);
    walk.levels.push_back(std::move(level));
    // The roots stay open: a level that cannot be had through ".." is opened again from
    // the nearest one above that is open.
    // A level among an archive's members holds few descriptors and could not be had
    // again: it stays.
    if (walk.levels.size() > walk.levels_open + 1) {
        std::shared_ptr<Directories>& oldest =
            walk.levels[walk.levels.size() - 1 - walk.levels_open].directories;
        if (oldest != nullptr && oldest->members[CHANGED] == nullptr &&
            oldest->members[ORIGINAL] == nullptr) {
            oldest.reset();
        }
    }
    return true;
}

// Opens again one side of the closed level `index` by the names of the levels below the
// nearest open one above it, each opened without following a link and known by its
// identity, so that a tree changed since cannot lead the walk elsewhere. NO_FILE if any
// of them is no longer the one it was.
FileHandle open_by_names(const Walk& walk, std::size_t index, int side) {
    std::size_t above = index;
    while (walk.levels[above].directories == nullptr) {
        --above;  // the roots are never closed
    }
    FileHandle directory = walk.levels[above].directories->handles[side];
    for (std::size_t below = above + 1; below <= index; ++below) {
        const Level& level = walk.levels[below];
        OpenedEntry opened = open_in_directory(directory, level.name.c_str(), EntryKind::directory);
        if (below > above + 1) {
            close_file(directory);  // one on the way
        }
        if (opened.file != NO_FILE && (opened.kind != EntryKind::directory ||
                                       opened.facts.identity != level.identities[side])) {
            close_file(opened.file);
            opened.file = NO_FILE;
        }
        if (opened.file == NO_FILE) {
            return NO_FILE;
        }
        directory = opened.file;
    }
    return directory;
}

// Opens again the directories of the closed level `index`, for the walk to go on with
// its entries: through ".." of the level below where that is open and still leads there
// (the quick way), else by names from above. False, with each side that cannot be had
// reported, when the level is no longer where it was.
bool reopen(Walk& walk, std::size_t index) {
    Level& level = walk.levels[index];
    const std::shared_ptr<Directories>& below = walk.levels[index + 1].directories;
    auto reopened = std::make_shared<Directories>();
    bool both = true;
    for (int side : {CHANGED, ORIGINAL}) {
        FileHandle& handle = reopened->handles[side];
        if (below != nullptr) {
            handle = open_parent_directory(below->handles[side], level.identities[side]);
        }
        if (handle == NO_FILE) {
            handle = open_by_names(walk, index, side);
        }
        if (handle == NO_FILE) {
            both = false;
            report_error(walk, walk.paths[side].substr(0, level.path_lengths[side]),
                         FileFailure::open, STATUS_CANNOT_OPEN[side]);
        }
    }
    if (both) {
        level.directories = std::move(reopened);
    }
    return both;
}

// Ends the deepest level, and opens its parent's directories again if they were closed.
// A parent that is no longer where it was is reported, and the walk of it ends there;
// the levels above it go on.
void leave(Walk& walk) {
    std::size_t deepest = walk.levels.size() - 1;
    if (deepest >= 1 && walk.levels[deepest - 1].directories == nullptr &&
        !reopen(walk, deepest - 1)) {
        Level& parent = walk.levels[deepest - 1];
        parent.at[CHANGED] = parent.entries[CHANGED].size();  // nothing more of it
        parent.at[ORIGINAL] = parent.entries[ORIGINAL].size();
    }
    walk.levels.pop_back();
    if (!walk.levels.empty()) {
        for (int side : {CHANGED, ORIGINAL}) {
            // The paths below a root begin with it less its trailing "/"s: the root's own
            // is the one given.
            if (walk.levels.size() == 1) {
                walk.paths[side] = walk.roots[side];
            } else {
                walk.paths[side].resize(walk.levels.back().path_lengths[side]);
            }
        }
    }
}

// Reports that the archive at `path` could not be read to its end: what it held before
// the failure is walked.
void report_archive_failure(Walk& walk, const std::string& path, const std::string& reason,
                            int side) {
    Item item;
    item.kind = Item::Kind::message;
    item.text = path;
    item.reason = reason;
    item.failure = FileFailure::read;
    item.error_status = STATUS_CANNOT_READ[side];
    emit(walk, std::move(item));
}

// What the original side's reading of an archive needs, on a thread of its own.
struct BelowOpening {
    const Directories& above;
    const DirectoryEntry& entry;
    Directories& below;
    Spool& spool;
    std::string& failure;
    Lockstep* lockstep = nullptr;
    bool opened = false;
};

void open_original_below(BelowOpening& opening) {
    opening.opened = open_below(opening.above, ORIGINAL, opening.entry, opening.below,
                                opening.spool, opening.failure, opening.lockstep);
    if (opening.lockstep != nullptr) {
        lockstep_gone(*opening.lockstep, ORIGINAL);
    }
}

// Opens both sides of a pair of directories, at `paths`, into `below`. Two archives are
// read at once, the original's on a thread of the budget where one is free:
// decompressing them is most of what walking them costs. Where another is free too, the
// members that come up on both sides together are compared as they stream.
bool open_both_below(Walk& walk, const Directories& above, const DirectoryEntry (&entries)[2],
                     const std::string (&paths)[2], Directories& below,
                     std::string (&failures)[2]) {
    bool both_read = entries[CHANGED].archive && entries[ORIGINAL].archive;
    BelowOpening opening{above, entries[ORIGINAL], below, walk.spool, failures[ORIGINAL]};
    std::thread original;
    if (both_read && ready_spool(walk.spool) && take_threads(1, 1, 0) == 1) {
        opening.lockstep = start_lockstep(walk.pair_settings, walk.out, paths, walk.spool);
        hold_interruptions();  // a stop request comes to this thread
        try {
            original = std::thread(open_original_below, std::ref(opening));
        } catch (const std::system_error&) {
            give_back_threads(1, 0);
        }
        release_interruptions();
    }
    if (!original.joinable()) {
        end_lockstep(opening.lockstep);  // the sides are read one after the other
        opening.lockstep = nullptr;
    }
    bool changed = open_below(above, CHANGED, entries[CHANGED], below, walk.spool,
                              failures[CHANGED], opening.lockstep);
    if (opening.lockstep != nullptr) {
        lockstep_gone(*opening.lockstep, CHANGED);
    }
    if (original.joinable()) {
        original.join();
        give_back_threads(1, 0);
        end_lockstep(opening.lockstep);
    } else {
        open_original_below(opening);
    }
    return changed && opening.opened;
}

// Two same-named directories (or archives, read as directories) are entered in place,
// once each has been opened and found to be one; anything else is a pair, compared in
// its turn.
void pair_entries(Walk& walk, const std::shared_ptr<Directories>& directories,
                  const DirectoryEntry (&entries)[2]) {
    const std::string& name = entries[CHANGED].name;
    std::string paths[2] = {walk.paths[CHANGED], walk.paths[ORIGINAL]};
    append_name(paths[CHANGED], name);
    append_name(paths[ORIGINAL], name);
    if (entries[CHANGED].kind == EntryKind::directory &&
        entries[ORIGINAL].kind == EntryKind::directory) {
        auto entered = std::make_shared<Directories>();
        std::string failures[2];
        bool both = open_both_below(walk, *directories, entries, paths, *entered, failures);
        for (int side : {CHANGED, ORIGINAL}) {
            if (!failures[side].empty()) {
                report_archive_failure(walk, paths[side], failures[side], side);
            }
        }
        if (both) {
            std::string above[2] = {walk.paths[CHANGED], walk.paths[ORIGINAL]};
            walk.paths[CHANGED] = std::move(paths[CHANGED]);
            walk.paths[ORIGINAL] = std::move(paths[ORIGINAL]);
            if (!enter(walk, std::move(entered), name)) {
                walk.paths[CHANGED] = std::move(above[CHANGED]);
                walk.paths[ORIGINAL] = std::move(above[ORIGINAL]);
            }
            return;
        }
        // Not both directories any more, or one cannot be opened: the pair tells what
        // each is now, or the failure.
    }
    Item item;
    item.kind = Item::Kind::pair;
    item.directories = directories;
    item.name = name;
    item.hints[CHANGED] = entries[CHANGED].kind;
    item.hints[ORIGINAL] = entries[ORIGINAL].kind;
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
    const DirectoryEntry pair[2] = {entries[CHANGED][at[CHANGED]], entries[ORIGINAL][at[ORIGINAL]]};
    const std::shared_ptr<Directories> directories = level.directories;
    ++at[CHANGED];
    ++at[ORIGINAL];
    pair_entries(walk, directories, pair);
}

// What opening one root needs, on a thread of its own for the original's.
struct RootOpening {
    const char* name;
    int side;
    bool archives;
    Directories& below;
    Spool& spool;
    std::string& shown;
    std::string failure;
    bool opened = false;
    Lockstep* lockstep = nullptr;
};

void open_one_root(RootOpening& opening) {
    opening.opened = open_root(opening.name, opening.side, opening.archives, opening.below,
                               opening.spool, opening.shown, opening.failure, opening.lockstep);
    if (opening.lockstep != nullptr) {
        lockstep_gone(*opening.lockstep, opening.side);
    }
}

// Opens both roots; with --archives the original's on a thread of the budget where one is
// free, so that two archives are read at once, and where another is free too, the members
// that come up on both together are compared as they stream.
void open_roots(Walk& walk, RootOpening (&openings)[2]) {
    std::thread original;
    Lockstep* lockstep = nullptr;
    if (openings[ORIGINAL].archives && ready_spool(openings[ORIGINAL].spool) &&
        take_threads(1, 1, 0) == 1) {
        // An archive's path in the walk is its name with "!" appended.
        const std::string paths[2] = {std::string(openings[CHANGED].name) + "!",
                                      std::string(openings[ORIGINAL].name) + "!"};
        lockstep = start_lockstep(walk.pair_settings, walk.out, paths, walk.spool);
        openings[CHANGED].lockstep = lockstep;
        openings[ORIGINAL].lockstep = lockstep;
        hold_interruptions();  // a stop request comes to this thread
        try {
            original = std::thread(open_one_root, std::ref(openings[ORIGINAL]));
        } catch (const std::system_error&) {
            give_back_threads(1, 0);
        }
        release_interruptions();
    }
    if (!original.joinable()) {
        end_lockstep(lockstep);  // the sides are read one after the other
        lockstep = nullptr;
        openings[CHANGED].lockstep = nullptr;
        openings[ORIGINAL].lockstep = nullptr;
    }
    open_one_root(openings[CHANGED]);
    if (original.joinable()) {
        original.join();
        give_back_threads(1, 0);
        end_lockstep(lockstep);
    } else {
        open_one_root(openings[ORIGINAL]);
    }
}

}  // namespace

int compare_trees(const RunSettings& settings, const char* const (&roots)[2], Output& out) {
    RunSettings pair_settings = settings;
    pair_settings.summary = false;
    pair_settings.progress = When::never;  // pairs go by too fast for a line of their own
    // Descriptors are a budget like threads: a walk short of them keeps fewer levels
    // open, fewer workers and fewer pairs waiting, and fails no open for the lack.
    DescriptorBudget budget = descriptor_budget(open_files_left(), settings.search.threads);
    Walk walk{pair_settings,
              out,
              start_pipeline(pair_settings, out, budget.workers, budget.most_waiting),
              budget.levels_open,
              {},
              {roots[CHANGED], roots[ORIGINAL]},
              {settings.exclude_patterns, settings.archives},
              {},
              {}};
    auto directories = std::make_shared<Directories>();
    bool both = true;
    RootOpening openings[2] = {{roots[CHANGED],
                                CHANGED,
                                settings.archives,
                                *directories,
                                walk.spool,
                                walk.roots[CHANGED],
                                {},
                                false},
                               {roots[ORIGINAL],
                                ORIGINAL,
                                settings.archives,
                                *directories,
                                walk.spool,
                                walk.roots[ORIGINAL],
                                {},
                                false}};
    open_roots(walk, openings);
    for (int side : {CHANGED, ORIGINAL}) {
        bool opened = openings[side].opened;
        const std::string& failure = openings[side].failure;
        walk.paths[side] = walk.roots[side];
        if (!opened && !interrupted()) {  // a stop request ends the reading of an archive
            report_error(walk, walk.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
        } else if (!failure.empty()) {
            report_archive_failure(walk, walk.paths[side], failure, side);
        }
        both = both && opened;
    }
    if (both && enter(walk, std::move(directories), {})) {
        while (!walk.stopped && !walk.levels.empty()) {
            walk_one_step(walk);
            walk.stopped = walk.stopped || interrupted();
        }
    }
    finish_pipeline(walk);
    if (interrupted()) {
        remove_spool(walk.spool);  // the workers still reading keep what they have open
        return STATUS_INTERRUPTED;
    }
    walk.levels.clear();  // a walk that stopped early closes what it had open
    remove_spool(walk.spool);
    // Without errors or refusals, 1 means exactly that something differs or is on one
    // side only.
    int status = walk.differing > 0 || walk.only_in_one > 0 ? STATUS_DIFFERENT : STATUS_IDENTICAL;
    if (walk.first_error != 0) {
        status = walk.first_error;
    } else if (walk.refused) {
        status = STATUS_TOO_GREAT;
    }
    // --brief reads a pair only to its first difference: what its masks hold is not all
    // read, so not told.
    bool masked = (settings.ignore_stamps || !settings.ignore_ranges.empty()) && !settings.brief;
    write_walk_end(
        out, status,
        {walk.pairs, walk.differing, walk.only_in_one, walk.errors, masked, walk.ignored_bytes},
        settings.summary);
    return status;
}
