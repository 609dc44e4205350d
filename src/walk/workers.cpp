#include "walk/workers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/condition_wait.hpp"
#include "thread_budget.hpp"

namespace {

struct Worker {
    std::thread thread;
    bool gone = false;  // has left, giving its thread back: to be joined
};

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

}  // namespace

// At most `ahead` items wait at once, and they keep at most CAPTURED_MEMORY bytes between
// them.
struct Pipeline {
    static constexpr std::size_t CAPTURED_MEMORY = 16 * 1024 * 1024;
    static constexpr std::size_t MOST_CAPTURED = 256 * 1024;
    // What a worker needs besides its thread: its output and the blocks of its inputs.
    static constexpr std::size_t WORKER_MEMORY = OUTPUT_BUFFER_SIZE + 2 * INPUT_BLOCK_SIZE;
    // Copies, not references: after a stop request the workers outlive the walk.
    const RunSettings settings;
    // A worker writes as standard output would: escaped names, lines, colour, format.
    const OutputStyle style;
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

    Pipeline(const RunSettings& pair_settings, const Output& out, std::size_t threads,
             std::size_t most_waiting)
        : settings(pair_settings),
          style(style_of(out)),
          ahead(most_waiting),
          capture_limit(std::min(MOST_CAPTURED, CAPTURED_MEMORY / ahead)),
          most_workers(threads) {}
};

namespace {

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

}  // namespace

std::optional<Item> take_oldest(Pipeline& pipeline) {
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
            return std::nullopt;
        }
        if (pipeline.gone > 0) {
            guard.unlock();
            join_gone_workers(pipeline);
            guard.lock();
        }
    }
    Item item = std::move(pipeline.items.front());
    pipeline.items.pop_front();
    return item;
}

bool oldest_ready(Pipeline& pipeline) {
    std::lock_guard<std::mutex> guard(pipeline.lock);
    return !pipeline.items.empty() && ready(pipeline.items.front());
}

bool pipeline_empty(Pipeline& pipeline) {
    std::lock_guard<std::mutex> guard(pipeline.lock);
    return pipeline.items.empty();
}

namespace {

void compare_waiting_pairs(Pipeline& pipeline, Worker& self);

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

}  // namespace

bool offer(Pipeline& pipeline, Item& item) {
    bool for_a_worker = item.kind == Item::Kind::pair;
    bool more_wanted = false;
    bool one_is_idle = false;
    {
        std::lock_guard<std::mutex> guard(pipeline.lock);
        if (pipeline.items.size() >= pipeline.ahead) {
            return false;
        }
        pipeline.items.push_back(std::move(item));
        if (for_a_worker) {
            pipeline.untaken.fetch_add(1, std::memory_order_relaxed);
        }
        // Another worker is woken, or started, only once the pairs wait for more than the
        // busy ones will soon take: a worker that is looking for a pair takes it, and a
        // busy one is back within microseconds from a small pair, where a wake-up costs
        // the walk as much, and more workers than the walk can keep busy only contend for
        // the system's locks. Slow pairs fill the window, and the workers come.
        std::size_t looking = pipeline.spinning.load();
        // (A worker just started may look before it is counted as live.)
        std::size_t resting = pipeline.idle + looking;
        std::size_t busy = pipeline.live > resting ? pipeline.live - resting : 0;
        more_wanted = looking == 0 && pipeline.untaken.load(std::memory_order_relaxed) >
                                          PAIRS_WAITING_PER_WORKER * busy;
        one_is_idle = pipeline.idle > 0;
    }
    if (for_a_worker && more_wanted) {
        call_worker(pipeline, one_is_idle);
    }
    return true;
}

namespace {

// How a worker's pair ended: its status, and whether its output was kept whole.
struct WorkerResult {
    int status = 0;
    bool kept = true;
};

// Compares a pair a worker has taken into the item's `out` and `errors`, as standard
// output would write them, within the capture's limit. Its files are closed: a pair
// waits for its turn holding none, and one compared again in its turn opens them again.
WorkerResult compare_captured(const Pipeline& pipeline, Item& taken, Output& out) {
    out.used = 0;
    out.failed = false;
    out.outgrown = false;
    take_style(out, pipeline.style);
    out.captured = &taken.out;
    out.captured_errors = &taken.errors;
    out.capture_limit = pipeline.capture_limit;
    int status = compare_entries(pipeline.settings, taken, out);
    bool kept = flush_output(out);
    if (status != STATUS_INTERRUPTED) {
        close_files(taken.files);  // after a stop request a reader may still be in a read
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

}  // namespace

Pipeline* start_pipeline(const RunSettings& settings, const Output& out, int workers,
                         std::size_t most_waiting) {
    return workers <= 1 ? nullptr
                        : new Pipeline(settings, out, static_cast<std::size_t>(workers),
                                       std::max<std::size_t>(most_waiting, 1));
}

std::size_t pipeline_worker_memory() { return Pipeline::WORKER_MEMORY; }

bool close_pipeline(Pipeline* pipeline) {
    if (pipeline == nullptr) {
        return true;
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
            return false;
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
    return true;
}
