// What frames a pair's listing: its header (or begin object) with git's lines for a
// rename and a change of mode, and what ends it: the line for files of different lengths,
// "Files are identical.", the summary line or the end object, and --brief's one line.
#pragma once

#include <cstdint>

#include "run.hpp"

/// How many bytes of a side are compared at most, from its skip on within the limit, when
/// its file has `size` bytes; -1 when the size is not known (a pipe).
std::int64_t remaining_length(const RunSettings& settings, int side, std::int64_t size);

/// The name the header shows: git's path, or the shown file's.
const char* shown_name(const RunSettings& settings, const Pair& pair);

/// Writes the header of a pair, or its begin object, and git's lines after it.
void show_pair(const RunSettings& settings, const Pair& pair, Output& out);

/// Ends a pair whose comparison `compared` tells, reading on to the ends of `inputs` where
/// a length must be known, and returns the pair's status.
int finish_pair(const RunSettings& settings, const Pair& pair, const Compared& compared,
                const FileFacts (&facts)[2], InputStream (&inputs)[2], Output& out);

/// With --brief: "Files CHANGED and ORIGINAL differ", or the differ object.
void report_differing_paths(const char* changed, const char* original, Output& out);

/// With --brief, whether the sizes the look told already differ within the range
/// compared: then the pair differs without a byte read.
bool sizes_differ(const RunSettings& settings, const FileFacts (&facts)[2]);
