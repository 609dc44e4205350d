// The process's one budget of threads, and of the memory those threads read into: the
// walk's pair workers, the parallel searches and the readers ahead all take from it, so
// that a walk of many large pairs holds no more threads than one large pair would.
#pragma once

#include <cstddef>

/// Sets the budget before any thread starts: `threads` (VEXTAL_THREADS, or its default)
/// working threads beside the main one, and the two readers ahead of a single run. Until
/// it is set, everything asked for is granted.
void set_thread_budget(int threads);

/// Takes up to `wanted` threads, each with `bytes_each` bytes of buffers, if at least
/// `fewest` can be had; returns how many were taken (0 when fewer than `fewest`).
int take_threads(int wanted, int fewest, std::size_t bytes_each);

/// Gives back what take_threads took, once those threads have ended.
void give_back_threads(int count, std::size_t bytes_each);
