// Buffered standard output, written in whole lines: in large blocks to a file or a pipe,
// and a region at a time to a terminal, where a person reads as the run goes. A failed
// write is remembered so that the run can end with an error instead of a success.
// Messages go unbuffered to the error stream beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

struct Output {
    FileHandle file = NO_FILE;        // standard output, or where a test captures it
    FileHandle error_file = NO_FILE;  // standard error, likewise
    bool to_terminal = false;         // written out at the end of every group of lines
    bool errors_to_terminal = false;  // names in messages are shown escaped
    bool to_pipe = false;             // standard output is a pipe: it takes whole lines
    bool errors_to_pipe = false;      // the same for the error stream
    bool colour = false;              // the parts of a listing are marked with colours
    bool json = false;                // JSON Lines instead of the listing, "\n" everywhere
    bool failed = false;              // a write failed; everything after it is dropped
    bool long_listing = false;        // the buffer has filled once: the pipe is widened
    // A pair of a tree compared on a thread of its own keeps what it writes here, to be
    // written in its turn. Past capture_limit bytes it has outgrown the capture: what
    // comes after is dropped, and the pair is compared again when its turn comes.
    std::string* captured = nullptr;
    std::string* captured_errors = nullptr;
    std::size_t capture_limit = 0;
    bool outgrown = false;
    // Where a capture that outgrows its limit goes on, if it has such a file (a pair
    // compared as it streamed out of two archives, which cannot be compared again): what
    // was kept and all that follows are appended there, `overflowed` bytes in all, and
    // the capture starts again empty. The file is made at its first use.
    std::string overflow_name;
    FileHandle overflow = NO_FILE;
    std::uint64_t overflowed = 0;
    // With JSON Lines: the path of the pair begun last, as its objects carry it.
    std::string pair_path;
    std::size_t used = 0;
    // On a page, as every buffer the system copies out of.
    alignas(PAGE_SIZE_ALIGNMENT) char data[OUTPUT_BUFFER_SIZE];
};

// How a stream is written, as chosen where the run starts: what a worker's capture takes
// from standard output, so that it writes as standard output would.
struct OutputStyle {
    bool to_terminal;
    bool errors_to_terminal;
    bool colour;
    bool json;
};

inline OutputStyle style_of(const Output& out) {
    return {out.to_terminal, out.errors_to_terminal, out.colour, out.json};
}

inline void take_style(Output& out, const OutputStyle& style) {
    out.to_terminal = style.to_terminal;
    out.errors_to_terminal = style.errors_to_terminal;
    out.colour = style.colour;
    out.json = style.json;
}

/// Writes out everything buffered. Returns false if any write of `out` has failed, or
/// its capture was outgrown.
bool flush_output(Output& out);

/// Whether nothing more written to `out` goes anywhere: a write failed, or the capture
/// is outgrown. A listing stops there.
inline bool output_stopped(const Output& out) { return out.failed || out.outgrown; }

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

/// Writes the parts and a line end, as a group of lines of its own (lines_complete).
void put_line(Output& out, std::initializer_list<std::string_view> parts);

/// Marks the end of a group of lines that belong together (the header, one region): on a
/// terminal they are written out now.
inline void lines_complete(Output& out) {
    if (out.to_terminal) {
        flush_output(out);
    }
}

// The parts of a listing that colour tells apart. Where the output is not coloured, a
// mark writes nothing.
// The map's cells take one of three by how much of them differs: a little, some, most.
// Context, the equal bytes around a region, is dimmed.
enum class Mark {
    label,
    changed,
    original,
    refusal,
    context,
    map_low,
    map_middle,
    map_high,
    plain
};

