// Run control: one pair compared, from the opening of both files to its status.
#pragma once

#include <cstdint>

#include "diff_region.hpp"
#include "input.hpp"
#include "output.hpp"
#include "settings.hpp"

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
    // git's: the old path of a renamed (or, with `copied`, a copied) file, and the modes of
    // both sides (changed first), told after the header when they differ.
    const char* renamed_from = nullptr;
    bool copied = false;
    const char* modes[2] = {nullptr, nullptr};
    // A pair of a tree walk: its header comes with its first region, an identical pair
    // writes nothing, and it has no summary of its own.
    bool in_tree = false;
    // Files of different lengths differ, even where one is the start of the other (a
    // walk's pairs, git's): a line after the listing tells by how much.
    bool lengths_count = false;
    // Where a walk's pair tells the differing bytes its masks took as equal, if anywhere.
    std::uint64_t* ignored_bytes = nullptr;
};

// What the comparison loop found, for the summary.
struct Compared {
    int status;
    std::uint64_t regions;
    std::uint64_t differing_bytes;    // pairs that differ in the listed regions
    bool shown;                       // the pair's header (or begin object) is written
    bool masked = false;              // masks were asked for
    std::uint64_t ignored_bytes = 0;  // pairs under them that differ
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

/// With --patch: writes the patch that turns the original into the changed file at
/// settings.patch_file, nothing on `out` but --summary's line. Returns STATUS_IDENTICAL or
/// STATUS_DIFFERENT once the patch is in its place, else an error status with its message
/// written (the file named is then as it was).
int run_patch(const RunSettings& settings, const char* changed_name, const char* original_name,
              Output& out);

/// With --map: counts the differing bytes of both open inputs (the skip done, unless
/// `one_file` says both are one file, which nothing is read of) and draws the map in
/// place of the listing, after the header where `shown` says it is not written yet and
/// the pair differs or is no walk's. Returns STATUS_IDENTICAL or STATUS_DIFFERENT as the
/// listing would, else an error status with its message written, or STATUS_INTERRUPTED.
int map_pair(const RunSettings& settings, const Pair& pair, InputStream (&inputs)[2],
             const FileFacts (&facts)[2], bool one_file, bool shown, Output& out);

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
