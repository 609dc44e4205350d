// A plain model of the comparison, written straight from the rules one byte at a time,
// with printf formatting. The tool's fast scan and hand formatter are held to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct ModelRegion {
    std::uint64_t offset;
    std::uint64_t size;
    bool operator==(const ModelRegion&) const = default;
};

/// Every region of the pair over its common length, measured pair by pair.
std::vector<ModelRegion> model_regions(const Bytes& changed, const Bytes& original);

/// The lines of one region (without its label), from the listing rules; continuation
/// lines are indented by `indent`, the width of the label.
std::string model_listing(const unsigned char* changed, const unsigned char* original, int size,
                          bool strings_mode, int indent = 7);

struct ModelRun {
    std::string out;  // everything after the header line
    int status;
};

/// What the comparison loop writes after the header (nothing for an identical pair, whose
/// line the run writes after the loop), and its status.
ModelRun model_compare(const Bytes& changed, const Bytes& original, std::int32_t diff_limit,
                       bool strings_mode);

/// A run's settings besides the two files, as the command line gives them.
struct ModelSettings {
    std::int32_t diff_limit = 88;
    bool strings_mode = true;
    bool show_original = false;
    std::uint64_t skip[2] = {0, 0};  // the changed file's, then the original's
    std::uint64_t byte_limit = UINT64_MAX;
    bool summary = false;
};

/// What a run writes after the header, and its status: each side from its skip on, at most
/// the byte limit of it, compared as whole files; labels are offsets in the shown file (the
/// changed one, the original with show_original); then the summary line when asked for and
/// nothing was refused.
ModelRun model_run(const Bytes& changed, const Bytes& original, const ModelSettings& settings);

/// Bytes from a readable pattern: "D" and "E" make a pair that differs or agrees, so
/// "DEED" is four pairs; returned as the two sides.
struct PairBytes {
    Bytes changed;
    Bytes original;
};
PairBytes pairs_from_pattern(const std::string& pattern);

// ---- --align: where bytes were inserted or deleted, the sides go on at a new distance.

inline constexpr std::size_t MODEL_IN_STEP_RUN = 32;
inline constexpr std::size_t MODEL_SHIFT_WINDOW = 64 * 1024;

/// The bytes ahead of each side from a pair that differs, and whether each side's file
/// ends after them (else more follows that the search does not see).
struct ModelSides {
    const unsigned char* bytes[2];
    std::size_t sizes[2];
    bool ends[2];
};

/// What the search for where the sides come back in step finds: a stretch out of step of
/// sizes[0] changed and sizes[1] original bytes; or the sides in step again after
/// `in_step_after` pairs at the same distance (0: nothing in step within the window).
struct ModelResync {
    bool shifted;
    std::size_t sizes[2];
    std::size_t in_step_after;
    bool operator==(const ModelResync&) const = default;
};

/// The rule, tried place by place: the least positional stretch and its differing pairs,
/// then every shifted stretch cheaper than that, cheapest first.
ModelResync model_resynchronise(const ModelSides& sides, std::size_t window = MODEL_SHIFT_WINDOW);

/// A region of an aligned comparison: each side's offset (from its skip) and its size.
struct ModelAlignedRegion {
    std::uint64_t offsets[2];
    std::uint64_t sizes[2];
    bool operator==(const ModelAlignedRegion&) const = default;
};

/// Every region of the sides (already cut to their skips and byte limit) as --align finds
/// them: the search at each difference from where the last one left off, plain regions
/// while in step, one region of two lengths for each shift, and the rest of the longer
/// side as the last region.
std::vector<ModelAlignedRegion> model_aligned_regions(const Bytes& changed, const Bytes& original,
                                                      std::size_t window = MODEL_SHIFT_WINDOW);

/// What an --align run writes after the header, and its status, as model_run with the
/// same settings: a region in step at the same distance as at the start, with sides as
/// long as each other, as model_run lists it; any other with both offsets in its label
/// ("%06X/%06X:", the shown file's first) and each side as long as it is.
ModelRun model_aligned_run(const Bytes& changed, const Bytes& original,
                           const ModelSettings& settings);

/// The same run with --json: what follows the begin object, its region objects (each
/// side's offset in its own file, its bytes as long as they are) or refusal, each with
/// the begin's changed path (`path`, as JSON), and the end.
ModelRun model_aligned_json(const Bytes& changed, const Bytes& original,
                            const ModelSettings& settings,
                            const std::string& path = "{\"text\":\"changed\"}");
