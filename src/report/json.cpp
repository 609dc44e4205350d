/*
 * Writes the results of a comparison as JSON, one object to a line, each ended by end_object or
 * its equivalent in json_region's fast path. The pieces go straight into an Output with no tree
 * built first, so commas and closing braces depend on the order of the calls. json_begin has to
 * come before a pair's region and refused objects: it stores the changed file's path, already
 * encoded, in out.pair_path, and they copy it from there. Names that may not be UTF-8 go through
 * put_path, while fixed words and numbers are written unescaped.
 */
#include "report/json.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// "00" to "ff", two characters a byte: a region's bytes are most of what is written.
struct HexTable {
    // Two characters for each of 256 byte values, with no terminating zero: byte 0xAB is 171, so
    // its "ab" stands at 342 and 343.
    char pairs[512];
};

constexpr HexTable make_hex_table() {
    constexpr char DIGITS[] = "0123456789abcdef";
    HexTable table{};
    for (int byte = 0; byte < 256; ++byte) {
        table.pairs[2 * byte] = DIGITS[byte >> 4];
        table.pairs[2 * byte + 1] = DIGITS[byte & 0xF];
    }
    return table;
}

constexpr HexTable HEX = make_hex_table();

// What JSON text is written to: the output, or a string that keeps it for later.
void append(Output& out, std::string_view text) { put_text(out, text); }
// With this pair of overloads the templates below can write to either sink; json_begin uses the
// string one to keep an encoded path.
void append(std::string& kept, std::string_view text) { kept += text; }

// A string's characters, with quotes, backslashes and control characters escaped.
template <typename Sink>
void put_escaped(Sink& out, std::string_view text) {
    constexpr char DIGITS[] = "0123456789abcdef";
    append(out, "\"");
    // Ordinary characters are written in runs, not one by one. For a"b the quote at 1 writes "a"
    // and moves this to 2, then the escape goes out, and the last append writes "b".
    std::size_t plain = 0;  // start of the characters not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since a plain char may be negative from 0x80 up: it would then pass for a
        // control character and index DIGITS below zero. Such bytes go out unchanged, so the
        // result is UTF-8 just when the text is.
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        append(out, text.substr(plain, i - plain));
        plain = i + 1;
        switch (byte) {
            case '"':
                append(out, "\\\"");
                break;
            case '\\':
                append(out, "\\\\");
                break;
            case '\n':
                append(out, "\\n");
                break;
            case '\t':
                append(out, "\\t");
                break;
            case '\r':
                append(out, "\\r");
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', DIGITS[byte >> 4], DIGITS[byte & 0xF]};
                append(out, std::string_view(escape, sizeof escape));
            }
        }
    }
    // If the last character was escaped, plain equals the size, which substr allows, and nothing
    // is added.
    append(out, text.substr(plain));
    append(out, "\"");
}

template <typename Sink>
void put_base64(Sink& out, std::string_view bytes) {
    constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    append(out, "\"");
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The bytes in this group: 3, or 1 or 2 in the last one. Missing bytes count as zero bits
        // in the group.
        std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        char four[4];
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes fill n + 1 digits and the rest is padding. The single byte "M" (0x4D) makes
            // the group 0x4D0000, whose first two digits are 19 and 16, so it comes out as TQ==.
            four[k] = k <= n ? DIGITS[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
        append(out, std::string_view(four, 4));
    }
    append(out, "\"");
}

// {"text":...} for a name that is UTF-8, else {"bytes":...}: every name comes out whole.
template <typename Sink>
void put_path(Sink& out, std::string_view path) {
    if (is_valid_utf8(path)) {
        append(out, "{\"text\":");
        put_escaped(out, path);
    } else {
        append(out, "{\"bytes\":");
        put_base64(out, path);
    }
    append(out, "}");
}

void put_hex(Output& out, const unsigned char* bytes, std::uint64_t size) {
    // A region can be larger than the output buffer, so it is written in pieces that each ask for
    // at most a quarter of it.
    constexpr std::size_t PIECE = OUTPUT_BUFFER_SIZE / 8;  // bytes a piece, twice that written
    put_text(out, "\"");
    while (size > 0) {
        std::size_t n = size < PIECE ? static_cast<std::size_t>(size) : PIECE;
        // The space asked for is filled completely before output_advance counts it as written. A
        // size of zero skips the loop and leaves an empty pair of quotes.
        char* cursor = output_space(out, 2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(cursor + 2 * i, HEX.pairs + 2 * bytes[i], 2);
        }
        output_advance(out, 2 * n);
        bytes += n;
        size -= n;
    }
    put_text(out, "\"");
}

