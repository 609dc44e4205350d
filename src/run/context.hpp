// The equal bytes shown around each region (--context): the changed side's bytes as the
// loop consumes them, the last few kept for the context before a region, and those after
// a region gathered until the next region or enough of them decide what is shown. A
// region object of JSON Lines waits here until its bytes after are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output.hpp"
#include "report/writer.hpp"
#include "settings.hpp"

struct Context {
    const RunSettings& settings;
    Output& out;
    std::uint64_t width;        // N: bytes before and after each region
    std::uint64_t seen_to = 0;  // the changed side's bytes fed so far, in the stream
    // No context reaches below this: where the compared stretch began, or the last region's end.
    std::uint64_t floor = 0;
    // The bytes just before `seen_to`, as many as there are since the last jump, kept to
    // the width and a few more (the equal pairs that ended a region, read before it was
    // listed).
    std::vector<unsigned char> history;
    // A region listed whose bytes after it are still being gathered, from its end on.
    bool pending = false;
    std::uint64_t pending_end = 0;
    std::vector<unsigned char> after;
    // With JSON Lines, the pending region itself: its place, size, both sides and the
    // bytes before it.
    RegionPlace place{};
    std::uint64_t size = 0;
    std::vector<unsigned char> sides;
    std::vector<unsigned char> before;
};

/// Context for `settings.context` bytes, written to `out`.
inline Context context_for(const RunSettings& settings, Output& out) {
    return {settings, out, settings.context, 0, 0, {}, false, 0, {}, {}, 0, {}, {}};
}

/// A compared stretch begins at the stream's `start`: no context reaches before it.
void context_stretch_begins(Context& context, std::uint64_t start);

/// The compared stretch has ended: what is pending is written with the bytes after it
/// that were seen, which the stretch's end clips.
void context_stretch_ends(Context& context);

/// The changed side's `n` bytes at the stream's `at` were consumed (zeros for a null
/// `bytes`: a hole passed over). Bytes fed before are passed over; bytes never fed before
/// `at` end what is gathered there.
void context_feed(Context& context, std::uint64_t at, const unsigned char* bytes, std::size_t n);

/// A region begins at `at`, with everything before it fed: the context of the region
/// before is decided and written, and this one's before it is written or kept.
void context_region_begins(Context& context, std::uint64_t at);

/// The region that began last, `size` bytes at the stream's `offset` (`place` in the
/// files), within the limit: written, or kept until its bytes after are known.
void context_region(Context& context, const RegionPlace& place, std::uint64_t offset,
                    std::uint64_t size, const unsigned char* changed,
                    const unsigned char* original);
