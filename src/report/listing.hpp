// The listing of one region: lines of hexadecimal items and quoted strings, the changed
// bytes on the left and the original bytes in brackets, each side cut to a column budget.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diff_region.hpp"
#include "output.hpp"

inline constexpr int MIN_STRING_RUN = 4;
inline constexpr int LINE_BUDGET = 33;
inline constexpr int SEPARATOR_THRESHOLD = 32;
inline constexpr int FIELD_WIDTH = 35;
inline constexpr int INDENT = 7;

/// Bytes 0x20 through 0x7E, whatever the locale.
constexpr bool is_printable(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

/// Writes the first n bytes of a run to `dest` as hex items and, in strings mode, quoted
/// strings. Returns the columns written, which is also the number of characters; `dest`
/// needs room for 4 * n + 1 of them, and the one after the last may be written over.
int print_run(char* dest, const unsigned char* bytes, int n, bool strings_mode);

/// How many of the first n bytes fit into one line's budget: 0 for n = 0, else at least 1.
int fit_count(const unsigned char* bytes, int n, bool strings_mode);

/// Writes the region's label ("%06lX:" of its offset).
void write_label(Output& out, std::uint64_t offset);

/// Writes the lines of a region whose label is already written. The changed bytes are at
/// the start of `region_buffer`, the original bytes at `diff_limit`; region.size must not
/// exceed diff_limit.
void list_region(Output& out, const DiffRegion& region, const unsigned char* region_buffer,
                 std::int32_t diff_limit, bool strings_mode);

/// The same, with the region's bytes wherever they are: `changed` and `original` each hold
/// region.size of them.
void list_sides(Output& out, const DiffRegion& region, const unsigned char* changed,
                const unsigned char* original, bool strings_mode);

/// write_label and then list_sides for a region of `size` bytes: how the comparison loop
/// lists a region.
void list_labelled(Output& out, std::uint64_t label, std::uint64_t size,
                   const unsigned char* changed, const unsigned char* original, bool strings_mode);

/// A region listed once the files are out of step, or as it moves them out: a label of
/// each side's offset ("%06lX/%06lX:", the header's file first), then each side as long
/// as it is (`sizes`, changed first), continuation lines under the first. A side with no
/// bytes left on a line shows nothing before the tab, or "[ ]".
void list_labelled_twice(Output& out, std::uint64_t first, std::uint64_t second,
                         const std::uint64_t (&sizes)[2], const unsigned char* changed,
                         const unsigned char* original, bool strings_mode);

/// Equal bytes shown around a region: a label ("%06lX=" of `label`), then the `size`
/// bytes once, as a listing shows its changed side, cut to the same budget, continuation
/// lines indented as a region's; no brackets. Coloured, each line is dimmed.
void list_context(Output& out, std::uint64_t label, const unsigned char* bytes, std::size_t size,
                  bool strings_mode);

/// Writes the label of both offsets ("%06lX/%06lX:"); returns its width in columns.
int write_both_labels(Output& out, std::uint64_t first, std::uint64_t second);
