#include "run.hpp"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "pair_lines.hpp"
#include "progress.hpp"
#include "report/json.hpp"
#include "report/listing.hpp"
#include "scan/align.hpp"
#include "scan/region.hpp"
#include "search.hpp"

namespace {

// What the loop meets when it asks the inputs for pairs.
enum class Met {
    pairs,        // n pairs to compare
    end,          // the end of either file
    read_failed,  // a read that the loop needed failed; the message is written
    interrupted,  // a request to stop came
};

struct Window {
    const unsigned char* bytes[2];
    std::size_t n;
    Met met;
    int failed_side;  // with read_failed
};

// Everything the loop works with besides the region buffer.
struct Loop {
    InputStream (&inputs)[2];
    const char* const (&names)[2];
    Output& out;
    Progress progress;
    // The parallel search is started when the loop first meets a long stretch of equal
    // bytes: a dense listing never needs it, and what its workers read ahead would only
    // cost. Without a plan (files too small, or not regular) one thread reads both.
    const SearchPlan* search_plan;
    ParallelSearch* search;
    std::uint64_t label_base;    // added to an offset for its label: the shown file's skip
    const char* header_pending;  // a header to write before the first label, if any
    // A search that found no threads free (a walk's other pairs hold them) is asked for
    // again from here on, once they may have come free.
    std::uint64_t search_retry_at = 0;
    std::uint64_t regions = 0;  // found so far
    std::uint64_t differing_bytes = 0;
    // With --align: where the files come back in step is looked for at a difference from
    // `align_from` on, with `align_tables`; `shift` is the original's offset less the
    // changed one's, 0 while the files are in step as they began.
    AlignTables* align_tables = nullptr;
    std::uint64_t align_from = 0;
    std::int64_t shift = 0;
};

// Pairs that differ among a listed region's; only the summary asks.
std::uint64_t count_differing(const unsigned char* changed, const unsigned char* original,
                              std::uint64_t size) {
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        count += changed[i] != original[i] ? 1 : 0;
    }
    return count;
}

// After this many equal bytes past a region, the parallel search is worth asking again.
constexpr std::uint64_t HAND_BACK_AFTER = 4096;
// How far the loop reads by itself before it asks again for a search that had no threads.
constexpr std::uint64_t SEARCH_RETRY_AFTER = 4 * 1024 * 1024;

// Before anything is written to the terminal the progress line is on, it goes.
void clear_the_terminal(Loop& loop) {
    if (loop.out.to_terminal) {
        erase_progress(loop.progress);
    }
}

std::uint64_t compared(const Loop& loop) {
    const InputStream& changed = loop.inputs[CHANGED];
    return changed.block_offset + changed.position;
}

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
            erase_progress(loop.progress);
            report_file_failure(loop.out, loop.names[side], FileFailure::read,
                                STATUS_CANNOT_READ[side]);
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
        consume(loop.inputs, scan.consumed);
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

// What list_found returns when the run goes on.
constexpr int GO_ON = -1;
// What list_in_window returns, with --align, at a difference where the loop looks ahead.
constexpr int LOOK_AHEAD = -2;

// Where a failed write or a stop request ends the listing: not after every region of a
// dense listing, but every few dozen of them (and at every block). What is written in
// between after a failed write is dropped.
inline int after_listing(const Loop& loop) {
    if ((loop.regions & 63) == 0) [[unlikely]] {
        if (output_stopped(loop.out)) {
            return STATUS_DIFFERENT;  // the caller's final flush turns this into a write error
        }
        if (interrupted()) {
            return STATUS_INTERRUPTED;
        }
    }
    return GO_ON;
}

// A tree's pair is shown once it differs: its header, or the begin object.
void show_pending_pair(Loop& loop) {
    if (loop.out.json) {
        json_begin(loop.out, loop.names[CHANGED], loop.names[ORIGINAL]);
    } else {
        write_header(loop.out, loop.header_pending);
    }
    loop.header_pending = nullptr;
}

