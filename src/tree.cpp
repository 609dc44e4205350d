#include "tree.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/condition_wait.hpp"
#include "thread_budget.hpp"

namespace {

// One thing the walk writes, in its place in walk order: a line on standard output, a
// message on standard error, or what a pair of files wrote.
struct Item {
    enum class Kind { line, message, pair } kind = Kind::line;
    std::string text;             // the line or the message
    bool differing_pair = false;  // a line that tells how a pair differs (links, kinds)
    int error_status = 0;         // of a message
    std::string paths[2];         // of a pair
    // The pair's files, opened by the walk and closed once the pair is written. A worker
    // borrows them; `redo` when its output outgrew what a worker may keep: it is compared
    // again in its turn, from the files' start.
    FileHandle files[2] = {NO_FILE, NO_FILE};
    enum class State { waiting, running, done, redo } state = State::waiting;
    std::string out;
    std::string errors;
    int status = 0;
};

struct Pipeline;

// A directory being walked, on both sides: the open directories its entries are opened
// relative to, its entries, and how far the walk is through them.
struct Level {
    FileHandle directories[2] = {NO_FILE, NO_FILE};  // NO_FILE while closed, deep in a tree
    FileIdentity identities[2];                      // to know it again when it is reopened
    std::vector<DirectoryEntry> entries[2];          // each sorted by name in byte order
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
    bool differs = false;
    bool stopped = false;  // interrupted, or standard output cannot be written
};

// Directories kept open above the one being walked; a deeper tree closes the oldest and
// opens it again through ".." on the way back, so that any depth is walked with few
// files open.
constexpr std::size_t LEVELS_KEPT_OPEN = 32;

// Pairs compared on several threads while the walk goes on, each pair's output kept
// until its turn, so that what is written is what one thread writes. At most `ahead`
// items wait at once, and they keep at most CAPTURED_MEMORY bytes between them: memory
// stays bounded however large the tree.
struct Pipeline {
    static constexpr std::size_t CAPTURED_MEMORY = 16 * 1024 * 1024;
    static constexpr std::size_t MOST_CAPTURED = 256 * 1024;
    // What a worker needs besides its thread: its output and the blocks of its inputs.
    static constexpr std::size_t WORKER_MEMORY = OUTPUT_BUFFER_SIZE + 2 * INPUT_BLOCK_SIZE;
    // Copies, not references: after a stop request the workers outlive the walk.
    const RunSettings settings;
    // A worker writes as standard output would: escaped names, lines, colour.
    const bool to_terminal;
    const bool errors_to_terminal;
    const bool colour;
    const std::size_t ahead;
    const std::size_t capture_limit;
    const std::size_t most_workers;
    std::mutex lock;
    std::condition_variable work_waiting;  // for the workers: a pair to compare, or the end
    std::condition_variable pair_done;     // for the walk: a pair is compared
    std::deque<Item> items;                // in walk order, the oldest first
    std::size_t idle = 0;                  // workers waiting for a pair
    bool closing = false;
    std::vector<std::thread> workers;  // the walk's alone

    Pipeline(const RunSettings& pair_settings, const Output& out, std::size_t threads)
        : settings(pair_settings),
          to_terminal(out.to_terminal),
          errors_to_terminal(out.errors_to_terminal),
          colour(out.colour),
          ahead(4 * threads),
          capture_limit(std::min(MOST_CAPTURED, CAPTURED_MEMORY / ahead)),
          most_workers(threads) {}
};

std::string_view kind_name(EntryKind kind) {
    switch (kind) {
        case EntryKind::regular:
            return "regular file";
        case EntryKind::directory:
            return "directory";
        case EntryKind::symbolic_link:
            return "symbolic link";
        case EntryKind::fifo:
            return "fifo";
        case EntryKind::socket:
            return "socket";
        case EntryKind::character_device:
            return "character special file";
        case EntryKind::block_device:
            return "block special file";
        case EntryKind::missing:
            break;
    }
    return "missing file";
}

void close_files(FileHandle (&files)[2]) {
    for (FileHandle& file : files) {
        close_file(file);
        file = NO_FILE;
    }
}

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
        walk.differs = true;
        walk.refused = walk.refused || status == STATUS_TOO_GREAT;
    }
}

