#include "exclude.hpp"

#include <cstring>
#include <optional>

#include "platform/platform.hpp"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_between(unsigned char c, char low, char high) { return c >= low && c <= high; }

// Whether c is in the class called `name`, as the C locale has them: bytes past 0x7F are
// in none.
bool in_class(std::string_view name, unsigned char c) {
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
        {"space", is_space(static_cast<char>(c))},
        {"upper", upper},
        {"xdigit", digit || is_between(c, 'a', 'f') || is_between(c, 'A', 'F')},
    };
    for (const auto& known : CLASSES) {
        if (known.name == name) {
            return known.holds;
        }
    }
    return false;
}

// How a set ("[...]") at the start of `pattern` matched a byte.
struct SetMatch {
    std::size_t length;  // of the set in the pattern; 0: no set starts here, "[" is itself
    bool matched;
    bool impossible;  // a range that runs into the pattern's end: the pattern matches nothing
};

SetMatch match_set(std::string_view pattern, unsigned char c) {
    std::size_t at = 1;
    bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    at += negated ? 1 : 0;
    bool matched = false;
    bool first = true;
    while (at < pattern.size()) {
        if (pattern[at] == ']' && !first) {
            return {at + 1, matched != negated, false};
        }
        first = false;
        // "[:class:]", and "[=c=]" or "[.c.]" (in bytes, just c).
        if (pattern[at] == '[' && at + 1 < pattern.size() &&
            (pattern[at + 1] == ':' || pattern[at + 1] == '=' || pattern[at + 1] == '.')) {
            char kind = pattern[at + 1];
            const char closing[3] = {kind, ']', '\0'};
            std::size_t end = pattern.find(closing, at + 2);
            if (end != std::string_view::npos) {
                std::string_view inside = pattern.substr(at + 2, end - at - 2);
                if (kind == ':') {
                    matched = matched || in_class(inside, c);
                } else {
                    matched = matched ||
                              (inside.size() == 1 && static_cast<unsigned char>(inside[0]) == c);
                }
                at = end + 2;
                continue;
            }
        }
        if (pattern[at] == '\\' && at + 1 < pattern.size()) {
            ++at;
        }
        auto low = static_cast<unsigned char>(pattern[at]);
        ++at;
        auto high = low;
        if (at + 1 == pattern.size() && pattern[at] == '-') {
            return {0, false, true};
        }
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
            at += pattern[at + 1] == '\\' && at + 2 < pattern.size() ? 2U : 1U;
            high = static_cast<unsigned char>(pattern[at]);
            ++at;
        }
        matched = matched || (c >= low && c <= high);
    }
    return {0, false, false};  // never closed: the "[" stands for itself
}

// How one pattern element at the start of `pattern` matched the byte c.
struct Step {
    std::size_t length;  // of the element in the pattern; 0: the pattern can match nothing
    bool matched;
};

Step match_one(std::string_view pattern, unsigned char c) {
    switch (pattern[0]) {
        case '?':
            return {1, true};
        case '[': {
            SetMatch set = match_set(pattern, c);
            if (set.impossible) {
                return {0, false};
            }
            if (set.length > 0) {
                return {set.length, set.matched};
            }
            return {1, c == '['};
        }
        case '\\':
            if (pattern.size() < 2) {
                return {0, false};  // a "\" that ends the pattern escapes nothing
            }
            return {2, static_cast<unsigned char>(pattern[1]) == c};
        default:
            return {1, static_cast<unsigned char>(pattern[0]) == c};
    }
}

// A pattern with no "*", "?", "[" or "]" but escaped ones is a name, each "\" that
// escapes a byte taken away, as the classic tree tools take it; a "\" that ends it then
// stands for itself, where as a pattern it would match nothing.
std::optional<std::string> as_plain_name(std::string_view pattern) {
    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '*' || c == '?' || c == '[' || c == ']') {
            return std::nullopt;
        }
        if (c == '\\' && i + 1 < pattern.size()) {
            c = pattern[++i];
        }
        name += c;
    }
    return name;
}

}  // namespace

// Each "*" matches as little as it can, and one more byte at a time when the rest fails:
// only the last "*" need be gone back to, so the time is at most the product of lengths.
bool matches_pattern(std::string_view pattern, std::string_view name) {
    if (std::optional<std::string> plain = as_plain_name(pattern)) {
        return *plain == name;
    }
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;  // the element after the last "*"
    std::size_t star_name = 0;                  // where that "*" stops matching now
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_name = n;
            continue;
        }
        if (p < pattern.size()) {
            Step step = match_one(pattern.substr(p), static_cast<unsigned char>(name[n]));
            if (step.length == 0) {
                return false;
            }
            if (step.matched) {
                p += step.length;
                ++n;
                continue;
            }
        }
        if (star == std::string_view::npos) {
            return false;
        }
        p = star;
        n = ++star_name;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool is_excluded(const std::vector<std::string>& patterns, std::string_view name) {
    for (const std::string& pattern : patterns) {
        if (matches_pattern(pattern, name)) {
            return true;
        }
    }
    return false;
}

void add_pattern_lines(std::string_view text, std::vector<std::string>& patterns) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && is_space(line.back())) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            patterns.emplace_back(line);
        }
    }
}

PatternFileRead read_pattern_file(const char* name, std::vector<std::string>& patterns) {
    FileHandle file = open_for_reading(name);
    if (file == NO_FILE) {
        return PatternFileRead::cannot_open;
    }
    std::string text;
    unsigned char block[16 * 1024];
    std::int64_t got = 0;
    while ((got = read_some(file, block, sizeof block)) > 0) {
        text.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
    }
    close_file(file);
    if (got < 0) {
        return PatternFileRead::cannot_read;
    }
    add_pattern_lines(text, patterns);
    return PatternFileRead::read;
}
