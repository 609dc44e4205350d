// The command line: how an option's number is read, and how arguments become a run.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.hpp"

namespace {

// strtol with base 0, held to the 32-bit range: what an option's number must read as.
std::int32_t strtol_reading(const char* text) {
    long value = std::strtol(text, nullptr, 0);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    return value < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(value);
}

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
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        EXPECT_EQ(read_option_number(text), strtol_reading(text));
    }
}

struct LineCase {
    std::vector<const char*> arguments;  // after the program's name
    Action action;
    bool strings_mode;
    std::int32_t diff_limit;
    bool show_original;
    std::string changed;  // or the unknown option
    std::string original;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    for (const char* argument : c.arguments) {
        *os << argument << ' ';
    }
}

class Line : public testing::TestWithParam<LineCase> {};

TEST_P(Line, Parses) {
    const LineCase& c = GetParam();
    std::vector<const char*> argv = {"vextal"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(line.action, c.action);
    if (c.action == Action::unknown_option) {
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

constexpr Action USAGE = Action::show_usage;
constexpr Action UNKNOWN = Action::unknown_option;
constexpr Action COMPARE = Action::compare;
constexpr Action TOO_FEW = Action::too_few_names;

INSTANTIATE_TEST_SUITE_P(
    Arguments, Line,
    testing::Values(LineCase{{}, USAGE, true, 88, false, "", ""},
                    LineCase{{"a"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"-b"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"-?", "a", "b"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"/?", "a"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"--help", "a", "b"}, USAGE, true, 88, false, "", ""},
                    LineCase{{"-o", "-?", "a", "b"}, UNKNOWN, true, 88, false, "-?", ""},
                    LineCase{{"-o", "--help", "a", "b"}, UNKNOWN, true, 88, false, "--help", ""},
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
        return "line" + std::to_string(param.index);
    });

}  // namespace