void put_signed(Output& out, std::int64_t value) {
    if (value < 0) {
        put_text(out, "-");
        // Negating the lowest value directly would overflow. Adding 1 first keeps it in range and
        // the last 1 is added unsigned: -5 gives 4 + 1, and the lowest value gives 2^63.
        put_decimal(out, static_cast<std::uint64_t>(-(value + 1)) + 1);
        return;
    }
    put_decimal(out, static_cast<std::uint64_t>(value));
}

void end_object(Output& out) {
    put_text(out, "}\n");
    // Called only after the newline, when the output ends on a whole object.
    lines_complete(out);
}

}  // namespace

namespace {

// ',"changed":{"path":P' or the original's: a side's object as far as its path, for the
// caller to add to and close.
void open_side(Output& out, int side, std::string_view path) {
    // The leading comma means that a member must already have been written in the enclosing
    // object.
    put_text(out, ",\"");
    put_text(out, SIDE_NAMES[side]);
    put_text(out, "\":{\"path\":");
    put_path(out, path);
}

}  // namespace

void json_begin(Output& out, std::string_view changed_path, std::string_view original_path,
                const char* const (*modes)[2]) {
    const std::string_view paths[2] = {changed_path, original_path};
    // put_path appends, so the previous pair's path has to go first. What is kept is the whole
    // JSON value, braces included, which later objects insert without escaping it again.
    out.pair_path.clear();
    put_path(out.pair_path, changed_path);
    put_text(out, "{\"type\":\"begin\"");
    for (int side : {0, 1}) {
        open_side(out, side, paths[side]);
        // A null modes leaves the member out on both sides; otherwise both strings are read.
        if (modes != nullptr) {
            put_text(out, ",\"mode\":\"");
            put_text(out, (*modes)[side]);  // git's octal digits, checked: nothing to escape
            put_text(out, "\"");
        }
        put_text(out, "}");
    }
    end_object(out);
}

// Leaves out.pair_path as it was, so it does not prepare for region objects as json_begin does.
void json_differ(Output& out, std::string_view changed_path, std::string_view original_path) {
    put_text(out, "{\"type\":\"differ\"");
    open_side(out, 0, changed_path);
    put_text(out, "}");
    open_side(out, 1, original_path);
    put_text(out, "}");
    end_object(out);
}

namespace {

// Writes `text` at `cursor`; returns the end.
template <std::size_t N>
inline char* put_at(char* cursor, const char (&text)[N]) {
    // N counts a literal's terminating zero, which is not copied. An array without one would lose
    // its last character.
    std::memcpy(cursor, text, N - 1);
    return cursor + N - 1;
}

inline char* put_decimal_at(char* cursor, std::uint64_t value) {
    // The largest 64-bit value has 20 digits. They are filled from the back: 407 puts 7, 0 and 4
    // at 19, 18 and 17, and three characters are copied from 17 on. The do loop makes zero come
    // out as "0".
    char digits[20];
    std::size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::memcpy(cursor, digits + sizeof digits - count, count);
    return cursor + count;
}

// Writes 2 * size + 2 characters without checking for room: the caller must have reserved them.
inline char* put_hex_at(char* cursor, const unsigned char* bytes, std::size_t size) {
    *cursor++ = '"';
    for (std::size_t i = 0; i < size; ++i) {
        std::memcpy(cursor + 2 * i, HEX.pairs + 2 * bytes[i], 2);
    }
    cursor += 2 * size;
    *cursor++ = '"';
    return cursor;
}

// Room a region object of `size` bytes a side takes, but for its bytes and its path:
// its names and two offsets of up to 20 digits take 133.
constexpr std::size_t REGION_FRAME = 160;

// A region object's start: its type, its path and both sides with their bytes.
void put_region_sides(Output& out, std::string_view path, const std::uint64_t (&offsets)[2],
                      const unsigned char* changed, std::uint64_t size,
                      const unsigned char* original, std::uint64_t original_size) {
    put_text(out, "{\"type\":\"region\",\"path\":");
    // Already JSON, from json_begin, so it is not escaped here.
    put_text(out, path);
    put_text(out, ",\"changed\":{\"offset\":");
    put_decimal(out, offsets[0]);
    put_text(out, ",\"bytes\":");
    put_hex(out, changed, size);
    put_text(out, "},\"original\":{\"offset\":");
    put_decimal(out, offsets[1]);
    put_text(out, ",\"bytes\":");
    put_hex(out, original, original_size);
    // Closes the original side but not the region object, so that a caller can add members before
    // end_object.
    put_text(out, "}");
}

}  // namespace

