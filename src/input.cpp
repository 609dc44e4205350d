#include "input.hpp"

#include <cstring>
#include <mutex>
#include <new>
#include <optional>

namespace {

constexpr std::size_t FIRST_READ_BY_POSITION = 16 * 1024;

// Bytes come first; a failure or the end is told once the block has none.
Fill what_was_read(const InputStream& input) {
    if (input.length > 0) {
        return Fill::data;
    }
    return input.read_failed ? Fill::error : Fill::end;
}

// How much of the block may be filled without going past the stream's limit, or past a
// place where a read is known to fail.
std::size_t room_to_read(const InputStream& input, std::size_t want) {
    std::uint64_t end = input.limit < input.fails_at ? input.limit : input.fails_at;
    std::uint64_t left = end > input.block_offset ? end - input.block_offset : 0;
    return left < want ? static_cast<std::size_t>(left) : want;
}

// Reads by position after the bytes held, up to `want` of them, as much as the file has.
void hold_by_position(InputStream& input, std::size_t want) {
    ReadByPosition read =
        read_by_position(input.file, input.holes, input.known_data, input.block + input.length,
                         want - input.length, input.start + input.block_offset + input.length);
    input.length += read.got;
    input.reached_end = read.reached_end;
    input.read_failed = read.failed;
}

// A block read by position: as much as the file has, up to the block's size (for now,
// once the search has handed the stream back). What is a hole is zeros, not read.
Fill fill_by_position(InputStream& input) {
    std::size_t want = input.capacity;
    if (input.by_position) {
        want = input.next_read < input.capacity ? input.next_read : input.capacity;
        input.next_read = want * 2;
    }
    if (input.block_offset >= input.fails_at) {
        input.read_failed = true;
        return Fill::error;
    }
    want = room_to_read(input, want);
    if (input.length < want) {
        hold_by_position(input, want);
    }
    return what_was_read(input);
}

// Moves what is left of the block to its start, so that more can be read after it.
void compact(InputStream& input) {
    std::size_t left = input.length - input.position;
    std::memmove(input.block, input.block + input.position, left);
    input.block_offset += input.position;
    input.length = left;
    input.position = 0;
}

// Whether the stream holds `n` bytes ahead, or can come to hold no more: at its end, its
// limit or a failure.
bool holds_ahead(const InputStream& input, std::size_t n) {
    return input.length - input.position >= n || input.reached_end || input.read_failed ||
           input.block_offset + input.length >= input.limit ||
           input.block_offset + input.length >= input.fails_at;
}

// Reads more after the bytes held, as far as the block goes: what a file read by position
// or a regular file has, or what a pipe has now, once it has something within `wait`
// milliseconds. A whole block, so that the bytes held move to its start once for every
// block read, not at every look ahead. Returns whether anything came, or the end.
bool read_more(InputStream& input, int wait) {
    std::size_t want = room_to_read(input, input.capacity);
    if (input.length >= want) {
        return false;
    }
    if (input.by_position || input.holes) {
        hold_by_position(input, want);
        return true;
    }
    if (!input.never_waits && !wait_for_data(input.file, wait)) {
        return false;
    }
    std::int64_t got = input.never_waits
                           ? read_now(input.file, input.block + input.length, want - input.length)
                           : read_some(input.file, input.block + input.length, want - input.length);
    if (got > 0) {
        input.length += static_cast<std::size_t>(got);
    } else if (got == 0) {
        input.reached_end = true;
    } else if (got != READ_INTERRUPTED) {
        input.read_failed = true;
    }
    return got != READ_INTERRUPTED;
}

}  // namespace

bool ensure_ahead(InputStream (&inputs)[2], std::size_t n) {
    for (InputStream& input : inputs) {
        n = n < input.capacity ? n : input.capacity;
    }
    for (InputStream& input : inputs) {
        if (!holds_ahead(input, n) && input.position > 0) {
            compact(input);
        }
    }
    // Both sides a little at a time, so that two pipes one writer feeds both go on.
    constexpr int SIDE_WAIT_MILLISECONDS = 10;
    for (;;) {
        bool done = true;
        bool came = false;
        for (InputStream& input : inputs) {
            if (!holds_ahead(input, n)) {
                came = read_more(input, 0) || came;
                done = done && holds_ahead(input, n);
            }
        }
        if (done) {
            return true;
        }
        if (interrupted()) {
            return false;
        }
        if (!came) {
            for (InputStream& input : inputs) {
                if (!holds_ahead(input, n)) {
                    (void)read_more(input, SIDE_WAIT_MILLISECONDS);
                    break;
                }
            }
        }
    }
}

