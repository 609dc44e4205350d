// --patch: the aligned comparison of two whole files, with no limit and no refusal,
// written as a patch that turns the original into the changed file. Stretches in step are
// copied from the original; a stretch that the look ahead finds out of step, and the
// bytes that differ in step, are added. The patch is written beside its name and takes
// its place only once it is whole.
#include <algorithm>
#include <optional>
#include <string>

#include "input.hpp"
#include "patch/crc32.hpp"
#include "patch/patch_writer.hpp"
#include "report/writer.hpp"
#include "run/loop.hpp"
#include "run/run.hpp"
#include "scan/align.hpp"
#include "scan/region.hpp"
#include "search.hpp"

namespace {

// After this many equal bytes in a row, the parallel search is worth handing the rest to.
constexpr std::uint64_t HAND_BACK_AFTER = 64 * 1024;
// How far the loop reads by itself before it asks again for a search that had no threads.
constexpr std::uint64_t SEARCH_RETRY_AFTER = 4 * 1024 * 1024;

struct PatchRun {
    const RunSettings& settings;
    InputStream (&inputs)[2];
    const char* const (&names)[2];
    Output& out;
    PatchWriter& writer;
    AlignTables tables;
    // BPS carries the CRC of both files: every byte of them is then read here.
    bool crcs_wanted;
    std::uint32_t crcs[2] = {0, 0};
    std::uint64_t lengths[2] = {0, 0};  // of each side, taken so far
    std::int64_t shift = 0;             // the original's offset less the changed one's
    std::uint64_t align_from = 0;
    // Long equal stretches of two large regular files go to the parallel search, where
    // no CRC is wanted.
    const SearchPlan* search_plan = nullptr;
    ParallelSearch* search = nullptr;
    std::uint64_t search_retry_at = 0;
    // The counts of --summary's line: regions as three equal pairs end them.
    std::uint64_t regions = 0;
    std::uint64_t differing_bytes = 0;
    std::uint64_t last_difference_end = 0;
};

// Takes `n` bytes of a side's block as handled, into its CRC where one is wanted.
void take(PatchRun& run, int side, std::size_t n) {
    InputStream& input = run.inputs[side];
    if (run.crcs_wanted) {
        run.crcs[side] = crc32_update(run.crcs[side], input.block + input.position, n);
    }
    input.position += n;
    run.lengths[side] += n;
}

const unsigned char* ahead_of(const InputStream& input) { return input.block + input.position; }
std::size_t left_in(const InputStream& input) { return input.length - input.position; }

// Counts differing bytes at the changed side's `offset` for the summary: a region more
// where three equal pairs came before them.
void count_difference(PatchRun& run, std::uint64_t offset, std::uint64_t n) {
    if (run.regions == 0 || offset - run.last_difference_end >= RESYNC_RUN) {
        ++run.regions;
    }
    run.differing_bytes += n;
    run.last_difference_end = offset + n;
}

int read_failure(PatchRun& run, int side) {
    report_file_failure(run.out, run.names[side], FileFailure::read, STATUS_CANNOT_READ[side]);
    return STATUS_CANNOT_READ[side];
}

// What a side's next block brought.
enum class Refilled { data, end, stopped };

// Reads a side's next block once its block is used up. `stopped` when the run ends
// there, its status in `status`: a read failed, or a stop request came.
Refilled refill(PatchRun& run, int side, int& status) {
    if (interrupted()) {
        status = STATUS_INTERRUPTED;
        return Refilled::stopped;
    }
    switch (fill_block(run.inputs[side])) {
        case Fill::data:
            return Refilled::data;
        case Fill::end:
            return Refilled::end;
        case Fill::error:
            status = read_failure(run, side);
            return Refilled::stopped;
        case Fill::waiting:
            break;
    }
    status = STATUS_INTERRUPTED;
    return Refilled::stopped;
}

// The rest of a side read to its end, each block handed to the patch as added bytes
// (the changed side's, where the original has ended) or only counted (the original's).
int take_the_rest(PatchRun& run, int side) {
    std::uint64_t rest = 0;
    std::uint64_t offset = run.lengths[CHANGED];
    for (;;) {
        std::size_t n = left_in(run.inputs[side]);
        if (side == CHANGED && n > 0) {
            patch_add(run.writer, ahead_of(run.inputs[side]), n);
        }
        take(run, side, n);
        rest += n;
        int status = GO_ON;
        Refilled refilled = refill(run, side, status);
        if (refilled == Refilled::stopped) {
            return status;
        }
        if (refilled == Refilled::end) {
            break;
        }
    }
    if (rest > 0) {
        count_difference(run, offset, rest);
    }
    return GO_ON;
}

// The sides' bytes ahead, for the look ahead of where they come back in step.
AlignSide side_ahead(const InputStream& input) {
    bool ends = input.reached_end || input.block_offset + input.length >= input.limit;
    return {ahead_of(input), left_in(input), ends};
}

// At a differing pair, from `align_from` on: where the sides come back in step. A stretch
// out of step is added and passed, and the sides go on at their new distance. Returns
// whether it found one, or how the run ends (`status`).
bool look_ahead(PatchRun& run, int& status) {
    if (!ensure_ahead(run.inputs, SHIFT_WINDOW + IN_STEP_RUN)) {
        status = STATUS_INTERRUPTED;
        return false;
    }
    std::uint64_t offset = run.lengths[CHANGED];
    const AlignSide sides[2] = {side_ahead(run.inputs[CHANGED]), side_ahead(run.inputs[ORIGINAL])};
    Resync resync = resynchronise(sides, run.tables);
    if (!resync.shifted) {
        run.align_from = offset + (resync.in_step_after > 0 ? resync.in_step_after : SHIFT_WINDOW);
        return false;
    }
    patch_add(run.writer, sides[CHANGED].bytes, resync.sizes[CHANGED]);
    count_difference(run, offset, std::max(resync.sizes[CHANGED], resync.sizes[ORIGINAL]));
    take(run, CHANGED, resync.sizes[CHANGED]);
    take(run, ORIGINAL, resync.sizes[ORIGINAL]);
    run.shift += static_cast<std::int64_t>(resync.sizes[ORIGINAL]) -
                 static_cast<std::int64_t>(resync.sizes[CHANGED]);
    run.align_from = offset + resync.sizes[CHANGED];
    // A search compares at the distance it began with: the next starts at the new one.
    stop_search(run.search);
    run.search = nullptr;
    return true;
}

// Hands the equal stretch from the changed side's offset on to the parallel search, and
// copies what it finds equal. False when no search could be had, or a stop request came
// (`status`).
bool search_ahead(PatchRun& run, int& status) {
    std::uint64_t offset = run.lengths[CHANGED];
    auto shift = static_cast<std::uint64_t>(run.shift);
    if (run.search == nullptr) {
        const SearchPlan& plan = *run.search_plan;
        FileHandle files[2] = {run.inputs[CHANGED].file, run.inputs[ORIGINAL].file};
        std::uint64_t starts[2] = {run.inputs[CHANGED].start, run.inputs[ORIGINAL].start + shift};
        run.search = start_search(files, starts, plan.threads, plan.chunk_size, UINT64_MAX, offset);
        if (run.search == nullptr) {
            run.search_retry_at = offset + SEARCH_RETRY_AFTER;
            return false;
        }
    }
    for (;;) {
        SearchAnswer answer = find_next(*run.search, offset);
        if (interrupted()) {
            status = STATUS_INTERRUPTED;
            return false;
        }
        if (!answer.found) {
            continue;
        }
        patch_copy(run.writer, offset + shift, nullptr, answer.offset - offset);
        run.lengths[CHANGED] = answer.offset;
        run.lengths[ORIGINAL] = answer.offset + shift;
        for (int side : {CHANGED, ORIGINAL}) {
            std::uint64_t moved = side == ORIGINAL ? shift : 0;
            std::uint64_t fails_at = answer.fails_at[side];
            read_by_position_from(run.inputs[side], answer.offset + moved,
                                  fails_at == NO_FAILURE ? NO_FAILURE : fails_at + moved);
        }
        return true;
    }
}

// The loop of a patch: both sides in step, or at the distance the last stretch out of
// step left them, to the end of the changed file. Returns GO_ON at its end, else the
// status the run ends with.
int patch_loop(PatchRun& run) {
    std::uint64_t equal_stretch = 0;
    for (;;) {
        if (run.search_plan != nullptr && equal_stretch >= HAND_BACK_AFTER &&
            run.lengths[CHANGED] >= run.search_retry_at) {
            int status = GO_ON;
            if (search_ahead(run, status)) {
                equal_stretch = 0;
            } else if (status != GO_ON) {
                return status;
            }
        }
        for (int side : {CHANGED, ORIGINAL}) {
            if (left_in(run.inputs[side]) > 0) {
                continue;
            }
            int status = GO_ON;
            Refilled refilled = refill(run, side, status);
            if (refilled == Refilled::stopped) {
                return status;
            }
            if (refilled == Refilled::end) {
                // The changed file's end is the patch's; past the original's, the rest of
                // the changed file is new.
                return take_the_rest(run, side == CHANGED ? ORIGINAL : CHANGED);
            }
        }
        InputStream& changed = run.inputs[CHANGED];
        InputStream& original = run.inputs[ORIGINAL];
        std::size_t n = std::min(left_in(changed), left_in(original));
        std::size_t equal = first_difference(ahead_of(changed), ahead_of(original), n);
        if (equal > 0) {
            patch_copy(run.writer, run.lengths[ORIGINAL], ahead_of(changed), equal);
            take(run, CHANGED, equal);
            take(run, ORIGINAL, equal);
            equal_stretch += equal;
        }
        if (equal == n) {
            continue;
        }
        equal_stretch = 0;
        if (run.lengths[CHANGED] >= run.align_from) {
            int status = GO_ON;
            if (look_ahead(run, status)) {
                continue;
            }
            if (status != GO_ON) {
                return status;
            }
        }
        // Bytes that differ in step: added, up to the next equal pair.
        n = std::min(left_in(changed), left_in(original));
        const unsigned char* changed_bytes = ahead_of(changed);
        const unsigned char* original_bytes = ahead_of(original);
        std::size_t differing = 1;
        while (differing < n && changed_bytes[differing] != original_bytes[differing]) {
            ++differing;
        }
        patch_add(run.writer, changed_bytes, differing);
        count_difference(run, run.lengths[CHANGED], differing);
        take(run, CHANGED, differing);
        take(run, ORIGINAL, differing);
    }
}

// Whether the name `patch` leads to one of the inputs, whose looks told `facts`.
bool names_an_input(const char* patch, const char* const (&names)[2], const FileFacts (&facts)[2]) {
    std::optional<FileIdentity> found = identity_of_name(patch);
    for (int side : {CHANGED, ORIGINAL}) {
        if (std::string_view(patch) == names[side] || (found && found == facts[side].identity)) {
            return true;
        }
    }
    return false;
}

// The plan of a parallel search for two regular files large enough to be worth threads,
// where no CRC needs every byte read; else null.
const SearchPlan* search_plan_for(const RunSettings& settings, InputStream (&inputs)[2],
                                  const FileFacts (&facts)[2], bool crcs_wanted) {
    const SearchPlan& plan = settings.search;
    if (crcs_wanted || plan.threads <= 1) {
        return nullptr;
    }
    for (int side : {CHANGED, ORIGINAL}) {
        std::int64_t size = believed_size(facts[side].size);
        std::int64_t position = file_position(inputs[side].file);
        if (size < 0 || static_cast<std::uint64_t>(size) < plan.smallest_file || position < 0) {
            return nullptr;
        }
        inputs[side].start = static_cast<std::uint64_t>(position);
    }
    return &plan;
}

// The patch of the two open inputs into `file` (and `body`, for BPS where a size is not
// known). Returns STATUS_IDENTICAL or STATUS_DIFFERENT once the patch is whole, else the
// status the run ends with.
int write_patch(const RunSettings& settings, const char* const (&names)[2],
                InputStream (&inputs)[2], const FileFacts (&facts)[2], PatchFormat format,
                FileHandle file, FileHandle body, Output& out) {
    std::optional<std::uint64_t> sizes[2];
    for (int side : {CHANGED, ORIGINAL}) {
        if (std::int64_t size = believed_size(facts[side].size); size >= 0) {
            sizes[side] = static_cast<std::uint64_t>(size);
        }
    }
    PatchWriter writer;
    start_patch(writer, format, file, sizes, body);
    bool crcs_wanted = format == PatchFormat::bps;
    PatchRun run{settings, inputs, names, out, writer, {}, crcs_wanted};
    run.search_plan = search_plan_for(settings, inputs, facts, crcs_wanted);
    int status = patch_loop(run);
    stop_search(run.search);
    if (status != GO_ON) {
        return status;
    }
    // A size told at the start that is not the size read is a file that changed while it
    // was read: its patch would not apply.
    for (int side : {CHANGED, ORIGINAL}) {
        if (writer.sizes_first && sizes[side] != run.lengths[side]) {
            return read_failure(run, side);
        }
    }
    if (!finish_patch(writer, run.lengths, run.crcs)) {
        return STATUS_CANNOT_WRITE;
    }
    bool differ = run.regions > 0 || run.lengths[CHANGED] != run.lengths[ORIGINAL];
    if (settings.summary) {
        PairCounts counts{
            run.regions, run.differing_bytes, {run.lengths[CHANGED], run.lengths[ORIGINAL]}};
        write_pair_end(out, {STATUS_DIFFERENT, &counts, false, false, false, true});
    }
    return differ ? STATUS_DIFFERENT : STATUS_IDENTICAL;
}

void report_unwritable(Output& out, const char* patch) {
    write_error(out, {shown_in_message(out, patch), ": unable to write the patch.\n"});
}

}  // namespace

