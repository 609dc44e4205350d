#include "run/masked.hpp"

#include <algorithm>

namespace {

// A stretch of the stream's positions that masks cover, and the masks in it.
struct MaskedStretch {
    std::uint64_t from;
    std::uint64_t to;
    std::vector<ByteMask> masks;  // as given, file offsets, in offset order
};

// The masks as stretches of the changed side's stream, from the skip on: overlapping or
// touching masks make one stretch, each byte counted once.
std::vector<MaskedStretch> stretches_of(const RunSettings& settings, std::vector<ByteMask> masks) {
    std::sort(masks.begin(), masks.end(), [](const ByteMask& a, const ByteMask& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
    });
    std::uint64_t skip = settings.skip[CHANGED];
    std::vector<MaskedStretch> stretches;
    for (const ByteMask& mask : masks) {
        std::uint64_t end = mask.offset + mask.length;
        if (end <= skip) {
            continue;  // before what is compared
        }
        std::uint64_t from = mask.offset > skip ? mask.offset - skip : 0;
        std::uint64_t to = end - skip;
        if (!stretches.empty() && from <= stretches.back().to) {
            stretches.back().to = std::max(stretches.back().to, to);
        } else {
            stretches.push_back({from, to, {}});
        }
        stretches.back().masks.push_back(mask);
    }
    return stretches;
}

// Makes both streams end at `limit` (within the run's own), as a file's end would; one
// that stopped at the limit before goes on reading.
void end_streams_at(const RunSettings& settings, Loop& loop, std::uint64_t limit) {
    for (InputStream& input : loop.inputs) {
        if (input.reached_end && input.block_offset + input.length >= input.limit) {
            input.reached_end = false;  // held back by the limit, not at the file's end
        }
        input.limit = std::min(limit, settings.byte_limit);
    }
}

// Whether either stream has ended before `at`, at its file's end or the run's limit.
bool ended_before(const Loop& loop, std::uint64_t at) {
    return std::any_of(std::begin(loop.inputs), std::end(loop.inputs),
                       [&](const InputStream& input) {
                           return input.reached_end && input.block_offset + input.length < at;
                       });
}

// Reads the masked stretch on both sides, to its end or the end of either file, counting
// the pairs that differ, and noting in `differ` which of its masks hold one. Returns
// GO_ON, or the status the run ends with.
int pass_masked(Loop& loop, const MaskedStretch& stretch, std::uint64_t skip,
                std::uint64_t& ignored, std::vector<bool>& differ) {
    std::uint64_t at = stretch.from;
    for (;;) {
        Window window = next_pairs(loop);
        switch (window.met) {
            case Met::pairs:
                break;
            case Met::end:
                return GO_ON;
            case Met::read_failed:
                return STATUS_CANNOT_READ[window.failed_side];
            case Met::interrupted:
                return STATUS_INTERRUPTED;
        }
        std::size_t n = window.n;
        const unsigned char* a = window.bytes[CHANGED];
        const unsigned char* b = window.bytes[ORIGINAL];
        ignored += count_differing(a, b, n);
        // Which masks hold a differing pair: each looked at over its own part of these.
        for (std::size_t k = 0; k < stretch.masks.size(); ++k) {
            const ByteMask& mask = stretch.masks[k];
            std::uint64_t from = std::max(mask.offset > skip ? mask.offset - skip : 0, at);
            std::uint64_t to = std::min(mask.offset + mask.length - skip, at + n);
            if (!differ[k] && from < to) {
                differ[k] = count_differing(a + (from - at), b + (from - at), to - from) > 0;
            }
        }
        loop.inputs[CHANGED].position += n;
        loop.inputs[ORIGINAL].position += n;
        at += n;
    }
}

}  // namespace

Masked compare_masked(const RunSettings& settings, Loop& loop, unsigned char* region_buffer,
                      std::vector<ByteMask> masks) {
    std::vector<MaskedStretch> stretches = stretches_of(settings, std::move(masks));
    std::uint64_t ignored = 0;
    std::uint64_t at = 0;
    int status = STATUS_IDENTICAL;
    for (const MaskedStretch& stretch : stretches) {
        if (stretch.from > at) {
            end_streams_at(settings, loop, stretch.from);
            loop.start_offset = at;
            status = settings.brief ? find_first_difference(loop)
                                    : run_loop(settings, loop, region_buffer);
            if ((status != STATUS_IDENTICAL && status != STATUS_DIFFERENT) ||
                (settings.brief && status == STATUS_DIFFERENT)) {
                return {status, ignored};
            }
            // A search compares up to the end it began with: the next starts past the mask.
            end_search(loop);
            if (ended_before(loop, stretch.from)) {
                return {status, ignored};
            }
        }
        end_streams_at(settings, loop, stretch.to);
        std::vector<bool> differ(stretch.masks.size(), false);
        int passed = pass_masked(loop, stretch, settings.skip[CHANGED], ignored, differ);
        if (passed != GO_ON) {
            return {passed, ignored};
        }
        // A mask is told among the regions of a listing, which --brief has none of.
        for (std::size_t k = 0; k < stretch.masks.size(); ++k) {
            if (differ[k] && loop.out.json && !settings.brief) {
                make_way_for_region(loop);
                write_ignored(loop.out, stretch.masks[k]);
            }
        }
        if (ended_before(loop, stretch.to)) {
            return {loop.regions > 0 ? STATUS_DIFFERENT : STATUS_IDENTICAL, ignored};
        }
        at = stretch.to;
    }
    end_streams_at(settings, loop, UINT64_MAX);
    loop.start_offset = at;
    status = settings.brief ? find_first_difference(loop) : run_loop(settings, loop, region_buffer);
    return {status, ignored};
}
