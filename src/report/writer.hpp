// What a run and a walk find, said in one set of calls: a pair begins, a region, a
// refusal, a pair ends, an error, and the walk's own lines. The format, the text listing
// or JSON Lines, is chosen once where the run starts (Output::json) and asked nowhere
// but here, as colour is asked only where a line is written.
#pragma once

#include <cstdint>
#include <string_view>

#include "output.hpp"
#include "report/listing.hpp"
#include "settings.hpp"

/// How a pair is named where it begins: the name its header shows, both sides' paths as
/// --brief's line and the JSON name them, git's old path of a rename or a copy, and both
/// modes (changed first) where git gave them.
struct PairHeading {
    const char* shown;
    const char* paths[2];
    const char* moved_from = nullptr;
    bool copied = false;  // `moved_from` is the path a copy was made from
    const char* modes[2] = {nullptr, nullptr};
};

/// The header line ("File: NAME", quoted where NAME holds a space) and git's lines for a
/// rename or copy and a change of mode; or the begin object.
void write_pair_begin(Output& out, const PairHeading& heading);

/// Where a region lies: the offset of its first byte in each file.
struct RegionPlace {
    std::uint64_t offsets[2];
    // The files are out of step, or the region moves them out of it: a label of both
    // offsets, each side as long as it is.
    bool out_of_step;
};

/// A region's listing (its label, then its lines) or its region object, `changed_size`
/// of its bytes at `changed` and `original_size` at `original` (as many unless out of
/// step).
[[gnu::cold]] void write_region_elsewise(Output& out, const RunSettings& settings,
                                         RegionPlace place, std::uint64_t changed_size,
                                         std::uint64_t original_size, const unsigned char* changed,
                                         const unsigned char* original);

inline void write_region(Output& out, const RunSettings& settings, const RegionPlace& place,
                         std::uint64_t changed_size, std::uint64_t original_size,
                         const unsigned char* changed, const unsigned char* original) {
    // A dense listing is mostly this: one label of the shown file's offset and its lines.
    // The offset is chosen, not indexed, so that both stay in registers.
    if (!out.json && !place.out_of_step) [[likely]] {
        std::uint64_t label =
            settings.show_original ? place.offsets[ORIGINAL] : place.offsets[CHANGED];
        list_labelled(out, label, changed_size, changed, original, settings.strings_mode);
        lines_complete(out);
        return;
    }
    write_region_elsewise(out, settings,
                          {{place.offsets[CHANGED], place.offsets[ORIGINAL]}, place.out_of_step},
                          changed_size, original_size, changed, original);
}

/// Equal bytes shown around a region (--context), `size` of them at `bytes`, the first
/// at `label` as the listing labels it: its context lines. Nothing with JSON Lines, whose
/// region object holds them (write_region_in_context).
void write_context(Output& out, const RunSettings& settings, std::uint64_t label,
                   const unsigned char* bytes, std::size_t size);

/// A region in step as write_region writes it, with the equal bytes before and after it;
/// the text listing's context lines are written apart, by write_context.
void write_region_in_context(Output& out, const RunSettings& settings, const RegionPlace& place,
                             std::uint64_t size, const unsigned char* changed,
                             const unsigned char* original, const unsigned char* before,
                             std::size_t before_size, const unsigned char* after,
                             std::size_t after_size);

/// A region of `size` bytes, more than the limit, at `offsets` (changed first): its label
/// and " Difference is too great! (N bytes found.)", or the refused object.
[[gnu::cold]] void write_refused(Output& out, const RunSettings& settings,
                                 std::uint64_t changed_offset, std::uint64_t original_offset,
                                 bool out_of_step, std::uint64_t size);

// What the end of a pair tells beside its status, as the summary line counts it.
struct PairCounts {
    std::uint64_t regions;
    std::uint64_t differing_bytes;
    std::uint64_t lengths[2];  // from the skip, within the limit
    // With masks (--ignore, --ignore-stamps): the differing bytes they took as equal,
    // each counted once however many masks hold it.
    bool masked = false;
    std::uint64_t ignored_bytes = 0;
};

/// A mask in which bytes differ, in its place among the regions: with --json, the
/// ignored object (its own offset and length, and what field it is); nothing in a
/// listing, whose summary counts the bytes.
void write_ignored(Output& out, const ByteMask& mask);

/// Whether the end of a pair tells its counts whatever the settings ask for (the end
/// object does): then the loop counts the differing bytes and the lengths are measured.
bool end_tells_counts(const Output& out);

/// What ends a pair.
struct PairEnd {
    int status;
    const PairCounts* counts;  // where the run got to its end; else null
    bool begun;                // the pair's header or begin object is written
    bool length_line;          // the files differ in length: "The changed file is N bytes longer."
    bool identical_line;       // a single run that found nothing: "Files are identical."
    bool summary_line;         // --summary's line of the counts
};

/// The lines that end a pair, or its end object where it has begun.
void write_pair_end(Output& out, const PairEnd& end);

/// With --brief, a pair that differs: "Files CHANGED and ORIGINAL differ", or the differ
/// object.
void write_differ(Output& out, const char* changed, const char* original);

/// The line --summary adds to a single run of --brief: the counts of a walk of one pair.
/// Nothing with JSON Lines, whose pair has no end object.
void write_brief_summary(Output& out, int status);

/// Reports that `name` could not be opened or read: its message on standard error (with
/// `reason` in brackets where one is given: an archive's reader's words), and with JSON
/// Lines an error object too, in its place on standard output.
void report_file_failure(Output& out, std::string_view name, FileFailure failure, int status,
                         std::string_view reason = {});

/// The same for a failure that names no file: `message` as written on standard error
/// ("Not enough memory.\n"), `what` as the object says it ("not enough memory").
void report_failure(Output& out, std::string_view message, std::string_view what, int status);

/// git's added or deleted file, all on `side`: "New file, N bytes." or "Deleted file, N
/// bytes.", or the end object of a pair whose lengths differ.
void write_lone_file(Output& out, int side, std::uint64_t size, int status);

/// git's unmerged path: "Unmerged path.", or the end object of a pair with nothing compared.
void write_unmerged(Output& out);

/// "Only in DIRECTORY: NAME", or the only_in object of DIRECTORY/NAME (`entry`).
void write_only_in(Output& out, int side, std::string_view directory, std::string_view name,
                   std::string_view entry);

/// "Symbolic links A and B differ", or the links_differ object with both targets.
void write_links_differ(Output& out, const std::string_view (&paths)[2],
                        const std::string_view (&targets)[2]);

/// "File A is a K while file B is a K", or the kinds_differ object.
void write_kinds_differ(Output& out, const std::string_view (&paths)[2],
                        const std::string_view (&kinds)[2]);

// The counts of a walk.
struct WalkCounts {
    std::uint64_t pairs;
    std::uint64_t differing;
    std::uint64_t only_in_one;
    std::uint64_t errors;
    bool masked = false;  // masks were asked for: the bytes they took as equal are told
    std::uint64_t ignored_bytes = 0;
};

/// The end of a walk: with `summary_line` the line "Summary: N pairs compared, ...", and
/// with JSON Lines the summary object, always.
void write_walk_end(Output& out, int status, const WalkCounts& counts, bool summary_line);