// Where the region at the changed side's `offset` lies in each file: the skips, and the
// original's distance from the changed side once the files are out of step.
void place_in_files(const RunSettings& settings, const Loop& loop, std::uint64_t offset,
                    std::uint64_t (&offsets)[2]) {
    offsets[CHANGED] = settings.skip[CHANGED] + offset;
    offsets[ORIGINAL] = settings.skip[ORIGINAL] + offset + static_cast<std::uint64_t>(loop.shift);
}

// After a region's label, the refusal of a region of `size` bytes.
void write_refusal(Output& out, std::uint64_t size) {
    put_mark(out, Mark::refusal);
    put_text(out, " Difference is too great! (");
    put_decimal(out, size);
    put_text(out, " bytes found.)");
    put_mark(out, Mark::plain);
    put_text(out, "\n");
}

// list_found's work with --json: every region whole, or its refusal, each side at its
// own offset in its file; the differing bytes always counted, for the end object.
[[gnu::noinline]] int list_as_json(const RunSettings& settings, Loop& loop,
                                   const DiffRegion& region, std::size_t capacity,
                                   const unsigned char* changed, const unsigned char* original) {
    std::uint64_t offsets[2];
    place_in_files(settings, loop, region.offset, offsets);
    if (region.size > capacity) {
        json_refused(loop.out, offsets, region.size, settings.diff_limit);
        return STATUS_TOO_GREAT;
    }
    json_region(loop.out, offsets, region.size, changed, original);
    loop.differing_bytes += count_differing(changed, original, region.size);
    return after_listing(loop);
}

// Lists a region once the files are out of step, or one that moves them out of it, whose
// sides may differ in length (`sizes`, changed first): a label of each side's offset, the
// header's file first, and each side as long as it is. Its differing bytes are those of
// its longer side, or where both are as long, its pairs that differ.
[[gnu::noinline]] int list_out_of_step(const RunSettings& settings, Loop& loop,
                                       std::uint64_t offset, const std::uint64_t (&sizes)[2],
                                       std::size_t capacity, const unsigned char* changed,
                                       const unsigned char* original) {
    Output& out = loop.out;
    clear_the_terminal(loop);
    if (loop.header_pending != nullptr) {
        show_pending_pair(loop);
    }
    std::uint64_t offsets[2];
    place_in_files(settings, loop, offset, offsets);
    std::uint64_t longer = sizes[CHANGED] > sizes[ORIGINAL] ? sizes[CHANGED] : sizes[ORIGINAL];
    if (longer > capacity) {
        if (out.json) {
            json_refused(out, offsets, longer, settings.diff_limit);
        } else {
            int shown = settings.show_original ? ORIGINAL : CHANGED;
            write_both_labels(out, offsets[shown], offsets[1 - shown]);
            write_refusal(out, longer);
        }
        return STATUS_TOO_GREAT;
    }
    if (out.json) {
        json_region(out, offsets, sizes[CHANGED], changed, original, sizes[ORIGINAL]);
    } else {
        int shown = settings.show_original ? ORIGINAL : CHANGED;
        list_labelled_twice(out, offsets[shown], offsets[1 - shown], sizes, changed, original,
                            settings.strings_mode);
        lines_complete(out);
    }
    loop.differing_bytes += sizes[CHANGED] == sizes[ORIGINAL]
                                ? count_differing(changed, original, sizes[CHANGED])
                                : longer;
    return after_listing(loop);
}

