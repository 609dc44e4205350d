// What frames a pair's listing: how it is named where it begins (with git's lines for a
// rename and a change of mode), and what ends it: the line for files of different
// lengths, "Files are identical.", the summary line or the end object, and --brief's line.
#pragma once

#include <cstdint>

#include "report/writer.hpp"
#include "run/run.hpp"

/// How many bytes of a side are compared at most, from its skip on within the limit, when
/// its file has `size` bytes; -1 when the size is not known (a pipe).
std::int64_t remaining_length(const RunSettings& settings, int side, std::int64_t size);

/// How the pair begins: the header's name (git's path, or the shown file's), both paths as
/// they are named (git's new path, and the old one of a rename or copy), git's modes.
PairHeading pair_heading(const RunSettings& settings, const Pair& pair);

/// Ends a pair whose comparison `compared` tells, reading on to the ends of `inputs` where
/// a length must be known, and returns the pair's status.
int finish_pair(const RunSettings& settings, const Pair& pair, const Compared& compared,
                const FileFacts (&facts)[2], InputStream (&inputs)[2], Output& out);

/// With --brief, whether the sizes the look told already differ within the range
/// compared: then the pair differs without a byte read.
bool sizes_differ(const RunSettings& settings, const FileFacts (&facts)[2]);
