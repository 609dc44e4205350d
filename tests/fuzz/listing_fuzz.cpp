// Fuzzes the listing of one region. The first input byte picks the mode, the byte alphabet
// and some slack in the region buffer; the rest is split into the changed and the original
// bytes of the region. The listing must read back to exactly those bytes, with both sides
// of every line on the same positions, follow the string and separator rules, and equal
// the plain model's listing.
#include <cstring>
#include <string>
#include <vector>

#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "harness.hpp"
#include "model.hpp"
#include "report/listing.hpp"

namespace {

// Printable bytes, quotes and controls: strings open, close and are cut at line ends far
// more often than with uniform bytes.
constexpr unsigned char ALPHABET[] = {'a', 'b',  'c',  ' ',  '"',  '"',  '~',
                                      'Z', 0x01, 0x1F, 0x7F, 0x80, 0xFF, 0x00};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

unsigned char hex_byte(char high, char low) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    return static_cast<unsigned char>(value(high) * 16 + value(low));
}

// One side of one line, read back: its bytes, and which of them were inside a string.
struct Side {
    Bytes bytes;
    std::vector<bool> quoted;
    std::size_t columns = 0;
};

// Reads hex items (" 4F") and strings (' "ab""c"', quotes doubled) from `at`, up to the
// first character that starts neither.
Side read_side(const std::string& text, std::size_t& at, bool strings_mode) {
    Side side;
    std::size_t start = at;
    while (at + 2 < text.size() && text[at] == ' ') {
        if (is_hex_digit(text[at + 1])) {
            check(is_hex_digit(text[at + 2]), "a hex item has two uppercase digits");
            side.bytes.push_back(hex_byte(text[at + 1], text[at + 2]));
            side.quoted.push_back(false);
            at += 3;
            continue;
        }
        if (text[at + 1] != '"') {
            break;
        }
        check(strings_mode, "bytes mode writes no strings");
        at += 2;
        std::size_t opened = side.bytes.size();
        for (;;) {
            check(at < text.size(), "every string is closed");
            auto c = static_cast<unsigned char>(text[at]);
            check(is_printable(c), "strings hold printable bytes only");
            if (c == '"' && (at + 1 == text.size() || text[at + 1] != '"')) {
                ++at;
                break;
            }
            side.bytes.push_back(c);
            side.quoted.push_back(true);
            at += c == '"' ? 2 : 1;
        }
        check(side.bytes.size() - opened >= MIN_STRING_RUN, "a string holds four bytes at least");
    }
    side.columns = at - start;
    return side;
}

// A byte is in a string exactly when it is printable and either continues an open string
// or starts four printable bytes in a row among the line's bytes.
void check_string_rule(const Side& side, bool strings_mode) {
    const Bytes& b = side.bytes;
    for (std::size_t i = 0; i < b.size(); ++i) {
        bool opens = i + 3 < b.size() && is_printable(b[i + 1]) && is_printable(b[i + 2]) &&
                     is_printable(b[i + 3]);
        bool continues = i > 0 && side.quoted[i - 1];
        bool in_string = strings_mode && is_printable(b[i]) && (continues || opens);
        check(side.quoted[i] == in_string, "bytes are quoted exactly where the string rule says");
    }
}

void expect_text(const std::string& text, std::size_t& at, const std::string& wanted,
                 const char* what) {
    check(text.compare(at, wanted.size(), wanted) == 0, what);
    at += wanted.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    bool strings_mode = (data[0] & 1) == 0;
    bool small_alphabet = (data[0] & 2) != 0;
    std::size_t slack = data[0] >> 2;
    std::size_t region_size = (size - 1) / 2;

    // The region buffer as the comparison lays it out: the changed bytes at 0, the original
    // bytes at diff_limit. Any slack past each side is poisoned, so a look past the region
    // is caught as surely as one past the buffer.
    std::size_t limit = (region_size + slack + 7) / 8 * 8;
    std::vector<unsigned char> buffer(2 * limit);
    for (std::size_t i = 0; i < region_size; ++i) {
        for (int side : {CHANGED, ORIGINAL}) {
            unsigned char byte = data[1 + static_cast<std::size_t>(side) * region_size + i];
            if (small_alphabet) {
                byte = ALPHABET[byte % sizeof ALPHABET];
            }
            buffer[static_cast<std::size_t>(side) * limit + i] = byte;
        }
    }
    ASAN_POISON_MEMORY_REGION(buffer.data() + region_size, limit - region_size);
    ASAN_POISON_MEMORY_REGION(buffer.data() + limit + region_size, limit - region_size);

    auto capture = capture_output();
    list_region(capture->out, DiffRegion{0, region_size}, buffer.data(),
                static_cast<std::int32_t>(limit), strings_mode);
    std::string text = written_output(*capture);

    ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.size());
    Bytes changed(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(region_size));
    Bytes original(buffer.begin() + static_cast<std::ptrdiff_t>(limit),
                   buffer.begin() + static_cast<std::ptrdiff_t>(limit + region_size));

    Bytes seen[2];
    std::size_t at = 0;
    for (bool first = true; at < text.size(); first = false) {
        if (!first) {
            expect_text(text, at, std::string(INDENT, ' '),
                        "continuation lines are indented seven spaces");
        }
        Side left = read_side(text, at, strings_mode);
        std::size_t w = left.columns;
        if (w > SEPARATOR_THRESHOLD) {
            expect_text(text, at, "  [",
                        "a changed side over 32 columns is followed by two spaces");
        } else if (first) {
            expect_text(text, at, "\t[", "a narrow first line is followed by a TAB");
        } else {
            expect_text(text, at, std::string(FIELD_WIDTH - w, ' ') + "[",
                        "a narrow continuation line is padded to 35 columns");
        }
        Side right = read_side(text, at, strings_mode);
        expect_text(text, at, " ]\n", "a line ends with \" ]\"");
        check(!left.bytes.empty() && left.bytes.size() == right.bytes.size(),
              "both sides of a line cover the same positions");
        check(w <= 36 && right.columns <= 36, "no side of a line is wider than 36 columns");
        check_string_rule(left, strings_mode);
        check_string_rule(right, strings_mode);
        seen[CHANGED].insert(seen[CHANGED].end(), left.bytes.begin(), left.bytes.end());
        seen[ORIGINAL].insert(seen[ORIGINAL].end(), right.bytes.begin(), right.bytes.end());
    }
    check(seen[CHANGED] == changed, "the changed side reads back to the changed bytes");
    check(seen[ORIGINAL] == original, "the original side reads back to the original bytes");
    check_equal(
        text,
        model_listing(changed.data(), original.data(), static_cast<int>(region_size), strings_mode),
        "the listing equals the model's");
    return 0;
}
