#include "run/run.hpp"

#include <cstdlib>

#include "masks/stamps.hpp"
#include "run/framing.hpp"
#include "run/loop.hpp"
#include "run/masked.hpp"

namespace {

// The plan of a parallel search when both inputs are regular files large enough to be
// worth threads, with each one's start noted for reads by position; else null.
const SearchPlan* search_plan_for(const SearchPlan& plan, InputStream (&inputs)[2],
                                  const std::int64_t (&file_sizes)[2]) {
    // Bytes already in a block (none unless the skip read some) keep the loop sequential.
    if (plan.threads <= 1 || inputs[CHANGED].length > 0 || inputs[ORIGINAL].length > 0) {
        return nullptr;
    }
    for (int side : {CHANGED, ORIGINAL}) {
        std::int64_t size = file_sizes[side];
        if (size < 0 || static_cast<std::uint64_t>(size) < plan.smallest_file) {
            return nullptr;
        }
        std::int64_t position = file_position(inputs[side].file);
        if (position < 0) {
            return nullptr;
        }
        inputs[side].start = static_cast<std::uint64_t>(position);  // unused unless searched
    }
    return &plan;
}

// The masks of a pair: the ranges given, and with --ignore-stamps the fields that both
// files' headers hold at the same offsets.
std::vector<ByteMask> masks_of_pair(const RunSettings& settings, InputStream (&inputs)[2],
                                    const std::int64_t (&file_sizes)[2]) {
    std::vector<ByteMask> masks = settings.ignore_ranges;
    if (settings.ignore_stamps) {
        const std::vector<ByteMask> found[2] = {
            stamp_fields(inputs[CHANGED].file, file_sizes[CHANGED]),
            stamp_fields(inputs[ORIGINAL].file, file_sizes[ORIGINAL])};
        for (const ByteMask& field : common_stamps(found[CHANGED], found[ORIGINAL])) {
            masks.push_back(field);
        }
    }
    return masks;
}

}  // namespace

Compared compare_inputs(const RunSettings& settings, const Pair& pair, InputStream (&inputs)[2],
                        unsigned char* region_buffer, Output& out, const FileFacts (*facts)[2]) {
    std::int64_t file_sizes[2] = {-1, -1};
    std::int64_t sizes[2];
    for (int side : {CHANGED, ORIGINAL}) {
        FileFacts told = facts != nullptr ? (*facts)[side] : file_facts(inputs[side].file);
        std::int64_t size = told.size;
        file_sizes[side] = believed_size(size);
        sizes[side] = remaining_length(settings, side, file_sizes[side]);
        // A regular file is read at once, with no wait asked of the system first.
        inputs[side].never_waits = size >= 0;
        // A file with holes is read by position from where the skip left it, holes not
        // at all; one whose skip was read holds bytes already, and is read as it is.
        if (file_sizes[side] > 0 && inputs[side].length == 0 && told.may_have_holes) {
            std::int64_t position = file_position(inputs[side].file);
            inputs[side].holes = position >= 0;
            inputs[side].start = position >= 0 ? static_cast<std::uint64_t>(position) : 0;
        }
    }
    // A pager or another program reading a pipe may share the terminal: the line would
    // be drawn over it.
    bool progress_wanted =
        settings.progress == When::always || (settings.progress == When::automatic && !out.to_pipe);
    const SearchPlan* plan = search_plan_for(settings.search, inputs, file_sizes);
    // Until the search starts, a thread for each file has its next block read by the time
    // the loop needs it; not where the loop may look far ahead in the blocks it holds.
    // Masks move the streams' ends, which a reader ahead could not follow.
    std::vector<ByteMask> masks = masks_of_pair(settings, inputs, file_sizes);
    bool masked = settings.ignore_stamps || !settings.ignore_ranges.empty();
    if (plan != nullptr && !settings.align && !masked) {
        read_ahead(inputs[CHANGED]);
        read_ahead(inputs[ORIGINAL]);
    }
    AlignTables align_tables;
    PairHeading heading = pair_heading(settings, pair);
    Loop loop{inputs,
              pair.names,
              out,
              start_progress(out.error_file, progress_wanted, sizes),
              plan,
              nullptr,
              pair.in_tree && !settings.brief ? &heading : nullptr,
              settings.summary || end_tells_counts(out)};
    loop.align_tables = settings.align && !settings.brief ? &align_tables : nullptr;
    Context context = context_for(settings, out);
    loop.context = settings.context > 0 && !settings.brief ? &context : nullptr;
    Masked run{STATUS_IDENTICAL, 0};
    if (masked) {
        run = compare_masked(settings, loop, region_buffer, std::move(masks));
    } else {
        run.status =
            settings.brief ? find_first_difference(loop) : run_loop(settings, loop, region_buffer);
    }
    int status = run.status;
    // A stop request ends the process without waiting for workers in slow reads: it
    // dies by the request once the lines found so far are written.
    if (status != STATUS_INTERRUPTED) {
        stop_search(loop.search);
    }
    erase_progress(loop.progress);
    return {status, loop.regions,     loop.differing_bytes, loop.heading_pending == nullptr,
            masked, run.ignored_bytes};
}