// A pair as run control compares it: from its files' start, which the walk opened.
int compare_here(const RunSettings& settings, Item& item, Output& out) {
    Pair pair{{item.paths[CHANGED].c_str(), item.paths[ORIGINAL].c_str()}};
    pair.files[CHANGED] = item.files[CHANGED];
    pair.files[ORIGINAL] = item.files[ORIGINAL];
    pair.in_tree = true;
    return run_comparison(settings, pair, out);
}

// Writes an item in its turn and counts it.
void write_item(Walk& walk, Item& item) {
    switch (item.kind) {
        case Item::Kind::line:
            put_text(walk.out, item.text);
            lines_complete(walk.out);
            if (item.differing_pair) {
                ++walk.pairs;
                ++walk.differing;
            }
            walk.stopped = walk.stopped || output_stopped(walk.out);
            return;
        case Item::Kind::message:
            write_error(walk.out, {item.text});
            note_error(walk, item.error_status);
            return;
        case Item::Kind::pair:
            break;
    }
    if (walk.pipeline == nullptr || item.state == Item::State::redo) {
        for (FileHandle file : item.files) {
            (void)move_to(file, 0);  // a worker read some of it
        }
        count_pair(walk, compare_here(walk.pair_settings, item, walk.out));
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

bool ready(const Item& item) {
    return item.kind != Item::Kind::pair || item.state == Item::State::done ||
           item.state == Item::State::redo;
}

// Writes the oldest item once it is ready.
void write_oldest(Walk& walk) {
    Pipeline& pipeline = *walk.pipeline;
    std::unique_lock<std::mutex> guard(pipeline.lock);
    if (!wait_unless_stopped(pipeline.pair_done, guard,
                             [&] { return ready(pipeline.items.front()); })) {
        walk.stopped = true;
        return;
    }
    Item item = std::move(pipeline.items.front());
    pipeline.items.pop_front();
    guard.unlock();
    write_item(walk, item);
}

void compare_waiting_pairs(Pipeline& pipeline);

// Another worker, when every worker is busy and the budget has a thread for it.
void add_worker(Pipeline& pipeline) {
    if (pipeline.workers.size() == pipeline.most_workers ||
        take_threads(1, 1, Pipeline::WORKER_MEMORY) == 0) {
        return;
    }
    // The workers never take a stop request: it comes to this thread, in its waits.
    hold_interruptions();
    try {
        pipeline.workers.emplace_back(compare_waiting_pairs, std::ref(pipeline));
    } catch (const std::system_error&) {
        give_back_threads(1, Pipeline::WORKER_MEMORY);  // the workers there are go on
    }
    release_interruptions();
}

void emit(Walk& walk, Item item) {
    if (walk.pipeline == nullptr) {
        write_item(walk, item);
        return;
    }
    Pipeline& pipeline = *walk.pipeline;
    bool for_a_worker = item.kind == Item::Kind::pair;
    bool all_busy = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(pipeline.lock);
            if (pipeline.items.size() < pipeline.ahead) {
                pipeline.items.push_back(std::move(item));
                all_busy = pipeline.idle == 0;
                break;
            }
        }
        write_oldest(walk);
        if (walk.stopped) {
            close_files(item.files);
            return;
        }
    }
    if (for_a_worker) {
        if (all_busy) {
            add_worker(pipeline);
        }
        pipeline.work_waiting.notify_one();
    }
}

void write_line(Walk& walk, std::initializer_list<std::string_view> parts, bool differing_pair) {
    Item item;
    item.kind = Item::Kind::line;
    item.differing_pair = differing_pair;
    for (std::string_view part : parts) {
        item.text += part;
    }
    item.text += '\n';
    emit(walk, std::move(item));
}

void report_error(Walk& walk, const std::string& name, FileFailure failure, int status) {
    Item item;
    item.kind = Item::Kind::message;
    item.text = file_failure_message(walk.out, name, failure);
    item.error_status = status;
    emit(walk, std::move(item));
}

