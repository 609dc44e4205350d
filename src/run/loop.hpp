// The one comparison loop of a run: pairs read from both inputs in step (an offset for
// each side once --align has moved them apart), each region measured and written, the
// parallel search handed the long stretches of equal bytes. What --align adds to it is
// in run/aligned; setting a run up, in run/setup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "report/writer.hpp"
#include "run/context.hpp"
#include "scan/align.hpp"
#include "search.hpp"
#include "settings.hpp"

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
    // How a tree's pair begins, written before its first region; null once written, or
    // for a pair whose beginning the caller wrote.
    const PairHeading* heading_pending;
    // The pairs that differ in the listed regions are counted only where they are told.
    bool count_differing;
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
    // Where the loop begins, from the skip on: past a mask, the comparison goes on there.
    std::uint64_t start_offset = 0;
    // With --context: the equal bytes shown around each region; null without.
    Context* context = nullptr;
};

// What the listing's functions return when the run goes on.
inline constexpr int GO_ON = -1;

// Pairs that differ among a listed region's.
inline std::uint64_t count_differing(const unsigned char* changed, const unsigned char* original,
                                     std::uint64_t size) {
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < size; ++i) {
        count += changed[i] != original[i] ? 1 : 0;
    }
    return count;
}

// Before anything is written to the terminal the progress line is on, it goes.
inline void clear_the_terminal(Loop& loop) {
    if (loop.out.to_terminal) {
        erase_progress(loop.progress);
    }
}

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

// Before a region: the terminal's progress line goes, and a tree's pair begins.
inline void make_way_for_region(Loop& loop) {
    clear_the_terminal(loop);
    if (loop.heading_pending != nullptr) [[unlikely]] {
        write_pair_begin(loop.out, *loop.heading_pending);
        loop.heading_pending = nullptr;
    }
}

/// Waits for the next block of one side, redrawing the progress line while the wait lasts.
Fill fill_waiting(Loop& loop, InputStream& input);

/// Reports that a side could not be read, after the progress line goes.
int report_read_failure(Loop& loop, int side);

/// The pairs of both blocks not yet consumed, a block read anew where one is used up;
/// or what the inputs met instead (the end, a failed read whose message is written, a
/// stop request).
Window next_pairs(Loop& loop);

/// Where the region at the changed side's `offset` lies in each file: the skips, and the
/// original's distance from the changed side once the files are out of step.
inline RegionPlace place_in_files(const RunSettings& settings, const Loop& loop,
                                  std::uint64_t offset, bool out_of_step) {
    return {{settings.skip[CHANGED] + offset,
             settings.skip[ORIGINAL] + offset + static_cast<std::uint64_t>(loop.shift)},
            out_of_step};
}

/// Lists a region once the files are out of step, or one that moves them out of it, whose
/// sides may differ in length (`sizes`, changed first), or refuses it. Its differing
/// bytes are those of its longer side, or where both are as long, its pairs that differ.
/// Returns GO_ON, or the status the run ends with.
int list_out_of_step(const RunSettings& settings, Loop& loop, std::uint64_t offset,
                     const std::uint64_t (&sizes)[2], std::size_t capacity,
                     const unsigned char* changed, const unsigned char* original);

/// Stops the parallel search, if one runs: one begun at the files' old distance compares
/// nothing of use at a new one.
void end_search(Loop& loop);

/// The loop over the whole run: lists every region and returns STATUS_IDENTICAL,
/// STATUS_DIFFERENT, STATUS_TOO_GREAT, a STATUS_CANNOT_READ or STATUS_INTERRUPTED. The
/// region buffer holds `capacity` bytes per side, the original's half at `capacity`.
int run_loop(const RunSettings& settings, Loop& loop, unsigned char* region_buffer);

/// With --brief: reads up to the first differing pair only, and returns STATUS_DIFFERENT
/// there, or how the run ends before one.
int find_first_difference(Loop& loop);