void json_region(Output& out, const std::uint64_t (&offsets)[2], std::uint64_t size,
                 const unsigned char* changed, const unsigned char* original,
                 std::uint64_t original_size) {
    // SAME_SIZE is a marker, not a length, and must be replaced before the sums below use it.
    if (original_size == SAME_SIZE) {
        original_size = size;
    }
    // Most regions are small: their object is written in one go, as a text line is.
    const std::string& path = out.pair_path;
    // Doubled, the test says that the frame plus twice the bytes and twice the path fit in half
    // the buffer. The path is really written once, so the space asked for stays within that half.
    // Sizes are also small enough here to narrow to size_t.
    if (size + original_size + path.size() <= (OUTPUT_BUFFER_SIZE / 2 - REGION_FRAME) / 2)
        [[likely]] {
        // An upper bound: two sides of 16 bytes and a path of 20 ask for 160 + 20 + 64 = 244. Only
        // what was really written is counted by output_advance.
        char* start = output_space(
            out, REGION_FRAME + path.size() + 2 * static_cast<std::size_t>(size + original_size));
        char* cursor = put_at(start, "{\"type\":\"region\",\"path\":");
        cursor = std::copy(path.begin(), path.end(), cursor);
        cursor = put_at(cursor, ",\"changed\":{\"offset\":");
        cursor = put_decimal_at(cursor, offsets[0]);
        cursor = put_at(cursor, ",\"bytes\":");
        cursor = put_hex_at(cursor, changed, static_cast<std::size_t>(size));
        cursor = put_at(cursor, "},\"original\":{\"offset\":");
        cursor = put_decimal_at(cursor, offsets[1]);
        cursor = put_at(cursor, ",\"bytes\":");
        cursor = put_hex_at(cursor, original, static_cast<std::size_t>(original_size));
        cursor = put_at(cursor, "}}\n");
        output_advance(out, static_cast<std::size_t>(cursor - start));
        lines_complete(out);
        return;
    }
    // Gives the same text as the fast path above, piece by piece; a change to the object's form
    // has to be made in both.
    put_region_sides(out, path, offsets, changed, size, original, original_size);
    end_object(out);
}

void json_region_in_context(Output& out, const std::uint64_t (&offsets)[2], std::uint64_t size,
                            const unsigned char* changed, const unsigned char* original,
                            const unsigned char* before, std::size_t before_size,
                            const unsigned char* after, std::size_t after_size) {
    // Both sides have the same size here, and the context is written once for the region, not once
    // a side.
    put_region_sides(out, out.pair_path, offsets, changed, size, original, size);
    put_text(out, ",\"before\":");
    put_hex(out, before, before_size);
    put_text(out, ",\"after\":");
    put_hex(out, after, after_size);
    end_object(out);
}

void json_refused(Output& out, const std::uint64_t (&offsets)[2], std::uint64_t size,
                  std::int64_t limit) {
    put_text(out, "{\"type\":\"refused\",\"path\":");
    put_text(out, out.pair_path);
    put_text(out, ",\"changed\":{\"offset\":");
    put_decimal(out, offsets[0]);
    put_text(out, "},\"original\":{\"offset\":");
    put_decimal(out, offsets[1]);
    put_text(out, "},\"size\":");
    put_decimal(out, size);
    put_text(out, ",\"limit\":");
    // The limit is signed, unlike the other numbers in the object, so a negative one keeps its
    // sign.
    put_signed(out, limit);
    end_object(out);
}

