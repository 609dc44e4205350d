#include "tree.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "exclude.hpp"
#include "platform/condition_wait.hpp"
#include "report/json.hpp"
#include "thread_budget.hpp"

namespace {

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

// One thing the walk writes, in its place in walk order: a line on standard output, a
// message on standard error, or what a pair of entries wrote.
struct Item {
    enum class Kind { only_in, message, pair } kind = Kind::only_in;
    std::string text;    // the name an entry on one side only has, or a message is about
    std::string path;    // of the directory that holds an entry on one side only
    int side = CHANGED;  // that entry's
    FileFailure failure = FileFailure::open;  // of a message
    int error_status = 0;                     // of a message
    // A pair: two same-named entries that are not both directories, opened where they
    // are compared (on a worker, beside the walk) relative to their directories.
    std::shared_ptr<const Directories> directories;
    std::string name;
    EntryKind hints[2] = {EntryKind::missing, EntryKind::missing};  // the listings' kinds
    std::string paths[2];
    // The pair's files once opened, closed when the pair is written. `redo` when its
    // output outgrew what a worker may keep: it is compared again in its turn, from the
    // files' start.
    FileHandle files[2] = {NO_FILE, NO_FILE};
    FileFacts facts[2];  // of `files`, from the look that opened them
    enum class State { waiting, running, done, redo } state = State::waiting;
    std::string out;
    std::string errors;
    int status = 0;
};

struct Pipeline;

struct Worker {
    std::thread thread;
    bool gone = false;  // has left, giving its thread back: to be joined
};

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

// A worker with no pair for this long leaves, giving its thread back to the budget, for
// the searches of the large pairs still running.
constexpr std::chrono::milliseconds IDLE_WORKER_LEAVES_AFTER{2};

// A worker that runs out of pairs looks for the next one this long before it sleeps: the
// walk lists a pair every few microseconds, and a sleep and a wake-up cost as much.
constexpr std::chrono::microseconds WORKER_SPINS_FOR{50};

// The most workers that spin at once: more would only take processor time from those
// comparing, and from the walk.
constexpr std::size_t MOST_LOOKING = 2;

// How many pairs may wait for each busy worker before another is woken or started.
constexpr std::size_t PAIRS_WAITING_PER_WORKER = 8;

// The most pairs a worker takes at once.
constexpr std::size_t MOST_TAKEN_AT_ONCE = 8;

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
    const bool json;
    const std::size_t ahead;
    const std::size_t capture_limit;
    const std::size_t most_workers;
    std::mutex lock;
    std::condition_variable work_waiting;  // for the workers: a pair to compare, or the end
    std::condition_variable pair_done;     // for the walk: a pair is compared
    std::deque<Item> items;                // in walk order, the oldest first
    std::size_t live = 0;                  // workers that have not left
    std::size_t gone = 0;                  // workers that have left, not yet joined
    std::size_t idle = 0;                  // workers waiting for a pair
    std::atomic<std::size_t> untaken{0};   // pairs no worker has taken, read while spinning
    std::atomic<std::size_t> spinning{0};  // workers looking for a pair before they sleep
    // The walk waits for the oldest item (or, closing, for every running one): only then
    // is a worker's wake-up of it worth its cost.
    bool walk_waiting = false;
    bool closing = false;
    // The walk's alone, but for `gone`, which a worker sets under the lock as it leaves.
    std::list<Worker> workers;

    Pipeline(const RunSettings& pair_settings, const Output& out, std::size_t threads)
        : settings(pair_settings),
          to_terminal(out.to_terminal),
          errors_to_terminal(out.errors_to_terminal),
          colour(out.colour),
          json(out.json),
          ahead(16 * threads),
          capture_limit(std::min(MOST_CAPTURED, CAPTURED_MEMORY / ahead)),
          most_workers(threads) {}
};

// What a kind line calls an entry; an empty regular file is told apart, as tree tools
// have always told it.
std::string_view kind_name(EntryKind kind, const FileFacts& facts) {
    switch (kind) {
        case EntryKind::regular:
            return facts.size == 0 ? "regular empty file" : "regular file";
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

// The path of `name` in a directory at `path`: a root given with a trailing "/" gets no
// second one.
void append_name(std::string& path, const std::string& name) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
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
        walk.refused = walk.refused || status == STATUS_TOO_GREAT;
    }
}

