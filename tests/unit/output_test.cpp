// Names as a terminal is shown them: every control escaped, whatever the bytes around it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "output.hpp"

namespace {

struct EscapeCase {
    std::string name;
    std::string shown;  // by escaped_for_terminal
};

TEST(EscapedForTerminal, EachSequenceJudgedWhereItStands) {
    // A hex escape runs on through hex digits, hence the split literals.
    // clang-format off
    const EscapeCase cases[] = {
        {"plain name.txt ~!", "plain name.txt ~!"},
        {"y\xff\xc2\x9b" "2J", "y\xff\\xC2\\x9B2J"},  // a stray byte, then an encoded CSI
        {"\x9b", "\\x9B"},                            // CSI as one 8-bit byte
        {"caf\xc3\xa9\xc2\x85x", "caf\xc3\xa9\\xC2\\x85x"},  // C1 in a name that is UTF-8
        {"\xc3\xa9\t\x1b[2J\x7f\xc3\xa9", "\xc3\xa9\\x09\\x1B[2J\\x7F\xc3\xa9"},
        {std::string("a\0b", 3), "a\\x00b"},
        // Continuation bytes 0x80 to 0x9F inside well-formed sequences are not controls.
        {"\xc4\x80\xe2\x80\x9c\xf0\x9f\x98\x80", "\xc4\x80\xe2\x80\x9c\xf0\x9f\x98\x80"},
        {"a\xe2\x82", "a\xe2\\x82"},                  // cut short at the end
        {"a\xc2", "a\xc2"},
        {"\xe2\x9b" "A", "\xe2\\x9B" "A"},            // a lead whose sequence breaks off
        {"\xc1\x9b", "\xc1\\x9B"},                    // the overlong form of CSI is no sequence
        {"\xe0\x82\x9b", "\xe0\\x82\\x9B"},          // nor its three-byte form
        {"\xed\xa0\x80", "\xed\xa0\\x80"},          // a surrogate is no character
        {"\xff\xfe\xa0", "\xff\xfe\xa0"},             // stray bytes outside 0x80 to 0x9F are kept
    };
    // clang-format on
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(escaped_for_terminal(c.name), c.shown);
    }
}

TEST(ShownNames, EscapedOnlyOnTheTerminalStream) {
    auto out = std::make_unique<Output>();
    std::string name = "y\xff\xc2\x9b\x1b";
    out->to_terminal = true;
    EXPECT_EQ(shown_on_output(*out, name), "y\xff\\xC2\\x9B\\x1B");
    EXPECT_EQ(shown_in_message(*out, name), name);
    out->to_terminal = false;
    out->errors_to_terminal = true;
    EXPECT_EQ(shown_on_output(*out, name), name);
    EXPECT_EQ(shown_in_message(*out, name), "y\xff\\xC2\\x9B\\x1B");
}

}  // namespace