namespace {

// Blocks of the usual size that were released, kept for the next pair of inputs: a walk
// of a tree opens thousands of pairs, and a block fresh from the system costs its pages'
// first touches every time. One store for all threads, under a lock (thread-local storage
// would need destructors at every thread's end, which some systems run badly).
constexpr std::size_t MOST_SPARE_BLOCKS = 16;
std::mutex spare_lock;
unsigned char* spare_blocks[MOST_SPARE_BLOCKS];
std::size_t spare_count = 0;

unsigned char* take_spare_block() {
    std::lock_guard<std::mutex> guard(spare_lock);
    return spare_count > 0 ? spare_blocks[--spare_count] : nullptr;
}

// Keeps `block` for later; false if the store is full.
bool keep_spare_block(unsigned char* block) {
    std::lock_guard<std::mutex> guard(spare_lock);
    if (spare_count == MOST_SPARE_BLOCKS) {
        return false;
    }
    spare_blocks[spare_count++] = block;
    return true;
}

// A block of `capacity` bytes, page-aligned; null if the memory could not be had.
unsigned char* new_block(std::size_t capacity) {
    if (capacity == INPUT_BLOCK_SIZE) {
        if (unsigned char* block = take_spare_block(); block != nullptr) {
            return block;
        }
    }
    return allocate_pages(capacity);
}

void free_block(unsigned char* block, std::size_t capacity) {
    if (block != nullptr && (capacity != INPUT_BLOCK_SIZE || !keep_spare_block(block))) {
        free_pages(block, capacity);
    }
}

// The next block from the reader thread, which goes on with the one after.
Fill fill_from_read_ahead(InputStream& input, int wait_milliseconds) {
    AheadBlock next = take_block(*input.ahead, input.block, wait_milliseconds);
    if (!next.ready) {
        return Fill::waiting;
    }
    input.block = next.block;
    input.length = next.length;
    input.reached_end = next.reached_end;
    input.read_failed = next.read_failed;
    return what_was_read(input);
}

}  // namespace

std::int64_t known_size(FileHandle file) { return believed_size(file_size(file)); }

void read_by_position_from(InputStream& input, std::uint64_t offset, std::uint64_t fails_at) {
    // What the reader ahead reads next is never asked for: it ends now, its thread back
    // in the budget for the search that took over (after a stop request it is left to
    // its read, as the run ends).
    if (input.ahead != nullptr) {
        unsigned char* blocks[READ_AHEAD_BLOCKS] = {};
        if (finish_read_ahead(input.ahead, blocks)) {
            input.ahead = nullptr;
            for (unsigned char* block : blocks) {
                free_block(block, input.capacity);
            }
        }
    }
    // Handed back where it already is (more differs further on in the same chunk), the
    // stream keeps what it holds, and its reads go on growing.
    if (input.by_position && input.block_offset + input.position == offset) {
        input.fails_at = fails_at;
        return;
    }
    input.by_position = true;
    input.block_offset = offset;
    input.length = 0;
    input.position = 0;
    input.reached_end = false;
    input.read_failed = false;
    input.fails_at = fails_at;
    input.next_read = FIRST_READ_BY_POSITION;
}

InputStream make_input(FileHandle file, std::size_t capacity) {
    InputStream input;
    input.file = file;
    input.capacity = capacity;
    input.block = new_block(capacity);
    return input;
}

bool read_ahead(InputStream& input) {
    // A file with holes is read by position, its holes not at all: nothing to read ahead.
    if (input.ahead != nullptr || input.by_position || input.holes || input.reached_end ||
        input.read_failed) {
        return input.ahead != nullptr;
    }
    unsigned char* spares[READ_AHEAD_BLOCKS] = {};
    bool had = true;
    for (unsigned char*& spare : spares) {
        spare = new_block(input.capacity);
        had = had && spare != nullptr;
    }
    // The reader goes on from the end of the block held, within what the limit leaves.
    std::uint64_t read_so_far = input.block_offset + input.length;
    std::uint64_t left = input.limit > read_so_far ? input.limit - read_so_far : 0;
    input.ahead = had ? start_read_ahead(input.file, spares, input.capacity, left) : nullptr;
    if (input.ahead == nullptr) {
        for (unsigned char* spare : spares) {
            free_block(spare, input.capacity);
        }
        return false;
    }
    return true;
}

