// The search for where two regular files next differ, on several threads: each worker
// takes the next chunk of both files, reads it with positional reads and compares it where
// it was read. The answer is only where the one sequential loop has to go on from: the
// first differing pair, a file's end, or a place where a read failed. What a region is,
// the workers never know.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.hpp"

inline constexpr std::uint64_t NO_FAILURE = UINT64_MAX;

struct SearchAnswer {
    bool found;  // false: nothing yet; ask again (the time to draw progress, or to stop)
    // With found: the offset the sequential loop goes on from, at or past the one asked
    // about, where every pair before it is equal. Without: how far the pairs are known
    // to be equal.
    std::uint64_t offset;
    std::uint64_t fails_at[2];  // per side, where reads are known to fail, or NO_FAILURE
};

struct ParallelSearch;

/// Starts `threads` workers comparing `files` in chunks of `chunk_size` bytes, offsets
/// counted from `starts` (each file's position when the run began), from the chunk that
/// holds offset `from` up to `end` bytes from the start at most. Returns null if the
/// memory or the threads could not be had; the run then goes on sequentially.
ParallelSearch* start_search(const FileHandle (&files)[2], const std::uint64_t (&starts)[2],
                             int threads, std::size_t chunk_size, std::uint64_t end = UINT64_MAX,
                             std::uint64_t from = 0);

/// The first place at or after `from` where the sequential loop is needed, waiting at most
/// a quarter of a second for the workers, and less once a stop request has come. Every
/// pair before `from` counts as handled, so `from` never goes back: it is at least the
/// offset of the answer before.
SearchAnswer find_next(ParallelSearch& search, std::uint64_t from);

/// Stops the workers, waiting for the reads they are in, and frees the search; null is
/// allowed.
void stop_search(ParallelSearch* search);
