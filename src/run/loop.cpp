#include "run/loop.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "run/aligned.hpp"
#include "scan/region.hpp"

namespace {

// What list_in_window returns, with --align, at a difference where the loop looks ahead.
constexpr int LOOK_AHEAD = -2;

// After this many equal bytes past a region, the parallel search is worth asking again.
constexpr std::uint64_t HAND_BACK_AFTER = 4096;
// How far the loop reads by itself before it asks again for a search that had no threads.
constexpr std::uint64_t SEARCH_RETRY_AFTER = 4 * 1024 * 1024;

std::uint64_t compared(const Loop& loop) {
    const InputStream& changed = loop.inputs[CHANGED];
    return changed.block_offset + changed.position;
}

}  // namespace

// Waits for the next block of one side, redrawing the progress line while the wait lasts.
Fill fill_waiting(Loop& loop, InputStream& input) {
    int wait = loop.progress.enabled ? PROGRESS_WAIT_MILLISECONDS : -1;
    for (;;) {
        Fill fill = fill_block(input, wait);
        if (fill != Fill::waiting || interrupted()) {
            return fill;
        }
        show_progress(loop.progress, compared(loop), loop.regions);
    }
}

int report_read_failure(Loop& loop, int side) {
    erase_progress(loop.progress);
    report_file_failure(loop.out, loop.names[side], FileFailure::read, STATUS_CANNOT_READ[side]);
    return STATUS_CANNOT_READ[side];
}

void end_search(Loop& loop) {
    stop_search(loop.search);
    loop.search = nullptr;
}

