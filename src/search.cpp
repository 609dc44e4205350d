#include "search.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "input.hpp"
#include "platform/condition_wait.hpp"
#include "scan/region.hpp"
#include "thread_budget.hpp"

namespace {

constexpr std::uint64_t NOWHERE = UINT64_MAX;
constexpr std::chrono::milliseconds LONGEST_WAIT{250};

// What a worker found in one chunk. Offsets are absolute, counted like the loop's.
struct Verdict {
    std::uint64_t chunk = NOWHERE;  // which chunk this is about; NOWHERE: none yet
    std::uint64_t first_difference = NOWHERE;
    std::uint64_t last_difference = NOWHERE;
    std::uint64_t common = 0;  // bytes both sides delivered; short when one ended or failed
    std::uint64_t fails_at[2] = {NO_FAILURE, NO_FAILURE};
};

// Index of the last position where a[i] != b[i], given that one lies at or after `from`.
std::size_t last_difference(const unsigned char* a, const unsigned char* b, std::size_t n,
                            std::size_t from) {
    constexpr std::size_t STEP = 4096;
    std::size_t end = n;
    while (end - from > STEP && std::memcmp(a + end - STEP, b + end - STEP, STEP) == 0) {
        end -= STEP;
    }
    while (a[end - 1] == b[end - 1]) {
        --end;
    }
    return end - 1;
}

}  // namespace

struct ParallelSearch {
    FileHandle files[2];
    std::uint64_t starts[2];
    std::size_t chunk_size;
    std::uint64_t end;        // where the comparison stops, as if both files ended there
    bool holes[2];            // whether each file may have holes, which are then not read
    KnownData loop_known[2];  // the loop's own, for stretches that are holes in both
    std::vector<std::thread> workers;
    int granted = 0;  // threads taken from the budget, given back when the search ends
    unsigned char* buffers = nullptr;  // two chunks for every worker, on a page
    std::size_t buffer_size = 0;

    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    std::uint64_t wanted = 0;       // the first chunk whose verdict is still wanted
    std::uint64_t next_chunk = 0;   // the next chunk to hand to a worker
    std::vector<Verdict> verdicts;  // a ring: chunk i in verdicts[i % size]
    Verdict current;                // of the chunk the loop is in, taken from the ring
};

namespace {

// How many bytes of the chunk at `offset` are compared, within the end.
std::size_t wanted_at(const ParallelSearch& search, std::uint64_t offset) {
    if (offset >= search.end) {
        return 0;
    }
    return search.end - offset < search.chunk_size ? static_cast<std::size_t>(search.end - offset)
                                                   : search.chunk_size;
}

// How many bytes from `offset` on are a hole in both files, up to `most`.
std::uint64_t hole_in_both_at(const ParallelSearch& search, std::uint64_t offset,
                              std::uint64_t most, KnownData (&known)[2]) {
    const std::uint64_t at[2] = {search.starts[0] + offset, search.starts[1] + offset};
    return hole_in_both(search.files, search.holes, at, most, known);
}

// Reads as much of the chunk as there is, a hole as zeros without reading it; a failure
// is noted with where it happened.
std::size_t read_chunk(const ParallelSearch& search, int side, std::uint64_t offset,
                       unsigned char* into, Verdict& verdict, KnownData& known) {
    ReadByPosition read = read_by_position(search.files[side], search.holes[side], known, into,
                                           wanted_at(search, offset), search.starts[side] + offset);
    if (read.failed) {
        verdict.fails_at[side] = offset + read.got;
    }
    return read.got;
}

Verdict examine(const ParallelSearch& search, std::uint64_t chunk, unsigned char* changed,
                unsigned char* original, KnownData (&known)[2]) {
    Verdict verdict;
    verdict.chunk = chunk;
    std::uint64_t offset = chunk * search.chunk_size;
    // A chunk that is a hole in both files is equal, and neither is read.
    std::size_t wanted = wanted_at(search, offset);
    if (wanted > 0 && hole_in_both_at(search, offset, wanted, known) == wanted) {
        verdict.common = wanted;
        return verdict;
    }
    std::size_t got_changed = read_chunk(search, 0, offset, changed, verdict, known[0]);
    std::size_t got_original = read_chunk(search, 1, offset, original, verdict, known[1]);
    std::size_t common = got_changed < got_original ? got_changed : got_original;
    verdict.common = common;
    std::size_t first = first_difference(changed, original, common);
    if (first < common) {
        verdict.first_difference = offset + first;
        verdict.last_difference = offset + last_difference(changed, original, common, first);
    }
    return verdict;
}

void work(ParallelSearch& search, unsigned char* changed, unsigned char* original) {
    KnownData known[2];  // this worker's own: no lock for them
    std::unique_lock<std::mutex> guard(search.lock);
    for (;;) {
        if (!wait_unless_stopped(search.changed, guard,
                                 [&] {
                                     return search.stopping ||
                                            search.next_chunk <
                                                search.wanted + search.verdicts.size();
                                 }) ||
            search.stopping) {
            return;
        }
        std::uint64_t chunk = search.next_chunk++;
        guard.unlock();
        Verdict verdict = examine(search, chunk, changed, original, known);
        guard.lock();
        // A verdict the loop has gone past is dropped: its slot may be another chunk's.
        if (chunk >= search.wanted) {
            search.verdicts[chunk % search.verdicts.size()] = verdict;
            search.changed.notify_all();
        }
    }
}

}  // namespace

