// The region rule. A region opens at a differing byte pair and takes in runs of one or two
// equal pairs between differing ones; three equal pairs in a row, or the end of either
// file, end it at its last differing pair. These functions only look at the bytes they
// are handed, so a region may be scanned across any number of blocks.
#pragma once

#include <cstddef>

inline constexpr int RESYNC_RUN = 3;

/// Index of the first position where a[i] != b[i], or n if the first n bytes agree.
std::size_t first_difference(const unsigned char* a, const unsigned char* b, std::size_t n);

struct ResyncScan {
    std::size_t consumed;  // pairs scanned, through the pair that completed the equal run
    int equal_run;         // equal pairs at the end of the scanned part, at most RESYNC_RUN
};

/// Scans the pairs of a region, which began before `a`/`b`, for RESYNC_RUN equal pairs in
/// a row. `equal_run` is the number of equal pairs that ended the part scanned before.
/// Stops just after the pair that completes the run (equal_run == RESYNC_RUN), or after
/// n pairs; the region then ends `equal_run` pairs before the scan's position.
ResyncScan scan_for_resync(const unsigned char* a, const unsigned char* b, std::size_t n,
                           int equal_run);

struct FoundRegion {
    std::size_t start;  // of the first differing pair, or n if the first n pairs agree
    std::size_t size;   // of the region when the pairs that end it are among the n, else 0
};

/// first_difference, and the region that begins there when it ends, with the RESYNC_RUN
/// equal pairs after it, within the same look at the bytes. A size of 0 leaves the rest
/// of the region to scan_for_resync from the pair after `start`.
FoundRegion find_region(const unsigned char* a, const unsigned char* b, std::size_t n);
