// A line on a terminal's standard error that tells how far a long run has come: the bytes
// compared, the share of the common length and the time left when both sizes are known,
// the rate, and the regions found. It appears once the run has taken a second, is
// redrawn a few times a second, and is erased before anything else is written to the
// terminal, so that the screen ends as it would without it. It is fitted to the
// terminal's width, so that it never wraps. Where standard error is not a terminal, or
// standard output is a pipe whose reader (a pager) may share the screen, it is not drawn
// unless asked for.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/platform.hpp"

struct Progress {
    bool enabled = false;
    FileHandle terminal = NO_FILE;
    std::uint64_t total = 0;  // the common length, when both sizes are known; else 0
    std::chrono::steady_clock::time_point next_draw;
    // The time the run has been going, less the time it was stopped (Ctrl-Z): counted
    // from one look at the clock to the next, leaving out a stretch in which the process
    // was continued.
    std::chrono::steady_clock::duration running{};
    std::chrono::steady_clock::time_point last_look;
    unsigned continuations = 0;
    std::size_t shown_width = 0;  // of the line on the screen now, 0 when there is none
};

/// How long a read may wait before the line is redrawn.
inline constexpr int PROGRESS_WAIT_MILLISECONDS = 250;

/// A progress line for a run whose files have `sizes` (-1 where unknown), drawn on
/// `error_file` if it is `wanted` and a terminal.
Progress start_progress(FileHandle error_file, bool wanted, const std::int64_t (&sizes)[2]);

/// Draws the line if it is time to.
void show_progress(Progress& progress, std::uint64_t compared, std::uint64_t regions);

/// Takes the line off the screen, if it is there.
void erase_progress(Progress& progress);
