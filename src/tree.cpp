#include "tree.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// One thing the walk writes, in its place in walk order: a line on standard output, a
// message on standard error, or what a pair of files wrote.
struct Item {
    enum class Kind { line, message, pair } kind = Kind::line;
    std::string text;      // the line or the message
    int error_status = 0;  // of a message
    std::string paths[2];  // of a pair
    // A pair compared on a worker: what it wrote, and how it ended. `redo` when its
    // output outgrew what a worker may keep: it is compared again in its turn.
    enum class State { waiting, running, done, redo } state = State::waiting;
    std::string out;
    std::string errors;
    int status = 0;
};

struct Pipeline;

struct Walk {
    const RunSettings& pair_settings;  // of every pair: the run's, with the tree's quiet
    Output& out;
    Pipeline* pipeline;  // null: each pair is compared in its turn on this thread
    std::uint64_t pairs = 0;
    std::uint64_t differing = 0;
    std::uint64_t only_in_one = 0;
    std::uint64_t errors = 0;
    int first_error = 0;
    bool refused = false;
    bool differs = false;
    bool stopped = false;  // interrupted, or standard output cannot be written
};

// Pairs compared on several threads while the walk goes on, each pair's output kept
// until its turn, so that what is written is what one thread writes. At most AHEAD items
// wait at once, and a pair keeps at most CAPTURE_LIMIT bytes: memory stays bounded
// however large the tree.
struct Pipeline {
    static constexpr std::size_t CAPTURE_LIMIT = 256 * 1024;
    // Copies, not references: after a stop request the workers outlive the walk.
    const RunSettings settings;
    // A worker writes as standard output would: escaped names, lines, colour.
    const bool to_terminal;
    const bool errors_to_terminal;
    const bool colour;
    std::size_t ahead;
    std::mutex lock;
    std::condition_variable work_waiting;  // for the workers: a pair to compare, or the end
    std::condition_variable pair_done;     // for the walk: a pair is compared
    std::deque<Item> items;                // in walk order, the oldest first
    bool closing = false;
    std::vector<std::thread> workers;

    Pipeline(const RunSettings& pair_settings, const Output& out, std::size_t most_ahead)
        : settings(pair_settings),
          to_terminal(out.to_terminal),
          errors_to_terminal(out.errors_to_terminal),
          colour(out.colour),
          ahead(most_ahead) {}
};