namespace {

// Reads the next block of each side whose block is used up. The changed side is read
// first, so that its end or failure is met before anything more of the original is asked
// for.
Window refill_used_up(Loop& loop) {
    for (int side : {CHANGED, ORIGINAL}) {
        InputStream& input = loop.inputs[side];
        if (input.position < input.length) {
            continue;
        }
        Fill fill = fill_waiting(loop, input);
        if (fill == Fill::end) {
            return {{nullptr, nullptr}, 0, Met::end, 0};
        }
        if (fill == Fill::error) {
            report_read_failure(loop, side);
            return {{nullptr, nullptr}, 0, Met::read_failed, side};
        }
        if (fill == Fill::waiting) {  // given up only when a stop request came
            return {{nullptr, nullptr}, 0, Met::interrupted, 0};
        }
    }
    // Between blocks: the place to stop when asked to, and to tell how far the run is.
    if (interrupted()) {
        return {{nullptr, nullptr}, 0, Met::interrupted, 0};
    }
    show_progress(loop.progress, compared(loop), loop.regions);
    return {{nullptr, nullptr}, 0, Met::pairs, 0};
}

// Returns the unconsumed pairs of both blocks, refilling them when one is used up.
inline Window next_window(Loop& loop) {
    InputStream& changed = loop.inputs[CHANGED];
    InputStream& original = loop.inputs[ORIGINAL];
    if (changed.position == changed.length || original.position == original.length) {
        if (Window met = refill_used_up(loop); met.met != Met::pairs) {
            return met;
        }
    }
    std::size_t left_changed = changed.length - changed.position;
    std::size_t left_original = original.length - original.position;
    return {{changed.block + changed.position, original.block + original.position},
            left_changed < left_original ? left_changed : left_original,
            Met::pairs,
            0};
}

void consume(InputStream (&inputs)[2], std::size_t n) {
    inputs[CHANGED].position += n;
    inputs[ORIGINAL].position += n;
}

// With --context: the changed side's bytes at `at` seen. They may decide what is shown
// after the region before them, which is then written where the progress line was.
[[gnu::cold]] void feed_context(Loop& loop, std::uint64_t at, const unsigned char* bytes,
                                std::size_t n) {
    if (loop.context->pending) {
        clear_the_terminal(loop);
    }
    context_feed(*loop.context, at, bytes, n);
}

// consume, where the bytes may be context: with --context the changed side's are seen
// first.
inline void consume_pairs(Loop& loop, std::size_t n) {
    if (loop.context != nullptr) [[unlikely]] {
        const InputStream& changed = loop.inputs[CHANGED];
        feed_context(loop, changed.block_offset + changed.position,
                     changed.block + changed.position, n);
    }
    consume(loop.inputs, n);
}

// With --context, a region begins at `offset`: its context before it is written (and the
// region before it done with), after the progress line goes and a tree's pair begins.
[[gnu::cold]] void context_before(Loop& loop, std::uint64_t offset) {
    make_way_for_region(loop);
    context_region_begins(*loop.context, offset);
}

// With --context, after the search has moved the inputs to `offset`: the changed side's
// bytes just before it were never read by the loop, so they are read by position, as many
// as a context before it, or after the region before it, could show.
[[gnu::cold]] void read_back(Loop& loop, std::uint64_t offset) {
    Context& context = *loop.context;
    std::uint64_t wanted = 2 * context.width;
    std::uint64_t from = std::max(context.seen_to, offset > wanted ? offset - wanted : 0);
    if (from >= offset) {
        return;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(offset - from));
    std::size_t got = 0;
    const InputStream& changed = loop.inputs[CHANGED];
    while (got < bytes.size()) {
        std::int64_t n = read_at(changed.file, bytes.data() + got, bytes.size() - got,
                                 changed.start + from + got);
        if (n <= 0) {
            break;  // the loop meets the failure, if it is on its way; no context comes of it
        }
        got += static_cast<std::size_t>(n);
    }
    // Bytes that could not be read are never shown: the context goes on after them.
    feed_context(loop, from, bytes.data(), got);
}

// Lets the parallel search find where the loop is needed next, from `offset` on, and
// moves both inputs there. Returns that place, or how the run ends.
struct Resumed {
    Met met;
    std::uint64_t offset;
};

Resumed resume_after_search(Loop& loop, std::uint64_t offset) {
    for (;;) {
        SearchAnswer answer = find_next(*loop.search, offset);
        if (interrupted()) {
            return {Met::interrupted, offset};
        }
        offset = answer.offset;  // everything before it is known to be equal
        if (!answer.found) {
            show_progress(loop.progress, offset, loop.regions);
            continue;
        }
        // The search's offsets are the changed side's: the original is `shift` further on.
        for (int side : {CHANGED, ORIGINAL}) {
            std::uint64_t moved = side == ORIGINAL ? static_cast<std::uint64_t>(loop.shift) : 0;
            std::uint64_t fails_at = answer.fails_at[side];
            read_by_position_from(loop.inputs[side], answer.offset + moved,
                                  fails_at == NO_FAILURE ? NO_FAILURE : fails_at + moved);
        }
        return {Met::pairs, answer.offset};
    }
}

struct Measured {
    std::uint64_t size;     // of the region
    std::uint64_t scanned;  // pairs consumed, the region's and the equal ones that ended it
    Window stopped;         // met pairs when the region was measured, else why the run ends
};

// Scans a region whose first `scanned` pairs are already consumed (and kept, up to the
// capacity), the last `equal_run` of them equal, to its end, keeping up to `capacity` of
// its bytes per side in the region buffer, the original's half at `capacity`. Past the
// capacity the region can only be refused, so the rest is counted, not kept. Both inputs
// end up just past the pairs that ended it.
Measured measure_region(Loop& loop, unsigned char* region_buffer, std::size_t capacity,
                        std::uint64_t scanned, int equal_run) {
    for (;;) {
        Window window = next_window(loop);
        if (window.met == Met::end) {
            // The end of either file ends the region at its last differing pair.
            return {scanned - static_cast<std::uint64_t>(equal_run),
                    scanned,
                    {{nullptr, nullptr}, 0, Met::pairs, 0}};
        }
        if (window.met != Met::pairs) {
            return {0, scanned, window};
        }
        ResyncScan scan =
            scan_for_resync(window.bytes[CHANGED], window.bytes[ORIGINAL], window.n, equal_run);
        if (scanned < capacity) {
            std::size_t room = capacity - static_cast<std::size_t>(scanned);
            std::size_t keep = scan.consumed < room ? scan.consumed : room;
            std::memcpy(region_buffer + scanned, window.bytes[CHANGED], keep);
            std::memcpy(region_buffer + capacity + scanned, window.bytes[ORIGINAL], keep);
        }
        consume_pairs(loop, scan.consumed);
        scanned += scan.consumed;
        equal_run = scan.equal_run;
        if (equal_run == RESYNC_RUN) {
            return {scanned - RESYNC_RUN, scanned, {{nullptr, nullptr}, 0, Met::pairs, 0}};
        }
    }
}

// How the run ends when the inputs stop giving pairs.
int ending_status(const Window& window, const Loop& loop) {
    switch (window.met) {
        case Met::end:
            return loop.regions > 0 ? STATUS_DIFFERENT : STATUS_IDENTICAL;
        case Met::read_failed:
            return STATUS_CANNOT_READ[window.failed_side];
        case Met::interrupted:
        case Met::pairs:
            break;
    }
    return STATUS_INTERRUPTED;
}

// A region of as many bytes on both sides, once the files are out of step. Apart, so that
// the loop's registers do not hold the sides' sizes as a pair.
[[gnu::noinline]] int list_shifted(const RunSettings& settings, Loop& loop, std::uint64_t offset,
                                   std::uint64_t size, std::size_t capacity,
                                   const unsigned char* changed, const unsigned char* original) {
    return list_out_of_step(settings, loop, offset, {size, size}, capacity, changed, original);
}

// Lists a region the loop has measured, with its bytes at `changed` and `original`, or
// refuses it. Returns GO_ON, or the status the run ends with. Inlined in both of the
// loop's ways.
[[gnu::always_inline]] inline int list_found(const RunSettings& settings, Loop& loop,
                                             std::uint64_t offset, std::uint64_t size,
                                             std::size_t capacity, const unsigned char* changed,
                                             const unsigned char* original) {
    if (loop.shift != 0) [[unlikely]] {
        return list_shifted(settings, loop, offset, size, capacity, changed, original);
    }
    make_way_for_region(loop);
    RegionPlace place = place_in_files(settings, loop, offset, false);
    // A negative limit leaves no capacity, so it refuses every region.
    if (size > capacity) [[unlikely]] {
        write_refused(loop.out, settings, place.offsets[CHANGED], place.offsets[ORIGINAL], false,
                      size);
        return STATUS_TOO_GREAT;
    }
    if (loop.context != nullptr) [[unlikely]] {
        context_region(*loop.context, place, offset, size, changed, original);
    } else {
        write_region(loop.out, settings, place, size, size, changed, original);
    }
    if (loop.count_differing) {
        loop.differing_bytes += count_differing(changed, original, size);
    }
    return after_listing(loop);
}

// What list_in_window did with a window's pairs.
struct InWindow {
    std::size_t consumed;    // all of them, or those before a region whose end was not seen
    std::size_t equal_tail;  // the equal pairs that end them, after the last listed region
    int status;              // GO_ON, or the status the run ends with
};

// Lists the regions of a window whose ends find_region sees: most regions, which end with
// their equal pairs in the mask that finds them. Apart from the loop, so that its few
// values stay in registers from one region to the next.
[[gnu::noinline]] InWindow list_in_window(const RunSettings& settings, Loop& loop,
                                          const Window& window, std::uint64_t offset,
                                          std::size_t capacity) {
    const unsigned char* changed = window.bytes[CHANGED];
    const unsigned char* original = window.bytes[ORIGINAL];
    const unsigned char* const changed_end = changed + window.n;
    const std::uint64_t window_offset = offset;
    for (;;) {
        auto left = static_cast<std::size_t>(changed_end - changed);
        FoundRegion found = find_region(changed, original, left);
        if (found.size == 0) {
            return {window.n - left + found.start, found.start, GO_ON};
        }
        changed += found.start;
        original += found.start;
        offset += found.start;
        // With --align, a region where a look ahead is due is the loop's, but for a byte
        // replaced with the files in step after it: no stretch out of step costs less.
        if (loop.align_tables != nullptr && offset >= loop.align_from) [[unlikely]] {
            auto after = static_cast<std::size_t>(changed_end - changed) - 1;
            if (look_ahead_due(loop, offset, found.size, changed, original, after)) {
                return {window.n - after - 1, 0, LOOK_AHEAD};
            }
        }
        if (loop.context != nullptr) [[unlikely]] {
            feed_context(loop, window_offset, window.bytes[CHANGED],
                         static_cast<std::size_t>(changed - window.bytes[CHANGED]));
            context_before(loop, offset);
        }
        ++loop.regions;
        int status = list_found(settings, loop, offset, found.size, capacity, changed, original);
        std::size_t scanned = found.size + RESYNC_RUN;
        changed += scanned;
        original += scanned;
        offset += scanned;
        if (status != GO_ON) {
            return {window.n - static_cast<std::size_t>(changed_end - changed), 0, status};
        }
    }
}

// Starts the search at `offset` if it is not yet running. False when it cannot run, for
// want of threads or memory: the loop then reads on by itself, and asks again later.
bool search_started(Loop& loop, std::uint64_t offset) {
    if (loop.search == nullptr) {
        const SearchPlan& plan = *loop.search_plan;
        FileHandle files[2] = {loop.inputs[CHANGED].file, loop.inputs[ORIGINAL].file};
        // Out of step, the original is compared `shift` further on, and may end sooner.
        auto shift = static_cast<std::uint64_t>(loop.shift);
        std::uint64_t starts[2] = {loop.inputs[CHANGED].start, loop.inputs[ORIGINAL].start + shift};
        std::uint64_t end = loop.inputs[CHANGED].limit;
        std::uint64_t original_limit = loop.inputs[ORIGINAL].limit;
        if (original_limit != UINT64_MAX && original_limit - shift < end) {
            end = original_limit - shift;
        }
        loop.search = start_search(files, starts, plan.threads, plan.chunk_size, end, offset);
        if (loop.search == nullptr) {
            loop.search_retry_at = offset + SEARCH_RETRY_AFTER;
            return false;
        }
    }
    return true;
}

// After a window with no region left open: the equal stretch so far, and past it a
// stretch that is a hole in both files, passed over, neither read nor compared. Returns
// whether the parallel search is to take over from `offset` (moved past the hole).
bool equal_window_seen(Loop& loop, const InWindow& listed, std::uint64_t& offset,
                       std::uint64_t& equal_stretch) {
    bool region_listed = listed.consumed > listed.equal_tail;
    equal_stretch = (region_listed ? 0 : equal_stretch) + listed.equal_tail;
    if (std::uint64_t hole = shared_hole(loop.inputs); hole > 0) {
        if (loop.context != nullptr) [[unlikely]] {
            feed_context(loop, offset, nullptr, static_cast<std::size_t>(hole));
        }
        pass_over(loop.inputs, hole);
        offset += hole;
        equal_stretch += hole;
    }
    // A read failure the search saw ahead is met by this loop, never skipped.
    return loop.search_plan != nullptr && equal_stretch >= HAND_BACK_AFTER &&
           offset >= loop.search_retry_at && loop.inputs[CHANGED].fails_at == UINT64_MAX &&
           loop.inputs[ORIGINAL].fails_at == UINT64_MAX;
}

// What list_unfinished did: the status, and the pairs it consumed from the region's start.
struct Unfinished {
    int status;  // GO_ON, or the status the run ends with
    std::uint64_t scanned;
};

// Lists a region at `offset`, the first `left` pairs of `sides`, whose end find_region did
// not see: the rest of the window is scanned for it, and a region that runs past the
// window is kept in the region buffer as it is read.
Unfinished list_unfinished(const RunSettings& settings, Loop& loop,
                           const unsigned char* (&sides)[2], std::size_t left, std::uint64_t offset,
                           unsigned char* region_buffer, std::size_t capacity) {
    if (loop.context != nullptr) [[unlikely]] {
        context_before(loop, offset);
    }
    ++loop.regions;
    ResyncScan scan = scan_for_resync(sides[CHANGED] + 1, sides[ORIGINAL] + 1, left - 1, 0);
    std::uint64_t scanned = 1 + scan.consumed;  // the region's pairs and the equal ones after
    std::uint64_t size = scanned - RESYNC_RUN;
    if (scan.equal_run == RESYNC_RUN) {
        consume_pairs(loop, scanned);
    } else {
        std::size_t keep = left < capacity ? left : capacity;
        std::memcpy(region_buffer, sides[CHANGED], keep);
        std::memcpy(region_buffer + capacity, sides[ORIGINAL], keep);
        consume_pairs(loop, left);
        Measured measured = measure_region(loop, region_buffer, capacity, left, scan.equal_run);
        if (measured.stopped.met != Met::pairs) {
            return {ending_status(measured.stopped, loop), 0};
        }
        size = measured.size;
        scanned = measured.scanned;
        sides[CHANGED] = region_buffer;
        sides[ORIGINAL] = region_buffer + capacity;
    }
    int status =
        list_found(settings, loop, offset, size, capacity, sides[CHANGED], sides[ORIGINAL]);
    return {status, scanned};
}
int loop_stretch(const RunSettings& settings, Loop& loop, unsigned char* region_buffer) {
    std::size_t capacity =
        settings.diff_limit > 0 ? static_cast<std::size_t>(settings.diff_limit) : 0;
    std::uint64_t offset = loop.start_offset;  // of the next pair
    // The loop hands over to the search once a stretch of equal bytes follows what it was
    // needed for, and the search answers where it is needed next.
    bool searching = false;
    std::uint64_t equal_stretch = 0;
    for (;;) {
        searching = searching && search_started(loop, offset);
        if (searching) {
            Resumed resumed = resume_after_search(loop, offset);
            if (resumed.met == Met::interrupted) {
                return STATUS_INTERRUPTED;
            }
            offset = resumed.offset;
            searching = false;
            equal_stretch = 0;
            if (loop.context != nullptr) [[unlikely]] {
                read_back(loop, offset);
            }
        }
        Window window = next_window(loop);
        if (window.met != Met::pairs) {
            if (loop.align_tables != nullptr && window.met == Met::end) [[unlikely]] {
                return list_tail(settings, loop, offset, region_buffer, capacity);
            }
            return ending_status(window, loop);
        }
        // Most regions are listed straight from the window; the loop goes on here at the
        // first difference whose region's end it did not see, if any.
        InWindow listed = list_in_window(settings, loop, window, offset, capacity);
        consume_pairs(loop, listed.consumed);
        offset += listed.consumed;
        std::size_t left = window.n - listed.consumed;
        if (listed.status != GO_ON && listed.status != LOOK_AHEAD) {
            return listed.status;
        }
        if (listed.status == LOOK_AHEAD ||
            (left > 0 && loop.align_tables != nullptr && offset >= loop.align_from)) [[unlikely]] {
            AtDifference met = meet_difference(settings, loop, offset, capacity);
            if (met.status != GO_ON) {
                return met.status;
            }
            offset += met.consumed;
            searching = false;
            equal_stretch = 0;
            continue;
        }
        if (left == 0) {
            searching = equal_window_seen(loop, listed, offset, equal_stretch);
            continue;
        }
        equal_stretch = 0;
        const unsigned char* sides[2] = {window.bytes[CHANGED] + listed.consumed,
                                         window.bytes[ORIGINAL] + listed.consumed};
        Unfinished unfinished =
            list_unfinished(settings, loop, sides, left, offset, region_buffer, capacity);
        if (unfinished.status != GO_ON) {
            return unfinished.status;
        }
        // The pairs the scan read past the region are equal, so going on from there lists
        // exactly what going back to the region's end would.
        offset += unfinished.scanned;
    }
}

}  // namespace

