#include "input.hpp"

#include <new>

namespace {

constexpr std::align_val_t PAGE_ALIGNMENT{4096};
constexpr std::size_t FIRST_READ_BY_POSITION = 16 * 1024;

// Bytes come first; a failure or the end is told once the block has none.
Fill what_was_read(const InputStream& input) {
    if (input.length > 0) {
        return Fill::data;
    }
    return input.read_failed ? Fill::error : Fill::end;
}

// A block read by position: as much as the file has, up to the block's size for now.
Fill fill_by_position(InputStream& input) {
    std::size_t want = input.next_read < input.capacity ? input.next_read : input.capacity;
    input.next_read = want * 2;
    if (input.fails_at != UINT64_MAX) {
        if (input.block_offset >= input.fails_at) {
            input.read_failed = true;
            return Fill::error;
        }
        if (input.fails_at - input.block_offset < want) {
            want = static_cast<std::size_t>(input.fails_at - input.block_offset);
        }
    }
    while (input.length < want) {
        std::int64_t got = read_at(input.file, input.block + input.length, want - input.length,
                                   input.start + input.block_offset + input.length);
        if (got > 0) {
            input.length += static_cast<std::size_t>(got);
        } else if (got == 0) {
            input.reached_end = true;
            break;
        } else {
            input.read_failed = true;
            break;
        }
    }
    return what_was_read(input);
}

}  // namespace

void read_by_position_from(InputStream& input, std::uint64_t offset, std::uint64_t fails_at) {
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
    input.block = static_cast<unsigned char*>(
        ::operator new(capacity > 0 ? capacity : 1, PAGE_ALIGNMENT, std::nothrow));
    return input;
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
    if (input.by_position) {
        return fill_by_position(input);
    }
    if (wait_milliseconds >= 0 &&
        (!wait_for_data(input.file, wait_milliseconds) || interrupted())) {
        return Fill::waiting;
    }
    // A pipe delivers what its writer has written so far. More is read while it is there
    // already, for large blocks, but never waited for: the other side may need reading
    // first before this writer can go on.
    while (input.length < input.capacity) {
        std::int64_t got =
            read_some(input.file, input.block + input.length, input.capacity - input.length);
        if (got > 0) {
            input.length += static_cast<std::size_t>(got);
            if (input.length < input.capacity && !wait_for_data(input.file, 0)) {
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

void release_input(InputStream& input) {
    close_file(input.file);
    if (input.block != nullptr) {
        ::operator delete(input.block, PAGE_ALIGNMENT);
    }
    input = InputStream{};
}
