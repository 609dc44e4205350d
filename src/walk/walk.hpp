// Two trees compared side by side (--recursive): at each directory the union of both
// sides' names in byte order, a pair of regular files compared as a single run compares
// them, and a line for what is on one side only or differs in kind.
#pragma once

#include "output.hpp"
#include "run/run.hpp"
#include "walk/entries.hpp"

/// Walks the directories `roots` (changed first) depth first and writes what differs:
/// each differing pair's header and listing (an identical pair writes nothing), "Only
/// in DIR: NAME", "Symbolic links A and B differ", "File A is a K while file B is a K".
/// Whatever cannot be opened or read is reported on standard error, and the walk goes
/// on. Returns the status of the first such failure, else STATUS_TOO_GREAT if a pair was
/// refused, else STATUS_DIFFERENT if anything differs, else STATUS_IDENTICAL (or
/// STATUS_INTERRUPTED). With settings.summary one line of counts ends the walk.
int compare_trees(const RunSettings& settings, const char* const (&roots)[2], Output& out);
