#include "input.hpp"

#include <new>

namespace {

constexpr std::align_val_t PAGE_ALIGNMENT{4096};

}  // namespace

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
    if (input.length > 0) {
        return Fill::data;
    }
    return input.read_failed ? Fill::error : Fill::end;
}

void release_input(InputStream& input) {
    close_file(input.file);
    if (input.block != nullptr) {
        ::operator delete(input.block, PAGE_ALIGNMENT);
    }
    input = InputStream{};
}
