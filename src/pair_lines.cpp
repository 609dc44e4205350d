#include "pair_lines.hpp"

#include <cstring>
#include <string>

#include "report/json.hpp"

std::int64_t remaining_length(const RunSettings& settings, int side, std::int64_t size) {
    if (size < 0) {
        return -1;
    }
    auto whole = static_cast<std::uint64_t>(size);
    std::uint64_t left = whole > settings.skip[side] ? whole - settings.skip[side] : 0;
    return static_cast<std::int64_t>(left < settings.byte_limit ? left : settings.byte_limit);
}

const char* shown_name(const RunSettings& settings, const Pair& pair) {
    if (pair.header != nullptr) {
        return pair.header;
    }
    return pair.names[settings.show_original ? ORIGINAL : CHANGED];
}

namespace {

// A name as the header shows it: in double quotes when it holds a space, which alone
// makes it ambiguous on the line.
void put_quoted_name(Output& out, const char* name) {
    std::string shown = shown_on_output(out, name);
    if (std::strchr(name, ' ') != nullptr) {
        put_text(out, "\"");
        put_text(out, shown);
        put_text(out, "\"");
    } else {
        put_text(out, shown);
    }
}

}  // namespace

void write_header(Output& out, const char* shown_name) {
    put_text(out, "File: ");
    put_quoted_name(out, shown_name);
    put_text(out, "\n");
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

// The line after the listing: what was found and compared, and which file goes on longer.
void write_summary(const Compared& compared, const std::uint64_t (&lengths)[2], Output& out) {
    bool changed_longer = lengths[CHANGED] > lengths[ORIGINAL];
    std::uint64_t common = changed_longer ? lengths[ORIGINAL] : lengths[CHANGED];
    put_text(out, "Summary: ");
    put_count(out, compared.regions, " region, ", " regions, ");
    put_count(out, compared.differing_bytes, " differing byte, ", " differing bytes, ");
    put_count(out, common, " byte compared", " bytes compared");
    if (lengths[CHANGED] != lengths[ORIGINAL]) {
        put_text(out, changed_longer ? "; the changed file is " : "; the original file is ");
        put_count(out, (changed_longer ? lengths[CHANGED] : lengths[ORIGINAL]) - common,
                  " byte longer", " bytes longer");
    }
    put_text(out, ".\n");
}

// Where lengths count, the line that tells files of different lengths apart, in place of
// "Files are identical." when the common part agrees.
void write_length_line(const std::uint64_t (&lengths)[2], Output& out) {
    bool changed_longer = lengths[CHANGED] > lengths[ORIGINAL];
    put_text(out, changed_longer ? "The changed file is " : "The original file is ");
    put_count(out,
              changed_longer ? lengths[CHANGED] - lengths[ORIGINAL]
                             : lengths[ORIGINAL] - lengths[CHANGED],
              " byte longer.\n", " bytes longer.\n");
    lines_complete(out);
}

// The paths --brief names: as given, or git's (the new path, and the old one of a rename).
void name_paths(const Pair& pair, const char* (&paths)[2]) {
    paths[CHANGED] = pair.header != nullptr ? pair.header : pair.names[CHANGED];
    paths[ORIGINAL] = pair.renamed_from != nullptr ? pair.renamed_from
                      : pair.header != nullptr     ? pair.header
                                                   : pair.names[ORIGINAL];
}

// With --brief, the line of a pair that differs, under the paths it is named by.
void report_differing_pair(const Pair& pair, Output& out) {
    const char* paths[2];
    name_paths(pair, paths);
    report_differing_paths(paths[CHANGED], paths[ORIGINAL], out);
}

}  // namespace

void report_differing_paths(const char* changed, const char* original, Output& out) {
    if (out.json) {
        json_differ(out, changed, original);
        lines_complete(out);
    } else {
        put_line(out, {"Files ", shown_on_output(out, changed), " and ",
                       shown_on_output(out, original), " differ"});
    }
}