// A worker: compares the oldest pair not yet taken, into memory, until the walk ends.
void compare_waiting_pairs(Pipeline& pipeline) {
    auto out = std::make_unique<Output>();
    std::unique_lock<std::mutex> guard(pipeline.lock);
    for (;;) {
        auto waiting = pipeline.items.end();
        ++pipeline.idle;
        bool woken = wait_unless_stopped(pipeline.work_waiting, guard, [&] {
            waiting = std::find_if(pipeline.items.begin(), pipeline.items.end(), [](const Item& i) {
                return i.kind == Item::Kind::pair && i.state == Item::State::waiting;
            });
            return pipeline.closing || waiting != pipeline.items.end();
        });
        --pipeline.idle;
        if (!woken || pipeline.closing) {
            return;
        }
        Item& item = *waiting;  // stays in place: only the oldest, once done, is taken out
        item.state = Item::State::running;
        Item borrowed;
        borrowed.paths[0] = item.paths[0];
        borrowed.paths[1] = item.paths[1];
        borrowed.files[0] = item.files[0];
        borrowed.files[1] = item.files[1];
        guard.unlock();

        std::string written;
        std::string errors;
        out->used = 0;
        out->failed = false;
        out->outgrown = false;
        out->to_terminal = pipeline.to_terminal;
        out->errors_to_terminal = pipeline.errors_to_terminal;
        out->colour = pipeline.colour;
        out->captured = &written;
        out->captured_errors = &errors;
        out->capture_limit = pipeline.capture_limit;
        int status = compare_here(pipeline.settings, borrowed, *out);
        bool kept = flush_output(*out);

        guard.lock();
        item.out = std::move(written);
        item.errors = std::move(errors);
        item.status = status;
        item.state = kept ? Item::State::done : Item::State::redo;
        pipeline.pair_done.notify_one();  // only the walk waits for it
    }
}

// The pipeline for the pairs, or null when one thread does it all. Its workers start as
// pairs wait for them.
Pipeline* start_pipeline(const RunSettings& settings, const Output& out) {
    int threads = settings.search.threads;
    return threads <= 1 ? nullptr : new Pipeline(settings, out, static_cast<std::size_t>(threads));
}

// Writes what is left in turn and ends the workers; after a stop request they are left
// as they are, for the process to end by the request without waiting for them.
void finish_pipeline(Walk& walk) {
    Pipeline* pipeline = walk.pipeline;
    if (pipeline == nullptr) {
        return;
    }
    while (!walk.stopped && !pipeline->items.empty()) {
        write_oldest(walk);
    }
    {
        // A walk stopped by a failed write leaves pairs behind: the running ones finish,
        // or a stop request ends the wait for them.
        std::unique_lock<std::mutex> guard(pipeline->lock);
        pipeline->closing = true;
        pipeline->work_waiting.notify_all();
        if (!wait_unless_stopped(pipeline->pair_done, guard, [&] {
                return std::none_of(pipeline->items.begin(), pipeline->items.end(),
                                    [](const Item& i) { return i.state == Item::State::running; });
            })) {
            return;
        }
        for (Item& item : pipeline->items) {
            close_files(item.files);
        }
        pipeline->items.clear();
    }
    for (std::thread& worker : pipeline->workers) {
        worker.join();
    }
    give_back_threads(static_cast<int>(pipeline->workers.size()), Pipeline::WORKER_MEMORY);
    delete pipeline;
}

