// The pool of workers that compares a walk's pairs beside it: each pair's output kept
// until its turn, so that what is written is what one thread writes. The walk offers
// items in walk order and takes them back in the same order, ready to be written; at
// most a window of them wait at once, and they keep a bounded amount of output between
// them, so that memory stays bounded however large the tree.
#pragma once

#include <cstddef>
#include <optional>

#include "output.hpp"
#include "run/run.hpp"
#include "walk/pair.hpp"

struct Pipeline;

/// The pool for a walk's pairs, of at most `workers` workers, or null when one thread
/// does it all (`workers` <= 1). Its workers start as pairs wait for them; `most_waiting`
/// bounds the items that wait at once (at least 1).
Pipeline* start_pipeline(const RunSettings& settings, const Output& out, int workers,
                         std::size_t most_waiting);

/// What the pool's workers need besides their threads: output and the blocks of inputs.
std::size_t pipeline_worker_memory();

/// Takes `item` into the window, moved from, and calls a worker for it where one is
/// wanted; false, with `item` untouched, when the window is full.
bool offer(Pipeline& pipeline, Item& item);

/// The oldest item once it is ready to be written: done by a worker, to be compared
/// again in its turn (`redo`), or not a pair. A pair no worker could take comes back
/// `waiting`, for the walk to compare. Nothing when a stop request ended the wait.
std::optional<Item> take_oldest(Pipeline& pipeline);

/// Whether the oldest item is ready now, without a wait.
bool oldest_ready(Pipeline& pipeline);

/// Whether no item waits.
bool pipeline_empty(Pipeline& pipeline);

/// Ends the workers once the running pairs are done and frees the pool, closing what the
/// items left have open. False when a stop request came first: the workers are then left
/// as they are, for the process to end by the request without waiting for them.
bool close_pipeline(Pipeline* pipeline);
