#include "listing.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace {

// " %02X" for every byte value, built once at compile time. Each item is padded to four
// bytes so that one store writes it; the pad is written over by whatever comes next.
constexpr std::size_t ITEM = 4;
constexpr std::array<std::array<char, ITEM>, 256> HEX_ITEMS = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, ITEM>, 256> items{};
    for (int value = 0; value < 256; ++value) {
        items[static_cast<std::size_t>(value)] = {' ', digits[value >> 4], digits[value & 0xF],
                                                  ' '};
    }
    return items;
}();

// A printable byte opens a string only when it and the next three bytes of the run are
// printable; `left` counts the bytes from it to the end of the run.
bool opens_string(const unsigned char* bytes, int left) {
    return left >= MIN_STRING_RUN && is_printable(bytes[1]) && is_printable(bytes[2]) &&
           is_printable(bytes[3]);
}

// Hex items for the first n bytes, with no strings; returns the columns written.
int print_items(char* dest, const unsigned char* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        std::memcpy(dest + 3 * i, HEX_ITEMS[bytes[i]].data(), ITEM);
    }
    return 3 * n;
}

// A string takes no more columns than the items of its bytes would (it holds four bytes
// at least), so this many bytes fit one line on either side whatever they are.
constexpr int ONE_LINE_BYTES = LINE_BUDGET / 3;

// Writes the line of the first k bytes of both sides, from the changed bytes through the
// line's end, and returns the end.
// Inlined, so that a one-line region of items in bytes mode costs no call and no branch
// on the string rule.
// In a coloured listing each side starts with its mark and the line ends with the plain
// one (a separator takes the changed side's colour, which shows nothing on blanks); the
// columns are counted as if there were no marks.
// Each side may have a count of its own (`k_original`, -1: the same k), where a region's
// sides differ in length; a side with none left shows nothing, or "[ ]".
[[gnu::always_inline]] inline char* write_line(char* cursor, const unsigned char* changed,
                                               const unsigned char* original, int k,
                                               bool first_line, bool strings_mode,
                                               const Output& out, bool coloured,
                                               int k_original = -1) {
    if (coloured) {
        cursor = put_mark_at(out, cursor, Mark::changed);
    }
    int width = print_run(cursor, changed, k, strings_mode);
    cursor += width;
    if (width > SEPARATOR_THRESHOLD) {
        *cursor++ = ' ';
        *cursor++ = ' ';
    } else if (first_line) {
        *cursor++ = '\t';
    } else {
        std::memset(cursor, ' ', static_cast<std::size_t>(FIELD_WIDTH - width));
        cursor += FIELD_WIDTH - width;
    }
    if (coloured) {
        cursor = put_mark_at(out, cursor, Mark::original);
    }
    *cursor++ = '[';
    cursor += print_run(cursor, original, k_original < 0 ? k : k_original, strings_mode);
    *cursor++ = ' ';
    *cursor++ = ']';
    if (coloured) {
        cursor = put_mark_at(out, cursor, Mark::plain);
    }
    *cursor++ = '\n';
    return cursor;
}

// write_line of a first line of items alone, uncoloured, as most regions of a dense listing
// are written: the original's items have their place once k is known, so both sides are
// written in one pass, and every part is one store.
[[gnu::always_inline]] inline char* write_item_line(char* cursor, const unsigned char* changed,
                                                    const unsigned char* original, int k) {
    int width = 3 * k;
    char* right = cursor + width + (width > SEPARATOR_THRESHOLD ? 3 : 2);  // past "  [" or "\t["
    for (int i = 0; i < k; ++i) {
        std::memcpy(cursor + 3 * i, HEX_ITEMS[changed[i]].data(), ITEM);
        std::memcpy(right + 3 * i, HEX_ITEMS[original[i]].data(), ITEM);
    }
    // After the items, whose pads run into the separator and the line's end.
    constexpr char SPACES_OPEN[3] = {' ', ' ', '['};
    constexpr char TAB_OPEN[2] = {'\t', '['};
    if (width > SEPARATOR_THRESHOLD) {
        std::memcpy(cursor + width, SPACES_OPEN, sizeof SPACES_OPEN);
    } else {
        std::memcpy(cursor + width, TAB_OPEN, sizeof TAB_OPEN);
    }
    std::memcpy(right + width, " ]\n", ITEM);  // the pad is written over by what follows
    return right + width + 3;
}