/// The escape sequence (SGR) that starts a part, or ends the line's colour (Mark::plain):
/// what was there before in red, what is there now in green, as diff shows them, on any
/// background. A map's cells go from dim yellow through yellow to red as more of their
/// bytes differ. A part's colour runs until the next mark, and every line ends plain.
constexpr std::string_view mark_sequence(Mark mark) {
    switch (mark) {
        case Mark::label:
            return "\x1b[36m";
        case Mark::changed:
            return "\x1b[32m";
        case Mark::original:
            return "\x1b[31m";
        case Mark::refusal:
            return "\x1b[1;31m";
        case Mark::context:
            return "\x1b[2m";  // dim: equal bytes, shown only to place a region
        case Mark::map_low:
            return "\x1b[2;33m";
        case Mark::map_middle:
            return "\x1b[33m";
        case Mark::map_high:
            return "\x1b[31m";
        case Mark::plain:
            break;
    }
    return "\x1b[0m";
}

/// Room a mark takes in the buffer while it is written: a whole 8-byte store.
inline constexpr std::size_t MARK_SPACE = 8;

/// Writes the sequence of `mark` at `cursor`, with MARK_SPACE bytes of room there, when
/// `out` is coloured; returns the end.
/// Each mark's sequence padded to MARK_SPACE bytes, so that one store from a constant
/// writes it (a copy built on the stack first would stall the store on its way).
struct PaddedMark {
    char bytes[MARK_SPACE];
    std::size_t size;
};

constexpr PaddedMark padded_mark(Mark mark) {
    PaddedMark padded{};
    std::string_view sequence = mark_sequence(mark);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        padded.bytes[i] = sequence[i];
    }
    padded.size = sequence.size();
    return padded;
}

// Indexed by Mark, in its order.
inline constexpr PaddedMark PADDED_MARKS[] = {
    padded_mark(Mark::label),      padded_mark(Mark::changed),  padded_mark(Mark::original),
    padded_mark(Mark::refusal),    padded_mark(Mark::context),  padded_mark(Mark::map_low),
    padded_mark(Mark::map_middle), padded_mark(Mark::map_high), padded_mark(Mark::plain)};

inline char* put_mark_at(const Output& out, char* cursor, Mark mark) {
    if (!out.colour) {
        return cursor;
    }
    const PaddedMark& padded = PADDED_MARKS[static_cast<int>(mark)];
    std::memcpy(cursor, padded.bytes, MARK_SPACE);  // one store; the pad is written over next
    return cursor + padded.size;
}

/// The same into the buffer.
void put_mark(Output& out, Mark mark);

/// `name` as it may be shown on a terminal: each control as \xHH of its bytes, so that a
/// name can neither move the cursor nor retitle, clear or program the terminal. The
/// controls are the bytes below 0x20 and 0x7F, the C1 controls encoded in UTF-8 (C2 80
/// to C2 9F), and any byte 0x80 to 0x9F outside a well-formed UTF-8 sequence, each
/// sequence judged where it stands. Everything else (other UTF-8, other stray bytes)
/// is kept. Elsewhere a name is written as it is: scripts read it.
std::string escaped_for_terminal(std::string_view name);

/// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate).
bool is_valid_utf8(std::string_view text);

/// A name for standard output, or for a message on standard error: escaped where that
/// stream is a terminal.
std::string shown_on_output(const Output& out, std::string_view name);
std::string shown_in_message(const Output& out, std::string_view name);

// What could not be done with a file a message names.
enum class FileFailure { open, read };

/// "NAME: unable to open." or "NAME: unable to read.", with its line end, the name shown
/// as messages show it; with a `reason`, "NAME: unable to read (REASON).".
std::string file_failure_message(const Output& out, std::string_view name, FileFailure failure,
                                 std::string_view reason = {});

void put_text(Output& out, std::string_view text);
void put_decimal(Output& out, std::uint64_t value);

/// `count` in decimal, then `one` after a count of 1 and `many` after any other.
void put_count(Output& out, std::uint64_t count, std::string_view one, std::string_view many);

/// Writes a message, given in parts, to the error stream in one write. Buffered standard
/// output is flushed first so that a terminal shows both in the order they were produced.
void write_error(Output& out, std::initializer_list<std::string_view> parts);
