/*
 * Handles the places where the two inputs stop matching byte for byte at one fixed distance. A
 * difference first passes the cheap test in look_ahead_due; if that says so, meet_difference
 * searches the buffered bytes and either lists an unequal stretch or defers to the ordinary
 * listing through align_from. list_tail drains both inputs once one has ended. Both routes list
 * through list_out_of_step and rely on the caller's Loop for positions, shift and counts.
 */
#include "run/aligned.hpp"

#include <cstring>

#include "input.hpp"

namespace {

// The bytes ahead of a side, for the search of where the files come back in step.
AlignSide side_ahead(const InputStream& input) {
    bool ends = input.reached_end || input.block_offset + input.length >= input.limit;
    return {input.block + input.position, input.length - input.position, ends};
}

}  // namespace

// Callers count the region in loop.regions beforehand; the limit applies to the longer side, so 3
// bytes against 5 need a capacity of 5.
int list_out_of_step(const RunSettings& settings, Loop& loop, std::uint64_t offset,
                     const std::uint64_t (&sizes)[2], std::size_t capacity,
                     const unsigned char* changed, const unsigned char* original) {
    make_way_for_region(loop);
    RegionPlace place = place_in_files(settings, loop, offset, true);
    std::uint64_t longer = sizes[CHANGED] > sizes[ORIGINAL] ? sizes[CHANGED] : sizes[ORIGINAL];
    if (longer > capacity) {
        write_refused(loop.out, settings, place.offsets[CHANGED], place.offsets[ORIGINAL], true,
                      longer);
        return STATUS_TOO_GREAT;
    }
    write_region(loop.out, settings, place, sizes[CHANGED], sizes[ORIGINAL], changed, original);
    // Sides of unequal size have no pairing to compare, so the longer size is added whole: 3
    // against 5 adds 5.
    loop.differing_bytes += sizes[CHANGED] == sizes[ORIGINAL]
                                ? count_differing(changed, original, sizes[CHANGED])
                                : longer;
    return after_listing(loop);
}

bool look_ahead_due(Loop& loop, std::uint64_t offset, std::size_t size,
                    const unsigned char* changed, const unsigned char* original,
                    std::size_t after) {
    // The test on after comes before memcmp, which would otherwise read past the window.
    if (size != 1 || after < IN_STEP_RUN ||
        std::memcmp(changed + 1, original + 1, IN_STEP_RUN) != 0) {
        return true;
    }
    loop.align_from = offset + 1;
    return false;
}

AtDifference meet_difference(const RunSettings& settings, Loop& loop, std::uint64_t offset,
                             std::size_t capacity) {
    if (!ensure_ahead(loop.inputs, SHIFT_WINDOW + IN_STEP_RUN)) {
        return {STATUS_INTERRUPTED, 0};
    }
    const AlignSide sides[2] = {side_ahead(loop.inputs[CHANGED]),
                                side_ahead(loop.inputs[ORIGINAL])};
    Resync resync = resynchronise(sides, *loop.align_tables);
    if (!resync.shifted) {
        // Nothing is consumed here, so the loop meets the same difference again, now below
        // align_from, and lists it in the ordinary way.
        loop.align_from = offset + (resync.in_step_after > 0 ? resync.in_step_after : SHIFT_WINDOW);
        return {GO_ON, 0};
    }
    ++loop.regions;
    const std::uint64_t sizes[2] = {resync.sizes[CHANGED], resync.sizes[ORIGINAL]};
    // Listed before the positions move, since the place is worked out from the loop's state at the
    // region's start.
    int status = list_out_of_step(settings, loop, offset, sizes, capacity, sides[CHANGED].bytes,
                                  sides[ORIGINAL].bytes);
    loop.inputs[CHANGED].position += resync.sizes[CHANGED];
    loop.inputs[ORIGINAL].position += resync.sizes[ORIGINAL];
    // With 3 bytes only in the original, shift grows by 3; both sizes become signed first so that
    // the difference can be negative.
    loop.shift += static_cast<std::int64_t>(resync.sizes[ORIGINAL]) -
                  static_cast<std::int64_t>(resync.sizes[CHANGED]);
    loop.align_from = offset + resync.sizes[CHANGED];
    // A search compares at the distance it began with: the next starts at the new one.
    end_search(loop);
    return {status, resync.sizes[CHANGED]};
}

int list_tail(const RunSettings& settings, Loop& loop, std::uint64_t offset,
              unsigned char* region_buffer, std::size_t capacity) {
    std::uint64_t sizes[2] = {0, 0};
    for (int side : {CHANGED, ORIGINAL}) {
        InputStream& input = loop.inputs[side];
        unsigned char* kept = region_buffer + (side == CHANGED ? 0 : capacity);
        for (;;) {
            std::size_t held = input.length - input.position;
            // Without this test the subtraction for room would wrap once the size passes capacity;
            // later bytes are only counted, which gives a refusal the full length.
            if (sizes[side] < capacity) {
                std::size_t room = capacity - static_cast<std::size_t>(sizes[side]);
                std::memcpy(kept + sizes[side], input.block + input.position,
                            held < room ? held : room);
            }
            sizes[side] += held;
            input.position = input.length;
            Fill fill = fill_waiting(loop, input);
            if (fill == Fill::end) {
                break;
            }
            if (fill == Fill::error) {
                return report_read_failure(loop, side);
            }
            if (fill == Fill::waiting) {
                return STATUS_INTERRUPTED;
            }
        }
    }
    if (sizes[CHANGED] == 0 && sizes[ORIGINAL] == 0) {
        return loop.regions > 0 ? STATUS_DIFFERENT : STATUS_IDENTICAL;
    }
    ++loop.regions;
    int status = list_out_of_step(settings, loop, offset, sizes, capacity, region_buffer,
                                  region_buffer + capacity);
    // GO_ON cannot end a run, and a listed tail means the files differ.
    return status == GO_ON ? STATUS_DIFFERENT : status;
}
