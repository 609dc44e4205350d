// Shell patterns against names, as a walk's --exclude matches them: each row is held to
// what the classic tree tools leave out for the same pattern.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/exclude.hpp"

namespace {

struct PatternCase {
    const char* pattern;
    const char* name;
    bool matches;
};

const PatternCase kPatternCases[] = {
    {"*.o", "main.o", true},
    {"*.o", "main.c", false},
    {"*", ".hidden", true},  // a leading dot is like any other byte
    {"*d", ".hid", true},
    {"x?", "xy", true},
    {"x?", "x", false},
    {"[ab]*", "build", true},
    {"[ab]*", "core", false},
    {"[!ab]*", "core", true},
    {"[^ab]*", "abc", false},
    {"[]a]", "]", true},
    {"[a-]", "-", true},
    {"[z-a]", "m", false},  // a range backwards holds nothing
    {"[[:digit:]]x", "7x", true},
    {"[[:upper:][:digit:]]", "q", false},
    {"[", "[", true},         // never closed: itself
    {"*[x-", "a[x-", false},  // a range that runs into the end matches nothing
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"\\*", "*", true},
    {"\\*", "x", false},
    {"a\\b", "ab", true},    // no wildcards: a name, its escapes taken away
    {"a\\", "a\\", true},    // then a "\" at the end is itself
    {"*a\\", "a\\", false},  // but not in a pattern
    {"sub/a.o", "a.o", false},
    {"", "", true},
};

TEST(ExcludePatterns, MatchNamesAsTreeToolsDo) {
    for (const PatternCase& c : kPatternCases) {
        EXPECT_EQ(matches_pattern(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
    }
}

TEST(ExcludePatterns, PatternFileLines) {
    std::vector<std::string> patterns;
    add_pattern_lines("*.o\n\n  \n build \t\r\nlast", patterns);
    EXPECT_EQ(patterns, (std::vector<std::string>{"*.o", " build", "last"}));
    EXPECT_TRUE(is_excluded(patterns, " build"));
    EXPECT_FALSE(is_excluded(patterns, "build"));
}

}  // namespace
