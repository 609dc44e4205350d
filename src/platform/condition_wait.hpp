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

/// Spins for at most `longest` while `keep_waiting()`, before a wait: what comes within
/// microseconds is taken without the sleep and the wake-up of a wait, which cost more
/// than a small pair of a tree takes to compare.
template <typename Condition>
void spin_while(Condition keep_waiting, std::chrono::microseconds longest) {
    WaitClock::time_point until = WaitClock::now() + longest;
    for (unsigned round = 1; keep_waiting(); ++round) {
        if ((round & 63) == 0 && WaitClock::now() >= until) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        __asm__ __volatile__("yield");
#endif
    }
}