int run_patch(const RunSettings& settings, const char* changed_name, const char* original_name,
              Output& out) {
    const char* const names[2] = {changed_name, original_name};
    const char* patch = settings.patch_file.c_str();
    FileFacts facts[2];
    FileHandle files[2] = {NO_FILE, NO_FILE};
    for (int side : {CHANGED, ORIGINAL}) {
        files[side] = open_for_reading(names[side], &facts[side]);
        if (files[side] == NO_FILE) {
            close_file(files[CHANGED]);
            if (interrupted()) {
                return STATUS_INTERRUPTED;
            }
            report_file_failure(out, names[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            return STATUS_CANNOT_OPEN[side];
        }
    }
    if (names_an_input(patch, names, facts)) {
        close_file(files[CHANGED]);
        close_file(files[ORIGINAL]);
        write_error(
            out, {"--patch: ", shown_in_message(out, patch), " is one of the files compared.\n"});
        return STATUS_UNKNOWN_OPTION;
    }
    PatchFormat format = *patch_format_for(settings.patch_file);
    std::string made[2];  // the patch on its way, and BPS's actions where they wait apart
    FileHandle writing[2] = {create_beside(patch, made[0]), NO_FILE};
    bool sizes_known =
        believed_size(facts[CHANGED].size) >= 0 && believed_size(facts[ORIGINAL].size) >= 0;
    // A BPS patch of sizes not known before the end keeps its actions apart until then.
    bool actions_apart = format == PatchFormat::bps && !sizes_known;
    if (writing[0] != NO_FILE && actions_apart) {
        writing[1] = create_beside(patch, made[1]);
    }
    int status = STATUS_CANNOT_WRITE;
    if (writing[0] == NO_FILE || (actions_apart && writing[1] == NO_FILE)) {
        close_file(files[CHANGED]);
        close_file(files[ORIGINAL]);
    } else {
        InputStream inputs[2] = {make_input(files[CHANGED], INPUT_BLOCK_SIZE),
                                 make_input(files[ORIGINAL], INPUT_BLOCK_SIZE)};
        if (inputs[CHANGED].block == nullptr || inputs[ORIGINAL].block == nullptr) {
            write_error(out, {"Not enough memory.\n"});
            status = STATUS_NO_MEMORY;
        } else {
            status =
                write_patch(settings, names, inputs, facts, format, writing[0], writing[1], out);
        }
        for (InputStream& input : inputs) {
            if (status != STATUS_INTERRUPTED) {
                release_input(input);
            }
        }
    }
    for (FileHandle file : writing) {
        close_file(file);
    }
    bool whole = status == STATUS_IDENTICAL || status == STATUS_DIFFERENT;
    if (whole && !replace_file(made[0].c_str(), patch)) {
        whole = false;
        status = STATUS_CANNOT_WRITE;
    }
    for (int part : {0, 1}) {
        if (!made[part].empty() && (part == 1 || !whole)) {
            (void)remove_file(made[part].c_str());
        }
    }
    if (status == STATUS_CANNOT_WRITE) {
        report_unwritable(out, patch);
    }
    return status;
}