// Lists a region the loop has measured, with its bytes at `changed` and `original`, as
// text or (AS_JSON) as JSON Lines: two instances, so that the text listing's loop holds
// no test of the format. Returns GO_ON, or the status the run ends with. Inlined in both
// of the loop's ways.
template <bool AS_JSON>
[[gnu::always_inline]] inline int list_found(const RunSettings& settings, Loop& loop,
                                             const DiffRegion& region, std::size_t capacity,
                                             const unsigned char* changed,
                                             const unsigned char* original) {
    Output& out = loop.out;
    clear_the_terminal(loop);
    if (loop.header_pending != nullptr) [[unlikely]] {
        show_pending_pair(loop);
    }
    if constexpr (AS_JSON) {
        return list_as_json(settings, loop, region, capacity, changed, original);
    }
    if (loop.shift != 0) [[unlikely]] {
        return list_out_of_step(settings, loop, region.offset, {region.size, region.size}, capacity,
                                changed, original);
    }
    // A negative limit leaves no capacity, so it refuses every region.
    if (region.size > capacity) [[unlikely]] {
        write_label(out, loop.label_base + region.offset);
        write_refusal(out, region.size);
        return STATUS_TOO_GREAT;
    }
    list_labelled(out, loop.label_base + region.offset, region.size, changed, original,
                  settings.strings_mode);
    if (settings.summary) {
        loop.differing_bytes += count_differing(changed, original, region.size);
    }
    lines_complete(out);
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
template <bool AS_JSON>
[[gnu::noinline]] InWindow list_in_window(const RunSettings& settings, Loop& loop,
                                          const Window& window, std::uint64_t offset,
                                          std::size_t capacity) {
    const unsigned char* changed = window.bytes[CHANGED];
    const unsigned char* original = window.bytes[ORIGINAL];
    const unsigned char* const changed_end = changed + window.n;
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
            if (found.size != 1 || after < IN_STEP_RUN ||
                std::memcmp(changed + 1, original + 1, IN_STEP_RUN) != 0) {
                return {window.n - after - 1, 0, LOOK_AHEAD};
            }
            loop.align_from = offset + 1;
        }
        ++loop.regions;
        int status =
            list_found<AS_JSON>(settings, loop, {offset, found.size}, capacity, changed, original);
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
    ++loop.regions;
    ResyncScan scan = scan_for_resync(sides[CHANGED] + 1, sides[ORIGINAL] + 1, left - 1, 0);
    std::uint64_t scanned = 1 + scan.consumed;  // the region's pairs and the equal ones after
    std::uint64_t size = scanned - RESYNC_RUN;
    if (scan.equal_run == RESYNC_RUN) {
        consume(loop.inputs, scanned);
    } else {
        std::size_t keep = left < capacity ? left : capacity;
        std::memcpy(region_buffer, sides[CHANGED], keep);
        std::memcpy(region_buffer + capacity, sides[ORIGINAL], keep);
        consume(loop.inputs, left);
        Measured measured = measure_region(loop, region_buffer, capacity, left, scan.equal_run);
        if (measured.stopped.met != Met::pairs) {
            return {ending_status(measured.stopped, loop), 0};
        }
        size = measured.size;
        scanned = measured.scanned;
        sides[CHANGED] = region_buffer;
        sides[ORIGINAL] = region_buffer + capacity;
    }
    int status = loop.out.json ? list_found<true>(settings, loop, {offset, size}, capacity,
                                                  sides[CHANGED], sides[ORIGINAL])
                               : list_found<false>(settings, loop, {offset, size}, capacity,
                                                   sides[CHANGED], sides[ORIGINAL]);
    return {status, scanned};
}

// The bytes ahead of a side, for the search of where the files come back in step.
AlignSide side_ahead(const InputStream& input) {
    bool ends = input.reached_end || input.block_offset + input.length >= input.limit;
    return {input.block + input.position, input.length - input.position, ends};
}

// What meet_difference did: the status, and the changed side's pairs it consumed.
struct AtDifference {
    int status;  // GO_ON, or the status the run ends with
    std::uint64_t consumed;
};

