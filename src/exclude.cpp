#include "exclude.hpp"

#include <cstring>
#include <optional>

#include "platform/platform.hpp"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

bool matches_pattern(const std::string& pattern, const std::string& name) {
    if (std::optional<std::string> plain = as_plain_name(pattern)) {
        return *plain == name;
    }
    return system_matches_pattern(pattern.c_str(), name.c_str());
}

bool is_excluded(const std::vector<std::string>& patterns, std::string_view name) {
    const std::string name_text(name);  // fnmatch reads C strings
    for (const std::string& pattern : patterns) {
        if (matches_pattern(pattern, name_text)) {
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
        // The white space goes from the line's end, before a NUL cuts the pattern short:
        // "a \0b \n" is the pattern "a ".
        if (!line.empty()) {
            patterns.emplace_back(line.substr(0, line.find('\0')));
        }
    }
}

PatternFileRead read_pattern_file(const char* name, std::vector<std::string>& patterns) {
    bool from_standard_input = std::strcmp(name, "-") == 0;
    FileHandle file = from_standard_input ? standard_input_file() : open_for_reading(name);
    if (file == NO_FILE) {
        return PatternFileRead::cannot_open;
    }
    std::string text;
    unsigned char block[16 * 1024];
    std::int64_t got = 0;
    while ((got = read_some(file, block, sizeof block)) > 0) {
        text.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
    }
    if (!from_standard_input) {
        close_file(file);
    }
    if (got < 0) {
        return PatternFileRead::cannot_read;
    }
    add_pattern_lines(text, patterns);
    return PatternFileRead::read;
}
