// The command line: how an option's number is read, and how arguments become a run.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "options.hpp"

namespace {

// strtol with base 0, held to the 32-bit range: what an option's number must read as.
std::int32_t strtol_reading(const char* text) {
    // strtol stops at the first character it can't use and gives 0 when there are no digits, so
    // "20k" reads as 20, "08" as 0 (8 is no octal digit) and "- 5" as 0. A number too large for a
    // long comes back as the nearest end of long's range, which the clamp below then brings to 32
    // bits.
    long value = std::strtol(text, nullptr, 0);
    // The range is checked before the cast because narrowing first would wrap: 2147483648 would
    // turn into -2147483648 instead of staying at 2147483647.
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    return value < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(value);
}

// The expected values come from strtol_reading rather than being written out. The texts cover both
// ends of the 32-bit range and one step beyond them, leading white space, doubled signs, and
// prefixes with no digits after them. "--5" reads as 0 here; as a whole argument it gives -5,
// since the option's own dash is not part of the number.
TEST(OptionNumber, ReadsLikeStrtolWithBaseZero) {
    // clang-format off
    const char* texts[] = {
        "20", "0x20", "0X1f", "020", "20k", "0", "k", "08", "0x", "0xg", "", "-5", "+7",
        " \t12", "- 5", "-0x10", "00017", "0x7FFFFFFF", "0x80000000", "-0x80000000",
        "-0x80000001", "2147483647", "2147483648", "-2147483648", "-2147483649",
        "99999999999999999999999", "-99999999999999999999999", "0777777777777", "1e5",
        "0x1p3", "9abc", "--5", "+-5", "0b101", "\v\f\r\n3",
    };
    // clang-format on
    for (const char* text : texts) {
        // The quotes make an empty text or one made of white space visible in a failure message.
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        EXPECT_EQ(read_option_number(text), strtol_reading(text));
    }
}

// Which fields count depends on the action: a compare row uses every one, an unknown-option row
// only `changed`, and in the other rows just the action is checked, so the remaining values are
// filler.
struct LineCase {
    std::vector<const char*> arguments;  // after the program's name
    Action action;
    bool strings_mode;
    std::int32_t diff_limit;
    bool show_original;
    std::string changed;  // or the unknown option
    std::string original;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. A failing row is then shown as its arguments instead of as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    for (const char* argument : c.arguments) {
        *os << argument << ' ';
    }
}

class Line : public testing::TestWithParam<LineCase> {};

TEST_P(Line, Parses) {
    const LineCase& c = GetParam();
    // The program's name takes index 0, as in main, and is counted in the size passed on. Unlike
    // main's argv, this array has no null pointer after the last argument, so the parser has to
    // keep within the count.
    std::vector<const char*> argv = {"vextal"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    // A wrong action ends the test here, because the fields read below have a meaning only for the
    // action expected.
    ASSERT_EQ(line.action, c.action);
    if (c.action == Action::unknown_option) {
        // The expected side is a std::string, so the text is compared and not an address.
        EXPECT_EQ(line.unknown_option, c.changed);
        return;
    }
    if (c.action == Action::compare) {
        EXPECT_EQ(line.changed_name, c.changed);
        EXPECT_EQ(line.original_name, c.original);
        EXPECT_EQ(line.settings.strings_mode, c.strings_mode);
        EXPECT_EQ(line.settings.diff_limit, c.diff_limit);
        EXPECT_EQ(line.settings.show_original, c.show_original);
    }
}

// Short names keep each row of the tables below readable; the second table uses some of them too.
constexpr Action USAGE = Action::show_usage;
constexpr Action UNKNOWN = Action::unknown_option;
constexpr Action COMPARE = Action::compare;
constexpr Action TOO_FEW = Action::too_few_names;
constexpr Action VERSION = Action::show_version;

// A limit is what follows the first dash, read as an option number: "-020" is octal 16, "-20k" is
// 20 and "--5" is -5. A reading of 0 is no limit, which makes "-0", "-k", "-08" and "-0x" unknown
// options. Only the first letter of a short option counts, so "-bo" acts as -b and "-ob" as -o.
// Options are judged from left to right: with both "--version" and "-x" present, the first one
// decides.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Line,
    testing::Values(LineCase{{}, USAGE, true, 88, false, "", ""},
                    LineCase{{"a"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"-b"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"-?", "a", "b"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"/?", "a"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"--help", "a", "b"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"-o", "-?", "a", "b"}, UNKNOWN, true, 88, false, "-?", ""},
                    // --help is the usage text as the first argument only, like -? and /?.
                    LineCase{{"-o", "--help", "a", "b"}, UNKNOWN, true, 88, false, "--help", ""},
                    LineCase{
                        {"-o", "--help=x", "a", "b"}, UNKNOWN, true, 88, false, "--help=x", ""},
                    LineCase{{"--help"}, USAGE, true, 88, false, "", ""},
                    // --version anywhere among the options; alone, a lone argument.
                    LineCase{{"--version", "a", "b"}, VERSION, true, 88, false, "", ""},
                    LineCase{{"-o", "-b", "--version", "a", "b"}, VERSION, true, 88, false, "", ""},
                    LineCase{{"--version", "-x", "a", "b"}, VERSION, true, 88, false, "", ""},
                    LineCase{{"-x", "--version", "a", "b"}, UNKNOWN, true, 88, false, "-x", ""},
                    LineCase{{"--version", "a"}, VERSION, true, 88, false, "", ""},
                    LineCase{{"--version"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"a", "--version"}, COMPARE, true, 88, false, "a", "--version"},
                    LineCase{{"a", "b"}, COMPARE, true, 88, false, "a", "b"},
                    LineCase{{"a", "b", "c"}, COMPARE, true, 88, false, "a", "b"},
                    LineCase{{"-o", "-b", "-200", "a", "b"}, COMPARE, false, 200, true, "a", "b"},
                    LineCase{{"-200", "-b", "-o", "a", "b"}, COMPARE, false, 200, true, "a", "b"},
                    // The last number wins.
                    LineCase{{"-20", "-0x20", "a", "b"}, COMPARE, true, 32, false, "a", "b"},
                    LineCase{{"-020", "a", "b"}, COMPARE, true, 16, false, "a", "b"},
                    LineCase{{"-20k", "a", "b"}, COMPARE, true, 20, false, "a", "b"},
                    LineCase{{"--5", "a", "b"}, COMPARE, true, -5, false, "a", "b"},
                    LineCase{{"-bo", "a", "b"}, COMPARE, false, 88, false, "a", "b"},
                    LineCase{{"-ob", "a", "b"}, COMPARE, true, 88, true, "a", "b"},
                    LineCase{{"-bytes", "a", "b"}, COMPARE, false, 88, false, "a", "b"},
                    // Options end at the first name.
                    LineCase{{"a", "-b"}, COMPARE, true, 88, false, "a", "-b"},
                    LineCase{{"-b", "a"}, TOO_FEW, true, 88, false, "", ""},
                    LineCase{{"-o", "-b", "-5"}, TOO_FEW, true, 88, false, "", ""},
                    LineCase{{"-0", "a", "b"}, UNKNOWN, true, 88, false, "-0", ""},
                    LineCase{{"-k", "a", "b"}, UNKNOWN, true, 88, false, "-k", ""},
                    LineCase{{"-08", "a", "b"}, UNKNOWN, true, 88, false, "-08", ""},
                    LineCase{{"-0x", "a", "b"}, UNKNOWN, true, 88, false, "-0x", ""},
                    LineCase{{"-", "a", "b"}, UNKNOWN, true, 88, false, "-", ""},
                    LineCase{{"-b", "-x", "-o", "a", "b"}, UNKNOWN, true, 88, false, "-x", ""}),
    [](const testing::TestParamInfo<LineCase>& param) {
        // Test names may hold only letters, digits and underscores, which rules out the arguments
        // themselves. The index counts from 0, so line0 is the row without arguments.
        return "line" + std::to_string(param.index);
    });

// Unlike an option's number, a byte count must be used up to its last character, and a leading 0
// does not mean octal: "010" is 10 here, where "020" as a limit is 16. A bare letter or one with
// "iB" multiplies by powers of 1024, one with "B" by powers of 1000, so "1K" is 1024 and "1KB"
// 1000. Case matters too: "1k" is read, "1m" is refused.
TEST(ByteCount, ReadsDigitsAndSuffixesAndNothingElse) {
    constexpr std::uint64_t KI = 1024;
    // This is 2^63 - 1, the largest count accepted although the type could hold more. "7E" is 7 *
    // 2^60 and fits; "8E" is exactly 2^63, one too many, and is refused.
    constexpr std::uint64_t LARGEST = 9223372036854775807ULL;
    struct Reading {
        const char* text;
        // Empty means that the text must be refused, which keeps a refusal apart from a valid
        // count of 0.
        std::optional<std::uint64_t> value;
    };
    // clang-format off
    const Reading readings[] = {
        {"0", 0}, {"512", 512}, {"0x200", 512}, {"0X1f", 31}, {"010", 10},
        {"1k", KI}, {"1K", KI}, {"1KiB", KI}, {"1kB", 1000}, {"1KB", 1000},
        {"3M", 3 * KI * KI}, {"3MiB", 3 * KI * KI}, {"3MB", 3000000},
        {"2G", 2 * KI * KI * KI}, {"1T", KI * KI * KI * KI}, {"1PB", 1000000000000000ULL},
        {"7E", 7 * KI * KI * KI * KI * KI * KI}, {"0x10K", 16 * KI},
        {"9223372036854775807", LARGEST}, {"9223372036854775808", std::nullopt},
        {"8E", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt},
        {"1 ", std::nullopt}, {"abc", std::nullopt}, {"0x", std::nullopt}, {"0xg", std::nullopt},
        {"1Z", std::nullopt}, {"1m", std::nullopt}, {"1KiBB", std::nullopt},
        {"1Ki", std::nullopt}, {"1b", std::nullopt}, {"1.5K", std::nullopt},
    };
    // clang-format on
    for (const Reading& reading : readings) {
        SCOPED_TRACE(testing::Message() << '"' << reading.text << '"');
        // Two optionals are equal when both are empty or both hold the same value, so this one
        // check covers accepted and refused texts.
        EXPECT_EQ(read_byte_count(reading.text), reading.value);
    }
}

// `detail` is compared with a text put together from different results for each action. The skips
// and limit in bad-value and unknown-option rows are filler.
struct LongCase {
    std::vector<const char*> arguments;  // after the program's name
    Action action;
    std::uint64_t skip[2];
    std::uint64_t byte_limit;
    bool summary;
    std::string detail;  // the names compared, the misused option and value, or the unknown one
};

void PrintTo(const LongCase& c, std::ostream* os) {
    for (const char* argument : c.arguments) {
        *os << argument << ' ';
    }
}

// A fixture has one parameter type, so these rows need a class of their own beside Line.
class LongOptions : public testing::TestWithParam<LongCase> {};

TEST_P(LongOptions, Parse) {
    const LongCase& c = GetParam();
    std::vector<const char*> argv = {"vextal"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(line.action, c.action);
    switch (c.action) {
        case Action::compare:
            // Turning the first name into a std::string makes the plus signs join text; both names
            // are then checked in one comparison, in the order given.
            EXPECT_EQ(std::string(line.changed_name) + " " + line.original_name, c.detail);
            // Index 0 is the changed file's skip and 1 the original's. "1K:0x10" gives 1024 and
            // 16, while a single "512" sets both.
            EXPECT_EQ(line.settings.skip[0], c.skip[0]);
            EXPECT_EQ(line.settings.skip[1], c.skip[1]);
            EXPECT_EQ(line.settings.byte_limit, c.byte_limit);
            EXPECT_EQ(line.settings.summary, c.summary);
            break;
        case Action::bad_value:
            // A null value means that the option came last with no argument left for it. Writing
            // it as "(none)" avoids building a string from a null pointer and keeps it apart from
            // the empty value of "--bytes=", whose detail is "--bytes " with the space at its end.
            EXPECT_EQ(std::string(line.bad_option) + " " +
                          (line.bad_value == nullptr ? "(none)" : line.bad_value),
                      c.detail);
            break;
        case Action::unknown_option:
            EXPECT_EQ(line.unknown_option, c.detail);
            break;
        // The braces give `rest` a scope of its own; without them the jump to the default label
        // would cross its initialization, which C++ does not allow.
        case Action::git_diff: {
            std::string rest;
            // The arguments left for git are joined by single spaces, with none before the first.
            // A count of 0 leaves the text empty, as the row "--git --align" expects.
            for (int i = 0; i < line.git_argument_count; ++i) {
                rest += std::string(i > 0 ? " " : "") + line.git_arguments[i];
            }
            EXPECT_EQ(rest, c.detail);
            // No git row passes --summary, so this holds --git itself to turning the summary on.
            EXPECT_TRUE(line.settings.summary);
            EXPECT_EQ(line.settings.byte_limit, c.byte_limit);
            break;
        }
        // Too few names and the version end up here: for them the action checked above is the
        // whole result.
        default:
            break;
    }
}

constexpr Action BAD = Action::bad_value;
constexpr Action GIT = Action::git_diff;
// The limit expected when no --bytes was given.
constexpr std::uint64_t ALL = NO_BYTE_LIMIT;

// In "--git --json --bytes 9 p --bytes=1" the options up to "p" are the command's own, so the
// limit is 9 and the later "--bytes=1" goes to git untouched. Just one "--" is taken as the end of
// the options: "--git -- -- o" hands on "-- o". A value is taken whatever it looks like, so
// "--exclude --x o" leaves only "o". After --git a number such as "--5" is no limit but git's
// first argument.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LongOptions,
    testing::Values(
        LongCase{{"--ignore-initial=512", "a", "b"}, COMPARE, {512, 512}, ALL, false, "a b"},
        LongCase{{"--ignore-initial", "1K:0x10", "a", "b"}, COMPARE, {1024, 16}, ALL, false, "a b"},
        LongCase{{"--bytes=2M", "a", "b"}, COMPARE, {0, 0}, 2 * 1024 * 1024, false, "a b"},
        LongCase{{"--bytes", "0", "--summary", "a", "b"}, COMPARE, {0, 0}, 0, true, "a b"},
        // Mixed with the short options in any order; the last value wins.
        LongCase{{"-b", "--bytes=9", "-o", "--bytes=7", "-20", "a", "b"},
                 COMPARE,
                 {0, 0},
                 7,
                 false,
                 "a b"},
        // "--" and a digit is still a limit, and "--" alone an unknown option.
        LongCase{{"--5", "--summary", "a", "b"}, COMPARE, {0, 0}, ALL, true, "a b"},
        LongCase{{"--", "a", "b"}, UNKNOWN, {0, 0}, ALL, false, "--"},
        LongCase{{"--nope", "a", "b"}, UNKNOWN, {0, 0}, ALL, false, "--nope"},
        LongCase{{"--bytes-x=1", "a", "b"}, UNKNOWN, {0, 0}, ALL, false, "--bytes-x=1"},
        LongCase{{"--Summary", "a", "b"}, UNKNOWN, {0, 0}, ALL, false, "--Summary"},
        LongCase{{"--bytes=abc", "a", "b"}, BAD, {0, 0}, ALL, false, "--bytes abc"},
        LongCase{{"--bytes=", "a", "b"}, BAD, {0, 0}, ALL, false, "--bytes "},
        LongCase{{"--bytes=-1", "a", "b"}, BAD, {0, 0}, ALL, false, "--bytes -1"},
        LongCase{{"--ignore-initial=1:", "a", "b"}, BAD, {0, 0}, ALL, false, "--ignore-initial 1:"},
        LongCase{{"--ignore-initial=:1", "a", "b"}, BAD, {0, 0}, ALL, false, "--ignore-initial :1"},
        LongCase{{"--ignore-initial=1:2:3", "a", "b"},
                 BAD,
                 {0, 0},
                 ALL,
                 false,
                 "--ignore-initial 1:2:3"},
        LongCase{{"--summary=yes", "a", "b"}, BAD, {0, 0}, ALL, false, "--summary yes"},
        LongCase{{"a", "--bytes"}, COMPARE, {0, 0}, ALL, false, "a --bytes"},
        LongCase{{"-o", "--bytes"}, BAD, {0, 0}, ALL, false, "--bytes (none)"},
        // The value's argument is taken even when it looks like an option or a name.
        LongCase{{"--bytes", "-o", "a", "b"}, BAD, {0, 0}, ALL, false, "--bytes -o"},
        LongCase{{"--bytes", "10", "a"}, TOO_FEW, {0, 0}, ALL, false, ""},
        // After --git everything is git's, even what looks like an option.
        LongCase{
            {"-b", "--git", "-path", "old", "x", "y"}, GIT, {0, 0}, ALL, true, "-path old x y"},
        LongCase{{"--git", "path"}, GIT, {0, 0}, ALL, true, "path"},
        // Long options after --git are the command's own (git appends its arguments to it),
        // up to the first argument that is not one, or past a "--".
        LongCase{{"--git", "--json", "--bytes", "9", "p", "--bytes=1"},
                 GIT,
                 {0, 0},
                 9,
                 true,
                 "p --bytes=1"},
        LongCase{{"--git", "--bytes=2", "--", "--p", "o"}, GIT, {0, 0}, 2, true, "--p o"},
        LongCase{{"--git", "--", "--", "o"}, GIT, {0, 0}, ALL, true, "-- o"},
        LongCase{{"--git", "--5", "o"}, GIT, {0, 0}, ALL, true, "--5 o"},
        LongCase{{"--git", "--exclude", "--x", "o"}, GIT, {0, 0}, ALL, true, "o"},
        LongCase{{"--git", "--align"}, GIT, {0, 0}, ALL, true, ""},
        LongCase{{"--git", "--p", "o"}, UNKNOWN, {0, 0}, ALL, false, "--p"},
        LongCase{{"--git", "--help", "p"}, UNKNOWN, {0, 0}, ALL, false, "--help"},
        LongCase{{"--git", "--bytes=x", "p"}, BAD, {0, 0}, ALL, false, "--bytes x"},
        LongCase{{"--git", "--version", "p"}, VERSION, {0, 0}, ALL, false, ""}),
    [](const testing::TestParamInfo<LongCase>& param) {
        // Named by index for the same reason as the other table; the suite and fixture names keep
        // the two sets of lines apart.
        return "line" + std::to_string(param.index);
    });

}  // namespace