namespace {

// Whether both inputs are one regular file (two names of it, or one name given twice)
// compared from the same place: then the pair is identical without a byte read. Not for
// a file that says it is empty: one of /proc may hold other bytes at each read.
bool is_one_file(const RunSettings& settings, const FileFacts (&facts)[2]) {
    return settings.skip[CHANGED] == settings.skip[ORIGINAL] &&
           believed_size(facts[CHANGED].size) > 0 && facts[CHANGED].identity &&
           facts[CHANGED].identity == facts[ORIGINAL].identity;
}

// Everything of a run after its memory is had: opening both files, the header, the loop.
int open_and_compare(const RunSettings& settings, const Pair& pair, InputStream (&inputs)[2],
                     unsigned char* region_buffer, Output& out) {
    if (region_buffer == nullptr || inputs[CHANGED].block == nullptr ||
        inputs[ORIGINAL].block == nullptr) {
        report_failure(out, "Not enough memory.\n", "not enough memory", STATUS_NO_MEMORY);
        return STATUS_NO_MEMORY;
    }
    FileFacts facts[2];
    for (int side : {CHANGED, ORIGINAL}) {
        if (inputs[side].file != NO_FILE) {
            // Opened by the walk, which looked at it as it did.
            facts[side] =
                pair.facts != nullptr ? (*pair.facts)[side] : file_facts(inputs[side].file);
            continue;
        }
        inputs[side].file = open_for_reading(pair.names[side], &facts[side]);
        if (inputs[side].file == NO_FILE && interrupted()) {
            return STATUS_INTERRUPTED;
        }
        if (inputs[side].file == NO_FILE) {
            report_file_failure(out, pair.names[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            return STATUS_CANNOT_OPEN[side];
        }
    }
    bool shown = !pair.in_tree && !settings.brief;
    if (settings.brief && sizes_differ(settings, facts)) {
        return finish_pair(settings, pair, {STATUS_DIFFERENT, 0, 0, false}, facts, inputs, out);
    }
    if (!pair.in_tree) {
        // A FIFO's writer may not have come yet: the header waits for its first bytes or
        // its end, so that a run stopped before then has written nothing.
        for (const InputStream& input : inputs) {
            (void)wait_for_data(input.file, -1);
        }
        if (interrupted()) {
            return STATUS_INTERRUPTED;
        }
        if (shown) {
            write_pair_begin(out, pair_heading(settings, pair));
        }
    }
    if (settings.map_rows > 0 && is_one_file(settings, facts)) {
        return map_pair(settings, pair, inputs, facts, true, shown, out);
    }
    if (is_one_file(settings, facts)) {
        // Both names lead to one file, read from the same place on: nothing to read.
        bool masked = settings.ignore_stamps || !settings.ignore_ranges.empty();
        return finish_pair(settings, pair, {STATUS_IDENTICAL, 0, 0, shown, masked}, facts, inputs,
                           out);
    }
    for (InputStream& input : inputs) {
        input.limit = settings.byte_limit;
    }
    int failed = skip_leading(inputs, settings.skip);
    if (interrupted()) {
        return STATUS_INTERRUPTED;
    }
    if (failed >= 0) {
        report_file_failure(out, pair.names[failed], FileFailure::read, STATUS_CANNOT_READ[failed]);
        return finish_pair(settings, pair, {STATUS_CANNOT_READ[failed], 0, 0, shown}, facts, inputs,
                           out);
    }
    if (settings.map_rows > 0 && settings.ignore_stamps) {
        // The map takes the pair's stamped fields as equal with the ranges given.
        RunSettings with_stamps = settings;
        const std::int64_t sizes[2] = {believed_size(facts[CHANGED].size),
                                       believed_size(facts[ORIGINAL].size)};
        with_stamps.ignore_ranges = masks_of_pair(settings, inputs, sizes);
        return map_pair(with_stamps, pair, inputs, facts, false, shown, out);
    }
    if (settings.map_rows > 0) {
        return map_pair(settings, pair, inputs, facts, false, shown, out);
    }
    Compared compared = compare_inputs(settings, pair, inputs, region_buffer, out, &facts);
    return finish_pair(settings, pair, compared, facts, inputs, out);
}

}  // namespace

int run_comparison(const RunSettings& settings, const Pair& pair, Output& out) {
    // The buffer request is twice the limit as a 32-bit size: a negative limit asks for
    // 2^32 + 2 * limit bytes, which a large machine may grant, and nothing is ever kept in
    // it then because every region is refused. A map keeps no region, and asks for none.
    std::uint32_t request =
        settings.map_rows > 0 ? 0 : 2U * static_cast<std::uint32_t>(settings.diff_limit);
    auto* region_buffer = static_cast<unsigned char*>(std::malloc(request > 0 ? request : 1));
    InputStream inputs[2] = {make_input(pair.files[CHANGED], INPUT_BLOCK_SIZE),
                             make_input(pair.files[ORIGINAL], INPUT_BLOCK_SIZE)};
    int status = open_and_compare(settings, pair, inputs, region_buffer, out);
    std::free(region_buffer);
    if (status == STATUS_INTERRUPTED) {
        return status;  // workers may still read the files; the process ends by the request
    }
    for (int side : {CHANGED, ORIGINAL}) {
        if (pair.files[side] != NO_FILE) {
            inputs[side].file = NO_FILE;  // the caller's to close, once a reader ahead is done
        }
        release_input(inputs[side]);
    }
    return status;
}

int run_comparison(const RunSettings& settings, const char* changed_name, const char* original_name,
                   Output& out) {
    return run_comparison(settings, Pair{{changed_name, original_name}}, out);
}