ParallelSearch* start_search(const FileHandle (&files)[2], const std::uint64_t (&starts)[2],
                             int threads, std::size_t chunk_size, std::uint64_t end,
                             std::uint64_t from) {
    // Fewer than two workers would only read what the loop could read itself.
    threads = take_threads(threads, 2, 2 * chunk_size);
    if (threads == 0) {
        return nullptr;
    }
    auto* search = new (std::nothrow) ParallelSearch;
    if (search == nullptr) {
        give_back_threads(threads, 2 * chunk_size);
        return nullptr;
    }
    search->granted = threads;
    search->files[0] = files[0];
    search->files[1] = files[1];
    search->starts[0] = starts[0];
    search->starts[1] = starts[1];
    search->chunk_size = chunk_size;
    search->end = end;
    search->holes[0] = file_facts(files[0]).may_have_holes;
    search->holes[1] = file_facts(files[1]).may_have_holes;
    search->wanted = from / chunk_size;
    search->next_chunk = search->wanted;
    auto workers = static_cast<std::size_t>(threads);
    // On a page: the system's copy of the bytes into the chunks was measured 5x slower
    // on some processors when they were not.
    search->buffer_size = 2 * workers * chunk_size;
    search->buffers = allocate_pages(search->buffer_size);
    if (search->buffers == nullptr) {
        stop_search(search);
        return nullptr;
    }
    // Enough chunks ahead that the workers go on while the loop lists a region: with two
    // chunks a worker, scattered regions kept them waiting half the time.
    search->verdicts.resize(4 * workers);
    // The workers never take a stop request: it comes to the loop's thread, in its waits.
    hold_interruptions();
    bool started = true;
    try {
        for (std::size_t i = 0; i < workers; ++i) {
            unsigned char* changed = search->buffers + 2 * i * chunk_size;
            search->workers.emplace_back(work, std::ref(*search), changed, changed + chunk_size);
        }
    } catch (const std::system_error&) {
        started = false;
    }
    release_interruptions();
    if (!started) {
        stop_search(search);  // no thread to be had: the sequential loop does it all
        return nullptr;
    }
    return search;
}

namespace {

// Where the stretch from `from` on that is a hole in both files ends (within the end);
// `from` itself when there is none.
std::uint64_t shared_hole_end(ParallelSearch& search, std::uint64_t from) {
    return from < search.end
               ? from + hole_in_both_at(search, from, search.end - from, search.loop_known)
               : from;
}

}  // namespace

SearchAnswer find_next(ParallelSearch& search, std::uint64_t from) {
    std::unique_lock<std::mutex> guard(search.lock);
    WaitClock::time_point deadline = WaitClock::now() + LONGEST_WAIT;
    for (;;) {
        std::uint64_t chunk = from / search.chunk_size;
        // Whole chunks of a hole in both files are equal: no verdict is waited for.
        if (std::uint64_t hole_end = shared_hole_end(search, from);
            hole_end / search.chunk_size > chunk) {
            from = hole_end;
            continue;
        }
        if (chunk != search.current.chunk) {
            if (chunk < search.wanted) {
                return {true, from, {NO_FAILURE, NO_FAILURE}};  // gone: the loop looks itself
            }
            if (chunk > search.wanted) {  // the sequential loop went on past these chunks
                search.wanted = chunk;
                if (search.next_chunk < chunk) {
                    search.next_chunk = chunk;
                }
                search.changed.notify_all();
            }
            const Verdict& slot = search.verdicts[chunk % search.verdicts.size()];
            if (slot.chunk != chunk) {
                // Not yet examined: the loop comes back once it is, or to draw progress.
                if (!wait_unless_stopped(
                        search.changed, guard, [&] { return slot.chunk == chunk; }, deadline)) {
                    return {false, from, {NO_FAILURE, NO_FAILURE}};
                }
                continue;
            }
            search.current = slot;
            search.wanted = chunk + 1;
            search.changed.notify_all();
        }
        const Verdict& verdict = search.current;

        // A failure the loop has already read past was a passing one: it reads for itself.
        std::uint64_t fails_at[2];
        for (int side : {0, 1}) {
            fails_at[side] = verdict.fails_at[side] >= from ? verdict.fails_at[side] : NO_FAILURE;
        }
        if (verdict.fails_at[0] != NO_FAILURE || verdict.fails_at[1] != NO_FAILURE) {
            return {true, from, {fails_at[0], fails_at[1]}};
        }
        if (verdict.first_difference != NOWHERE && verdict.last_difference >= from) {
            std::uint64_t at = verdict.first_difference > from ? verdict.first_difference : from;
            return {true, at, {NO_FAILURE, NO_FAILURE}};
        }
        std::uint64_t start = chunk * search.chunk_size;
        if (verdict.common < search.chunk_size) {  // a file ends here: the loop finds which
            std::uint64_t end = start + verdict.common;
            return {true, end > from ? end : from, {NO_FAILURE, NO_FAILURE}};
        }
        from = start + search.chunk_size;  // equal from `from` to the chunk's end
    }
}

void stop_search(ParallelSearch* search) {
    if (search == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(search->lock);
        search->stopping = true;
    }
    search->changed.notify_all();
    for (std::thread& worker : search->workers) {
        worker.join();
    }
    give_back_threads(search->granted, 2 * search->chunk_size);
    free_pages(search->buffers, search->buffer_size);
    delete search;
}