// The header of a pair, or its begin object: both paths as the header would name them
// (git's paths with --git), then git's lines for a rename and a change of mode.
void show_pair(const RunSettings& settings, const Pair& pair, Output& out) {
    bool modes_differ = pair.modes[CHANGED] != nullptr && pair.modes[ORIGINAL] != nullptr &&
                        std::strcmp(pair.modes[CHANGED], pair.modes[ORIGINAL]) != 0;
    if (out.json) {
        const char* paths[2];
        name_paths(pair, paths);
        json_begin(out, paths[CHANGED], paths[ORIGINAL], modes_differ ? &pair.modes : nullptr);
        lines_complete(out);
        return;
    }
    write_header(out, shown_name(settings, pair));
    if (pair.renamed_from != nullptr) {
        put_text(out, pair.copied ? "Copied from " : "Renamed from ");
        put_quoted_name(out, pair.renamed_from);
        put_text(out, ".\n");
    }
    if (modes_differ) {
        put_text(out, "Mode changed from ");
        put_text(out, pair.modes[ORIGINAL]);
        put_text(out, " to ");
        put_text(out, pair.modes[CHANGED]);
        put_text(out, ".\n");
    }
    lines_complete(out);
}

namespace {

// The line --summary adds to a single run of --brief: the counts of a walk of one pair.
void write_brief_summary(int status, Output& out) {
    put_text(out, status == STATUS_DIFFERENT
                      ? "Summary: 1 pair compared, 1 differing, 0 only in one tree, 0 errors.\n"
                      : "Summary: 1 pair compared, 0 differing, 0 only in one tree, 0 errors.\n");
}

}  // namespace

// What ends a pair: where lengths count, the line for files of different lengths (which
// makes them differ); "Files are identical." for a single run that found nothing; the
// summary line when asked for, or with --json the end object of a pair that was shown
// (with the summary's counts where the run got to its end). With --brief, the one line
// of a pair that differs.
int finish_pair(const RunSettings& settings, const Pair& pair, const Compared& compared,
                const FileFacts (&facts)[2], InputStream (&inputs)[2], Output& out) {
    bool json_end_wanted = out.json && compared.shown && !settings.brief;
    if (compared.status != STATUS_IDENTICAL && compared.status != STATUS_DIFFERENT) {
        if (json_end_wanted && compared.status != STATUS_INTERRUPTED) {
            json_end(out, compared.status, nullptr);
        }
        return compared.status;
    }
    bool lengths_count = pair.lengths_count || settings.brief;
    // A pair --brief has found to differ needs nothing more.
    bool lengths_wanted =
        settings.summary || json_end_wanted ||
        (lengths_count && !(settings.brief && compared.status != STATUS_IDENTICAL));
    std::uint64_t lengths[2] = {0, 0};
    if (lengths_wanted) {
        int measured = measure_lengths(settings, facts, inputs, pair.names, out, lengths);
        if (measured != STATUS_IDENTICAL) {
            if (json_end_wanted && measured != STATUS_INTERRUPTED) {
                json_end(out, measured, nullptr);
            }
            return measured;
        }
    }
    bool longer = lengths_count && lengths[CHANGED] != lengths[ORIGINAL];
    int status = longer ? STATUS_DIFFERENT : compared.status;
    if (settings.brief) {
        if (status == STATUS_DIFFERENT) {
            report_differing_pair(pair, out);
        }
        // A walk counts its pairs itself, and git's pairs are counted by nobody.
        if (settings.summary && !pair.in_tree && pair.header == nullptr && !out.json) {
            write_brief_summary(status, out);
        }
        return status;
    }
    if (longer && !compared.shown) {
        show_pair(settings, pair, out);  // a walk's pair that agrees as far as the shorter goes
        json_end_wanted = out.json;
    }
    if (!out.json && longer) {
        write_length_line(lengths, out);
    } else if (!out.json && status == STATUS_IDENTICAL && !pair.in_tree) {
        put_text(out, "Files are identical.\n");
    }
    if (json_end_wanted) {
        PairCounts counts{compared.regions, compared.differing_bytes, {lengths[0], lengths[1]}};
        json_end(out, status, &counts);
    } else if (settings.summary && !out.json) {
        write_summary(compared, lengths, out);
    }
    return status;
}

bool sizes_differ(const RunSettings& settings, const FileFacts (&facts)[2]) {
    const std::int64_t lengths[2] = {
        remaining_length(settings, CHANGED, believed_size(facts[CHANGED].size)),
        remaining_length(settings, ORIGINAL, believed_size(facts[ORIGINAL].size))};
    return lengths[CHANGED] >= 0 && lengths[ORIGINAL] >= 0 && lengths[CHANGED] != lengths[ORIGINAL];
}
