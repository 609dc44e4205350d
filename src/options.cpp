#include "options.hpp"

#include <cstring>
#include <limits>

namespace {

bool is_help_form(const char* argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "-?") == 0 ||
           std::strcmp(argument, "--help") == 0;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

}  // namespace

std::int32_t read_option_number(const char* text) {
    const char* p = text;
    while (is_space(*p)) {
        ++p;
    }
    bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
        ++p;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    // Anything past 2^31 is out of range either way, so the magnitude stops growing there.
    constexpr std::uint64_t CEILING = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    for (; digit_value(*p) < base; ++p) {
        magnitude = magnitude * static_cast<std::uint64_t>(base) +
                    static_cast<std::uint64_t>(digit_value(*p));
        if (magnitude > CEILING) {
            magnitude = CEILING + 1;
        }
    }
    if (negative) {
        return magnitude >= CEILING ? std::numeric_limits<std::int32_t>::min()
                                    : -static_cast<std::int32_t>(magnitude);
    }
    return magnitude >= CEILING ? std::numeric_limits<std::int32_t>::max()
                                : static_cast<std::int32_t>(magnitude);
}

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    if (argc < 3 || is_help_form(argv[1])) {
        return line;
    }
    int next = 1;
    for (; next < argc && argv[next][0] == '-'; ++next) {
        const char* option = argv[next];
        if (option[1] == 'b') {
            line.settings.strings_mode = false;
        } else if (option[1] == 'o') {
            line.settings.show_original = true;
        } else if (std::int32_t limit = read_option_number(option + 1); limit != 0) {
            line.settings.diff_limit = limit;
        } else {
            line.action = Action::unknown_option;
            line.unknown_option = option;
            return line;
        }
    }
    if (argc - next < 2) {
        line.action = Action::too_few_names;
        return line;
    }
    line.action = Action::compare;
    line.changed_name = argv[next];
    line.original_name = argv[next + 1];
    return line;
}

int search_threads(const char* setting, int processors) {
    constexpr int MOST_BY_DEFAULT = 8;  // more add little: the bytes must cross the memory bus
    constexpr int MOST_ASKED = 256;
    if (setting != nullptr && *setting != '\0') {
        int asked = 0;
        const char* p = setting;
        for (; *p >= '0' && *p <= '9'; ++p) {
            asked = asked > MOST_ASKED ? asked : asked * 10 + (*p - '0');
        }
        if (*p == '\0' && asked >= 1) {
            return asked < MOST_ASKED ? asked : MOST_ASKED;
        }
    }
    return processors < MOST_BY_DEFAULT ? (processors > 0 ? processors : 1) : MOST_BY_DEFAULT;
}

void write_usage(Output& out) {
    put_text(out, "vextal " VEXTAL_VERSION "\n");
    put_text(out,
             "Lists where a changed file differs from its original, byte by byte.\n"
             "Offsets, hex bytes and strings, side by side.\n"
             "\n"
             "Display the byte difference between two almost-identical files.\n"
             "\n"
             "vextal [-o] [-b] [-<n>] <changed file> <original file>\n"
             "\n"
             "  -o    display original filename, not changed\n"
             "  -b    bytes only (no strings)\n"
             "  -<n>  no more than n bytes should differ (default is 88)\n");
}
