// vextal as git's external diff driver (git config diff.NAME.command 'vextal --git').
#pragma once

#include "output.hpp"
#include "run/run.hpp"

/// Runs on the arguments git gives a driver: the path, then the old file, its hash and
/// mode, then the new file, its hash and mode (seven); two more for a rename or a copy
/// (the new path and git's text of it); or the path alone for an unmerged path. The new
/// file is the changed side, the old one the original, and the header shows the path.
/// An added or deleted file (git's mode ".") is told by its size alone, and differs. With
/// --brief an unmerged path writes nothing. Returns 0 for every comparison that ran,
/// since git stops at a driver's other statuses; errors keep theirs.
int run_git_diff(const RunSettings& settings, const char* const* arguments, int count, Output& out);
