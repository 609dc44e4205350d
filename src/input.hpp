// The one reading path: every kind of file is read front to back in large blocks, never
// seeking, so pipes, FIFOs and devices behave exactly like regular files. A block holds
// what has arrived: a pipe's bytes are used as soon as they are there, not when a block
// is full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.hpp"
#include "read_ahead.hpp"

inline constexpr std::size_t INPUT_BLOCK_SIZE = 256 * 1024;

// The stretch of a file that may have holes last told to be data, [from, to): a read
// within it asks the system nothing more. Only data is kept, whose reading is right
// whatever is written meanwhile; a hole is asked for again at every read that reaches
// it, since bytes written into it since would be missed.
struct KnownData {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

/// The stretch of `file` (one that may have holes) holding `offset`: a hole, whose bytes
/// are zeros that need no reading, or data, up to `end`; data to the end of everything
/// where the system does not tell. Data is kept in `known`, and answered from it.
Extent stretch_at(FileHandle file, std::uint64_t offset, KnownData& known);

/// How many of the `most` bytes from `at[side]` on in each of `files` are a hole in both,
/// as the system tells it now: 0 where either file has no holes (`holes`) or data there.
/// The answer is for the caller to use at once, not to keep.
std::uint64_t hole_in_both(const FileHandle (&files)[2], const bool (&holes)[2],
                           const std::uint64_t (&at)[2], std::uint64_t most, KnownData (&known)[2]);

// How a read by position ended.
struct ReadByPosition {
    std::size_t got;   // bytes in place, read or a hole's zeros
    bool reached_end;  // the file ended first
    bool failed;       // a read failed first, at the offset asked plus `got`
};

/// Reads up to `n` bytes of `file` from `offset` into `into` without moving its position:
/// as much as the file has. With `holes` (a file that may have them, its data stretch
/// kept in `known`), a hole at `offset` is written as zeros and not read; the system is
/// asked once for the call, and what follows that hole is read as it is.
ReadByPosition read_by_position(FileHandle file, bool holes, KnownData& known, unsigned char* into,
                                std::size_t n, std::uint64_t offset);

struct InputStream {
    FileHandle file = NO_FILE;
    unsigned char* block = nullptr;
    std::size_t capacity = 0;
    std::size_t length = 0;          // bytes held in block
    std::size_t position = 0;        // next byte not yet consumed
    std::uint64_t block_offset = 0;  // of the block's first byte in the file
    bool reached_end = false;        // the last read returned end of file
    bool read_failed = false;        // the last read failed; reported once its bytes are needed
    // Where the parallel search hands a regular file over, it is read by position: from
    // `start` + block_offset, in blocks that grow from small, since a region is seldom long,
    // and never past `fails_at`, where a read is known to fail.
    bool by_position = false;
    std::uint64_t start = 0;  // the file's position when the run began
    std::uint64_t fails_at = UINT64_MAX;
    std::size_t next_read = 0;
    // The stream ends after this many bytes, as if the file did (a range given by the user).
    std::uint64_t limit = UINT64_MAX;
    // A regular file, whose reads never wait: none is waited for before it is read.
    bool never_waits = false;
    // A regular file that may have holes: read by position from `start`, and its holes,
    // whose bytes are zeros, never read.
    bool holes = false;
    KnownData known_data;
    // The thread that reads the next block while this one is used, if any; stopped once
    // the stream is read by position, and ended when the stream is released.
    ReadAhead* ahead = nullptr;
};

// waiting: nothing arrived within the time given, or the run was interrupted.
enum class Fill { data, end, error, waiting };

/// The size of the regular file `file` as the system tells it, when it can be believed;
/// -1 for any other file, and for a regular file that says it is empty: those of /proc
/// and /sys, and some FUSE file systems, say so and hold bytes all the same. Such a file
/// is read for its length, and its skip is read, never sought.
std::int64_t known_size(FileHandle file);

/// The same for a size file_size has told.
inline std::int64_t believed_size(std::int64_t size) { return size > 0 ? size : -1; }

/// A stream on `file` with a page-aligned block of `capacity` bytes. The block is null if
/// the memory could not be had.
InputStream make_input(FileHandle file, std::size_t capacity);

/// Called once the block is consumed: reads the next block, with everything that is there
/// without waiting, up to the block's capacity. Returns data when at least one byte is in
/// the block, end at the end of the file, error when a read failed before any byte of the
/// new block arrived, and waiting when no byte came within `wait_milliseconds` (-1: wait
/// as long as it takes) or the run was interrupted; calling again goes on waiting. Bytes
/// read before a failure are delivered first; the failure is returned by the next call.
Fill fill_block(InputStream& input, int wait_milliseconds = -1);

/// Has a thread read the stream's next blocks while the loop uses the one before, for a
/// regular file read front to back. False, with the stream reading as before, when no
/// thread or memory could be had.
bool read_ahead(InputStream& input);

/// Leaves out the first `counts[side]` bytes of each stream, so that they start after
/// them: a regular file is moved there and never read, any other file is read and its
/// bytes dropped, both sides in step, so that two pipes fed by one writer (tee) go on.
/// A count past a file's end leaves it at its end. Returns the side whose read failed,
/// or -1; a stop request leaves both as they are (interrupted() tells).
int skip_leading(InputStream (&inputs)[2], const std::uint64_t (&counts)[2]);

/// The number of bytes from both streams' next byte on that are a hole in both files
/// (within the limits), when they take in at least what is left of both blocks: equal
/// bytes, which pass_over goes past without reading. 0 otherwise.
std::uint64_t shared_hole(InputStream (&inputs)[2]);
void pass_over(InputStream (&inputs)[2], std::uint64_t n);

/// Makes the next `n` bytes of both streams (at most their blocks' size) readable in
/// their blocks from their positions, as far as each has them: fewer only at its end, its
/// limit, or where a read failed (told once those bytes are needed). Both sides are read
/// a little at a time, so that two pipes of one writer go on. Not for a stream read
/// ahead by a thread. Returns false when a stop request came while it waited.
bool ensure_ahead(InputStream (&inputs)[2], std::size_t n);

/// Reads on to the end of the stream (within its limit), dropping the bytes, and returns
/// its length from its start, or -1 when a read failed or a stop request came.
std::int64_t read_to_end(InputStream& input);

/// Makes the stream read by position from `offset` on, with nothing held, and fail once
/// it reaches `fails_at` (UINT64_MAX: nowhere known). A stream read by position whose
/// next byte is at `offset` keeps what it holds.
void read_by_position_from(InputStream& input, std::uint64_t offset, std::uint64_t fails_at);

/// Closes the stream's file, if it was opened, and gives its block back: a few blocks of
/// INPUT_BLOCK_SIZE are kept for the inputs made next, on any thread. A reader thread is
/// waited for first; if a stop request comes while it is in a read, the file stays open.
void release_input(InputStream& input);
