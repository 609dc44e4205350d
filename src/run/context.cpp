#include "run/context.hpp"

#include <algorithm>

namespace {

// How many bytes of the history are kept: the width, and the equal pairs that end a
// region, which are consumed before the region is listed.
constexpr std::uint64_t HISTORY_SLACK = 16;

void append(std::vector<unsigned char>& to, const unsigned char* bytes, std::size_t n) {
    if (bytes == nullptr) {
        to.insert(to.end(), n, 0);
    } else {
        to.insert(to.end(), bytes, bytes + n);
    }
}

// The label of the stream's `at` as the listing shows it: in the shown file.
std::uint64_t label_of(const Context& context, std::uint64_t at) {
    const RunSettings& settings = context.settings;
    return (settings.show_original ? settings.skip[ORIGINAL] : settings.skip[CHANGED]) + at;
}

// The pending region is done with `after_size` of the bytes gathered after it.
void write_pending(Context& context, std::size_t after_size) {
    after_size = std::min(after_size, context.after.size());
    if (context.out.json) {
        const unsigned char* changed = context.sides.data();
        write_region_in_context(context.out, context.settings, context.place, context.size, changed,
                                changed + context.size, context.before.data(),
                                context.before.size(), context.after.data(), after_size);
    } else {
        write_context(context.out, context.settings, label_of(context, context.pending_end),
                      context.after.data(), after_size);
    }
    context.pending = false;
}

// Once enough bytes after the pending region are seen, what is shown after it is known:
// in a listing, its N bytes once no region can begin within 2N of its end (the bytes
// between two regions closer than that are shown once, after the first); in JSON its own
// N bytes, whatever follows.
void decide(Context& context) {
    if (context.seen_to <= context.pending_end) {
        return;  // the region's own bytes are not all seen yet
    }
    std::uint64_t seen = context.seen_to - context.pending_end;
    if (context.out.json ? seen >= context.width : seen > 2 * context.width) {
        write_pending(context, static_cast<std::size_t>(context.width));
    }
}

std::uint64_t history_from(const Context& context) {
    return context.seen_to - context.history.size();
}

}  // namespace

void context_stretch_begins(Context& context, std::uint64_t start) {
    context.seen_to = start;
    context.floor = start;
    context.history.clear();
    context.pending = false;
}

void context_stretch_ends(Context& context) {
    if (context.pending) {
        write_pending(context, static_cast<std::size_t>(context.width));
    }
}

void context_feed(Context& context, std::uint64_t at, const unsigned char* bytes, std::size_t n) {
    std::uint64_t end = at + n;
    if (end <= context.seen_to) {
        return;
    }
    if (at < context.seen_to) {
        auto seen = static_cast<std::size_t>(context.seen_to - at);
        bytes = bytes == nullptr ? nullptr : bytes + seen;
        at = context.seen_to;
        n -= seen;
    }
    if (at > context.seen_to) {
        // The bytes up to `at` were never seen, and no region began in them: what follows
        // the pending region is its N bytes alone.
        if (context.pending) {
            write_pending(context, static_cast<std::size_t>(context.width));
        }
        context.history.clear();
        context.seen_to = at;
    }
    if (context.pending) {
        std::uint64_t gathered_to = context.pending_end + context.after.size();
        std::uint64_t wanted_to = context.pending_end + (context.out.json ? 1 : 2) * context.width;
        std::uint64_t from = std::max(at, gathered_to);
        std::uint64_t to = std::min(end, wanted_to);
        if (from < to) {
            append(context.after, bytes == nullptr ? nullptr : bytes + (from - at),
                   static_cast<std::size_t>(to - from));
        }
    }
    // Of a long stretch only the last bytes can come before a region.
    auto keep = static_cast<std::size_t>(context.width + HISTORY_SLACK);
    if (n > keep) {
        context.history.clear();
        append(context.history, bytes == nullptr ? nullptr : bytes + (n - keep), keep);
    } else {
        append(context.history, bytes, n);
        if (context.history.size() > 2 * keep) {
            context.history.erase(context.history.begin(),
                                  context.history.end() - static_cast<std::ptrdiff_t>(keep));
        }
    }
    context.seen_to = end;
    if (context.pending) {
        decide(context);
    }
}

void context_region_begins(Context& context, std::uint64_t at) {
    if (context.pending) {
        // Closer than the bytes that decide it: all the bytes between are shown after the
        // region before, in a listing; in JSON they are before this one too.
        write_pending(context, context.after.size());
        if (!context.out.json) {
            context.floor = at;
        }
    }
    std::uint64_t lowest = at > context.width ? at - context.width : 0;
    std::uint64_t from = std::max({lowest, context.floor, history_from(context)});
    std::uint64_t to = std::min(at, context.seen_to);
    const unsigned char* bytes =
        context.history.data() + (context.history.size() - (context.seen_to - from));
    std::size_t size = from < to ? static_cast<std::size_t>(to - from) : 0;
    if (context.out.json) {
        context.before.assign(bytes, bytes + size);
    } else {
        write_context(context.out, context.settings, label_of(context, from), bytes, size);
    }
}

void context_region(Context& context, const RegionPlace& place, std::uint64_t offset,
                    std::uint64_t size, const unsigned char* changed,
                    const unsigned char* original) {
    if (context.out.json) {
        context.place = place;
        context.size = size;
        context.sides.assign(changed, changed + size);
        context.sides.insert(context.sides.end(), original, original + size);
    } else {
        write_region(context.out, context.settings, place, size, size, changed, original);
    }
    std::uint64_t end = offset + size;
    context.pending = true;
    context.pending_end = end;
    context.floor = end;
    context.after.clear();
    // The equal pairs that ended the region may be consumed already.
    if (context.seen_to > end && end >= history_from(context)) {
        const unsigned char* first =
            context.history.data() + (context.history.size() - (context.seen_to - end));
        std::uint64_t wanted = (context.out.json ? 1 : 2) * context.width;
        auto n = static_cast<std::size_t>(std::min(context.seen_to - end, wanted));
        context.after.assign(first, first + n);
    }
    decide(context);
}
