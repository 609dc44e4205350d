/*
 * Turns what a comparison or a tree walk found into either text lines or JSON Lines objects,
 * testing out.json at the start of a call to pick the way. The JSON way hands the values to a
 * json_ call; the text way builds its lines from the put_ and list_ calls. Nothing is held back
 * here to be sorted later, so the caller's order is the output's order: a pair's begin, then its
 * regions, context and refusals by offset, then its end. Arrays of two are indexed by side,
 * changed first, whichever side the listing shows.
 */
#include "report/writer.hpp"

#include <cstring>
#include <string>

#include "report/json.hpp"

namespace {

// A name as the header shows it: in double quotes when it holds a space, which alone
// makes it ambiguous on the line.
void put_quoted_name(Output& out, const char* name) {
    // The space is looked for in the name as given, not in its shown form, so the quotes depend on
    // the real name alone.
    std::string shown = shown_on_output(out, name);
    if (std::strchr(name, ' ') != nullptr) {
        put_text(out, "\"");
        put_text(out, shown);
        put_text(out, "\"");
    } else {
        put_text(out, shown);
    }
}

// After a region's label, the refusal of a region of `size` bytes.
void put_refusal(Output& out, std::uint64_t size) {
    // The mark goes back to plain before the line break, so that it covers the refusal's words and
    // nothing on the next line.
    put_mark(out, Mark::refusal);
    put_text(out, " Difference is too great! (");
    put_decimal(out, size);
    put_text(out, " bytes found.)");
    put_mark(out, Mark::plain);
    put_text(out, "\n");
}

// The side whose offset labels the text listing. Callers take the other side as 1 - shown, which
// holds because the two sides are the indexes 0 and 1.
int shown_side(const RunSettings& settings) { return settings.show_original ? ORIGINAL : CHANGED; }

}  // namespace

void write_pair_begin(Output& out, const PairHeading& heading) {
    // Both modes must be there before strcmp may read them. A mode known for one side only counts
    // as no change, as does the same mode on both.
    bool modes_differ = heading.modes[CHANGED] != nullptr && heading.modes[ORIGINAL] != nullptr &&
                        std::strcmp(heading.modes[CHANGED], heading.modes[ORIGINAL]) != 0;
    if (out.json) {
        // The object gets both paths but neither the shown name nor the rename or copy, which are
        // told in the text way alone. A null in place of the modes says that they did not change.
        json_begin(out, heading.paths[CHANGED], heading.paths[ORIGINAL],
                   modes_differ ? &heading.modes : nullptr);
        lines_complete(out);
        return;
    }
    put_text(out, "File: ");
    put_quoted_name(out, heading.shown);
    put_text(out, "\n");
    if (heading.moved_from != nullptr) {
        put_text(out, heading.copied ? "Copied from " : "Renamed from ");
        put_quoted_name(out, heading.moved_from);
        put_text(out, ".\n");
    }
    if (modes_differ) {
        put_text(out, "Mode changed from ");
        put_text(out, heading.modes[ORIGINAL]);
        put_text(out, " to ");
        put_text(out, heading.modes[CHANGED]);
        put_text(out, ".\n");
    }
    lines_complete(out);
}

// Takes what write_region's inline way leaves: JSON, and regions out of step. The in-step text
// branch gives the same listing as that inline way, so a change to one must be made to the other
// too.
void write_region_elsewise(Output& out, const RunSettings& settings, RegionPlace place,
                           std::uint64_t changed_size, std::uint64_t original_size,
                           const unsigned char* changed, const unsigned char* original) {
    if (out.json) {
        json_region(out, place.offsets, changed_size, changed, original, original_size);
        return;
    }
    int shown = shown_side(settings);
    if (!place.out_of_step) {
        // One size is enough here: in step, both sides of a region are equally long, so
        // original_size is not read.
        list_labelled(out, place.offsets[shown], changed_size, changed, original,
                      settings.strings_mode);
    } else {
        // The labels go shown side first, but the sizes and bytes stay changed first. With
        // show_original set and offsets {100, 96}, the labels are 96 and then 100, while sizes[0]
        // is still the changed side's.
        const std::uint64_t sizes[2] = {changed_size, original_size};
        list_labelled_twice(out, place.offsets[shown], place.offsets[1 - shown], sizes, changed,
                            original, settings.strings_mode);
    }
    lines_complete(out);
}

void write_context(Output& out, const RunSettings& settings, std::uint64_t label,
                   const unsigned char* bytes, std::size_t size) {
    // Empty context, as at the very start of a file, must not produce a label without bytes.
    if (out.json || size == 0) {
        return;
    }
    list_context(out, label, bytes, size, settings.strings_mode);
    lines_complete(out);
}