// write_item_line with the colour marks write_line puts in: the changed side's, the
// original side's before its bracket, and the plain one before the line's end.
[[gnu::always_inline]] inline char* write_coloured_item_line(const Output& out, char* cursor,
                                                             const unsigned char* changed,
                                                             const unsigned char* original, int k) {
    constexpr std::size_t ORIGINAL_MARK = mark_sequence(Mark::original).size();
    cursor = put_mark_at(out, cursor, Mark::changed);
    int width = 3 * k;
    char* separator = cursor + width;
    char* bracket = separator + (width > SEPARATOR_THRESHOLD ? 2 : 1) + ORIGINAL_MARK;
    char* right = bracket + 1;
    // The mark's whole store first: the items after it write over its pad.
    put_mark_at(out, bracket - ORIGINAL_MARK, Mark::original);
    *bracket = '[';
    for (int i = 0; i < k; ++i) {
        std::memcpy(cursor + 3 * i, HEX_ITEMS[changed[i]].data(), ITEM);
        std::memcpy(right + 3 * i, HEX_ITEMS[original[i]].data(), ITEM);
    }
    constexpr char TWO_SPACES[2] = {' ', ' '};
    constexpr char CLOSE[2] = {' ', ']'};
    if (width > SEPARATOR_THRESHOLD) {
        std::memcpy(separator, TWO_SPACES, sizeof TWO_SPACES);
    } else {
        *separator = '\t';
    }
    std::memcpy(right + width, CLOSE, sizeof CLOSE);
    char* end = put_mark_at(out, right + width + sizeof CLOSE, Mark::plain);
    *end = '\n';
    return end + 1;
}

// Room for one line: a label's continuation indent, two sides of at most 4 * 33 + 1
// characters each, the widest separator and the brackets.
constexpr std::size_t LINE_SPACE = 512;
// Room for a label: sixteen digits and the colon, and the marks around them.
constexpr std::size_t LABEL_SPACE = 17 + 2 * MARK_SPACE;

}  // namespace

int print_run(char* dest, const unsigned char* bytes, int n, bool strings_mode) {
    if (!strings_mode || n < MIN_STRING_RUN) {
        return print_items(dest, bytes, n);  // no string can open
    }
    char* cursor = dest;
    bool in_string = false;
    for (int i = 0; i < n; ++i) {
        unsigned char byte = bytes[i];
        if (is_printable(byte) && (in_string || opens_string(bytes + i, n - i))) {
            if (!in_string) {
                *cursor++ = ' ';
                *cursor++ = '"';
                in_string = true;
            }
            *cursor++ = static_cast<char>(byte);
            if (byte == '"') {
                *cursor++ = '"';
            }
            continue;
        }
        if (in_string) {
            *cursor++ = '"';
            in_string = false;
        }
        std::memcpy(cursor, HEX_ITEMS[byte].data(), ITEM);
        cursor += 3;
    }
    if (in_string) {
        *cursor++ = '"';
    }
    return static_cast<int>(cursor - dest);
}

int fit_count(const unsigned char* bytes, int n, bool strings_mode) {
    int width = 0;
    bool in_string = false;
    int count = 0;
    for (; count < n; ++count) {
        unsigned char byte = bytes[count];
        int quote_copy = byte == '"' ? 1 : 0;
        if (strings_mode && is_printable(byte) && in_string) {
            width += 1 + quote_copy;
        } else if (strings_mode && is_printable(byte) && opens_string(bytes + count, n - count)) {
            width += 3 + quote_copy;
            in_string = true;
        } else {
            width += in_string ? 4 : 3;  // the closing quote, then the item
            in_string = false;
        }
        // An open string keeps one column for its closing quote.
        if (width > (in_string ? LINE_BUDGET - 1 : LINE_BUDGET)) {
            break;
        }
    }
    return count;
}