// A pair of regular files as run control compares it, from the files' start.
int compare_files(const RunSettings& settings, const Item& item, Output& out) {
    Pair pair{{item.paths[CHANGED].c_str(), item.paths[ORIGINAL].c_str()}};
    pair.files[CHANGED] = item.files[CHANGED];
    pair.files[ORIGINAL] = item.files[ORIGINAL];
    pair.facts = &item.facts;
    pair.in_tree = true;
    pair.lengths_count = true;  // a file cut short is not the same file
    return run_comparison(settings, pair, out);
}

// Opens both entries of a pair as they are now and writes what the walk writes for them
// into `out`: the listing of two regular files, a line for links that differ or kinds
// that do, or the message of a failure. The listings' kinds are hints; what each open
// file is decides, and nothing is followed or waited for, so a tree that changes while
// it is walked can neither lead the walk out of itself nor hold it up. Returns the
// status of the pair, as a run's: STATUS_IDENTICAL, STATUS_DIFFERENT for anything that
// differs, STATUS_TOO_GREAT, or an error status. The files stay open in `item`.
int compare_entries(const RunSettings& settings, const Directories& directories, Item& item,
                    Output& out) {
    EntryKind kinds[2];
    for (int side : {CHANGED, ORIGINAL}) {
        OpenedEntry opened =
            open_in_directory(directories.handles[side], item.name.c_str(), item.hints[side]);
        kinds[side] = opened.kind;
        item.files[side] = opened.file;
        item.facts[side] = opened.facts;
    }
    for (int side : {CHANGED, ORIGINAL}) {
        if (kinds[side] == EntryKind::missing) {
            report_file_failure(out, item.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            return STATUS_CANNOT_OPEN[side];
        }
    }
    if (kinds[CHANGED] == EntryKind::regular && kinds[ORIGINAL] == EntryKind::regular) {
        return compare_files(settings, item, out);
    }
    close_files(item.files);
    const std::string shown[2] = {shown_on_output(out, item.paths[CHANGED]),
                                  shown_on_output(out, item.paths[ORIGINAL])};
    if (kinds[CHANGED] == EntryKind::symbolic_link && kinds[ORIGINAL] == EntryKind::symbolic_link) {
        // A link is told by what it says, never followed: nothing outside the trees is
        // read, and no loop is walked.
        std::optional<std::string> targets[2];
        for (int side : {CHANGED, ORIGINAL}) {
            targets[side] = link_target(directories.handles[side], item.name.c_str());
            if (!targets[side]) {
                report_file_failure(out, item.paths[side], FileFailure::read,
                                    STATUS_CANNOT_READ[side]);
                return STATUS_CANNOT_READ[side];
            }
        }
        if (*targets[CHANGED] == *targets[ORIGINAL]) {
            return STATUS_IDENTICAL;
        }
        if (out.json) {
            json_links_differ(out, {item.paths[CHANGED], item.paths[ORIGINAL]},
                              {*targets[CHANGED], *targets[ORIGINAL]});
        } else {
            put_line(out, {"Symbolic links ", shown[CHANGED], " and ", shown[ORIGINAL], " differ"});
        }
        return STATUS_DIFFERENT;
    }
    // A FIFO, a socket or a device is never opened for reading, on one side or both: it
    // could block the walk, or be endless.
    if (out.json) {
        json_kinds_differ(out, {item.paths[CHANGED], item.paths[ORIGINAL]},
                          {kind_name(kinds[CHANGED], item.facts[CHANGED]),
                           kind_name(kinds[ORIGINAL], item.facts[ORIGINAL])});
    } else {
        put_line(out,
                 {"File ", shown[CHANGED], " is a ", kind_name(kinds[CHANGED], item.facts[CHANGED]),
                  " while file ", shown[ORIGINAL], " is a ",
                  kind_name(kinds[ORIGINAL], item.facts[ORIGINAL])});
    }
    return STATUS_DIFFERENT;
}

// Writes an item in its turn and counts it.
void write_item(Walk& walk, Item& item) {
    switch (item.kind) {
        case Item::Kind::only_in:
            if (walk.out.json) {
                std::string entry = item.path;
                append_name(entry, item.text);
                json_only_in(walk.out, item.side, entry);
            } else {
                put_line(walk.out, {"Only in ", shown_on_output(walk.out, item.path), ": ",
                                    shown_on_output(walk.out, item.text)});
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
        count_pair(walk, compare_entries(walk.pair_settings, *item.directories, item, walk.out));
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

bool ready(const Item& item) {
    return item.kind != Item::Kind::pair || item.state == Item::State::done ||
           item.state == Item::State::redo;
}

// Joins the workers that have left and gives their threads back to the budget: only
// once a thread is gone may another take its place.
void join_gone_workers(Pipeline& pipeline) {
    std::list<Worker> left;
    {
        std::lock_guard<std::mutex> guard(pipeline.lock);
        for (auto worker = pipeline.workers.begin(); worker != pipeline.workers.end();) {
            auto next = std::next(worker);
            if (worker->gone) {
                left.splice(left.end(), pipeline.workers, worker);
            }
            worker = next;
        }
        pipeline.gone = 0;
    }
    for (Worker& worker : left) {
        worker.thread.join();
    }
    give_back_threads(static_cast<int>(left.size()), Pipeline::WORKER_MEMORY);
}

// Claims up to `most` of the pairs no one has taken, without the lock: only a claim lets
// a worker take pairs, so that a pair that comes sends one spinning worker to the lock,
// not all of them. Where many wait, a worker claims a few at once: the lock is taken
// twice for them all, where each small pair would cost as much again as its comparing.
// Returns how many were claimed, 0 when none is left.
std::size_t claim_pairs(Pipeline& pipeline, std::size_t most) {
    std::size_t untaken = pipeline.untaken.load(std::memory_order_relaxed);
    while (untaken > 0) {
        std::size_t claimed = std::clamp<std::size_t>(untaken / pipeline.most_workers, 1, most);
        if (pipeline.untaken.compare_exchange_weak(untaken, untaken - claimed,
                                                   std::memory_order_acq_rel)) {
            return claimed;
        }
    }
    return 0;
}

void call_worker(Pipeline& pipeline, bool one_is_idle);

// Writes the oldest item once it is ready, joining the workers that leave meanwhile.
void write_oldest(Walk& walk) {
    Pipeline& pipeline = *walk.pipeline;
    std::unique_lock<std::mutex> guard(pipeline.lock);
    bool called = false;
    for (;;) {
        const Item& oldest = pipeline.items.front();
        bool untaken = oldest.kind == Item::Kind::pair && oldest.state == Item::State::waiting;
        // With no worker at all (none could be had) the walk takes the pair itself; a
        // claim a worker holds is that worker's to take.
        if (pipeline.gone == 0 &&
            (ready(oldest) || (untaken && pipeline.live == 0 && claim_pairs(pipeline, 1) > 0))) {
            break;
        }
        // The walk waits for a worker while pairs wait for one: slow pairs (a slow disk, a
        // network) are worth another worker, however few of them wait.
        if (!called && pipeline.untaken.load() > 0 && pipeline.spinning.load() == 0) {
            called = true;
            bool one_is_idle = pipeline.idle > 0;
            guard.unlock();
            call_worker(pipeline, one_is_idle);
            guard.lock();
            continue;
        }
        pipeline.walk_waiting = true;
        bool woken = wait_unless_stopped(pipeline.pair_done, guard, [&] {
            return pipeline.gone > 0 || ready(pipeline.items.front());
        });
        pipeline.walk_waiting = false;
        if (!woken) {
            walk.stopped = true;
            return;
        }
        if (pipeline.gone > 0) {
            guard.unlock();
            join_gone_workers(pipeline);
            guard.lock();
        }
    }
    Item item = std::move(pipeline.items.front());
    pipeline.items.pop_front();
    guard.unlock();
    write_item(walk, item);
}

void compare_waiting_pairs(Pipeline& pipeline, Worker& self);

bool oldest_ready(Pipeline& pipeline) {
    std::lock_guard<std::mutex> guard(pipeline.lock);
    return !pipeline.items.empty() && ready(pipeline.items.front());
}

// Another worker, while there are fewer than the most and the budget has a thread.
void add_worker(Pipeline& pipeline) {
    join_gone_workers(pipeline);
    {
        std::lock_guard<std::mutex> guard(pipeline.lock);
        if (pipeline.live == pipeline.most_workers) {
            return;
        }
    }
    if (take_threads(1, 1, Pipeline::WORKER_MEMORY) == 0) {
        return;
    }
    Worker& worker = pipeline.workers.emplace_back();
    // The workers never take a stop request: it comes to this thread, in its waits.
    hold_interruptions();
    try {
        std::lock_guard<std::mutex> guard(pipeline.lock);
        worker.thread = std::thread(compare_waiting_pairs, std::ref(pipeline), std::ref(worker));
        ++pipeline.live;
    } catch (const std::system_error&) {
        pipeline.workers.pop_back();
        give_back_threads(1, Pipeline::WORKER_MEMORY);  // the workers there are go on
    }
    release_interruptions();
}

// Wakes a sleeping worker for the pairs that wait, or starts one where there are fewer
// than the most and the budget has a thread.
void call_worker(Pipeline& pipeline, bool one_is_idle) {
    if (one_is_idle) {
        pipeline.work_waiting.notify_one();
    } else {
        add_worker(pipeline);
    }
}

void emit(Walk& walk, Item item) {
    if (walk.pipeline == nullptr) {
        write_item(walk, item);
        return;
    }
    Pipeline& pipeline = *walk.pipeline;
    bool for_a_worker = item.kind == Item::Kind::pair;
    bool more_wanted = false;
    bool one_is_idle = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(pipeline.lock);
            if (pipeline.items.size() < pipeline.ahead) {
                pipeline.items.push_back(std::move(item));
                if (for_a_worker) {
                    pipeline.untaken.fetch_add(1, std::memory_order_relaxed);
                }
                // Another worker is woken, or started, only once the pairs wait for more
                // than the busy ones will soon take: a worker that is looking for a pair
                // takes it, and a busy one is back within microseconds from a small pair,
                // where a wake-up costs the walk as much, and more workers than the walk
                // can keep busy only contend for the system's locks. Slow pairs fill the
                // window, and the workers come.
                std::size_t looking = pipeline.spinning.load();
                // (A worker just started may look before it is counted as live.)
                std::size_t resting = pipeline.idle + looking;
                std::size_t busy = pipeline.live > resting ? pipeline.live - resting : 0;
                more_wanted = looking == 0 && pipeline.untaken.load(std::memory_order_relaxed) >
                                                  PAIRS_WAITING_PER_WORKER * busy;
                one_is_idle = pipeline.idle > 0;
                break;
            }
        }
        // Once the walk must wait, it writes out all that is ready then, so that it
        // waits, and is woken, once for many items instead of once for each.
        do {
            write_oldest(walk);
        } while (!walk.stopped && oldest_ready(pipeline));
        if (walk.stopped) {
            return;
        }
    }
    if (for_a_worker && more_wanted) {
        call_worker(pipeline, one_is_idle);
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

// How a worker's pair ended: its status, and whether its output was kept whole.
struct WorkerResult {
    int status = 0;
    bool kept = true;
};

// Compares a pair a worker has taken into the item's `out` and `errors`, as standard
// output would write them, within the capture's limit. The files of a pair that must be
// compared again stay open for it.
WorkerResult compare_captured(const Pipeline& pipeline, Item& taken, Output& out) {
    out.used = 0;
    out.failed = false;
    out.outgrown = false;
    out.to_terminal = pipeline.to_terminal;
    out.errors_to_terminal = pipeline.errors_to_terminal;
    out.colour = pipeline.colour;
    out.json = pipeline.json;
    out.captured = &taken.out;
    out.captured_errors = &taken.errors;
    out.capture_limit = pipeline.capture_limit;
    int status = compare_entries(pipeline.settings, *taken.directories, taken, out);
    bool kept = flush_output(out);
    if (kept && status != STATUS_INTERRUPTED) {
        close_files(taken.files);
    }
    return {status, kept};
}

// A worker: compares the oldest pairs not yet taken, into memory, until the walk ends or
// no pair has come for a while.
void compare_waiting_pairs(Pipeline& pipeline, Worker& self) {
    auto out = std::make_unique<Output>();
    for (;;) {
        std::size_t claimed = claim_pairs(pipeline, MOST_TAKEN_AT_ONCE);
        if (claimed == 0 && pipeline.spinning.load() < MOST_LOOKING) {
            pipeline.spinning.fetch_add(1);
            spin_while([&] { return pipeline.untaken.load(std::memory_order_relaxed) == 0; },
                       WORKER_SPINS_FOR);
            pipeline.spinning.fetch_sub(1);
            claimed = claim_pairs(pipeline, MOST_TAKEN_AT_ONCE);
        }
        std::unique_lock<std::mutex> guard(pipeline.lock);
        if (claimed == 0) {
            ++pipeline.idle;
            wait_unless_stopped(
                pipeline.work_waiting, guard,
                [&] {
                    claimed = pipeline.closing ? 0 : claim_pairs(pipeline, MOST_TAKEN_AT_ONCE);
                    return pipeline.closing || claimed > 0;
                },
                WaitClock::now() + IDLE_WORKER_LEAVES_AFTER);
            --pipeline.idle;
        }
        if (claimed == 0 || pipeline.closing) {
            // Its thread goes back to the budget once the walk has joined it.
            --pipeline.live;
            ++pipeline.gone;
            self.gone = true;
            if (pipeline.walk_waiting) {
                pipeline.pair_done.notify_one();
            }
            return;
        }
        // The first pairs no one has taken. Each stays in place, since only the oldest,
        // once done, is taken out; and while it runs the walk reads nothing of it but its
        // state, under the lock, so the worker needs no copy of it. Its directories stay
        // with it: no count of their holders is touched by every worker at once.
        Item* batch[MOST_TAKEN_AT_ONCE];
        std::size_t count = 0;
        for (auto at = pipeline.items.begin(); at != pipeline.items.end() && count < claimed;
             ++at) {
            if (at->kind != Item::Kind::pair || at->state != Item::State::waiting) {
                continue;
            }
            batch[count] = &*at;
            at->state = Item::State::running;
            ++count;
        }
        guard.unlock();

        WorkerResult results[MOST_TAKEN_AT_ONCE];
        bool stopped = false;
        for (std::size_t k = 0; k < count; ++k) {
            results[k] = stopped ? WorkerResult{STATUS_INTERRUPTED, true}
                                 : compare_captured(pipeline, *batch[k], *out);
            stopped = results[k].status == STATUS_INTERRUPTED;
        }

        guard.lock();
        bool oldest_done = false;
        for (std::size_t k = 0; k < count; ++k) {
            Item& item = *batch[k];
            item.status = results[k].status;
            item.state = results[k].kept ? Item::State::done : Item::State::redo;
            oldest_done = oldest_done || &item == &pipeline.items.front();
        }
        if (pipeline.walk_waiting && (pipeline.closing || oldest_done)) {
            pipeline.pair_done.notify_one();  // only the walk waits for it
        }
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
        pipeline->walk_waiting = true;
        if (!wait_unless_stopped(pipeline->pair_done, guard, [&] {
                return std::none_of(pipeline->items.begin(), pipeline->items.end(),
                                    [](const Item& i) { return i.state == Item::State::running; });
            })) {
            return;
        }
        pipeline->walk_waiting = false;
        for (Item& item : pipeline->items) {
            close_files(item.files);
        }
        pipeline->items.clear();
    }
    for (Worker& worker : pipeline->workers) {
        worker.thread.join();
    }
    give_back_threads(static_cast<int>(pipeline->workers.size()), Pipeline::WORKER_MEMORY);
    delete pipeline;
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
        std::optional<std::vector<DirectoryEntry>> read = directory_entries(directory);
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
        // An entry the patterns leave out is as if neither side had it.
        if (!walk.pair_settings.exclude_patterns.empty()) {
            std::erase_if(level.entries[side], [&](const DirectoryEntry& entry) {
                return is_excluded(walk.pair_settings.exclude_patterns, entry.name);
            });
        }
        std::sort(level.entries[side].begin(), level.entries[side].end(),
                  [](const DirectoryEntry& a, const DirectoryEntry& b) {
                      return a.name < b.name;  // std::string compares bytes
                  });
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
    Walk walk{pair_settings, out, start_pipeline(pair_settings, out), {}, {}};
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
    if (out.json && !output_stopped(out)) {
        json_summary(out, status, {walk.pairs, walk.differing, walk.only_in_one, walk.errors});
    } else if (settings.summary && !output_stopped(out)) {
        put_text(out, "Summary: ");
        put_count(out, walk.pairs, " pair compared, ", " pairs compared, ");
        put_decimal(out, walk.differing);
        put_text(out, " differing, ");
        put_decimal(out, walk.only_in_one);
        put_text(out, " only in one tree, ");
        put_count(out, walk.errors, " error.\n", " errors.\n");
    }
    return status;
}