void write_region_in_context(Output& out, const RunSettings& settings, const RegionPlace& place,
                             std::uint64_t size, const unsigned char* changed,
                             const unsigned char* original, const unsigned char* before,
                             std::size_t before_size, const unsigned char* after,
                             std::size_t after_size) {
    if (!out.json) {
        // The region is in step, so one size serves for both sides. The equal bytes around it are
        // dropped here: a caller that wants them in the text must call write_context before and
        // after.
        write_region(out, settings, place, size, size, changed, original);
        return;
    }
    // Only the offsets of the place are passed on, with a single size, so a region out of step
    // must not come this way.
    json_region_in_context(out, place.offsets, size, changed, original, before, before_size, after,
                           after_size);
}

void write_refused(Output& out, const RunSettings& settings, std::uint64_t changed_offset,
                   std::uint64_t original_offset, bool out_of_step, std::uint64_t size) {
    const std::uint64_t offsets[2] = {changed_offset, original_offset};
    if (out.json) {
        // The object also gets the limit that was passed; the text line tells only the size found.
        json_refused(out, offsets, size, settings.diff_limit);
        return;
    }
    int shown = shown_side(settings);
    if (out_of_step) {
        write_both_labels(out, offsets[shown], offsets[1 - shown]);
    } else {
        write_label(out, offsets[shown]);
    }
    // The label leaves its line open, and the refusal completes and ends it.
    put_refusal(out, size);
}

// The caller must ask this before comparing, since differing bytes that were not counted during
// the loop cannot be told at the end.
bool end_tells_counts(const Output& out) { return out.json; }

namespace {

// The line after the listing: what was found and compared, and which file goes on longer.
void put_summary(Output& out, const PairCounts& counts) {
    const std::uint64_t(&lengths)[2] = counts.lengths;
    bool changed_longer = lengths[CHANGED] > lengths[ORIGINAL];
    // Only the shorter length was compared. With lengths 10 and 7 this is 7, and the line says "7
    // bytes compared; the changed file is 3 bytes longer".
    std::uint64_t common = changed_longer ? lengths[ORIGINAL] : lengths[CHANGED];
    put_text(out, "Summary: ");
    put_count(out, counts.regions, " region, ", " regions, ");
    put_count(out, counts.differing_bytes, " differing byte, ", " differing bytes, ");
    put_count(out, common, " byte compared", " bytes compared");
    if (lengths[CHANGED] != lengths[ORIGINAL]) {
        put_text(out, changed_longer ? "; the changed file is " : "; the original file is ");
        put_count(out, (changed_longer ? lengths[CHANGED] : lengths[ORIGINAL]) - common,
                  " byte longer", " bytes longer");
    }
    // Masks are never silent: what they took as equal is told, 0 too.
    if (counts.masked) {
        put_text(out, ", ");
        put_count(out, counts.ignored_bytes, " differing byte ignored", " differing bytes ignored");
    }
    put_text(out, ".\n");
}

// The line that tells files of different lengths apart, in place of "Files are
// identical." when the common part agrees.
void put_length_line(Output& out, const std::uint64_t (&lengths)[2]) {
    // The lengths must differ: equal ones would be told as the original being 0 bytes longer.
    // Taking the shorter from the longer keeps the unsigned difference from wrapping.
    bool changed_longer = lengths[CHANGED] > lengths[ORIGINAL];
    put_text(out, changed_longer ? "The changed file is " : "The original file is ");
    put_count(out,
              changed_longer ? lengths[CHANGED] - lengths[ORIGINAL]
                             : lengths[ORIGINAL] - lengths[CHANGED],
              " byte longer.\n", " bytes longer.\n");
    lines_complete(out);
}

}  // namespace

void write_pair_end(Output& out, const PairEnd& end) {
    if (out.json) {
        // A pair whose begin object was never written gets no end object either, so that the two
        // stay matched for a reader of the lines.
        if (end.begun) {
            json_end(out, end.status, end.counts);
        }
        return;
    }
    // The length line wins over "Files are identical.", so a caller may set both when the common
    // part agrees. Without counts there are no lengths to tell, and the identical line is tried
    // instead.
    if (end.length_line && end.counts != nullptr) {
        put_length_line(out, end.counts->lengths);
    } else if (end.identical_line) {
        put_text(out, "Files are identical.\n");
    }
    // Independent of the lines above: the summary may follow either of them or stand alone.
    if (end.summary_line && end.counts != nullptr) {
        put_summary(out, *end.counts);
    }
}

void write_ignored(Output& out, const ByteMask& mask) {
    if (out.json) {
        json_ignored(out, mask);
        lines_complete(out);
    }
}