Window next_pairs(Loop& loop) { return next_window(loop); }

int run_loop(const RunSettings& settings, Loop& loop, unsigned char* region_buffer) {
    if (loop.context == nullptr) [[likely]] {
        return loop_stretch(settings, loop, region_buffer);
    }
    // The context never reaches past the compared stretch: a mask's bytes are never shown.
    context_stretch_begins(*loop.context, loop.start_offset);
    int status = loop_stretch(settings, loop, region_buffer);
    if (loop.context->pending) {
        clear_the_terminal(loop);
    }
    context_stretch_ends(*loop.context);
    return status;
}

// With --brief: reads up to the first differing pair only, and returns STATUS_DIFFERENT
// there, or how the run ends before one; the parallel search takes the long stretches of
// equal bytes, as in run_loop.
int find_first_difference(Loop& loop) {
    std::uint64_t offset = loop.start_offset;  // of the next pair
    bool searching = false;
    std::uint64_t equal_stretch = 0;
    for (;;) {
        if (searching && search_started(loop, offset)) {
            Resumed resumed = resume_after_search(loop, offset);
            if (resumed.met == Met::interrupted) {
                return STATUS_INTERRUPTED;
            }
            offset = resumed.offset;
            equal_stretch = 0;
        }
        Window window = next_window(loop);
        if (window.met != Met::pairs) {
            return ending_status(window, loop);
        }
        if (first_difference(window.bytes[CHANGED], window.bytes[ORIGINAL], window.n) < window.n) {
            return STATUS_DIFFERENT;
        }
        consume(loop.inputs, window.n);
        offset += window.n;
        searching = equal_window_seen(loop, {window.n, window.n, GO_ON}, offset, equal_stretch);
    }
}
