// A plain model of the comparison, written straight from the rules one byte at a time,
// with printf formatting. The tool's fast scan and hand formatter are held to it.
#pragma once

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

/// The lines of one region (without its label), from the listing rules.
std::string model_listing(const unsigned char* changed, const unsigned char* original, int size,
                          bool strings_mode);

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
