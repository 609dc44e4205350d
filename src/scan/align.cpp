#include "align.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint32_t NONE = UINT32_MAX;

// A polynomial hash of each run of IN_STEP_RUN bytes, rolled one byte at a time. Equal
// runs always hash alike; runs that only hash alike are told apart by their bytes.
constexpr std::uint64_t BASE = 0x100000001B3ULL;

constexpr std::uint64_t power_of_base(std::size_t exponent) {
    std::uint64_t power = 1;
    for (std::size_t i = 0; i < exponent; ++i) {
        power *= BASE;
    }
    return power;
}
constexpr std::uint64_t LEADING_WEIGHT = power_of_base(IN_STEP_RUN - 1);

std::uint64_t hash_of_run(const unsigned char* bytes) {
    std::uint64_t hash = 0;
    for (std::size_t i = 0; i < IN_STEP_RUN; ++i) {
        hash = hash * BASE + bytes[i];
    }
    return hash;
}

std::uint64_t rolled(std::uint64_t hash, unsigned char leaving, unsigned char coming) {
    return (hash - leaving * LEADING_WEIGHT) * BASE + coming;
}

// One side's runs, by hash, each chain in the order of its places: the first run found
// with the bytes asked for is the one at the least place.
struct Chains {
    std::uint32_t* heads;
    std::uint32_t* tails;
    std::uint32_t* next;
    std::uint64_t* hashes;
    int bits;
};

std::size_t bucket_of(std::uint64_t hash, int bits) {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
}

void add_run(Chains& chains, std::uint32_t place, std::uint64_t hash) {
    std::size_t bucket = bucket_of(hash, chains.bits);
    chains.hashes[place] = hash;
    chains.next[place] = NONE;
    if (chains.heads[bucket] == NONE) {
        chains.heads[bucket] = place;
    } else {
        chains.next[chains.tails[bucket]] = place;
    }
    chains.tails[bucket] = place;
}

// The least place of `side_bytes` whose run equals the one at `run`, or NONE.
std::uint32_t first_equal_run(const Chains& chains, const unsigned char* side_bytes,
                              std::uint64_t hash, const unsigned char* run) {
    for (std::uint32_t place = chains.heads[bucket_of(hash, chains.bits)]; place != NONE;
         place = chains.next[place]) {
        if (chains.hashes[place] == hash &&
            std::memcmp(side_bytes + place, run, IN_STEP_RUN) == 0) {
            return place;
        }
    }
    return NONE;
}

Chains chains_for(AlignTables& tables, int side, std::size_t places) {
    int bits = std::max(4, static_cast<int>(std::bit_width(2 * places)));
    std::size_t buckets = std::size_t{1} << bits;
    tables.heads[side].assign(buckets, NONE);
    tables.tails[side].resize(buckets);
    tables.next[side].resize(places);
    tables.hashes[side].resize(places);
    return {tables.heads[side].data(), tables.tails[side].data(), tables.next[side].data(),
            tables.hashes[side].data(), bits};
}

struct Candidate {
    bool found = false;
    std::size_t a = 0;
    std::size_t b = 0;
};

// The order of the rule: least cost, then least a + b, then least a.
bool cheaper(const Candidate& x, const Candidate& y) {
    if (!y.found) {
        return x.found;
    }
    if (!x.found) {
        return false;
    }
    std::size_t cost_x = std::max(x.a, x.b);
    std::size_t cost_y = std::max(y.a, y.b);
    if (cost_x != cost_y) {
        return cost_x < cost_y;
    }
    if (x.a + x.b != y.a + y.b) {
        return x.a + x.b < y.a + y.b;
    }
    return x.a < y.a;
}

// The in-step stretch: the least s >= 1, at most `window`, with the sides in step from
// (s, s); 0 when there is none. `differing` counts the pairs that differ before it.
std::size_t stretch_in_step(const AlignSide (&sides)[2], std::size_t window,
                            std::size_t& differing) {
    std::size_t common = std::min(sides[0].size, sides[1].size);
    std::size_t run = 0;  // equal pairs just before place i
    differing = 1;        // the first pair
    for (std::size_t i = 1; i < common; ++i) {
        if (sides[0].bytes[i] != sides[1].bytes[i]) {
            if (i + 1 > window) {
                return 0;  // a run from here on would start past the window
            }
            run = 0;
            ++differing;
            continue;
        }
        if (++run == IN_STEP_RUN) {
            return i + 1 - IN_STEP_RUN <= window ? i + 1 - IN_STEP_RUN : 0;
        }
    }
    // Both files end, as long as each other, with the pairs since the last difference
    // agreeing: in step there.
    std::size_t start = common - run;
    bool at_ends = sides[0].ends && sides[1].ends && sides[0].size == sides[1].size;
    return at_ends && start >= 1 && start <= window ? start : 0;
}

