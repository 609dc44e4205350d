/*
 * Turns the command line into a CommandLine record and writes the help and version texts.
 * parse_command_line walks the leading arguments that start with "-": a long option is looked up
 * in LONG_OPTIONS by read_long_option and stored by apply_long_option, a short one is read in
 * place. Nothing is printed or thrown for a bad line; the record's action tells what went wrong,
 * and an index of -1 stops the callers. Accepted long options are also noted in `given`, which
 * check_together searches for clashes once the options are read. The same table produces the long
 * options' help.
 */
#include "options.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "patch/patch_writer.hpp"

namespace {

bool is_help_form(const char* argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "-?") == 0 ||
           std::strcmp(argument, "--help") == 0;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// 99 is above any base used here, so a loop that tests for less than its base stops at the NUL and
// at other characters alike.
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

// Reads the longest number at the start and ignores what follows: "12abc" is 12, "0x10" is 16,
// "010" is 8. Text without a number gives 0, the same as a written 0; parse_command_line takes 0
// as no valid option.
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
    // A hex digit must follow the x; "0x" alone falls to the octal branch and gives 0.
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
        // Held at 2^31 + 1, the magnitude times 16 still fits 64 bits, so no number of digits can
        // overflow it.
        if (magnitude > CEILING) {
            magnitude = CEILING + 1;
        }
    }
    if (negative) {
        // The test includes 2^31 itself, so that number never reaches the cast, whose type could
        // not hold it.
        return magnitude >= CEILING ? std::numeric_limits<std::int32_t>::min()
                                    : -static_cast<std::int32_t>(magnitude);
    }
    return magnitude >= CEILING ? std::numeric_limits<std::int32_t>::max()
                                : static_cast<std::int32_t>(magnitude);
}