// With --align, at the pair at `offset` where the sides differ, nothing of it consumed:
// looks ahead for where they come back in step. A stretch out of step is listed as one
// region of two lengths and passed, and the sides go on at their new distance; else the
// loop goes on in step, listing as ever, and looks again only past what it found in
// step (or, finding nothing, past the window).
AtDifference meet_difference(const RunSettings& settings, Loop& loop, std::uint64_t offset,
                             std::size_t capacity) {
    if (!ensure_ahead(loop.inputs, SHIFT_WINDOW + IN_STEP_RUN)) {
        return {STATUS_INTERRUPTED, 0};
    }
    const AlignSide sides[2] = {side_ahead(loop.inputs[CHANGED]),
                                side_ahead(loop.inputs[ORIGINAL])};
    Resync resync = resynchronise(sides, *loop.align_tables);
    if (!resync.shifted) {
        loop.align_from = offset + (resync.in_step_after > 0 ? resync.in_step_after : SHIFT_WINDOW);
        return {GO_ON, 0};
    }
    ++loop.regions;
    const std::uint64_t sizes[2] = {resync.sizes[CHANGED], resync.sizes[ORIGINAL]};
    int status = list_out_of_step(settings, loop, offset, sizes, capacity, sides[CHANGED].bytes,
                                  sides[ORIGINAL].bytes);
    loop.inputs[CHANGED].position += resync.sizes[CHANGED];
    loop.inputs[ORIGINAL].position += resync.sizes[ORIGINAL];
    loop.shift += static_cast<std::int64_t>(resync.sizes[ORIGINAL]) -
                  static_cast<std::int64_t>(resync.sizes[CHANGED]);
    loop.align_from = offset + resync.sizes[CHANGED];
    // A search compares at the distance it began with: the next starts at the new one.
    stop_search(loop.search);
    loop.search = nullptr;
    return {status, resync.sizes[CHANGED]};
}

// With --align, where one file has ended: the rest of the other, read to its end, is one
// region of bytes inserted or deleted there (kept up to the capacity, for its listing).
int list_tail(const RunSettings& settings, Loop& loop, std::uint64_t offset,
              unsigned char* region_buffer, std::size_t capacity) {
    std::uint64_t sizes[2] = {0, 0};
    for (int side : {CHANGED, ORIGINAL}) {
        InputStream& input = loop.inputs[side];
        unsigned char* kept = region_buffer + (side == CHANGED ? 0 : capacity);
        for (;;) {
            std::size_t held = input.length - input.position;
            if (sizes[side] < capacity) {
                std::size_t room = capacity - static_cast<std::size_t>(sizes[side]);
                std::memcpy(kept + sizes[side], input.block + input.position,
                            held < room ? held : room);
            }
            sizes[side] += held;
            input.position = input.length;
            Fill fill = fill_waiting(loop, input);
            if (fill == Fill::end) {
                break;
            }
            if (fill == Fill::error) {
                erase_progress(loop.progress);
                report_file_failure(loop.out, loop.names[side], FileFailure::read,
                                    STATUS_CANNOT_READ[side]);
                return STATUS_CANNOT_READ[side];
            }
            if (fill == Fill::waiting) {
                return STATUS_INTERRUPTED;
            }
        }
    }
    if (sizes[CHANGED] == 0 && sizes[ORIGINAL] == 0) {
        return loop.regions > 0 ? STATUS_DIFFERENT : STATUS_IDENTICAL;
    }
    ++loop.regions;
    int status = list_out_of_step(settings, loop, offset, sizes, capacity, region_buffer,
                                  region_buffer + capacity);
    return status == GO_ON ? STATUS_DIFFERENT : status;
}