void json_end(Output& out, int status, const PairCounts* counts) {
    put_text(out, "{\"type\":\"end\",\"status\":");
    // The status must not be negative, or the cast would turn it into a huge number.
    put_decimal(out, static_cast<std::uint64_t>(status));
    // Without counts the object holds just its type and status.
    if (counts != nullptr) {
        // The common length is that of the shorter side: lengths of 100 and 80 give 80.
        std::uint64_t common =
            counts->lengths[0] < counts->lengths[1] ? counts->lengths[0] : counts->lengths[1];
        put_text(out, ",\"regions\":");
        put_decimal(out, counts->regions);
        put_text(out, ",\"differing_bytes\":");
        put_decimal(out, counts->differing_bytes);
        put_text(out, ",\"compared\":");
        put_decimal(out, common);
        put_text(out, ",\"changed\":{\"length\":");
        put_decimal(out, counts->lengths[0]);
        put_text(out, "},\"original\":{\"length\":");
        put_decimal(out, counts->lengths[1]);
        put_text(out, "}");
        // Present only when a mask was in use, so that zero ignored bytes can be told from no
        // masking.
        if (counts->masked) {
            put_text(out, ",\"ignored_bytes\":");
            put_decimal(out, counts->ignored_bytes);
        }
    }
    end_object(out);
}

void json_ignored(Output& out, const ByteMask& mask) {
    put_text(out, "{\"type\":\"ignored\",\"offset\":");
    put_decimal(out, mask.offset);
    put_text(out, ",\"length\":");
    put_decimal(out, mask.length);
    put_text(out, ",\"field\":\"");
    // Written between quotes as it is, so a field's name must need no escaping.
    put_text(out, mask_field_name(mask.field));
    put_text(out, "\"");
    end_object(out);
}

void json_error(Output& out, const std::string_view* path, std::string_view message, int status) {
    put_text(out, "{\"type\":\"error\"");
    // A null path means the error belongs to no single name, and the member is left out.
    if (path != nullptr) {
        put_text(out, ",\"path\":");
        put_path(out, *path);
    }
    put_text(out, ",\"message\":");
    put_escaped(out, message);
    put_text(out, ",\"status\":");
    put_decimal(out, static_cast<std::uint64_t>(status));
    end_object(out);
}

void json_only_in(Output& out, int side, std::string_view path) {
    put_text(out, "{\"type\":\"only_in\",\"side\":\"");
    put_text(out, SIDE_NAMES[side]);
    put_text(out, "\",\"path\":");
    put_path(out, path);
    end_object(out);
}

void json_links_differ(Output& out, const std::string_view (&paths)[2],
                       const std::string_view (&targets)[2]) {
    put_text(out, "{\"type\":\"links_differ\"");
    for (int side : {0, 1}) {
        open_side(out, side, paths[side]);
        put_text(out, ",\"target\":");
        // A link's target is encoded as a path is, since it too may hold bytes that are not UTF-8.
        put_path(out, targets[side]);
        put_text(out, "}");
    }
    end_object(out);
}

void json_kinds_differ(Output& out, const std::string_view (&paths)[2],
                       const std::string_view (&kinds)[2]) {
    put_text(out, "{\"type\":\"kinds_differ\"");
    for (int side : {0, 1}) {
        open_side(out, side, paths[side]);
        put_text(out, ",\"kind\":\"");
        // Goes out unescaped, so callers must pass plain words without quotes, backslashes or
        // control characters.
        put_text(out, kinds[side]);
        put_text(out, "\"}");
    }
    end_object(out);
}

void json_summary(Output& out, int status, const WalkCounts& counts) {
    put_text(out, "{\"type\":\"summary\",\"status\":");
    put_decimal(out, static_cast<std::uint64_t>(status));
    put_text(out, ",\"pairs\":");
    put_decimal(out, counts.pairs);
    put_text(out, ",\"differing\":");
    put_decimal(out, counts.differing);
    put_text(out, ",\"only_in_one\":");
    put_decimal(out, counts.only_in_one);
    put_text(out, ",\"errors\":");
    put_decimal(out, counts.errors);
    // As in json_end, the member's absence says that nothing was masked.
    if (counts.masked) {
        put_text(out, ",\"ignored_bytes\":");
        put_decimal(out, counts.ignored_bytes);
    }
    end_object(out);
}
