// A thread that reads a regular file's next block, front to back, while the loop works on
// the block before: the system's copy of the bytes, a third of a dense listing's time, is
// then made beside the loop instead of in its way. It knows blocks, never what is in them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.hpp"

struct ReadAhead;

/// How many blocks the reader may hold read ahead: enough that a reader slower than the
/// loop never waits for a block to be given back, and the loop seldom for one to be read.
inline constexpr std::size_t READ_AHEAD_BLOCKS = 3;

// What take_block hands over.
struct AheadBlock {
    bool ready;  // false: not read within the wait, or a stop request came
    unsigned char* block;
    std::size_t length;
    bool reached_end;  // the file, or the bytes allowed, ended after these
    bool read_failed;  // a read failed after these
};

/// Starts a thread reading `file` from where it is, into `spares` (blocks of `capacity`
/// bytes, the reader's from now on), `limit` bytes at most. Null if no thread could be had;
/// the blocks are then the caller's again.
ReadAhead* start_read_ahead(FileHandle file, unsigned char* const (&spares)[READ_AHEAD_BLOCKS],
                            std::size_t capacity, std::uint64_t limit);

/// Takes the next block read, giving `consumed` (a block of the same capacity) to the
/// reader for the one after. Waits at most `wait_milliseconds` (-1: as long as it takes)
/// and no longer once a stop request has come; a block not ready keeps `consumed` the
/// caller's.
AheadBlock take_block(ReadAhead& ahead, unsigned char* consumed, int wait_milliseconds);

/// Has the reader stop after the read it is in, waits for it to end and frees it, giving
/// back in `blocks` those it held, for the caller to free; what it read is dropped. False, with
/// nothing freed, when a stop request came first: the reader may still be in a read, so its file
/// must stay open.
bool finish_read_ahead(ReadAhead* ahead, unsigned char* (&blocks)[READ_AHEAD_BLOCKS]);