int run_loop(const RunSettings& settings, Loop& loop, unsigned char* region_buffer) {
    std::size_t capacity =
        settings.diff_limit > 0 ? static_cast<std::size_t>(settings.diff_limit) : 0;
    std::uint64_t offset = 0;  // of the next pair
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
        InWindow listed = loop.out.json
                              ? list_in_window<true>(settings, loop, window, offset, capacity)
                              : list_in_window<false>(settings, loop, window, offset, capacity);
        consume(loop.inputs, listed.consumed);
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

// With --brief: reads up to the first differing pair only, and returns STATUS_DIFFERENT
// there, or how the run ends before one; the parallel search takes the long stretches of
// equal bytes, as in run_loop.
int find_first_difference(Loop& loop) {
    std::uint64_t offset = 0;  // of the next pair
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

// The plan of a parallel search when both inputs are regular files large enough to be
// worth threads, with each one's start noted for reads by position; else null.
const SearchPlan* search_plan_for(const SearchPlan& plan, InputStream (&inputs)[2],
                                  const std::int64_t (&file_sizes)[2]) {
    // Bytes already in a block (none unless the skip read some) keep the loop sequential.
    if (plan.threads <= 1 || inputs[CHANGED].length > 0 || inputs[ORIGINAL].length > 0) {
        return nullptr;
    }
    for (int side : {CHANGED, ORIGINAL}) {
        std::int64_t size = file_sizes[side];
        if (size < 0 || static_cast<std::uint64_t>(size) < plan.smallest_file) {
            return nullptr;
        }
        std::int64_t position = file_position(inputs[side].file);
        if (position < 0) {
            return nullptr;
        }
        inputs[side].start = static_cast<std::uint64_t>(position);  // unused unless searched
    }
    return &plan;
}

}  // namespace

Compared compare_inputs(const RunSettings& settings, const Pair& pair, InputStream (&inputs)[2],
                        unsigned char* region_buffer, Output& out, const FileFacts (*facts)[2]) {
    std::int64_t file_sizes[2];
    std::int64_t sizes[2];
    for (int side : {CHANGED, ORIGINAL}) {
        FileFacts told = facts != nullptr ? (*facts)[side] : file_facts(inputs[side].file);
        std::int64_t size = told.size;
        file_sizes[side] = believed_size(size);
        sizes[side] = remaining_length(settings, side, file_sizes[side]);
        // A regular file is read at once, with no wait asked of the system first.
        inputs[side].never_waits = size >= 0;
        // A file with holes is read by position from where the skip left it, holes not
        // at all; one whose skip was read holds bytes already, and is read as it is.
        if (file_sizes[side] > 0 && inputs[side].length == 0 && told.may_have_holes) {
            std::int64_t position = file_position(inputs[side].file);
            inputs[side].holes = position >= 0;
            inputs[side].start = position >= 0 ? static_cast<std::uint64_t>(position) : 0;
        }
    }
    // A pager or another program reading a pipe may share the terminal: the line would
    // be drawn over it.
    bool progress_wanted =
        settings.progress == When::always || (settings.progress == When::automatic && !out.to_pipe);
    const SearchPlan* plan = search_plan_for(settings.search, inputs, file_sizes);
    // Until the search starts, a thread for each file has its next block read by the time
    // the loop needs it; not where the loop may look far ahead in the blocks it holds.
    if (plan != nullptr && !settings.align) {
        read_ahead(inputs[CHANGED]);
        read_ahead(inputs[ORIGINAL]);
    }
    AlignTables align_tables;
    Loop loop{inputs,
              pair.names,
              out,
              start_progress(out.error_file, progress_wanted, sizes),
              plan,
              nullptr,
              settings.skip[settings.show_original ? ORIGINAL : CHANGED],
              pair.in_tree && !settings.brief ? shown_name(settings, pair) : nullptr};
    loop.align_tables = settings.align && !settings.brief ? &align_tables : nullptr;
    int status =
        settings.brief ? find_first_difference(loop) : run_loop(settings, loop, region_buffer);
    // A stop request ends the process without waiting for workers in slow reads: it
    // dies by the request once the lines found so far are written.
    if (status != STATUS_INTERRUPTED) {
        stop_search(loop.search);
    }
    erase_progress(loop.progress);
    return {status, loop.regions, loop.differing_bytes, loop.header_pending == nullptr};
}

namespace {

// Whether both inputs are one regular file (two names of it, or one name given twice)
// compared from the same place: then the pair is identical without a byte read. Not for
// a file that says it is empty: one of /proc may hold other bytes at each read.
bool is_one_file(const RunSettings& settings, const FileFacts (&facts)[2]) {
    return settings.skip[CHANGED] == settings.skip[ORIGINAL] &&
           believed_size(facts[CHANGED].size) > 0 && facts[CHANGED].identity &&
           facts[CHANGED].identity == facts[ORIGINAL].identity;
}

// Everything of a run after its memory is had: opening both files, the header, the loop.
int open_and_compare(const RunSettings& settings, const Pair& pair, InputStream (&inputs)[2],
                     unsigned char* region_buffer, Output& out) {
    if (region_buffer == nullptr || inputs[CHANGED].block == nullptr ||
        inputs[ORIGINAL].block == nullptr) {
        report_failure(out, "Not enough memory.\n", "not enough memory", STATUS_NO_MEMORY);
        return STATUS_NO_MEMORY;
    }
    FileFacts facts[2];
    for (int side : {CHANGED, ORIGINAL}) {
        if (inputs[side].file != NO_FILE) {
            // Opened by the walk, which looked at it as it did.
            facts[side] =
                pair.facts != nullptr ? (*pair.facts)[side] : file_facts(inputs[side].file);
            continue;
        }
        inputs[side].file = open_for_reading(pair.names[side], &facts[side]);
        if (inputs[side].file == NO_FILE && interrupted()) {
            return STATUS_INTERRUPTED;
        }
        if (inputs[side].file == NO_FILE) {
            report_file_failure(out, pair.names[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            return STATUS_CANNOT_OPEN[side];
        }
    }
    bool shown = !pair.in_tree && !settings.brief;
    if (settings.brief && sizes_differ(settings, facts)) {
        return finish_pair(settings, pair, {STATUS_DIFFERENT, 0, 0, false}, facts, inputs, out);
    }
    if (!pair.in_tree) {
        // A FIFO's writer may not have come yet: the header waits for its first bytes or
        // its end, so that a run stopped before then has written nothing.
        for (const InputStream& input : inputs) {
            (void)wait_for_data(input.file, -1);
        }
        if (interrupted()) {
            return STATUS_INTERRUPTED;
        }
        if (shown) {
            show_pair(settings, pair, out);
        }
    }
    if (is_one_file(settings, facts)) {
        // Both names lead to one file, read from the same place on: nothing to read.
        return finish_pair(settings, pair, {STATUS_IDENTICAL, 0, 0, shown}, facts, inputs, out);
    }
    for (InputStream& input : inputs) {
        input.limit = settings.byte_limit;
    }
    int failed = skip_leading(inputs, settings.skip);
    if (interrupted()) {
        return STATUS_INTERRUPTED;
    }
    if (failed >= 0) {
        report_file_failure(out, pair.names[failed], FileFailure::read, STATUS_CANNOT_READ[failed]);
        return finish_pair(settings, pair, {STATUS_CANNOT_READ[failed], 0, 0, shown}, facts, inputs,
                           out);
    }
    Compared compared = compare_inputs(settings, pair, inputs, region_buffer, out, &facts);
    return finish_pair(settings, pair, compared, facts, inputs, out);
}

}  // namespace

int run_comparison(const RunSettings& settings, const Pair& pair, Output& out) {
    // The buffer request is twice the limit as a 32-bit size: a negative limit asks for
    // 2^32 + 2 * limit bytes, which a large machine may grant, and nothing is ever kept in
    // it then because every region is refused.
    std::uint32_t request = 2U * static_cast<std::uint32_t>(settings.diff_limit);
    auto* region_buffer = static_cast<unsigned char*>(std::malloc(request > 0 ? request : 1));
    InputStream inputs[2] = {make_input(pair.files[CHANGED], INPUT_BLOCK_SIZE),
                             make_input(pair.files[ORIGINAL], INPUT_BLOCK_SIZE)};
    int status = open_and_compare(settings, pair, inputs, region_buffer, out);
    std::free(region_buffer);
    if (status == STATUS_INTERRUPTED) {
        return status;  // workers may still read the files; the process ends by the request
    }
    for (int side : {CHANGED, ORIGINAL}) {
        if (pair.files[side] != NO_FILE) {
            inputs[side].file = NO_FILE;  // the caller's to close, once a reader ahead is done
        }
        release_input(inputs[side]);
    }
    return status;
}

int run_comparison(const RunSettings& settings, const char* changed_name, const char* original_name,
                   Output& out) {
    return run_comparison(settings, Pair{{changed_name, original_name}}, out);
}
