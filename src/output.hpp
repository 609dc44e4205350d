// Buffered standard output, written in whole lines: in large blocks to a file or a pipe,
// and a region at a time to a terminal, where a person reads as the run goes. A failed
// write is remembered so that the run can end with an error instead of a success.
// Messages go unbuffered to the error stream beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/platform.hpp"

inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

struct Output {
    FileHandle file = NO_FILE;        // standard output, or where a test captures it
    FileHandle error_file = NO_FILE;  // standard error, likewise
    bool to_terminal = false;         // written out at the end of every group of lines
    bool failed = false;              // a write failed; everything after it is dropped
    std::size_t used = 0;
    char data[OUTPUT_BUFFER_SIZE];
};

/// Writes out everything buffered. Returns false if any write of `out` has failed.
bool flush_output(Output& out);

/// Makes room in a full buffer by writing out its complete lines, so that what has been
/// written ends at a line's end whenever the run stops. Only a line longer than half the
/// buffer is written in parts.
void make_room(Output& out);

/// Whether `n` bytes can be written at once, with no room to be made first.
inline bool output_fits(const Output& out, std::size_t n) {
    return OUTPUT_BUFFER_SIZE - out.used >= n;
}

/// Makes room for `n` bytes (n <= OUTPUT_BUFFER_SIZE / 2) and returns where to write
/// them; output_advance(n) then takes them into the buffer.
inline char* output_space(Output& out, std::size_t n) {
    if (!output_fits(out, n)) [[unlikely]] {
        make_room(out);
    }
    return out.data + out.used;
}
inline void output_advance(Output& out, std::size_t n) { out.used += n; }

/// Marks the end of a group of lines that belong together (the header, one region): on a
/// terminal they are written out now.
inline void lines_complete(Output& out) {
    if (out.to_terminal) {
        flush_output(out);
    }
}

void put_text(Output& out, std::string_view text);
void put_decimal(Output& out, std::uint64_t value);

/// Writes a message, given in parts, to the error stream in one write. Buffered standard
/// output is flushed first so that a terminal shows both in the order they were produced.
void write_error(Output& out, std::initializer_list<std::string_view> parts);