// Of the stretches that end where both files end with equal tails shorter than a run,
// the cheapest with a != b, both at most `window`.
Candidate cheapest_at_the_ends(const AlignSide (&sides)[2], std::size_t window) {
    Candidate best;
    if (!sides[0].ends || !sides[1].ends) {
        return best;
    }
    for (std::size_t tail = 0; tail < IN_STEP_RUN; ++tail) {
        if (tail > sides[0].size || tail > sides[1].size) {
            break;
        }
        Candidate at{true, sides[0].size - tail, sides[1].size - tail};
        if (at.a != at.b && at.a <= window && at.b <= window &&
            std::memcmp(sides[0].bytes + at.a, sides[1].bytes + at.b, tail) == 0 &&
            cheaper(at, best)) {
            best = at;
        }
    }
    return best;
}

// The cheapest stretch out of step of cost below `below`. Costs are tried from the least
// up: at cost d, the changed run at d against the original's runs before d, and the
// original run at d against the changed runs before d, each the least place that
// matches; a run at each place is hashed once.
Candidate cheapest_shift(const AlignSide (&sides)[2], std::size_t window, std::size_t below,
                         AlignTables& tables) {
    std::size_t most = std::min(window, below - 1);
    Candidate at_ends = cheapest_at_the_ends(sides, most);
    // Places with a whole run after them, on each side.
    std::size_t runs[2];
    for (int side : {0, 1}) {
        runs[side] = sides[side].size >= IN_STEP_RUN
                         ? std::min(most + 1, sides[side].size - IN_STEP_RUN + 1)
                         : 0;
    }
    Chains chains[2] = {chains_for(tables, 0, runs[0]), chains_for(tables, 1, runs[1])};
    std::uint64_t hashes[2] = {0, 0};
    for (std::size_t d = 0; d <= most; ++d) {
        for (int side : {0, 1}) {
            if (d < runs[side]) {
                hashes[side] = d == 0 ? hash_of_run(sides[side].bytes)
                                      : rolled(hashes[side], sides[side].bytes[d - 1],
                                               sides[side].bytes[d + IN_STEP_RUN - 1]);
            }
        }
        Candidate best;
        if (at_ends.found && std::max(at_ends.a, at_ends.b) == d) {
            best = at_ends;
        }
        if (d > 0 && d < runs[0]) {  // (d, b), b < d
            std::uint32_t b =
                first_equal_run(chains[1], sides[1].bytes, hashes[0], sides[0].bytes + d);
            Candidate found{b != NONE, d, b};
            best = cheaper(found, best) ? found : best;
        }
        if (d > 0 && d < runs[1]) {  // (a, d), a < d
            std::uint32_t a =
                first_equal_run(chains[0], sides[0].bytes, hashes[1], sides[1].bytes + d);
            Candidate found{a != NONE, a, d};
            best = cheaper(found, best) ? found : best;
        }
        if (best.found) {
            return best;
        }
        for (int side : {0, 1}) {
            if (d < runs[side]) {
                add_run(chains[side], static_cast<std::uint32_t>(d), hashes[side]);
            }
        }
    }
    return {};
}

// The quick look. A run in step from (a, b), both at most the window, holds the changed
// side's block of BLOCK bytes at the first multiple of BLOCK from a, and that block's
// bytes stand in the original less than BLOCK past b. So where none of the changed side's
// blocks from 0 to the window stands among the original's places up to window + BLOCK - 1
// with a run in step around it, nothing is in step.
constexpr std::size_t BLOCK = 16;
static_assert(IN_STEP_RUN >= 2 * BLOCK - 1, "a run in step holds a whole block");

// Marks, in the table of places, a block whose bytes the changed side holds more than
// once: a hit there is left to the search, which knows every place.
constexpr std::uint32_t REPEATED = 0x80000000U;
// Hits whose runs around them are tried before the search is left to decide.
constexpr std::size_t HITS_TRIED = 256;

std::uint64_t fingerprint(const unsigned char* block) {
    std::uint64_t halves[2];
    std::memcpy(halves, block, sizeof halves);
    return (halves[0] * 0x9E3779B97F4A7C15ULL) ^ (halves[1] * 0xC2B2AE3D27D4EB4FULL);
}

std::size_t filter_bit(std::uint64_t print, int bits) {
    return static_cast<std::size_t>(print >> (64 - bits));
}

std::size_t first_slot(std::uint64_t print, int bits) {
    return static_cast<std::size_t>((print * 0xFF51AFD7ED558CCDULL) >> (64 - bits));
}

// The changed side's blocks 0 to `blocks` - 1, each a bit of the filter and the number
// (one up) of its first block in the table of places, open addressed.
struct Blocks {
    const unsigned char* bytes;
    const std::uint64_t* filter;
    const std::uint32_t* places;
    int filter_bits;
    int place_bits;
};