// The root as given, "/", the relative path: a root that ends in "/" gets no second one.
std::string joined(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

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

void note_error(Walk& walk, int status) {
    ++walk.errors;
    if (walk.first_error == 0) {
        walk.first_error = status;
    }
}

void count_pair(Walk& walk, int status) {
    if (status == STATUS_INTERRUPTED || walk.out.failed) {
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

// Writes an item in its turn and counts it.
void write_item(Walk& walk, Item& item) {
    switch (item.kind) {
        case Item::Kind::line:
            put_text(walk.out, item.text);
            lines_complete(walk.out);
            return;
        case Item::Kind::message:
            write_error(walk.out, {item.text});
            note_error(walk, item.error_status);
            return;
        case Item::Kind::pair:
            break;
    }
    if (walk.pipeline == nullptr || item.state == Item::State::redo) {
        count_pair(walk, run_comparison(walk.pair_settings, item.paths[0].c_str(),
                                        item.paths[1].c_str(), walk.out));
        return;
    }
    put_text(walk.out, item.out);
    lines_complete(walk.out);
    if (!item.errors.empty()) {
        write_error(walk.out, {item.errors});
    }
    count_pair(walk, item.status);
}

bool ready(const Item& item) {
    return item.kind != Item::Kind::pair || item.state == Item::State::done ||
           item.state == Item::State::redo;
}

// Writes the oldest item once it is ready. A stop request reaches this thread while it
// waits, but ends no wait for a condition: the wait is cut into short slices.
void write_oldest(Walk& walk) {
    Pipeline& pipeline = *walk.pipeline;
    std::unique_lock<std::mutex> guard(pipeline.lock);
    while (!ready(pipeline.items.front())) {
        if (interrupted()) {
            walk.stopped = true;
            return;
        }
        pipeline.pair_done.wait_for(guard, std::chrono::milliseconds(20));
    }
    Item item = std::move(pipeline.items.front());
    pipeline.items.pop_front();
    guard.unlock();
    write_item(walk, item);
}

void emit(Walk& walk, Item item) {
    if (walk.pipeline == nullptr) {
        write_item(walk, item);
        return;
    }
    Pipeline& pipeline = *walk.pipeline;
    bool for_a_worker = item.kind == Item::Kind::pair;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(pipeline.lock);
            if (pipeline.items.size() < pipeline.ahead) {
                pipeline.items.push_back(std::move(item));
                break;
            }
        }
        write_oldest(walk);
        if (walk.stopped) {
            return;
        }
    }
    if (for_a_worker) {
        pipeline.work_waiting.notify_one();
    }
}

void write_line(Walk& walk, std::initializer_list<std::string_view> parts) {
    Item item;
    item.kind = Item::Kind::line;
    for (std::string_view part : parts) {
        item.text += part;
    }
    item.text += '\n';
    emit(walk, std::move(item));
}

void report_error(Walk& walk, const std::string& name, std::string_view what, int status) {
    Item item;
    item.kind = Item::Kind::message;
    item.text = shown_in_message(walk.out, name);
    item.text += what;
    item.error_status = status;
    emit(walk, std::move(item));
}

void compare_pair(Walk& walk, const std::string (&paths)[2]) {
    Item item;
    item.kind = Item::Kind::pair;
    item.paths[0] = paths[0];
    item.paths[1] = paths[1];
    emit(walk, std::move(item));
}

// A worker: compares the oldest pair not yet taken, into memory, until the walk ends.
void compare_waiting_pairs(Pipeline& pipeline) {
    auto out = std::make_unique<Output>();
    std::unique_lock<std::mutex> guard(pipeline.lock);
    for (;;) {
        if (pipeline.closing) {
            return;
        }
        auto waiting =
            std::find_if(pipeline.items.begin(), pipeline.items.end(), [](const Item& i) {
                return i.kind == Item::Kind::pair && i.state == Item::State::waiting;
            });
        if (waiting == pipeline.items.end()) {
            pipeline.work_waiting.wait(guard);
            continue;
        }
        Item& item = *waiting;  // stays in place: only the oldest, once done, is taken out
        item.state = Item::State::running;
        const std::string paths[2] = {item.paths[0], item.paths[1]};
        guard.unlock();

        std::string written;
        std::string errors;
        out->used = 0;
        out->failed = false;
        out->to_terminal = pipeline.to_terminal;
        out->errors_to_terminal = pipeline.errors_to_terminal;
        out->colour = pipeline.colour;
        out->captured = &written;
        out->captured_errors = &errors;
        out->capture_limit = Pipeline::CAPTURE_LIMIT;
        int status = run_comparison(pipeline.settings, paths[0].c_str(), paths[1].c_str(), *out);
        bool kept = flush_output(*out);

        guard.lock();
        item.out = std::move(written);
        item.errors = std::move(errors);
        item.status = status;
        item.state = kept ? Item::State::done : Item::State::redo;
        pipeline.pair_done.notify_one();  // only the walk waits for it
    }
}

// Workers for the pairs, or null when one thread does it all.
Pipeline* start_pipeline(const RunSettings& settings, const Output& out) {
    int threads = settings.search.threads;
    if (threads <= 1) {
        return nullptr;
    }
    auto* pipeline = new Pipeline(settings, out, 4 * static_cast<std::size_t>(threads));
    // The workers never take a stop request: it comes to this thread, in its waits.
    hold_interruptions();
    try {
        for (int i = 0; i < threads; ++i) {
            pipeline->workers.emplace_back(compare_waiting_pairs, std::ref(*pipeline));
        }
    } catch (const std::system_error&) {
        // With the workers there are, or none, the walk goes on.
    }
    release_interruptions();
    if (pipeline->workers.empty()) {
        delete pipeline;
        return nullptr;
    }
    return pipeline;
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
    if (interrupted()) {
        return;
    }
    {
        // A walk stopped by a failed write leaves pairs behind: the running ones finish.
        std::unique_lock<std::mutex> guard(pipeline->lock);
        pipeline->closing = true;
        pipeline->work_waiting.notify_all();
        pipeline->pair_done.wait(guard, [&] {
            return std::none_of(pipeline->items.begin(), pipeline->items.end(),
                                [](const Item& i) { return i.state == Item::State::running; });
        });
        pipeline->items.clear();
    }
    pipeline->work_waiting.notify_all();
    for (std::thread& worker : pipeline->workers) {
        worker.join();
    }
    delete pipeline;
}

// The entries of both sides of a directory, each sorted by name in byte order; nothing
// for a side whose directory cannot be read, which is reported.
bool read_both(Walk& walk, const std::string (&directories)[2],
               std::vector<DirectoryEntry> (&entries)[2]) {
    bool both = true;
    for (int side : {CHANGED, ORIGINAL}) {
        std::optional<std::vector<DirectoryEntry>> read =
            directory_entries(directories[side].c_str());
        if (!read) {
            report_error(walk, directories[side], ": unable to open.\n", STATUS_CANNOT_OPEN[side]);
            both = false;
            continue;
        }
        entries[side] = std::move(*read);
        std::sort(entries[side].begin(), entries[side].end(),
                  [](const DirectoryEntry& a, const DirectoryEntry& b) {
                      return a.name < b.name;  // std::string compares bytes
                  });
    }
    return both;
}

void walk_directories(Walk& walk, const std::string (&directories)[2]);

// One name that is on both sides, with each side's kind.
void compare_entries(Walk& walk, const std::string (&paths)[2], const EntryKind (&kinds)[2]) {
    for (int side : {CHANGED, ORIGINAL}) {
        if (kinds[side] == EntryKind::missing) {
            report_error(walk, paths[side], ": unable to open.\n", STATUS_CANNOT_OPEN[side]);
            return;
        }
    }
    if (kinds[0] == EntryKind::directory && kinds[1] == EntryKind::directory) {
        walk_directories(walk, paths);
    } else if (kinds[0] == EntryKind::regular && kinds[1] == EntryKind::regular) {
        compare_pair(walk, paths);
    } else if (kinds[0] == EntryKind::symbolic_link && kinds[1] == EntryKind::symbolic_link) {
        // A link is told by what it says, never followed: nothing outside the trees is
        // read, and no loop is walked.
        std::optional<std::string> targets[2];
        for (int side : {CHANGED, ORIGINAL}) {
            targets[side] = link_target(paths[side].c_str());
            if (!targets[side]) {
                report_error(walk, paths[side], ": unable to read.\n", STATUS_CANNOT_READ[side]);
                return;
            }
        }
        if (*targets[0] != *targets[1]) {
            write_line(walk, {"Symbolic links ", shown_on_output(walk.out, paths[0]), " and ",
                              shown_on_output(walk.out, paths[1]), " differ"});
            walk.differs = true;
        }
    } else {
        // A FIFO, a socket or a device is never opened, on one side or both: it could
        // block the walk, or be endless.
        write_line(walk, {"File ", shown_on_output(walk.out, paths[0]), " is a ",
                          kind_name(kinds[0]), " while file ", shown_on_output(walk.out, paths[1]),
                          " is a ", kind_name(kinds[1])});
        walk.differs = true;
    }
}

void walk_directories(Walk& walk, const std::string (&directories)[2]) {
    std::vector<DirectoryEntry> entries[2];
    if (!read_both(walk, directories, entries)) {
        return;
    }
    std::size_t at[2] = {0, 0};
    while (!walk.stopped && (at[0] < entries[0].size() || at[1] < entries[1].size())) {
        int only = -1;  // the side whose next name the other side does not have
        if (at[1] == entries[1].size() ||
            (at[0] < entries[0].size() && entries[0][at[0]].name < entries[1][at[1]].name)) {
            only = CHANGED;
        } else if (at[0] == entries[0].size() || entries[1][at[1]].name < entries[0][at[0]].name) {
            only = ORIGINAL;
        }
        if (only >= 0) {
            write_line(walk, {"Only in ", shown_on_output(walk.out, directories[only]), ": ",
                              shown_on_output(walk.out, entries[only][at[only]].name)});
            ++walk.only_in_one;
            walk.differs = true;
            ++at[only];
            continue;
        }
        const std::string paths[2] = {joined(directories[0], entries[0][at[0]].name),
                                      joined(directories[1], entries[1][at[1]].name)};
        const EntryKind kinds[2] = {entries[0][at[0]].kind, entries[1][at[1]].kind};
        compare_entries(walk, paths, kinds);
        ++at[0];
        ++at[1];
        if (interrupted()) {
            walk.stopped = true;
        }
    }
}

}  // namespace

int compare_trees(const RunSettings& settings, const char* const (&roots)[2], Output& out) {
    RunSettings pair_settings = settings;
    pair_settings.in_tree = true;
    pair_settings.summary = false;
    pair_settings.progress = When::never;  // pairs go by too fast for a line of their own
    Walk walk{pair_settings, out, start_pipeline(pair_settings, out)};
    const std::string directories[2] = {roots[0], roots[1]};
    walk_directories(walk, directories);
    finish_pipeline(walk);
    if (interrupted()) {
        return STATUS_INTERRUPTED;
    }
    if (settings.summary && !out.failed) {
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
