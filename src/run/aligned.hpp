// What --align adds to the loop: at a difference, the look ahead for where the files
// come back in step, and the stretch out of step listed as one region; at the end of
// either file, the rest of the other as one region.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/loop.hpp"

/// Whether, with --align, the region found at `offset` (`size` pairs, `after` pairs of the
/// window past its first) is the look ahead's to decide: every region from `align_from` on
/// but a single byte replaced with the files in step after it, which no stretch out of step
/// could list in fewer bytes (that one moves `align_from` past it).
bool look_ahead_due(Loop& loop, std::uint64_t offset, std::size_t size,
                    const unsigned char* changed, const unsigned char* original, std::size_t after);

// What meet_difference did: the status, and the changed side's pairs it consumed.
struct AtDifference {
    int status;  // GO_ON, or the status the run ends with
    std::uint64_t consumed;
};

/// With --align, at the pair at `offset` where the sides differ, nothing of it consumed:
/// looks ahead for where they come back in step. A stretch out of step is listed as one
/// region of two lengths and passed, and the sides go on at their new distance; else the
/// loop goes on in step, listing as ever, and looks again only past what it found in
/// step (or, finding nothing, past the window).
AtDifference meet_difference(const RunSettings& settings, Loop& loop, std::uint64_t offset,
                             std::size_t capacity);

/// With --align, where one file has ended: the rest of the other, read to its end, is one
/// region of bytes inserted or deleted there (kept up to the capacity, for its listing).
/// Returns the status the run ends with.
int list_tail(const RunSettings& settings, Loop& loop, std::uint64_t offset,
              unsigned char* region_buffer, std::size_t capacity);
