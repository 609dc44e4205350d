// What masks (--ignore, --ignore-stamps) add to the loop: the comparison runs up to each
// mask as up to the end of the files, so that a region ends there; the masked bytes are
// read on both sides and only counted, never listed; and the loop goes on after them.
#pragma once

#include <cstdint>
#include <vector>

#include "run/loop.hpp"

// What the masked bytes held: how many of them differ (each once), for the summary.
struct Masked {
    int status;  // as the loop's
    std::uint64_t ignored_bytes;
};

/// The loop over the whole run (run_loop, or with --brief find_first_difference), cut at
/// `masks` (file offsets; a pair is masked where its changed side's offset lies in one).
/// A mask in which bytes differ is told in its place among the regions (write_ignored).
Masked compare_masked(const RunSettings& settings, Loop& loop, unsigned char* region_buffer,
                      std::vector<ByteMask> masks);
