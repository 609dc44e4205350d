// With --map: a pair's bytes counted cell by cell, and its map drawn in place of the
// listing.
#include "report/map.hpp"
#include "map_count.hpp"
#include "run/framing.hpp"
#include "run/run.hpp"

namespace {

// Where the map's rows and characters go: standard output, also for a walk's pair that
// keeps what it writes until its turn.
FileHandle shown_on(const Output& out) {
    return out.captured != nullptr ? standard_output_file() : out.file;
}

// What both inputs were counted to.
struct MapCount {
    int status;  // STATUS_IDENTICAL once counted, else how the run ends
    std::uint64_t length;
    std::vector<std::uint64_t> cells;
    std::uint64_t total;
    std::uint64_t paired;
};

// Reads both streams front to back, in step, and counts their bytes into blocks: for
// pipes and FIFOs, whose lengths are known only at their ends.
MapCount count_streams(const RunSettings& settings, const Pair& pair, InputStream (&inputs)[2],
                       Output& out, StreamCount& count) {
    bool ended[2] = {false, false};
    for (;;) {
        // The changed side first, as the listing reads them, so that two pipes of one
        // writer go on.
        for (int side : {CHANGED, ORIGINAL}) {
            InputStream& input = inputs[side];
            if (ended[side] || input.position < input.length) {
                continue;
            }
            Fill fill = fill_block(input);
            if (fill == Fill::end) {
                ended[side] = true;
            } else if (fill == Fill::error) {
                report_file_failure(out, pair.names[side], FileFailure::read,
                                    STATUS_CANNOT_READ[side]);
                return {STATUS_CANNOT_READ[side], 0, {}, 0, 0};
            } else if (fill == Fill::waiting) {
                return {STATUS_INTERRUPTED, 0, {}, 0, 0};
            }
        }
        if (interrupted()) {
            return {STATUS_INTERRUPTED, 0, {}, 0, 0};
        }
        if (ended[CHANGED] && ended[ORIGINAL]) {
            return {STATUS_IDENTICAL, count.length, {}, count.total, count.paired};
        }
        InputStream& changed = inputs[CHANGED];
        InputStream& original = inputs[ORIGINAL];
        if (!ended[CHANGED] && !ended[ORIGINAL]) {
            std::size_t n =
                std::min(changed.length - changed.position, original.length - original.position);
            count_pairs(count, settings, changed.block + changed.position,
                        original.block + original.position, n);
            changed.position += n;
            original.position += n;
            continue;
        }
        InputStream& longer = ended[CHANGED] ? original : changed;
        count_unpaired(count, longer.length - longer.position);
        longer.position = longer.length;
    }
}

// Whether both inputs can be read by position from where the skip left them, their
// lengths known: regular files of a size, nothing of them read yet.
bool read_by_position_at(const InputStream (&inputs)[2], const std::int64_t (&lengths)[2],
                         std::uint64_t (&starts)[2]) {
    for (int side : {CHANGED, ORIGINAL}) {
        if (lengths[side] < 0 || inputs[side].length > 0) {
            return false;
        }
        std::int64_t position = file_position(inputs[side].file);
        if (position < 0) {
            return false;
        }
        starts[side] = static_cast<std::uint64_t>(position);
    }
    return true;
}

}  // namespace

int map_pair(const RunSettings& settings, const Pair& pair, InputStream (&inputs)[2],
             const FileFacts (&facts)[2], bool one_file, bool shown, Output& out) {
    std::int64_t lengths[2] = {-1, -1};
    for (int side : {CHANGED, ORIGINAL}) {
        lengths[side] = remaining_length(settings, side, believed_size(facts[side].size));
    }
    int shown_side = settings.show_original ? ORIGINAL : CHANGED;
    int columns = out.to_terminal ? terminal_width(shown_on(out)) : 0;
    auto shape_of = [&](std::uint64_t length) {
        return map_shape(length, settings.map_rows, settings.skip[shown_side], columns);
    };
    MapShape shape{};
    MapCount count{STATUS_IDENTICAL, 0, {}, 0, 0};
    std::uint64_t starts[2] = {0, 0};
    if (one_file) {
        // Both names lead to one file, read from the same place: nothing differs.
        shape = shape_of(static_cast<std::uint64_t>(lengths[CHANGED]));
        count.cells.assign(map_cells(shape), 0);
    } else if (read_by_position_at(inputs, lengths, starts)) {
        PositionInputs by_position{{inputs[CHANGED].file, inputs[ORIGINAL].file},
                                   {starts[CHANGED], starts[ORIGINAL]},
                                   {static_cast<std::uint64_t>(lengths[CHANGED]),
                                    static_cast<std::uint64_t>(lengths[ORIGINAL])},
                                   {facts[CHANGED].may_have_holes, facts[ORIGINAL].may_have_holes}};
        shape = shape_of(std::max(by_position.lengths[CHANGED], by_position.lengths[ORIGINAL]));
        PositionCount counted = count_by_position(settings, by_position, shape);
        if (counted.interrupted) {
            return STATUS_INTERRUPTED;
        }
        if (counted.failed_side == -2) {
            report_failure(out, "Not enough memory.\n", "not enough memory", STATUS_NO_MEMORY);
            return STATUS_NO_MEMORY;
        }
        if (counted.failed_side >= 0) {
            report_file_failure(out, pair.names[counted.failed_side], FileFailure::read,
                                STATUS_CANNOT_READ[counted.failed_side]);
            return STATUS_CANNOT_READ[counted.failed_side];
        }
        count = {STATUS_IDENTICAL, shape.length, std::move(counted.cells), counted.total,
                 counted.paired};
    } else {
        StreamCount streamed;
        count = count_streams(settings, pair, inputs, out, streamed);
        if (count.status != STATUS_IDENTICAL) {
            return count.status;
        }
        shape = shape_of(count.length);
        count.cells = fold_into_cells(streamed, shape);
    }
    // As the listing's status: bytes past the shorter file's end make a pair differ only
    // where lengths count (a walk's pairs, git's).
    bool lengths_differ = count.total > count.paired;
    int status = count.paired > 0 || (pair.lengths_count && lengths_differ) ? STATUS_DIFFERENT
                                                                            : STATUS_IDENTICAL;
    if (pair.in_tree && status == STATUS_IDENTICAL) {
        return status;  // a walk's identical pair writes nothing
    }
    if (!shown) {
        write_pair_begin(out, pair_heading(settings, pair));
    }
    write_map(out, shape, count.cells, count.total, output_is_utf8(shown_on(out)));
    return status;
}