Fill fill_block(InputStream& input, int wait_milliseconds) {
    input.block_offset += input.length;
    input.position = 0;
    input.length = 0;
    if (input.read_failed) {
        return Fill::error;
    }
    if (input.reached_end) {
        return Fill::end;
    }
    if (input.block_offset >= input.limit) {
        input.reached_end = true;
        return Fill::end;
    }
    if (input.by_position || input.holes) {
        return fill_by_position(input);
    }
    if (input.ahead != nullptr) {
        return fill_from_read_ahead(input, wait_milliseconds);
    }
    std::size_t room = room_to_read(input, input.capacity);
    if (wait_milliseconds >= 0 && !input.never_waits &&
        (!wait_for_data(input.file, wait_milliseconds) || interrupted())) {
        return Fill::waiting;
    }
    // A pipe delivers what its writer has written so far. More is read while it is there
    // already, for large blocks, but never waited for: the other side may need reading
    // first before this writer can go on.
    while (input.length < room) {
        std::int64_t got =
            input.never_waits
                ? read_now(input.file, input.block + input.length, room - input.length)
                : read_some(input.file, input.block + input.length, room - input.length);
        if (got > 0) {
            input.length += static_cast<std::size_t>(got);
            if (input.length < room && !input.never_waits && !wait_for_data(input.file, 0)) {
                break;
            }
        } else if (got == 0) {
            input.reached_end = true;
            break;
        } else if (got == READ_INTERRUPTED) {
            if (input.length == 0) {
                return Fill::waiting;
            }
            break;
        } else {
            input.read_failed = true;
            break;
        }
    }
    return what_was_read(input);
}

namespace {

// How long one side's wait for bytes to drop may last while the other side has bytes to
// drop too: a writer feeding both may be held up until the other is read.
constexpr int SKIP_WAIT_MILLISECONDS = 10;

}  // namespace

int skip_leading(InputStream (&inputs)[2], const std::uint64_t (&counts)[2]) {
    std::uint64_t left[2] = {counts[0], counts[1]};
    // The limit counts from where the skip ends. While skipping, a stream reads up to that
    // end and no further, so that it holds nothing past it: bytes read before the run sets
    // a limit of its own (where a mask begins) could not be held back by it.
    const std::uint64_t limits[2] = {inputs[0].limit, inputs[1].limit};
    inputs[0].limit = counts[0];
    inputs[1].limit = counts[1];
    for (int side : {0, 1}) {
        std::int64_t size = left[side] > 0 ? known_size(inputs[side].file) : -1;
        if (size >= 0) {
            // Past the end is as good as the end, where the first read says so; a system
            // may refuse to move far past the largest size a file can have.
            auto end = static_cast<std::uint64_t>(size);
            if (!move_to(inputs[side].file, left[side] < end ? left[side] : end)) {
                return side;
            }
            left[side] = 0;
        }
    }
    while (left[0] > 0 || left[1] > 0) {
        for (int side : {0, 1}) {
            InputStream& input = inputs[side];
            if (left[side] == 0) {
                continue;
            }
            if (input.position == input.length) {
                int wait = left[1 - side] > 0 ? SKIP_WAIT_MILLISECONDS : -1;
                Fill fill = fill_block(input, wait);
                if (fill == Fill::error || (fill == Fill::waiting && interrupted())) {
                    inputs[0].limit = limits[0];
                    inputs[1].limit = limits[1];
                    return fill == Fill::error ? side : -1;
                }
                if (fill == Fill::end) {
                    left[side] = 0;
                    continue;
                }
                if (fill == Fill::waiting) {
                    continue;
                }
            }
            std::size_t held = input.length - input.position;
            std::size_t drop = left[side] < held ? static_cast<std::size_t>(left[side]) : held;
            input.position += drop;
            left[side] -= drop;
        }
    }
    // The stream starts after what was dropped, all that it read, and counts from 0.
    for (int side : {0, 1}) {
        InputStream& input = inputs[side];
        input.limit = limits[side];
        input.block_offset = 0;
        input.position = 0;
        input.length = 0;
    }
    return -1;
}

