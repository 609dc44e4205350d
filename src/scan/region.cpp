#include "region.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(VEXTAL_PORTABLE_SCAN)
#include <emmintrin.h>
#define VEXTAL_SCAN_SSE2 1
#endif

namespace {

// Equal stretches are first tested with memcmp in pieces of this size, so that a
// difference is searched for again over at most one piece.
constexpr std::size_t MEMCMP_PIECE = 4096;
constexpr std::size_t WIDE = 64;  // bytes per equality mask
// A region most often ends a few pairs after its last difference, so the resync scan
// looks at this many pairs before it takes a whole mask.
constexpr std::size_t NEAR_PAIRS = 16;

// Bit i is set when a[i] == b[i], for the first `width` bytes (16 or 64).
template <std::size_t width>
std::uint64_t equal_mask(const unsigned char* a, const unsigned char* b) {
#ifdef VEXTAL_SCAN_SSE2
    std::uint64_t mask = 0;
    for (std::size_t part = 0; part < width / 16; ++part) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * part));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * part));
        auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
        mask |= static_cast<std::uint64_t>(bits) << (16 * part);
    }
    return mask;
#else
    // Byte j of the word is p[j] whatever the byte order; compilers make this one load.
    auto load_word = [](const unsigned char* p) {
        std::uint64_t word = 0;
        for (int j = 7; j >= 0; --j) {
            word = (word << 8) | p[j];
        }
        return word;
    };
    constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    // Moves the low bit of byte j to bit 56 + j, with no two products overlapping.
    constexpr std::uint64_t GATHER = 0x0102040810204080ULL;
    std::uint64_t mask = 0;
    for (std::size_t part = 0; part < width / 8; ++part) {
        std::uint64_t x = load_word(a + 8 * part) ^ load_word(b + 8 * part);
        // 0x80 in each byte of x that is zero, nothing elsewhere.
        std::uint64_t zero = ~(((x & LOW7) + LOW7) | x | LOW7);
        mask |= (((zero >> 7) * GATHER) >> 56) << (8 * part);
    }
    return mask;
#endif
}

// Bit k is set when pairs k - 2, k - 1 and k of a piece are all equal; the pairs before
// the piece come in through the carried count of equal pairs that ended them.
std::uint64_t equal_runs(std::uint64_t equal, int equal_run) {
    std::uint64_t before1 = (equal << 1) | (equal_run >= 1 ? 1 : 0);
    std::uint64_t before2 = (equal << 2) | (equal_run >= 1 ? 2 : 0) | (equal_run >= 2 ? 1 : 0);
    return equal & before1 & before2;
}

// first_difference past its first look, from `i` on.
std::size_t difference_from(const unsigned char* a, const unsigned char* b, std::size_t n,
                            std::size_t i) {
    while (n - i >= MEMCMP_PIECE && std::memcmp(a + i, b + i, MEMCMP_PIECE) == 0) {
        i += MEMCMP_PIECE;
    }
    for (; n - i >= WIDE; i += WIDE) {
        std::uint64_t differing = ~equal_mask<WIDE>(a + i, b + i);
        if (differing != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(differing));
        }
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) {
            return i;
        }
    }
    return n;
}

}  // namespace

std::size_t first_difference(const unsigned char* a, const unsigned char* b, std::size_t n) {
    // Differences often come close together: look at the first bytes before memcmp. The
    // rest is a function of its own, so that this look saves no registers and sets up no
    // stack frame.
    if (n < WIDE) {
        return difference_from(a, b, n, 0);
    }
    if (std::uint64_t differing = ~equal_mask<WIDE>(a, b); differing != 0) {
        return static_cast<std::size_t>(std::countr_zero(differing));
    }
    return difference_from(a, b, n, WIDE);
}

namespace {

// find_region's way when the first mask holds no difference, or the pairs are too few for
// one: a call the usual way need not set up a stack frame for.
[[gnu::noinline]] FoundRegion region_further(const unsigned char* a, const unsigned char* b,
                                             std::size_t n) {
    return {n < WIDE ? difference_from(a, b, n, 0) : difference_from(a, b, n, WIDE), 0};
}

}  // namespace

FoundRegion find_region(const unsigned char* a, const unsigned char* b, std::size_t n) {
    if (n < WIDE) {
        return region_further(a, b, n);
    }
    std::uint64_t equal = equal_mask<WIDE>(a, b);
    if (equal == ~std::uint64_t{0}) {
        return region_further(a, b, n);
    }
    // Most regions of a dense listing end a few pairs after they begin, in the same mask.
    // Bit k of `runs` is set when pairs start + k, start + k + 1 and start + k + 2 are
    // equal; the shifts bring in no pair past the mask. The first run ends the region.
    auto start = static_cast<unsigned>(std::countr_zero(~equal));
    std::uint64_t runs = (equal & (equal >> 1) & (equal >> 2)) >> start;
    if (runs == 0) {
        return {start, 0};
    }
    return {start, static_cast<std::size_t>(std::countr_zero(runs))};
}

ResyncScan scan_for_resync(const unsigned char* a, const unsigned char* b, std::size_t n,
                           int equal_run) {
    std::size_t i = 0;
    if (n >= NEAR_PAIRS) {
        auto equal = static_cast<std::uint16_t>(equal_mask<NEAR_PAIRS>(a, b));
        if (std::uint64_t run = equal_runs(equal, equal_run); run != 0) {
            return {static_cast<std::size_t>(std::countr_zero(run)) + 1, RESYNC_RUN};
        }
        // No run of three inside: the piece ends in at most two equal pairs.
        equal_run = std::countl_one(equal);
        i = NEAR_PAIRS;
    }
    for (; n - i >= WIDE; i += WIDE) {
        std::uint64_t equal = equal_mask<WIDE>(a + i, b + i);
        if (std::uint64_t run = equal_runs(equal, equal_run); run != 0) {
            return {i + static_cast<std::size_t>(std::countr_zero(run)) + 1, RESYNC_RUN};
        }
        equal_run = std::countl_one(equal);
    }
    for (; i < n; ++i) {
        equal_run = a[i] == b[i] ? equal_run + 1 : 0;
        if (equal_run == RESYNC_RUN) {
            return {i + 1, RESYNC_RUN};
        }
    }
    return {n, equal_run};
}
