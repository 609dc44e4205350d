#include "run/framing.hpp"

std::int64_t remaining_length(const RunSettings& settings, int side, std::int64_t size) {
    if (size < 0) {
        return -1;
    }
    auto whole = static_cast<std::uint64_t>(size);
    std::uint64_t left = whole > settings.skip[side] ? whole - settings.skip[side] : 0;
    return static_cast<std::int64_t>(left < settings.byte_limit ? left : settings.byte_limit);
}

PairHeading pair_heading(const RunSettings& settings, const Pair& pair) {
    PairHeading heading{pair.header != nullptr
                            ? pair.header
                            : pair.names[settings.show_original ? ORIGINAL : CHANGED],
                        {pair.header != nullptr ? pair.header : pair.names[CHANGED],
                         pair.renamed_from != nullptr ? pair.renamed_from
                         : pair.header != nullptr     ? pair.header
                                                      : pair.names[ORIGINAL]}};
    heading.moved_from = pair.renamed_from;
    heading.copied = pair.copied;
    heading.modes[CHANGED] = pair.modes[CHANGED];
    heading.modes[ORIGINAL] = pair.modes[ORIGINAL];
    return heading;
}

namespace {

// How many bytes of each side the summary counts: from the skip, within the limit, from
// the sizes the look at the files told. A side whose size is not known (not a regular
// file, or one that says it is empty) is read to its end. Returns STATUS_IDENTICAL, or
// the status a failure or a stop request ends the run with.
int measure_lengths(const RunSettings& settings, const FileFacts (&facts)[2],
                    InputStream (&inputs)[2], const char* const (&names)[2], Output& out,
                    std::uint64_t (&lengths)[2]) {
    for (int side : {CHANGED, ORIGINAL}) {
        std::int64_t length = remaining_length(settings, side, believed_size(facts[side].size));
        if (length < 0) {
            length = read_to_end(inputs[side]);
        }
        if (length < 0 && interrupted()) {
            return STATUS_INTERRUPTED;
        }
        if (length < 0) {
            report_file_failure(out, names[side], FileFailure::read, STATUS_CANNOT_READ[side]);
            return STATUS_CANNOT_READ[side];
        }
        lengths[side] = static_cast<std::uint64_t>(length);
    }
    return STATUS_IDENTICAL;
}

// The end of a pair that stopped short of its end (a refusal, a failure): an end object
// with no counts where it has begun, and nothing after a stop request.
int end_short(const Compared& compared, int status, Output& out, bool brief) {
    if (status != STATUS_INTERRUPTED && !brief) {
        write_pair_end(out, {status, nullptr, compared.shown, false, false, false});
    }
    return status;
}

}  // namespace

// Where lengths count, files of different lengths differ; a single run that found
// nothing says so; --summary's line, or the end object, tells the counts. With --brief,
// the one line of a pair that differs.
int finish_pair(const RunSettings& settings, const Pair& pair, const Compared& compared,
                const FileFacts (&facts)[2], InputStream (&inputs)[2], Output& out) {
    if (compared.status != STATUS_IDENTICAL && compared.status != STATUS_DIFFERENT) {
        return end_short(compared, compared.status, out, settings.brief);
    }
    bool lengths_count = pair.lengths_count || settings.brief;
    bool counts_told = settings.summary || (end_tells_counts(out) && !settings.brief);
    // A pair --brief has found to differ needs nothing more.
    bool lengths_wanted =
        counts_told || (lengths_count && !(settings.brief && compared.status != STATUS_IDENTICAL));
    std::uint64_t lengths[2] = {0, 0};
    if (lengths_wanted) {
        int measured = measure_lengths(settings, facts, inputs, pair.names, out, lengths);
        if (measured != STATUS_IDENTICAL) {
            return end_short(compared, measured, out, settings.brief);
        }
    }
    bool longer = lengths_count && lengths[CHANGED] != lengths[ORIGINAL];
    int status = longer ? STATUS_DIFFERENT : compared.status;
    if (settings.brief) {
        if (status == STATUS_DIFFERENT) {
            PairHeading heading = pair_heading(settings, pair);
            write_differ(out, heading.paths[CHANGED], heading.paths[ORIGINAL]);
        }
        // A walk counts its pairs itself, and git's pairs are counted by nobody.
        if (settings.summary && !pair.in_tree && pair.header == nullptr) {
            write_brief_summary(out, status);
        }
        return status;
    }
    bool begun = compared.shown;
    if (longer && !begun) {
        // A walk's pair that agrees as far as the shorter goes.
        write_pair_begin(out, pair_heading(settings, pair));
        begun = true;
    }
    if (pair.ignored_bytes != nullptr) {
        *pair.ignored_bytes = compared.ignored_bytes;
    }
    PairCounts counts{compared.regions,
                      compared.differing_bytes,
                      {lengths[0], lengths[1]},
                      compared.masked,
                      compared.ignored_bytes};
    write_pair_end(out, {status, &counts, begun, longer,
                         status == STATUS_IDENTICAL && !pair.in_tree, settings.summary});
    return status;
}

bool sizes_differ(const RunSettings& settings, const FileFacts (&facts)[2]) {
    const std::int64_t lengths[2] = {
        remaining_length(settings, CHANGED, believed_size(facts[CHANGED].size)),
        remaining_length(settings, ORIGINAL, believed_size(facts[ORIGINAL].size))};
    return lengths[CHANGED] >= 0 && lengths[ORIGINAL] >= 0 && lengths[CHANGED] != lengths[ORIGINAL];
}