ReadByPosition read_by_position(FileHandle file, bool holes, KnownData& known, unsigned char* into,
                                std::size_t n, std::uint64_t offset) {
    ReadByPosition read{0, false, false};
    // One question a call: a hole met later in it is read, as zeros the system makes,
    // which costs less than a block's worth of questions in a file of small stretches.
    if (holes && n > 0) {
        Extent stretch = stretch_at(file, offset, known);
        if (stretch.hole) {
            std::uint64_t zeros = stretch.end - offset;
            read.got = zeros < n ? static_cast<std::size_t>(zeros) : n;
            std::memset(into, 0, read.got);
        }
    }
    while (read.got < n) {
        std::int64_t got = read_at(file, into + read.got, n - read.got, offset + read.got);
        if (got <= 0) {
            read.reached_end = got == 0;
            read.failed = got < 0;
            break;
        }
        read.got += static_cast<std::size_t>(got);
    }
    return read;
}

namespace {

bool known_data_at(const KnownData& known, std::uint64_t offset) {
    return offset >= known.from && offset < known.to;
}

}  // namespace

Extent stretch_at(FileHandle file, std::uint64_t offset, KnownData& known) {
    if (known_data_at(known, offset)) {
        return {false, known.to};
    }
    std::optional<Extent> told = extent_at(file, offset);
    if (told && told->end > offset) {
        if (!told->hole) {
            known = {offset, told->end};
        }
        return *told;
    }
    known = {offset, UINT64_MAX};  // not told, or the end: read as it is, never asked again
    return {false, UINT64_MAX};
}

std::uint64_t hole_in_both(const FileHandle (&files)[2], const bool (&holes)[2],
                           const std::uint64_t (&at)[2], std::uint64_t most,
                           KnownData (&known)[2]) {
    // A side without holes, or known to be data there, settles it before any question.
    for (int side : {0, 1}) {
        if (!holes[side] || most == 0 || known_data_at(known[side], at[side])) {
            return 0;
        }
    }
    std::uint64_t both = most;
    for (int side : {0, 1}) {
        Extent stretch = stretch_at(files[side], at[side], known[side]);
        if (!stretch.hole) {
            return 0;
        }
        both = stretch.end - at[side] < both ? stretch.end - at[side] : both;
    }
    return both;
}

std::uint64_t shared_hole(InputStream (&inputs)[2]) {
    const FileHandle files[2] = {inputs[0].file, inputs[1].file};
    const bool holes[2] = {inputs[0].holes, inputs[1].holes};
    std::uint64_t at[2];
    std::uint64_t most = UINT64_MAX;
    std::size_t held = 0;
    for (int side : {0, 1}) {
        const InputStream& input = inputs[side];
        std::uint64_t next = input.block_offset + input.position;
        at[side] = input.start + next;
        most = input.limit - next < most ? input.limit - next : most;
        held = input.length - input.position > held ? input.length - input.position : held;
    }
    KnownData known[2] = {inputs[0].known_data, inputs[1].known_data};
    std::uint64_t shared = hole_in_both(files, holes, at, most, known);
    inputs[0].known_data = known[0];
    inputs[1].known_data = known[1];
    return shared >= held ? shared : 0;
}

void pass_over(InputStream (&inputs)[2], std::uint64_t n) {
    for (InputStream& input : inputs) {
        input.block_offset += input.position + n;
        input.position = 0;
        input.length = 0;
    }
}

std::int64_t read_to_end(InputStream& input) {
    input.position = input.length;
    for (;;) {
        Fill fill = fill_block(input);
        if (fill == Fill::end) {
            return static_cast<std::int64_t>(input.block_offset);
        }
        if (fill != Fill::data) {
            return -1;
        }
        input.position = input.length;
    }
}

void release_input(InputStream& input) {
    bool reader_done = true;
    if (input.ahead != nullptr) {
        unsigned char* blocks[READ_AHEAD_BLOCKS] = {};
        reader_done = finish_read_ahead(input.ahead, blocks);
        for (unsigned char* block : blocks) {
            free_block(block, input.capacity);
        }
    }
    if (reader_done) {
        close_file(input.file);
    }
    free_block(input.block, input.capacity);
    input = InputStream{};
}