// Stricter than read_option_number: no sign, space or octal, and whatever follows the digits must
// be a unit. "010" is 10, "4K" is 4096, "0x10K" is 16384; "", "K", "10B" and anything above the
// largest int64 give nullopt.
std::optional<std::uint64_t> read_byte_count(std::string_view text) {
    constexpr std::uint64_t LARGEST = std::numeric_limits<std::int64_t>::max();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && digit_value(text[digits]) < base; ++digits) {
        auto digit = static_cast<std::uint64_t>(digit_value(text[digits]));
        if (value > (LARGEST - digit) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + digit;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    std::string_view suffix = text.substr(digits);
    if (suffix.empty()) {
        return value;
    }
    static constexpr std::string_view POWERS = "KMGTPE";
    char letter = suffix[0] == 'k' ? 'K' : suffix[0];
    std::size_t power = POWERS.find(letter);
    std::string_view rest = suffix.substr(1);
    if (power == std::string_view::npos || (!rest.empty() && rest != "B" && rest != "iB")) {
        return std::nullopt;
    }
    // "kB" and "MB" count in thousands; "K", "KiB", "M" and "MiB" in 1024s.
    std::uint64_t unit = rest == "B" ? 1000 : 1024;
    // The letter's place in POWERS is one less than its power, hence <=. "2MB" goes 2, 2000,
    // 2000000; "8E" would be 2^63, one past the limit, and is refused in the last round.
    for (std::size_t i = 0; i <= power; ++i) {
        if (value > LARGEST / unit) {
            return std::nullopt;
        }
        value *= unit;
    }
    return value;
}

namespace {

// "--" and a letter: a long option. Anything else after "-" is read by its second
// character, as always ("--5" is a limit of -5).
bool is_long_option(const char* argument) {
    return argument[0] == '-' && argument[1] == '-' &&
           ((argument[2] >= 'a' && argument[2] <= 'z') ||
            (argument[2] >= 'A' && argument[2] <= 'Z'));
}

const LongOptionRow* find_long_option(std::string_view name) {
    for (const LongOptionRow& row : LONG_OPTIONS) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Takes a long option's value into the settings; false if it cannot be read.
bool apply_long_option(CommandLine& line, LongOption option, const char* value) {
    RunSettings& settings = line.settings;
    // Only map tests `value` for null. The other cases that read it count on read_long_option
    // having turned away an option without its value.
    switch (option) {
        case LongOption::ignore_initial: {
            std::string_view text(value);
            std::size_t colon = text.find(':');
            // "16:32" skips 16 and 32 bytes, "16" alone skips 16 in both: without a colon substr
            // takes the whole text. Neither is stored unless both can be read.
            std::optional<std::uint64_t> first = read_byte_count(text.substr(0, colon));
            std::optional<std::uint64_t> second = first;
            if (colon != std::string_view::npos) {
                second = read_byte_count(text.substr(colon + 1));
            }
            if (!first || !second) {
                return false;
            }
            settings.skip[0] = *first;
            settings.skip[1] = *second;
            return true;
        }
        case LongOption::bytes: {
            std::optional<std::uint64_t> limit = read_byte_count(value);
            if (!limit) {
                return false;
            }
            settings.byte_limit = *limit;
            return true;
        }
        case LongOption::summary:
            settings.summary = true;
            return true;
        case LongOption::git:
            // parse_command_line looks for this action after each long option and reads the rest
            // of the line as git's.
            line.action = Action::git_diff;
            settings.summary = true;
            return true;
        case LongOption::colour: {
            std::string_view when(value);
            // Matched to COLOUR_VALUES by index, so the two must keep the same order.
            constexpr When WHENS[] = {When::automatic, When::always, When::never};
            for (std::size_t i = 0; i < std::size(COLOUR_VALUES); ++i) {
                if (when == COLOUR_VALUES[i]) {
                    settings.colour = WHENS[i];
                    return true;
                }
            }
            return false;
        }
        case LongOption::progress:
            settings.progress = When::always;
            return true;
        case LongOption::no_progress:
            settings.progress = When::never;
            return true;
        case LongOption::archives:
            // Sets recursive without putting that option in `given`, so a clash with --archives
            // needs a row of its own in NOT_TOGETHER.
            settings.archives = true;
            settings.recursive = true;
            return true;
        case LongOption::recursive:
            settings.recursive = true;
            return true;
        case LongOption::json:
            settings.json = true;
            return true;
        case LongOption::brief:
            settings.brief = true;
            return true;
        case LongOption::exclude:
            settings.exclude_patterns.emplace_back(value);
            return true;
        case LongOption::exclude_from:
            line.exclude_files.push_back(value);
            return true;
        case LongOption::align:
            settings.align = true;
            return true;
        case LongOption::patch:
            settings.patch_file = value;
            // An empty name is refused because check_together reads an empty patch_file as no
            // --patch at all.
            return *value != '\0';
        case LongOption::ignore: {
            std::string_view text(value);
            std::size_t colon = text.find(':');
            // Here the colon is required: "0x40:16" is the 16 bytes from 64. Each use of the
            // option adds a range.
            if (colon == std::string_view::npos) {
                return false;
            }
            std::optional<std::uint64_t> offset = read_byte_count(text.substr(0, colon));
            std::optional<std::uint64_t> length = read_byte_count(text.substr(colon + 1));
            if (!offset || !length || *length == 0 || *offset > UINT64_MAX - *length) {
                return false;
            }
            settings.ignore_ranges.push_back({*offset, *length, MaskField::range});
            return true;
        }
        case LongOption::ignore_stamps:
            settings.ignore_stamps = true;
            return true;
        case LongOption::context: {
            constexpr std::uint64_t MOST_CONTEXT = 4096;
            std::optional<std::uint64_t> bytes = read_byte_count(value);
            // The bound also makes the cast to 32 bits lossless. "4K" is just accepted, and so is
            // 0.
            if (!bytes || *bytes > MOST_CONTEXT) {
                return false;
            }
            settings.context = static_cast<std::uint32_t>(*bytes);
            return true;
        }
        case LongOption::map: {
            constexpr std::uint32_t DEFAULT_ROWS = 16;
            constexpr std::uint64_t MOST_ROWS = 1000;
            // A bare --map gets the default; "--map=" has a value, an empty one, and is refused.
            if (value == nullptr) {
                settings.map_rows = DEFAULT_ROWS;
                return true;
            }
            std::optional<std::uint64_t> rows = read_byte_count(value);
            if (!rows || *rows < 1 || *rows > MOST_ROWS) {
                return false;
            }
            settings.map_rows = static_cast<std::uint32_t>(*rows);
            return true;
        }
        case LongOption::help:
        case LongOption::version:
            return true;  // read_long_option ends the line there
    }
    return false;
}

// Reads the long option at argv[next]; returns the index of its last argument (its value
// may be the next one), or -1 when the line ends there: with a misuse, recorded in
// `line`, or with --version.
int read_long_option(CommandLine& line, int argc, const char* const* argv, int next) {
    const char* argument = argv[next];
    std::string_view text(argument + 2);
    std::size_t equals = text.find('=');
    const LongOptionRow* row = find_long_option(text.substr(0, equals));
    // --help is the usage text as the first argument alone, where the short forms are.
    if (row == nullptr || row->option == LongOption::help) {
        line.action = Action::unknown_option;
        line.unknown_option = argument;
        return -1;
    }
    std::string_view typed(argument, 2 + row->name.size());
    // `equals` counts from after the "--", hence the 2 added back. In "--bytes=5" it is 5, and the
    // value starts at 2 + 5 + 1 = 8.
    const char* value = equals == std::string_view::npos ? nullptr : argument + 2 + equals + 1;
    if (row->takes_value && value == nullptr) {
        if (next + 1 < argc) {
            // Whatever comes next is the value, even if it starts with "-": "--bytes -5" fails as
            // a bad value. Moving `next` makes the returned index cover it.
            value = argv[++next];
        }
        if (value == nullptr) {
            line.action = Action::bad_value;
            line.bad_option = typed;
            return -1;
        }
    }
    bool value_refused = !row->takes_value && !row->value_after_equals && value != nullptr;
    if (value_refused || !apply_long_option(line, row->option, value)) {
        line.action = Action::bad_value;
        line.bad_option = typed;
        line.bad_value = value;
        return -1;
    }
    if (row->option == LongOption::version) {
        line.action = Action::show_version;  // whatever came before it
        return -1;
    }
    line.given.push_back(row->option);
    return next;
}

// Options that cannot go together, each pair named in its own message: a walk has no one
// pair to patch, the others would make a patch of part of the files, or none; masks and
// the look ahead would each move the other; a map is no listing to be brief or JSON.
struct NotTogether {
    LongOption option;
    LongOption with;
    std::string_view message;
};

// Checked from the top, and the first clash is the one reported: --patch with both --archives and
// --json names --archives. The order in which the options were typed does not matter.
constexpr NotTogether NOT_TOGETHER[] = {
    {LongOption::patch, LongOption::archives, "--patch cannot be used with --archives.\n"},
    {LongOption::patch, LongOption::recursive, "--patch cannot be used with --recursive.\n"},
    {LongOption::patch, LongOption::json, "--patch cannot be used with --json.\n"},
    {LongOption::patch, LongOption::brief, "--patch cannot be used with --brief.\n"},
    {LongOption::patch, LongOption::git, "--patch cannot be used with --git.\n"},
    {LongOption::patch, LongOption::ignore_initial,
     "--patch cannot be used with --ignore-initial.\n"},
    {LongOption::patch, LongOption::bytes, "--patch cannot be used with --bytes.\n"},
    {LongOption::patch, LongOption::ignore, "--patch cannot be used with --ignore.\n"},
    {LongOption::patch, LongOption::ignore_stamps,
     "--patch cannot be used with --ignore-stamps.\n"},
    {LongOption::patch, LongOption::map, "--patch cannot be used with --map.\n"},
    {LongOption::patch, LongOption::context, "--patch cannot be used with --context.\n"},
    {LongOption::ignore, LongOption::align, "--ignore cannot be used with --align.\n"},
    {LongOption::context, LongOption::align, "--context cannot be used with --align.\n"},
    {LongOption::ignore_stamps, LongOption::align,
     "--ignore-stamps cannot be used with --align.\n"},
    {LongOption::map, LongOption::json, "--map cannot be used with --json.\n"},
    {LongOption::map, LongOption::brief, "--map cannot be used with --brief.\n"},
    {LongOption::map, LongOption::align, "--map cannot be used with --align.\n"},
};

bool given(const CommandLine& line, LongOption option) {
    return std::find(line.given.begin(), line.given.end(), option) != line.given.end();
}

// Options the line gives that cannot go together, or a patch's name in no patch format:
// a misuse.
void check_together(CommandLine& line) {
    // An action already set to a misuse or to the version stays as it is; read_git_options may
    // have left one.
    if (line.action != Action::compare && line.action != Action::git_diff) {
        return;
    }
    const std::string& patch = line.settings.patch_file;
    if (!patch.empty() && !patch_format_for(patch)) {
        line.action = Action::misuse;
        line.misuse = "--patch: ";
        line.misuse_name = patch.c_str();
        line.misuse_end = ": the name must end in .vcdiff, .vcd, .xd3 or .bps.\n";
        return;
    }
    for (const NotTogether& pair : NOT_TOGETHER) {
        if (given(line, pair.option) && given(line, pair.with)) {
            line.action = Action::misuse;
            line.misuse = pair.message;
            return;
        }
    }
}

// Reads the long options after --git, where git's diff.NAME.command may hold some
// ("vextal --git --align"), and takes the rest as git's arguments, which git appends to
// the command. git's first argument is a path, which may start with "-": the options end
// at the first argument that is not "--" and a letter, or after a "--", which lets a
// command hold them safely for a path that does start so.
void read_git_options(CommandLine& line, int argc, const char* const* argv, int next) {
    for (; next < argc; ++next) {
        // Must come before the next test, which would also stop at "--" but leave it as git's
        // first argument.
        if (std::strcmp(argv[next], "--") == 0) {
            ++next;
            break;
        }
        if (!is_long_option(argv[next])) {
            break;
        }
        next = read_long_option(line, argc, argv, next);
        if (next < 0) {
            return;
        }
    }
    // Points into argv, which must live as long as it is used. The count may be 0 and is not
    // judged here.
    line.git_arguments = argv + next;
    line.git_argument_count = argc - next;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    if (argc < 3 || is_help_form(argv[1])) {
        return line;
    }
    int next = 1;
    // Stops at the first argument without a "-", so options after a file name are not read as
    // such. An empty argument stops it too and counts as a name.
    for (; next < argc && argv[next][0] == '-'; ++next) {
        const char* option = argv[next];
        if (is_long_option(option)) {
            next = read_long_option(line, argc, argv, next);
            if (next < 0) {
                return line;
            }
            if (line.action == Action::git_diff) {
                read_git_options(line, argc, argv, next + 1);
                check_together(line);
                return line;
            }
        } else if (option[1] == 'b') {
            // Only the second character counts here: "-bytes" is -b too.
            line.settings.strings_mode = false;
        } else if (option[1] == 'o') {
            line.settings.show_original = true;
        } else if (std::int32_t limit = read_option_number(option + 1); limit != 0) {
            line.settings.diff_limit = limit;
        } else {
            // Reached whenever the number reads as 0: "-0", a lone "-" and an unknown letter are
            // all refused alike.
            line.action = Action::unknown_option;
            line.unknown_option = option;
            return line;
        }
    }
    if (argc - next < 2) {
        line.action = Action::too_few_names;
        return line;
    }
    // Set before check_together, which leaves other actions alone. Arguments after the second name
    // are not looked at.
    line.action = Action::compare;
    line.changed_name = argv[next];
    line.original_name = argv[next + 1];
    check_together(line);
    return line;
}

int search_threads(const char* setting, int processors) {
    constexpr int MOST_BY_DEFAULT = 8;  // more add little: the bytes must cross the memory bus
    constexpr int MOST_ASKED = 256;
    if (setting != nullptr && *setting != '\0') {
        int asked = 0;
        const char* p = setting;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Growth stops once past 256, so `asked` is at most 256 * 10 + 9 = 2569 however many
            // digits there are.
            asked = asked > MOST_ASKED ? asked : asked * 10 + (*p - '0');
        }
        // Only a whole number of at least 1 counts; "0", "4x" and "-1" fall through to the
        // default. "1000" gives 256.
        if (*p == '\0' && asked >= 1) {
            return asked < MOST_ASKED ? asked : MOST_ASKED;
        }
    }
    // 4 processors give 4 threads, 16 give 8, and a count of 0 or less gives 1.
    return processors < MOST_BY_DEFAULT ? (processors > 0 ? processors : 1) : MOST_BY_DEFAULT;
}

namespace {

// One line for each long option of the table, so that the help cannot leave one out:
// "  --name=VALUE  text", the text wrapped at word ends onto lines of six spaces' indent.
void write_long_option_help(Output& out) {
    constexpr std::size_t WIDTH = 79;
    constexpr std::string_view CONTINUATION = "      ";
    put_text(out, "\n");
    for (const LongOptionRow& row : LONG_OPTIONS) {
        std::string line = "  --";
        line += row.name;
        if (row.takes_value) {
            line += '=';
            line += row.value_name;
        } else if (row.value_after_equals) {
            line += "[=";
            line += row.value_name;
            line += ']';
        }
        line += "  ";
        std::string_view text = row.help;
        while (!text.empty()) {
            // 0 when the line is already over the width, where a plain subtraction would wrap.
            std::size_t room = WIDTH > line.size() ? WIDTH - line.size() : 0;
            std::size_t cut = text.size();
            if (cut > room) {
                // The search may find a space at index `room` itself, as that space is dropped and
                // the line is then exactly 79 wide. Without one, the cut moves to the first space
                // after it or to the end of the text, so a long word overruns the width rather
                // than being split.
                std::size_t space = text.rfind(' ', room);
                cut = space == std::string_view::npos || space == 0 ? text.find(' ') : space;
                cut = cut == std::string_view::npos ? text.size() : cut;
            }
            line += text.substr(0, cut);
            text.remove_prefix(cut);
            // Dropping the space makes the text shorter each round even when the cut is 0, so the
            // loop ends.
            if (!text.empty()) {
                text.remove_prefix(1);  // the space the line ends at
                put_text(out, line);
                put_text(out, "\n");
                line = CONTINUATION;
            }
        }
        put_text(out, line);
        put_text(out, "\n");
    }
}

}  // namespace

void write_version(Output& out) { put_text(out, "vextal " VEXTAL_VERSION "\n"); }

void write_usage(Output& out) {
    write_version(out);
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
    // The short options above are written by hand; a long option needs only its row in the table
    // to appear.
    write_long_option_help(out);
}
