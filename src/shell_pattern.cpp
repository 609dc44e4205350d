#include "shell_pattern.hpp"

#include <cstddef>
#include <optional>

namespace {

// The pattern as the C string fnmatch reads: a NUL past its end, where most of the rules
// for a malformed set come from.
struct Pattern {
    std::string_view text;
    unsigned char operator[](std::size_t at) const {
        return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
    }
};

// A class name this long is no name: the set matches nothing (glibc's limit on a class
// name, CHARCLASS_NAME_MAX).
constexpr std::size_t LONGEST_CLASS_NAME = 2048;

bool is_between(unsigned char c, char low, char high) { return c >= low && c <= high; }

// Whether c is in the class called `name`, as the C locale has them (bytes past 0x7F are
// in none); nothing when there is no class of that name.
std::optional<bool> in_class(std::string_view name, unsigned char c) {
    bool lower = is_between(c, 'a', 'z');
    bool upper = is_between(c, 'A', 'Z');
    bool digit = is_between(c, '0', '9');
    bool graph = c > 0x20 && c < 0x7F;
    const struct {
        std::string_view name;
        bool holds;
    } CLASSES[] = {
        {"alnum", lower || upper || digit},
        {"alpha", lower || upper},
        {"blank", c == ' ' || c == '\t'},
        {"cntrl", c < 0x20 || c == 0x7F},
        {"digit", digit},
        {"graph", graph},
        {"lower", lower},
        {"print", graph || c == ' '},
        {"punct", graph && !lower && !upper && !digit},
        {"space", c == ' ' || is_between(c, '\t', '\r')},
        {"upper", upper},
        {"xdigit", digit || is_between(c, 'a', 'f') || is_between(c, 'A', 'F')},
    };
    for (const auto& known : CLASSES) {
        if (known.name == name) {
            return known.holds;
        }
    }
    return std::nullopt;
}

enum class ItemKind {
    single,       // a byte as it is, or after "\"; may start a range
    symbol,       // "[.c.]": the byte c; may start a range
    equivalence,  // "[=c=]": the byte c
    class_name,   // "[:name:]"
    malformed,    // the whole pattern matches nothing
};

// One item of a set, read where it starts.
struct Item {
    ItemKind kind;
    unsigned char byte;
    std::string_view name;  // of a class
    std::size_t end;        // where the next item starts
};

// "[." at `at`: the one byte named up to ".]", which closes it. Not closed, or naming
// more or less than one byte (the C locale names no others), it is malformed.
Item collating_symbol(const Pattern& p, std::size_t at) {
    std::size_t close = at + 2;
    while (p[close] != '.' || p[close + 1] != ']') {
        if (p[close] == 0) {
            return {ItemKind::malformed, 0, {}, 0};
        }
        ++close;
    }
    if (close != at + 3) {
        return {ItemKind::malformed, 0, {}, 0};
    }
    return {ItemKind::symbol, p[at + 2], {}, close + 2};
}

// "[:", "[=" that do not go on as a class or an equivalence class leave "[" a byte of
// the set, and the set goes on with the byte after it.
Item read_item(const Pattern& p, std::size_t at) {
    unsigned char c = p[at];
    if (c == '\\') {
        if (p[at + 1] == 0) {
            return {ItemKind::malformed, 0, {}, 0};
        }
        return {ItemKind::single, p[at + 1], {}, at + 2};
    }
    if (c == '[' && p[at + 1] == ':') {
        // A class name is of the letters "a" to "y", as glibc reads one.
        std::size_t from = at + 2;
        for (std::size_t i = from;; ++i) {
            if (i - from == LONGEST_CLASS_NAME) {
                return {ItemKind::malformed, 0, {}, 0};
            }
            if (p[i] == ':' && p[i + 1] == ']') {
                return {ItemKind::class_name, 0, p.text.substr(from, i - from), i + 2};
            }
            if (p[i] < 'a' || p[i] >= 'z') {
                return {ItemKind::single, '[', {}, at + 1};
            }
        }
    }
    if (c == '[' && p[at + 1] == '=') {
        if (p[at + 2] != 0 && p[at + 3] == '=' && p[at + 4] == ']') {
            return {ItemKind::equivalence, p[at + 2], {}, at + 5};
        }
        return {ItemKind::single, '[', {}, at + 1};
    }
    if (c == '[' && p[at + 1] == '.') {
        return collating_symbol(p, at);
    }
    return {ItemKind::single, c, {}, at + 1};
}

// The end of a range whose "-" is just before `at`: its byte and where the set goes on.
Item range_end(const Pattern& p, std::size_t at) {
    if (p[at] == '[' && p[at + 1] == '.') {
        return collating_symbol(p, at);
    }
    std::size_t end = at + 1;
    unsigned char high = p[at];
    if (high == '\\') {
        high = p[end++];
    }
    if (high == 0) {
        return {ItemKind::malformed, 0, {}, 0};
    }
    return {ItemKind::single, high, {}, end};
}

// What a set did with a byte of the name.
struct SetMatch {
    enum Verdict {
        matched,
        unmatched,
        plain_bracket,   // never closed: the "[" is a byte of the pattern
        matches_nothing  // malformed: the pattern matches no name
    } verdict;
    std::size_t end;  // past the set's "]"
};

// Once a byte of a set has matched (`verdict`, the set's negation applied), the rest is
// passed over to its "]" by looser rules than those it was read by: a class's name is
// not looked up, "[.name.]" may be of any length, but "[=" must be an equivalence class.
SetMatch past_set(const Pattern& p, std::size_t at, SetMatch::Verdict verdict) {
    for (;;) {
        unsigned char c = p[at++];
        if (c == ']') {
            return {verdict, at};
        }
        if (c == 0) {
            return {SetMatch::plain_bracket, 0};  // as a set that matched nothing
        }
        if (c == '\\') {
            if (p[at] == 0) {
                return {SetMatch::matches_nothing, 0};
            }
            ++at;
        } else if (c == '[' && p[at] == ':') {
            std::size_t colon = at;
            for (std::size_t looked = 1;; ++looked) {
                ++at;
                if (looked == LONGEST_CLASS_NAME) {
                    return {SetMatch::matches_nothing, 0};
                }
                if (p[at] == ':' && p[at + 1] == ']') {
                    at += 2;
                    break;
                }
                if (p[at] < 'a' || p[at] >= 'z') {
                    at = colon;  // no class: "[" was a byte, the ":" is the next
                    break;
                }
            }
        } else if (c == '[' && p[at] == '=') {
            if (p[at + 1] == 0 || p[at + 2] != '=' || p[at + 3] != ']') {
                return {SetMatch::matches_nothing, 0};
            }
            at += 4;
        } else if (c == '[' && p[at] == '.') {
            do {
                ++at;
                if (p[at] == 0) {
                    return {SetMatch::matches_nothing, 0};
                }
            } while (p[at] != '.' || p[at + 1] != ']');
            at += 2;
        }
    }
}

// What a set at `open` ("[" there) does with the byte c.
SetMatch match_set(const Pattern& p, std::size_t open, unsigned char c) {
    std::size_t at = open + 1;
    bool negated = p[at] == '!' || p[at] == '^';
    at += negated ? 1 : 0;
    const SetMatch::Verdict if_found = negated ? SetMatch::unmatched : SetMatch::matched;
    const SetMatch::Verdict if_not_found = negated ? SetMatch::matched : SetMatch::unmatched;
    // The first item is never the closing "]", so "[]a]" holds "]" and "a".
    for (;;) {
        if (p[at] == 0) {
            return {SetMatch::plain_bracket, 0};
        }
        Item item = read_item(p, at);
        bool found = false;
        switch (item.kind) {
            case ItemKind::malformed:
                return {SetMatch::matches_nothing, 0};
            case ItemKind::class_name: {
                std::optional<bool> holds = in_class(item.name, c);
                if (!holds) {
                    return {SetMatch::matches_nothing, 0};
                }
                found = *holds;
                break;
            }
            case ItemKind::equivalence:
                found = item.byte == c;
                break;
            case ItemKind::single:
            case ItemKind::symbol: {
                // A byte that starts a range is not matched by itself, and a symbol
                // before "-]" not at all: the "-" is then a byte of the set.
                bool dash = p[item.end] == '-' && p[item.end + 1] != 0;
                bool starts_range =
                    dash && (item.kind == ItemKind::symbol || p[item.end + 1] != ']');
                if (!starts_range && item.byte == c) {
                    found = true;
                    break;
                }
                if (p[item.end] == '-' && p[item.end + 1] != ']') {
                    Item high = range_end(p, item.end + 1);
                    if (high.kind == ItemKind::malformed) {
                        return {SetMatch::matches_nothing, 0};
                    }
                    found = item.byte <= c && c <= high.byte;
                    item.end = high.end;
                }
                break;
            }
        }
        at = item.end;
        if (found) {
            return past_set(p, at, if_found);
        }
        if (p[at] == ']') {
            return {if_not_found, at + 1};
        }
    }
}

// Where the pattern goes on once its element at `at` matched the byte c, or nothing when
// it did not.
std::optional<std::size_t> match_element(const Pattern& p, std::size_t at, unsigned char c) {
    switch (p[at]) {
        case 0:
            return std::nullopt;
        case '?':
            return at + 1;
        case '\\':
            // A "\" that ends the pattern escapes nothing, and matches nothing.
            if (p[at + 1] == 0 || p[at + 1] != c) {
                return std::nullopt;
            }
            return at + 2;
        case '[': {
            SetMatch set = match_set(p, at, c);
            if (set.verdict == SetMatch::matched) {
                return set.end;
            }
            if (set.verdict == SetMatch::plain_bracket && c == '[') {
                return at + 1;
            }
            return std::nullopt;
        }
        default:
            if (p[at] != c) {
                return std::nullopt;
            }
            return at + 1;
    }
}

}  // namespace

// Each "*" matches as little as it can, and one more byte at a time when the rest fails:
// each element matches one byte, so only the last "*" need be gone back to, and the time
// is at most the product of the lengths. A set malformed in a way only some bytes reveal
// fails where it is met, and a "*" before it may still take it further on.
bool matches_shell_pattern(std::string_view pattern, std::string_view name) {
    const Pattern p{pattern.substr(0, pattern.find('\0'))};
    name = name.substr(0, name.find('\0'));
    std::size_t at = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;  // the element after the last "*"
    std::size_t star_name = 0;                  // where that "*" stops matching now
    for (;;) {
        if (p[at] == '*') {
            while (p[at] == '*') {
                ++at;
            }
            star = at;
            star_name = n;
            continue;
        }
        if (p[at] == 0 && n == name.size()) {
            return true;
        }
        std::optional<std::size_t> next = std::nullopt;
        if (n < name.size()) {
            next = match_element(p, at, static_cast<unsigned char>(name[n]));
        }
        if (next) {
            at = *next;
            ++n;
            continue;
        }
        if (star == std::string_view::npos || star_name >= name.size()) {
            return false;
        }
        at = star;
        n = ++star_name;
    }
}