Blocks blocks_of(AlignTables& tables, const unsigned char* changed, std::size_t blocks) {
    Blocks found{changed, nullptr, nullptr,
                 std::max(6, static_cast<int>(std::bit_width(blocks)) + 5),
                 std::max(4, static_cast<int>(std::bit_width(2 * blocks)))};
    tables.block_filter.assign(std::size_t{1} << (found.filter_bits - 6), 0);
    tables.block_places.assign(std::size_t{1} << found.place_bits, 0);
    std::size_t mask = tables.block_places.size() - 1;
    for (std::size_t k = 0; k < blocks; ++k) {
        const unsigned char* block = changed + k * BLOCK;
        std::uint64_t print = fingerprint(block);
        std::size_t bit = filter_bit(print, found.filter_bits);
        tables.block_filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
        for (std::size_t slot = first_slot(print, found.place_bits);; slot = (slot + 1) & mask) {
            std::uint32_t& place = tables.block_places[slot];
            if (place == 0) {
                place = static_cast<std::uint32_t>(k + 1);
                break;
            }
            if (std::memcmp(changed + ((place & ~REPEATED) - 1) * BLOCK, block, BLOCK) == 0) {
                place |= REPEATED;
                break;
            }
        }
    }
    found.filter = tables.block_filter.data();
    found.places = tables.block_places.data();
    return found;
}

// The table's entry for the block with the bytes at `at`, or 0 when the changed side has
// none.
std::uint32_t block_with(const Blocks& blocks, const unsigned char* at) {
    std::uint64_t print = fingerprint(at);
    std::size_t bit = filter_bit(print, blocks.filter_bits);
    if ((blocks.filter[bit / 64] >> (bit % 64) & 1U) == 0) {
        return 0;
    }
    std::size_t mask = (std::size_t{1} << blocks.place_bits) - 1;
    for (std::size_t slot = first_slot(print, blocks.place_bits);; slot = (slot + 1) & mask) {
        std::uint32_t place = blocks.places[slot];
        if (place == 0 ||
            std::memcmp(blocks.bytes + ((place & ~REPEATED) - 1) * BLOCK, at, BLOCK) == 0) {
            return place;
        }
    }
}

}  // namespace

bool nothing_in_step(const AlignSide (&sides)[2], AlignTables& tables, std::size_t window) {
    for (const AlignSide& side : sides) {
        if (side.size < window + IN_STEP_RUN) {
            return false;  // a file's end may be within reach: the search knows its rules
        }
    }
    const unsigned char* changed = sides[0].bytes;
    const unsigned char* original = sides[1].bytes;
    // The blocks at the multiples of BLOCK up to the first at or past the window.
    Blocks blocks = blocks_of(tables, changed, (window + BLOCK - 1) / BLOCK + 1);
    std::size_t hits = 0;
    for (std::size_t at = 0; at < window + BLOCK; ++at) {
        std::uint32_t place = block_with(blocks, original + at);
        if (place == 0) {
            continue;
        }
        if ((place & REPEATED) != 0 || ++hits > HITS_TRIED) {
            return false;
        }
        // The runs that hold this block at `back` bytes from their start.
        std::size_t start = (place - 1) * BLOCK;
        for (std::size_t back = 0; back < BLOCK && back <= start && back <= at; ++back) {
            if (start - back <= window && at - back <= window &&
                std::memcmp(changed + start - back, original + at - back, IN_STEP_RUN) == 0) {
                return false;
            }
        }
    }
    return true;
}

bool in_step_at(const AlignSide (&sides)[2], std::size_t a, std::size_t b) {
    std::size_t left[2] = {sides[0].size - a, sides[1].size - b};
    if (left[0] >= IN_STEP_RUN && left[1] >= IN_STEP_RUN) {
        return std::memcmp(sides[0].bytes + a, sides[1].bytes + b, IN_STEP_RUN) == 0;
    }
    return sides[0].ends && sides[1].ends && left[0] == left[1] &&
           std::memcmp(sides[0].bytes + a, sides[1].bytes + b, left[0]) == 0;
}

namespace {

// The rule, with or without the quick look. The look comes only once the sides are not
// in step at the same distance within the window: that stretch is found in the work of
// its own length, often a few pairs, where the look always costs the window.
Resync search(const AlignSide (&sides)[2], AlignTables& tables, std::size_t window,
              bool look_first) {
    std::size_t differing = 0;
    std::size_t in_step = stretch_in_step(sides, window, differing);
    if (in_step == 0 && look_first && nothing_in_step(sides, tables, window)) {
        return {false, {0, 0}, 0};
    }
    std::size_t below = in_step > 0 ? differing : window + 1;
    Candidate shift = below > 1 ? cheapest_shift(sides, window, below, tables) : Candidate{};
    if (shift.found) {
        return {true, {shift.a, shift.b}, 0};
    }
    return {false, {0, 0}, in_step};
}

}  // namespace

Resync resynchronise(const AlignSide (&sides)[2], AlignTables& tables, std::size_t window) {
    return search(sides, tables, window, true);
}

Resync resynchronise_in_full(const AlignSide (&sides)[2], AlignTables& tables, std::size_t window) {
    return search(sides, tables, window, false);
}