namespace {

// Writes the 2 * pairs low digits of `value`, two at a time from the item table, the most
// significant first.
template <int pairs>
void put_hex_pairs(char* dest, std::uint64_t value) {
    for (int pair = 0; pair < pairs; ++pair) {
        auto byte = static_cast<unsigned char>(value >> (8 * (pairs - 1 - pair)));
        std::memcpy(dest + 2 * pair, HEX_ITEMS[byte].data() + 1, 2);
    }
}

// Writes the label ("%06lX:" of the offset) at `cursor`, which has room for 17 bytes, and
// returns its end. A longer label is written with no loop over its count: the offset is
// moved to the top of 8 or 16 digits, of which the first `count` are the label's, and the
// colon and what follows write over the rest.
[[gnu::always_inline]] inline char* put_label_at(char* cursor, std::uint64_t offset) {
    if (offset < 0x1000000) {  // six digits, as most labels have
        put_hex_pairs<3>(cursor, offset);
        cursor[6] = ':';
        return cursor + 7;
    }
    unsigned count = (static_cast<unsigned>(std::bit_width(offset)) + 3) / 4;
    if (count <= 8) {
        put_hex_pairs<4>(cursor, offset << (32 - 4 * count));
    } else {
        put_hex_pairs<8>(cursor, offset << (64 - 4 * count));
    }
    cursor[count] = ':';
    return cursor + count + 1;
}

// A label's way when the buffer is full, kept out of line so that the usual way has no
// call to keep registers over.
[[gnu::noinline]] void write_label_after_room(Output& out, std::uint64_t offset) {
    make_room(out);
    write_label(out, offset);
}

}  // namespace

void write_label(Output& out, std::uint64_t offset) {
    if (!output_fits(out, LABEL_SPACE)) [[unlikely]] {
        write_label_after_room(out, offset);
        return;
    }
    // Coloured, the label's colour runs on to the mark of what follows it on its line.
    char* label = out.data + out.used;
    char* cursor = put_mark_at(out, label, Mark::label);
    output_advance(out, static_cast<std::size_t>(put_label_at(cursor, offset) - label));
}

namespace {

// The lines of a region that needs more than one, or may, or that meets a full buffer.
// Out of line, so that list_region's one-line way needs no registers saved. Sides as long
// as each other are cut at the same pair on every line; sides of two lengths (once the
// files are out of step) each as far as its own bytes fit, until both are done.
[[gnu::noinline]] void list_lines(Output& out, const unsigned char* changed,
                                  const unsigned char* original, int changed_left,
                                  int original_left, bool strings_mode, int indent = INDENT) {
    bool paired = changed_left == original_left;
    bool first_line = true;
    for (;;) {
        int k_changed = changed_left;
        int k_original = original_left;
        if (!paired || changed_left > ONE_LINE_BYTES) {
            // Both counts look over the whole rest of the region, not the line alone.
            k_changed = fit_count(changed, changed_left, strings_mode);
            k_original = fit_count(original, original_left, strings_mode);
            if (paired) {
                k_changed = k_original = k_changed < k_original ? k_changed : k_original;
            }
        }

        char* line = output_space(out, LINE_SPACE);
        char* cursor = write_line(line, changed, original, k_changed, first_line, strings_mode, out,
                                  out.colour, k_original);
        changed_left -= k_changed;
        original_left -= k_original;
        bool more = changed_left > 0 || original_left > 0;
        if (more) {
            std::memset(cursor, ' ', static_cast<std::size_t>(indent));
            cursor += indent;
        }
        output_advance(out, static_cast<std::size_t>(cursor - line));
        if (!more) {
            return;
        }
        changed += k_changed;
        original += k_original;
        first_line = false;
    }
}

}  // namespace

void list_region(Output& out, const DiffRegion& region, const unsigned char* region_buffer,
                 std::int32_t diff_limit, bool strings_mode) {
    list_sides(out, region, region_buffer, region_buffer + diff_limit, strings_mode);
}

