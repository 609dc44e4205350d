// The one wait for a condition between threads. A stop request reaches the thread it
// interrupts, but no signal handler may wake a condition variable, so the wait is cut
// into slices short enough that the request ends it soon after it came. Every wait of
// the walk, the read-ahead and the search is this one.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform.hpp"

inline constexpr std::chrono::milliseconds STOP_WAIT_SLICE{20};

using WaitClock = std::chrono::steady_clock;

/// Waits on `changed`, whose mutex `guard` holds, until `holds()`, until `deadline`, or
/// until a stop request has come. Returns whether `holds()` is true.
template <typename Condition>
bool wait_unless_stopped(std::condition_variable& changed, std::unique_lock<std::mutex>& guard,
                         Condition holds,
                         WaitClock::time_point deadline = WaitClock::time_point::max()) {
    while (!holds()) {
        WaitClock::time_point now = WaitClock::now();
        if (interrupted() || now >= deadline) {
            return false;
        }
        changed.wait_until(guard, std::min(deadline, now + STOP_WAIT_SLICE));
    }
    return true;
}