// Starts walking the open directories `directories` (this function's from now on), one
// level below the one before, at the walk's paths. False, with the directories closed
// and the failure reported, when a side cannot be listed.
bool enter(Walk& walk, FileHandle (&directories)[2]) {
    Level level;
    bool both = true;
    for (int side : {CHANGED, ORIGINAL}) {
        level.path_lengths[side] = walk.paths[side].size();
        std::optional<std::vector<DirectoryEntry>> read = directory_entries(directories[side]);
        std::optional<FileIdentity> identity = file_identity(directories[side]);
        if (!read || !identity) {
            report_error(walk, walk.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            both = false;
            continue;
        }
        level.identities[side] = *identity;
        level.entries[side] = std::move(*read);
        std::sort(level.entries[side].begin(), level.entries[side].end(),
                  [](const DirectoryEntry& a, const DirectoryEntry& b) {
                      return a.name < b.name;  // std::string compares bytes
                  });
    }
    if (!both) {
        close_files(directories);
        return false;
    }
    level.directories[CHANGED] = directories[CHANGED];
    level.directories[ORIGINAL] = directories[ORIGINAL];
    walk.levels.push_back(std::move(level));
    if (walk.levels.size() > LEVELS_KEPT_OPEN) {
        close_files(walk.levels[walk.levels.size() - 1 - LEVELS_KEPT_OPEN].directories);
    }
    return true;
}

// Ends the deepest level: its directories are closed, and its parent's opened again
// through ".." if they were closed. False when a parent is no longer where it was: the
// walk of that level ends there, reported.
void leave(Walk& walk) {
    Level& done = walk.levels.back();
    if (walk.levels.size() >= 2) {
        Level& parent = walk.levels[walk.levels.size() - 2];
        for (int side : {CHANGED, ORIGINAL}) {
            if (parent.directories[side] != NO_FILE) {
                continue;
            }
            parent.directories[side] =
                open_parent_directory(done.directories[side], parent.identities[side]);
            if (parent.directories[side] == NO_FILE) {
                walk.paths[side].resize(parent.path_lengths[side]);
                report_error(walk, walk.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
                parent.at[CHANGED] = parent.entries[CHANGED].size();  // nothing more of it
                parent.at[ORIGINAL] = parent.entries[ORIGINAL].size();
            }
        }
    }
    close_files(done.directories);
    walk.levels.pop_back();
    if (!walk.levels.empty()) {
        for (int side : {CHANGED, ORIGINAL}) {
            walk.paths[side].resize(walk.levels.back().path_lengths[side]);
        }
    }
}

// The path of `name` in a directory at `path`: a root given with a trailing "/" gets no
// second one.
void append_name(std::string& path, const std::string& name) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
}

// One name that is on both sides, opened on each as it is now: the listing's kinds are
// hints, and what each open file is decides. Nothing is followed or waited for, so a
// tree that changes while it is walked can neither lead the walk out of itself nor
// hold it up.
void compare_entries(Walk& walk, const FileHandle (&directories)[2], const std::string& name,
                     const EntryKind (&hints)[2]) {
    const std::string paths[2] = {walk.paths[CHANGED], walk.paths[ORIGINAL]};
    std::string entry_paths[2] = {paths[CHANGED], paths[ORIGINAL]};
    append_name(entry_paths[CHANGED], name);
    append_name(entry_paths[ORIGINAL], name);
    OpenedEntry opened[2];
    for (int side : {CHANGED, ORIGINAL}) {
        opened[side] = open_in_directory(directories[side], name.c_str(), hints[side]);
    }
    FileHandle files[2] = {opened[CHANGED].file, opened[ORIGINAL].file};
    const EntryKind kinds[2] = {opened[CHANGED].kind, opened[ORIGINAL].kind};
    for (int side : {CHANGED, ORIGINAL}) {
        if (kinds[side] == EntryKind::missing) {
            close_files(files);
            report_error(walk, entry_paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            return;
        }
    }
    if (kinds[CHANGED] == EntryKind::directory && kinds[ORIGINAL] == EntryKind::directory) {
        walk.paths[CHANGED] = entry_paths[CHANGED];
        walk.paths[ORIGINAL] = entry_paths[ORIGINAL];
        if (!enter(walk, files)) {
            walk.paths[CHANGED] = paths[CHANGED];
            walk.paths[ORIGINAL] = paths[ORIGINAL];
        }
        return;
    }
    if (kinds[CHANGED] == EntryKind::regular && kinds[ORIGINAL] == EntryKind::regular) {
        Item item;
        item.kind = Item::Kind::pair;
        item.paths[CHANGED] = std::move(entry_paths[CHANGED]);
        item.paths[ORIGINAL] = std::move(entry_paths[ORIGINAL]);
        item.files[CHANGED] = files[CHANGED];
        item.files[ORIGINAL] = files[ORIGINAL];
        emit(walk, std::move(item));
        return;
    }
    close_files(files);
    if (kinds[CHANGED] == EntryKind::symbolic_link && kinds[ORIGINAL] == EntryKind::symbolic_link) {
        // A link is told by what it says, never followed: nothing outside the trees is
        // read, and no loop is walked.
        std::optional<std::string> targets[2];
        for (int side : {CHANGED, ORIGINAL}) {
            targets[side] = link_target(directories[side], name.c_str());
            if (!targets[side]) {
                report_error(walk, entry_paths[side], FileFailure::read, STATUS_CANNOT_READ[side]);
                return;
            }
        }
        if (*targets[CHANGED] == *targets[ORIGINAL]) {
            ++walk.pairs;
            return;
        }
        write_line(walk,
                   {"Symbolic links ", shown_on_output(walk.out, entry_paths[CHANGED]), " and ",
                    shown_on_output(walk.out, entry_paths[ORIGINAL]), " differ"},
                   true);
    } else {
        // A FIFO, a socket or a device is never opened for reading, on one side or both:
        // it could block the walk, or be endless.
        write_line(walk,
                   {"File ", shown_on_output(walk.out, entry_paths[CHANGED]), " is a ",
                    kind_name(kinds[CHANGED]), " while file ",
                    shown_on_output(walk.out, entry_paths[ORIGINAL]), " is a ",
                    kind_name(kinds[ORIGINAL])},
                   true);
    }
    walk.differs = true;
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
        write_line(walk,
                   {"Only in ", shown_on_output(walk.out, walk.paths[only]), ": ",
                    shown_on_output(walk.out, entries[only][at[only]].name)},
                   false);
        ++walk.only_in_one;
        walk.differs = true;
        ++at[only];
        return;
    }
    // The level moves on first: entering a directory adds a level below, which may move
    // this one in memory.
    const std::string name = entries[CHANGED][at[CHANGED]].name;
    const EntryKind hints[2] = {entries[CHANGED][at[CHANGED]].kind,
                                entries[ORIGINAL][at[ORIGINAL]].kind};
    const FileHandle directories[2] = {level.directories[CHANGED], level.directories[ORIGINAL]};
    ++at[CHANGED];
    ++at[ORIGINAL];
    compare_entries(walk, directories, name, hints);
}

}  // namespace

