// The counting under a map: how many pairs differ in each of its cells. Two regular
// files of known length are read by position on several threads, each cell counted
// where it lies; a pipe, whose length is known only at its end, is counted front to back
// in small blocks of its own, folded into the cells once the map's shape is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.hpp"
#include "report/map.hpp"
#include "settings.hpp"

/// The pairs among the first `n` of `changed` and `original` that differ.
std::uint64_t differing_pairs(const unsigned char* changed, const unsigned char* original,
                              std::size_t n);

/// The same for pairs whose changed byte is at file offset `changed_offset` on, those
/// under `masks` left out as equal.
std::uint64_t unmasked_differing_pairs(const unsigned char* changed, const unsigned char* original,
                                       std::size_t n, const std::vector<ByteMask>& masks,
                                       std::uint64_t changed_offset);

// What reading both files by position found.
struct PositionCount {
    std::vector<std::uint64_t> cells;  // differing bytes, a count a cell
    std::uint64_t total = 0;
    std::uint64_t paired = 0;  // of the total, pairs that differ (not bytes past an end)
    int failed_side = -1;      // a read of this side failed (the earliest one)
    bool interrupted = false;
};

// What is read: each side's file, where its compared bytes start (its position after
// the skip), how many there are, and whether it may have holes.
struct PositionInputs {
    FileHandle files[2];
    std::uint64_t starts[2];
    std::uint64_t lengths[2];
    bool holes[2];
};

/// Counts the differing bytes of each cell of `shape` (whose length is the longer
/// input's), the longer one's bytes past the shorter's end all differing, pairs under
/// the run's masks equal. Runs on as many as settings.search.threads threads the budget
/// grants, for a pair large enough (settings.search.smallest_file), else on this one.
PositionCount count_by_position(const RunSettings& settings, const PositionInputs& inputs,
                                const MapShape& shape);

// Differing bytes counted front to back in blocks of `block` bytes (a power of two),
// which doubles whenever the counts would take more memory than a map may hold.
struct StreamCount {
    std::vector<std::uint32_t> blocks;
    std::uint64_t block = 1;
    std::uint64_t length = 0;  // bytes counted so far: the offset of the next one
    std::uint64_t total = 0;
    std::uint64_t paired = 0;  // of the total, pairs that differ (not bytes past an end)
};

/// Counts `n` pairs, the next ones of both streams, pairs under the run's masks equal.
void count_pairs(StreamCount& count, const RunSettings& settings, const unsigned char* changed,
                 const unsigned char* original, std::size_t n);

/// Counts `n` bytes that have nothing to pair with (past the shorter stream's end).
void count_unpaired(StreamCount& count, std::uint64_t n);

/// The counts of each cell of `shape`, made from the blocks: a block that straddles
/// cells is shared out between them by how many of its bytes each holds, so that a cell
/// is exact once the blocks are single bytes (up to the first 4 MiB) and true to within
/// a block at its edges past that.
std::vector<std::uint64_t> fold_into_cells(const StreamCount& count, const MapShape& shape);
