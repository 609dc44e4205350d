#include "listing.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace {

// " %02X" for every byte value, built once at compile time.
constexpr std::array<std::array<char, 3>, 256> HEX_ITEMS = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 3>, 256> items{};
    for (int value = 0; value < 256; ++value) {
        items[static_cast<std::size_t>(value)] = {' ', digits[value >> 4], digits[value & 0xF]};
    }
    return items;
}();

// A printable byte opens a string only when it and the next three bytes of the run are
// printable; `left` counts the bytes from it to the end of the run.
bool opens_string(const unsigned char* bytes, int left) {
    return left >= MIN_STRING_RUN && is_printable(bytes[1]) && is_printable(bytes[2]) &&
           is_printable(bytes[3]);
}

// Room for one line: a label's continuation indent, two sides of at most 4 * 33 + 1
// characters each, the widest separator and the brackets.
constexpr std::size_t LINE_SPACE = 512;

}  // namespace

int print_run(char* dest, const unsigned char* bytes, int n, bool strings_mode) {
    char* cursor = dest;
    bool in_string = false;
    for (int i = 0; i < n; ++i) {
        unsigned char byte = bytes[i];
        if (strings_mode && is_printable(byte) && (in_string || opens_string(bytes + i, n - i))) {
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
        std::memcpy(cursor, HEX_ITEMS[byte].data(), 3);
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

void write_label(Output& out, std::uint64_t offset) {
    // Six digits at least, and as many more as the offset has; two at a time from the
    // item table, from the right.
    auto needed = static_cast<std::size_t>((std::bit_width(offset) + 3) / 4);
    std::size_t count = needed > 6 ? needed : 6;
    char* label = output_space(out, 17);
    label[count] = ':';
    char* digit = label + count;
    for (std::size_t left = count; left >= 2; left -= 2) {
        digit -= 2;
        std::memcpy(digit, HEX_ITEMS[offset & 0xFF].data() + 1, 2);
        offset >>= 8;
    }
    if (digit != label) {
        *label = HEX_ITEMS[offset & 0xF][2];
    }
    output_advance(out, count + 1);
}

void list_region(Output& out, const DiffRegion& region, const unsigned char* region_buffer,
                 std::int32_t diff_limit, bool strings_mode) {
    const unsigned char* changed = region_buffer;
    const unsigned char* original = region_buffer + diff_limit;
    auto remaining = static_cast<int>(region.size);
    bool first_line = true;
    for (;;) {
        // Both counts look over the whole rest of the region, not the line alone.
        int k_changed = fit_count(changed, remaining, strings_mode);
        int k_original = fit_count(original, remaining, strings_mode);
        int k = k_changed < k_original ? k_changed : k_original;

        char* line = output_space(out, LINE_SPACE);
        char* cursor = line;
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
        *cursor++ = '[';
        cursor += print_run(cursor, original, k, strings_mode);
        *cursor++ = ' ';
        *cursor++ = ']';
        *cursor++ = '\n';
        remaining -= k;
        if (remaining > 0) {
            std::memset(cursor, ' ', INDENT);
            cursor += INDENT;
        }
        output_advance(out, static_cast<std::size_t>(cursor - line));
        if (remaining <= 0) {
            return;
        }
        changed += k;
        original += k;
        first_line = false;
    }
}
