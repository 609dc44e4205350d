// Run control: the settings of one run, the exit statuses, and the comparison run itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diff_region.hpp"
#include "input.hpp"
#include "output.hpp"

inline constexpr std::int32_t DEFAULT_DIFF_LIMIT = 88;

// Exit statuses. The per-side ones are indexed by side (changed first).
inline constexpr int STATUS_IDENTICAL = 0;
inline constexpr int STATUS_USAGE = 0;
inline constexpr int STATUS_DIFFERENT = 1;
inline constexpr int STATUS_TOO_GREAT = 2;
inline constexpr int STATUS_UNKNOWN_OPTION = 3;
inline constexpr int STATUS_TOO_FEW_NAMES = 3;  // a misuse, like an unknown option
inline constexpr int STATUS_NO_MEMORY = 4;
inline constexpr int STATUS_CANNOT_OPEN[2] = {5, 6};
inline constexpr int STATUS_CANNOT_READ[2] = {7, 8};
inline constexpr int STATUS_CANNOT_WRITE = 9;
// Not an exit status: the run stopped at a line's end because it was asked to, and ends
// by the request that asked it.
inline constexpr int STATUS_INTERRUPTED = 130;

// The two sides of every comparison, in the order they are always read.
inline constexpr int CHANGED = 0;
inline constexpr int ORIGINAL = 1;

// How two regular files are read: how many threads look for the next difference, in
// chunks of what size, and from what size of file on. What is found does not depend on it.
struct SearchPlan {
    int threads = 1;  // 1: the one sequential loop alone, no thread started
    std::size_t chunk_size = 512 * 1024;
    std::uint64_t smallest_file = 8 * 1024 * 1024;  // a smaller pair is not worth a thread
};

inline constexpr std::uint64_t NO_BYTE_LIMIT = UINT64_MAX;

// When a terminal's aid (colour, the progress line) is given: as the streams call for it,
// always, or never.
enum class When { automatic, always, never };

struct RunSettings {
    bool strings_mode = true;
    // Largest region that is listed; half the size of the region buffer. May be negative,
    // in which case every region is too great.
    std::int32_t diff_limit = DEFAULT_DIFF_LIMIT;
    bool show_original = false;
    SearchPlan search;
    // Bytes of each side left out before the comparison, and the most bytes compared
    // after them. Labels stay offsets in the file the header names.
    std::uint64_t skip[2] = {0, 0};
    std::uint64_t byte_limit = NO_BYTE_LIMIT;
    bool summary = false;  // a line of counts after the listing
    When colour = When::automatic;
    When progress = When::automatic;
    bool recursive = false;  // two directories are walked as trees
    bool json = false;       // JSON Lines on standard output instead of the listing
    // No listing: a line for each pair that differs, in contents or in length, found at
    // its first difference.
    bool brief = false;
    // Where bytes were inserted or deleted, the comparison finds where the files come back
    // in step and goes on there, each side at its own offset.
    bool align = false;
    // Shell patterns: an entry of a walk whose name matches one is left out on both sides.
    std::vector<std::string> exclude_patterns;
};

// One pair as run control is asked to compare it, and how it is shown.
struct Pair {
    const char* names[2];  // as given: for messages, and for the header
    // Files already open (a walk opens each entry itself, relative to its directory),
    // which the caller closes after the run; NO_FILE: the run opens `names`.
    FileHandle files[2] = {NO_FILE, NO_FILE};
    // What the look that opened `files` told of them, if their opener looked; else the
    // run looks itself.
    const FileFacts (*facts)[2] = nullptr;
    const char* header = nullptr;  // the name the header shows instead of a file's (git's path)
    // git's: the old path of a renamed file (or of a copied one, with `copied`), and the
    // modes of both sides (changed first), told after the header when they differ.
    const char* renamed_from = nullptr;
    bool copied = false;
    const char* modes[2] = {nullptr, nullptr};
    // A pair of a tree walk: its header comes with its first region, an identical pair
    // writes nothing, and it has no summary of its own.
    bool in_tree = false;
    // Files of different lengths differ, even where one is the start of the other (a
    // walk's pairs, git's): a line after the listing tells by how much.
    bool lengths_count = false;
};

// What the comparison loop found, for the summary.
struct Compared {
    int status;
    std::uint64_t regions;
    std::uint64_t differing_bytes;  // pairs that differ in the listed regions
    bool shown;                     // the pair's header (or begin object) is written
};

/// Compares the changed file with the original and writes the header and listing to `out`.
/// Returns the exit status; errors are reported on standard error where they are found.
/// A failed write of `out` is left for the caller to find at its final flush. After
/// STATUS_INTERRUPTED the files and the search's threads are left as they are, for the
/// caller to end the process by the request.
int run_comparison(const RunSettings& settings, const Pair& pair, Output& out);

/// The same for a single run of two names.
int run_comparison(const RunSettings& settings, const char* changed_name, const char* original_name,
                   Output& out);

/// The comparison loop over two open inputs: lists every region into `out` and returns
/// with STATUS_IDENTICAL, STATUS_DIFFERENT, STATUS_TOO_GREAT, a STATUS_CANNOT_READ or
/// STATUS_INTERRUPTED (the pairs that differ are counted only with settings.summary or --json). A
/// progress line is drawn while it runs when the error stream of `out` is a terminal. The region
/// buffer holds max(diff_limit, 0) bytes per side, the original's half at diff_limit. The pair's
/// names are used for the header of a tree's pair and for read-error messages.
/// `facts`, when given, are what file_facts told of both inputs' files (one look each).
Compared compare_inputs(const RunSettings& settings, const Pair& pair, InputStream (&inputs)[2],
                        unsigned char* region_buffer, Output& out,
                        const FileFacts (*facts)[2] = nullptr);

/// Writes the header line: "File: " and `shown_name`, quoted when it holds a space.
void write_header(Output& out, const char* shown_name);