int compare_trees(const RunSettings& settings, const char* const (&roots)[2], Output& out) {
    RunSettings pair_settings = settings;
    pair_settings.summary = false;
    pair_settings.progress = When::never;  // pairs go by too fast for a line of their own
    Walk walk{pair_settings, out, start_pipeline(pair_settings, out), {}, {}};
    FileHandle directories[2] = {NO_FILE, NO_FILE};
    for (int side : {CHANGED, ORIGINAL}) {
        walk.paths[side] = roots[side];
        directories[side] = open_directory(roots[side]);
        if (directories[side] == NO_FILE) {
            report_error(walk, walk.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
        }
    }
    if (directories[CHANGED] == NO_FILE || directories[ORIGINAL] == NO_FILE) {
        close_files(directories);
    } else if (enter(walk, directories)) {
        while (!walk.stopped && !walk.levels.empty()) {
            walk_one_step(walk);
            walk.stopped = walk.stopped || interrupted();
        }
    }
    finish_pipeline(walk);
    if (interrupted()) {
        return STATUS_INTERRUPTED;
    }
    for (Level& level : walk.levels) {
        close_files(level.directories);
    }
    if (settings.summary && !output_stopped(out)) {
        put_text(out, "Summary: ");
        put_count(out, walk.pairs, " pair compared, ", " pairs compared, ");
        put_decimal(out, walk.differing);
        put_text(out, " differing, ");
        put_decimal(out, walk.only_in_one);
        put_text(out, " only in one tree, ");
        put_count(out, walk.errors, " error.\n", " errors.\n");
    }
    if (walk.first_error != 0) {
        return walk.first_error;
    }
    if (walk.refused) {
        return STATUS_TOO_GREAT;
    }
    return walk.differs ? STATUS_DIFFERENT : STATUS_IDENTICAL;
}