void write_differ(Output& out, const char* changed, const char* original) {
    if (out.json) {
        json_differ(out, changed, original);
        lines_complete(out);
        return;
    }
    put_line(out, {"Files ", shown_on_output(out, changed), " and ", shown_on_output(out, original),
                   " differ"});
}

void write_brief_summary(Output& out, int status) {
    if (out.json) {
        return;
    }
    // The counts are fixed text, since a brief run has just one pair. A status other than
    // STATUS_DIFFERENT reads as no difference and no error, so this fits only a run that ended
    // without failing.
    put_text(out, status == STATUS_DIFFERENT
                      ? "Summary: 1 pair compared, 1 differing, 0 only in one tree, 0 errors.\n"
                      : "Summary: 1 pair compared, 0 differing, 0 only in one tree, 0 errors.\n");
}

void report_file_failure(Output& out, std::string_view name, FileFailure failure, int status,
                         std::string_view reason) {
    // The message is written in both formats; the error object comes in addition to it, not in its
    // place.
    write_error(out, {file_failure_message(out, name, failure, reason)});
    if (out.json) {
        json_error(out, &name, failure == FileFailure::open ? "unable to open" : "unable to read",
                   status);
    }
}

void report_failure(Output& out, std::string_view message, std::string_view what, int status) {
    write_error(out, {message});
    if (out.json) {
        // The null name marks a failure that belongs to no file.
        json_error(out, nullptr, what, status);
    }
}

void write_lone_file(Output& out, int side, std::uint64_t size, int status) {
    if (out.json) {
        // The file is all on its own side: nothing compared, nothing of the other.
        PairCounts counts{0, 0, {0, 0}};
        // For a deleted file of 5 bytes the lengths become {0, 5}, with no regions and no
        // differing bytes.
        counts.lengths[side] = size;
        json_end(out, status, &counts);
        return;
    }
    put_text(out, side == CHANGED ? "New file, " : "Deleted file, ");
    put_count(out, size, " byte.\n", " bytes.\n");
}

void write_unmerged(Output& out) {
    if (out.json) {
        json_end(out, STATUS_IDENTICAL, nullptr);  // nothing to compare yet
        return;
    }
    put_text(out, "Unmerged path.\n");
}

// The two formats use different arguments: JSON takes the joined entry, the text line takes
// directory and name, so the caller must keep them in agreement.
void write_only_in(Output& out, int side, std::string_view directory, std::string_view name,
                   std::string_view entry) {
    if (out.json) {
        json_only_in(out, side, entry);
        return;
    }
    put_line(out, {"Only in ", shown_on_output(out, directory), ": ", shown_on_output(out, name)});
}

void write_links_differ(Output& out, const std::string_view (&paths)[2],
                        const std::string_view (&targets)[2]) {
    if (out.json) {
        json_links_differ(out, paths, targets);
        return;
    }
    // The targets appear in the object only; the text names just the two links.
    put_line(out, {"Symbolic links ", shown_on_output(out, paths[CHANGED]), " and ",
                   shown_on_output(out, paths[ORIGINAL]), " differ"});
}

void write_kinds_differ(Output& out, const std::string_view (&paths)[2],
                        const std::string_view (&kinds)[2]) {
    if (out.json) {
        json_kinds_differ(out, paths, kinds);
        return;
    }
    // The paths pass through shown_on_output, but the kinds are written as given, so they must be
    // plain words that fit after "is a".
    put_line(out,
             {"File ", shown_on_output(out, paths[CHANGED]), " is a ", kinds[CHANGED],
              " while file ", shown_on_output(out, paths[ORIGINAL]), " is a ", kinds[ORIGINAL]});
}

void write_walk_end(Output& out, int status, const WalkCounts& counts, bool summary_line) {
    // Once output has stopped, totals are not written in either format.
    if (output_stopped(out)) {
        return;
    }
    if (out.json) {
        // Comes before the test of summary_line, which governs the text line alone.
        json_summary(out, status, counts);
        return;
    }
    if (summary_line) {
        put_text(out, "Summary: ");
        put_count(out, counts.pairs, " pair compared, ", " pairs compared, ");
        // Plain decimals do here, as "differing" and "only in one tree" read the same for one and
        // for many; pairs and errors need both forms. One pair with two errors gives "1 pair
        // compared, 0 differing, 0 only in one tree, 2 errors".
        put_decimal(out, counts.differing);
        put_text(out, " differing, ");
        put_decimal(out, counts.only_in_one);
        put_text(out, " only in one tree, ");
        put_count(out, counts.errors, " error", " errors");
        if (counts.masked) {
            put_text(out, ", ");
            put_count(out, counts.ignored_bytes, " differing byte ignored",
                      " differing bytes ignored");
        }
        put_text(out, ".\n");
    }
}