void list_sides(Output& out, const DiffRegion& region, const unsigned char* changed,
                const unsigned char* original, bool strings_mode) {
    auto size = static_cast<int>(region.size);
    // Most regions of a dense listing are a few bytes on one line, too few for a string
    // (or in bytes mode): with room for the line in the buffer, it is written straight away.
    bool one_line = size <= ONE_LINE_BYTES && (!strings_mode || size < MIN_STRING_RUN);
    if (!one_line || !output_fits(out, LINE_SPACE)) {
        list_lines(out, changed, original, size, size, strings_mode);
        return;
    }
    // Strings mode would make items of these bytes too, so the line is written as in bytes
    // mode, which leaves the string rule out of it.
    char* line = out.data + out.used;
    char* cursor = out.colour ? write_line(line, changed, original, size, /*first_line=*/true,
                                           /*strings_mode=*/false, out, /*coloured=*/true)
                              : write_item_line(line, changed, original, size);
    output_advance(out, static_cast<std::size_t>(cursor - line));
}

namespace {

// list_labelled's way for every other region, out of line so that the usual way saves no
// registers.
[[gnu::noinline]] void list_labelled_apart(Output& out, std::uint64_t label, std::uint64_t size,
                                           const unsigned char* changed,
                                           const unsigned char* original, bool strings_mode) {
    write_label(out, label);
    list_sides(out, DiffRegion{0, size}, changed, original, strings_mode);  // the size alone counts
}

}  // namespace

void list_labelled(Output& out, std::uint64_t label, std::uint64_t size,
                   const unsigned char* changed, const unsigned char* original, bool strings_mode) {
    // The usual region of a dense listing: one line of items, uncoloured, with room for it
    // and its label, written as one.
    bool one_line = size <= ONE_LINE_BYTES && (!strings_mode || size < MIN_STRING_RUN);
    if (!one_line || !output_fits(out, LABEL_SPACE + LINE_SPACE)) {
        list_labelled_apart(out, label, size, changed, original, strings_mode);
        return;
    }
    char* cursor = out.data + out.used;
    if (out.colour) [[unlikely]] {
        cursor = put_mark_at(out, cursor, Mark::label);
        cursor = put_label_at(cursor, label);
        cursor = write_coloured_item_line(out, cursor, changed, original, static_cast<int>(size));
    } else {
        cursor = put_label_at(cursor, label);
        cursor = write_item_line(cursor, changed, original, static_cast<int>(size));
    }
    out.used = static_cast<std::size_t>(cursor - out.data);
}

int write_both_labels(Output& out, std::uint64_t first, std::uint64_t second) {
    if (!output_fits(out, 2 * LABEL_SPACE)) {
        make_room(out);
    }
    char* label = out.data + out.used;
    char* cursor = put_mark_at(out, label, Mark::label);
    char* digits = cursor;
    cursor = put_label_at(cursor, first);
    cursor[-1] = '/';
    cursor = put_label_at(cursor, second);
    output_advance(out, static_cast<std::size_t>(cursor - label));
    return static_cast<int>(cursor - digits);
}

void list_labelled_twice(Output& out, std::uint64_t first, std::uint64_t second,
                         const std::uint64_t (&sizes)[2], const unsigned char* changed,
                         const unsigned char* original, bool strings_mode) {
    int indent = write_both_labels(out, first, second);
    list_lines(out, changed, original, static_cast<int>(sizes[0]), static_cast<int>(sizes[1]),
               strings_mode, indent);
}

void list_context(Output& out, std::uint64_t label, const unsigned char* bytes, std::size_t size,
                  bool strings_mode) {
    auto left = static_cast<int>(size);
    bool first_line = true;
    while (left > 0) {
        int k = fit_count(bytes, left, strings_mode);
        char* line = output_space(out, LABEL_SPACE + LINE_SPACE);
        char* cursor = put_mark_at(out, line, Mark::context);
        if (first_line) {
            cursor = put_label_at(cursor, label);
            cursor[-1] = '=';
        } else {
            std::memset(cursor, ' ', static_cast<std::size_t>(INDENT));
            cursor += INDENT;
        }
        cursor += print_run(cursor, bytes, k, strings_mode);
        cursor = put_mark_at(out, cursor, Mark::plain);
        *cursor++ = '\n';
        output_advance(out, static_cast<std::size_t>(cursor - line));
        bytes += k;
        left -= k;
        first_line = false;
    }
}
