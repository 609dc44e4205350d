// Where two files come back in step once they have fallen out of it, when bytes were
// inserted into one or deleted from it. The search looks only at the bytes it is handed
// ahead of each side, from the first pair that differs, and answers "a stretch of `a`
// changed bytes and `b` original bytes, then in step", or nothing; it knows no files and
// no listing, like the region rule.
//
// The rule:
// - The sides are in step from a pair of places when the next IN_STEP_RUN pairs from
//   there agree, or when both files end within them with every pair up to their ends
//   agreeing (equal tails, or nothing left of either).
// - In step again at the same distance: the least s >= 1 with the sides in step from
//   (s, s). Its cost is the pairs that differ among the first s.
// - Out of step: a stretch (a, b) with a != b, both at most the window, after which the
//   sides are in step from (a, b). Its cost is max(a, b): min(a, b) bytes replaced and
//   the rest inserted or deleted. Of several, the least cost is taken, then the least
//   a + b, then the least a.
// - A stretch out of step is taken only when it costs less than the stretch in step (or
//   when there is none within the window): substitutions that the positional listing
//   explains with no more differing bytes never become shifts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::size_t IN_STEP_RUN = 32;
inline constexpr std::size_t SHIFT_WINDOW = 64 * 1024;

// The bytes ahead of one side, from the pair where the sides differ: at least the
// window and IN_STEP_RUN more, unless the side's file `ends` after them.
struct AlignSide {
    const unsigned char* bytes;
    std::size_t size;
    bool ends;
};

/// Whether the sides are in step from (a, b), a <= changed size and b <= original size.
bool in_step_at(const AlignSide (&sides)[2], std::size_t a, std::size_t b);

// What resynchronise found.
struct Resync {
    // A stretch out of step: sizes[0] changed bytes and sizes[1] original bytes, then in
    // step. Otherwise the sides are read on in step: to `in_step_after` pairs at the same
    // distance, or, with `in_step_after` 0, nothing within the window is in step at all.
    bool shifted;
    std::size_t sizes[2];
    std::size_t in_step_after;
};

// The memory of the search, kept from one search to the next: hash chains of each side's
// runs of IN_STEP_RUN bytes, as many as the window has places; and for the quick look
// that comes first, the changed side's blocks of the window, as a filter of bits and a
// table of places.
struct AlignTables {
    std::vector<std::uint32_t> heads[2];
    std::vector<std::uint32_t> tails[2];
    std::vector<std::uint32_t> next[2];
    std::vector<std::uint64_t> hashes[2];
    std::vector<std::uint64_t> block_filter;
    std::vector<std::uint32_t> block_places;
};

/// Applies the rule above to sides whose first pair differs, with shifts of at most
/// `window` bytes of either side. Work and memory grow with the cost found (at most the
/// window), never with its square. Where the sides are not in step at the same distance
/// within the window and nothing_in_step proves that no pair of places within it is, that
/// is the answer (not shifted, in step after 0), and the search for a shift is not made.
Resync resynchronise(const AlignSide (&sides)[2], AlignTables& tables,
                     std::size_t window = SHIFT_WINDOW);

/// The search of resynchronise without the quick look before it: the same answer.
Resync resynchronise_in_full(const AlignSide (&sides)[2], AlignTables& tables,
                             std::size_t window = SHIFT_WINDOW);

/// True only when no pair of places (a, b), both at most `window`, has the sides in step;
/// false when one may. It decides only where both sides hold the window and a run past it
/// (so that no file's end is within reach), in time that grows with the window alone and
/// at a small part of the search's cost.
bool nothing_in_step(const AlignSide (&sides)[2], AlignTables& tables,
                     std::size_t window = SHIFT_WINDOW);
