// Shell patterns against names, as a walk's --exclude matches them. The tool's own
// matcher, which Windows uses, is held to glibc's fnmatch on one table: each row gives
// glibc's answer, and where the system's matcher is glibc's it is asked too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../src/exclude.hpp"
#include "../../src/platform/platform.hpp"
#include "../../src/shell_pattern.hpp"

namespace {

constexpr bool SYSTEM_FNMATCH_IS_GLIBC = VEXTAL_SYSTEM_FNMATCH_IS_GLIBC;

struct PatternCase {
    const char* pattern;
    const char* name;
    bool matches;  // as glibc's fnmatch(pattern, name, 0) in the C locale answers
};

const PatternCase kShellPatternCases[] = {
    // "*", "?" and "\"
    {"*.o", "main.o", true},
    {"*.o", "main.c", false},
    {"*", ".hidden", true},  // a leading dot is like any other byte
    {"x?", "x", false},
    {"a*b*c", "aXbYbZc", true},
    {"a*b*c", "aXbYbZ", false},
    {"**a", "ba", true},
    {"*]", "a]", true},
    {"*]", "a", false},
    {"\\a", "a", true},
    {"\\*", "x", false},
    {"a\\", "a\\", false},  // a "\" that ends a pattern matches nothing
    {"*\\", "a\\", false},
    {"", "", true},
    {"", "a", false},
    // sets of bytes and ranges
    {"[!a-c]", "b", false},
    {"[!a-c]", "d", true},
    {"[^ab]", "a", false},
    {"[]a]", "]", true},  // the first "]" is a byte of the set
    {"[!]]", "]", false},
    {"[a-]", "-", true},
    {"[a-]", "b", false},
    {"[--0]", ".", true},
    {"[z-a]", "m", false},  // a range backwards holds nothing
    {"[a\\-z]", "m", false},
    {"[a\\-z]", "-", true},
    {"[\\]]", "]", true},
    {"[\x80-\xff]", "\xe9", true},  // bytes past 0x7F are bytes too
    {"[a-", "a", false},            // a range that runs into the end: nothing
    {"*[x-", "a[x-", false},
    // never closed: the "[" is itself
    {"[", "[", true},
    {"[!", "[!", true},
    {"[ab", "[ab", true},
    {"[ab", "a", false},
    {"[[", "[[", true},
    // classes
    {"[[:digit:]]x", "7x", true},
    {"[[:punct:][:space:]]", " ", true},
    {"[[:ALPHA:]]", "A]", true},  // no class name: "[", ":", "A", ... and a "]" after
    {"[[:ALPHA:]]", "A", false},
    {"[[:foo:]x]", "x", false},  // an unknown class: nothing
    {"[[::]]", ":", false},
    {"[[:zz:]]", "z]", true},  // class names stop short of "z"
    {"[[:alpha:]", "[a", true},
    {"[[:alpha:]", "a", false},
    {"[[:][:]", "[:", true},
    {"[[:][:]", "::", true},
    {"[[:][:]", "[", false},
    // collating symbols and equivalence classes, of one byte each
    {"[[.a.]-z]", "m", true},
    {"[[.a.]-z]", "a", true},
    {"[[.a.]-z]", "[", false},
    {"[a-[.z.]]", "q", true},
    {"[[.a.]]", "a", true},
    {"[[.ab.]]", "a", false},
    {"[[.a.]-]", "a", false},  // a symbol before "-]" is no byte of the set
    {"[[.a.]-]", "-", true},
    {"[x[.ab.]]", "x", true},  // once "x" matched, the rest is only passed over
    {"[[=a=]]", "a", true},
    {"[[=ab=]]", "a]", true},  // no equivalence class: "[", "=", "a", ... and a "]"
    {"[[=ab=]]", "a", false},
    {"[b[=ab=]]", "b]", false},  // but passed over after a match, it is malformed
};

TEST(ShellPattern, OwnMatcherGivesGlibcAnswers) {
    for (const PatternCase& c : kShellPatternCases) {
        SCOPED_TRACE(testing::Message()
                     << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"");
        EXPECT_EQ(matches_shell_pattern(c.pattern, c.name), c.matches);
        if (SYSTEM_FNMATCH_IS_GLIBC) {
            EXPECT_EQ(system_matches_pattern(c.pattern, c.name), c.matches);
        }
    }
}

TEST(ShellPattern, LongClassNameIsMalformed) {
    // glibc gives up on a class name of 2048 letters, found or not, and on one of 2047
    // once a byte has matched.
    const std::string letters(2047, 'a');
    const struct {
        std::string pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"[[:" + letters + "0]", "0", true},
        {"[[:" + letters + "a0]", "0", false},
        {"[x[:" + letters.substr(1) + "0]", "x", true},
        {"[x[:" + letters + "0]", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.size());
        EXPECT_EQ(matches_shell_pattern(c.pattern, c.name), c.matches);
        if (SYSTEM_FNMATCH_IS_GLIBC) {
            EXPECT_EQ(system_matches_pattern(c.pattern.c_str(), c.name), c.matches);
        }
    }
}

// A pattern without wildcards is a name, as the classic tree tools take one.
const PatternCase kExcludeCases[] = {
    {"a\\b", "ab", true},    // its escapes taken away
    {"a\\", "a\\", true},    // then a "\" at the end is itself
    {"*a\\", "a\\", false},  // but not in a pattern
    {"\\*", "*", true},     {"sub/a.o", "a.o", false}, {"[[:ALPHA:]]", "A]", true},
};

TEST(ExcludePatterns, MatchNamesAsTreeToolsDo) {
    for (const PatternCase& c : kExcludeCases) {
        EXPECT_EQ(matches_pattern(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
    }
}

TEST(ExcludePatterns, PatternFileLines) {
    using namespace std::string_literals;
    std::vector<std::string> patterns;
    add_pattern_lines("*.o\n\n  \n build \t\r\nlast", patterns);
    EXPECT_EQ(patterns, (std::vector<std::string>{"*.o", " build", "last"}));
    EXPECT_TRUE(is_excluded(patterns, " build"));
    EXPECT_FALSE(is_excluded(patterns, "build"));
    // A NUL ends a line's pattern, once the white space has gone from the line's end.
    patterns.clear();
    add_pattern_lines("a\0b\nc \0d  \n \0 \n\0x\ne \0\t\r\n"s, patterns);
    EXPECT_EQ(patterns, (std::vector<std::string>{"a", "c ", " ", "", "e "}));
    EXPECT_FALSE(is_excluded(patterns, "x"));
}

}  // namespace
