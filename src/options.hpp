// The command line: options, the two names, and the usage text.
#pragma once

#include <cstdint>

#include "output.hpp"
#include "settings.hpp"

#include <optional>
#include <string_view>
#include <vector>

// too_few_names: the options used up the arguments, leaving fewer than two names; the
// usage text is shown then, but the run has failed (a script's empty variable, say).
// bad_value: a long option's value is missing or cannot be read. git_diff: run as git's
// external diff driver, on the arguments git gives it. show_version: --version among the
// options. misuse: options that cannot go together, or a value that cannot be used,
// told in its own message.
enum class Action {
    show_usage,
    show_version,
    unknown_option,
    bad_value,
    too_few_names,
    misuse,
    compare,
    git_diff,
};

// The options beyond the short ones: "--name", "--name=VALUE" or "--name VALUE".
enum class LongOption {
    ignore_initial,
    bytes,
    summary,
    git,
    colour,
    progress,
    no_progress,
    recursive,
    archives,
    json,
    brief,
    exclude,
    exclude_from,
    help,
    version,
    align,
    patch,
    ignore,
    ignore_stamps,
    context,
    map,
};

struct CommandLine {
    Action action = Action::show_usage;
    RunSettings settings;
    const char* changed_name = nullptr;
    const char* original_name = nullptr;
    const char* unknown_option = nullptr;  // the whole argument, "-" included
    // With bad_value: the option's name as typed ("--bytes") and its value, or null
    // when none was given.
    std::string_view bad_option;
    const char* bad_value = nullptr;
    // With git_diff: git's arguments, after the options that follow --git.
    const char* const* git_arguments = nullptr;
    int git_argument_count = 0;
    // The files of --exclude-from, read before anything is compared.
    std::vector<const char*> exclude_files;
    // With misuse: its message, in the parts before and after the name it shows, if any.
    std::string_view misuse;
    const char* misuse_name = nullptr;
    std::string_view misuse_end;
    // The long options the line gave, in its order.
    std::vector<LongOption> given;
};

// The table is read once, at the help and the parse: its size matters less than its rows
// reading as the help lists them. NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct LongOptionRow {
    std::string_view name;  // without the leading "--"
    LongOption option;
    bool takes_value;
    std::string_view value_name;  // as the help shows it: "--bytes=LIMIT"
    std::string_view help;        // its line in the help, after the option
    // A value only after "=", never the next argument ("--map a b" names two files).
    bool value_after_equals = false;
};

// Every long option, in the order the help lists them.
inline constexpr LongOptionRow LONG_OPTIONS[] = {
    {"ignore-initial", LongOption::ignore_initial, true, "SKIP[:SKIP2]",
     "leave out the first SKIP bytes of both files (SKIP2 of the original)"},
    {"bytes", LongOption::bytes, true, "LIMIT",
     "compare at most LIMIT bytes (a count may end in kB, K, KiB, MB, M ... E)"},
    {"summary", LongOption::summary, false, "", "a line of counts after the listing"},
    {"brief", LongOption::brief, false, "",
     "no listing: \"Files A and B differ\" for each pair whose contents or lengths differ"},
    {"recursive", LongOption::recursive, false, "",
     "walk two directories as trees, pair by pair, in name order"},
    {"archives", LongOption::archives, false, "",
     "walk the names as trees, every archive in them a directory NAME! of its members"},
    {"exclude", LongOption::exclude, true, "PATTERN",
     "in a walk, leave out every entry whose name matches the shell pattern PATTERN"},
    {"exclude-from", LongOption::exclude_from, true, "FILE",
     "in a walk, leave out the entries that match a pattern of FILE, one pattern a line"},
    {"align", LongOption::align, false, "",
     "where bytes were inserted or deleted, find where the files come back in step and go "
     "on from there (shifts of up to 64 KiB)"},
    {"patch", LongOption::patch, true, "FILE",
     "no listing: write a patch that turns the original into the changed file, VCDIFF "
     "(FILE ends in .vcdiff, .vcd or .xd3) or BPS (.bps)"},
    {"ignore", LongOption::ignore, true, "OFFSET:LENGTH",
     "take the LENGTH bytes of both files at OFFSET as equal: never listed, counted as "
     "ignored; may be repeated"},
    {"ignore-stamps", LongOption::ignore_stamps, false, "",
     "take the fields that builds stamp as equal where both files hold them (ELF build ID "
     "and debuglink CRC, PE times, checksum and CodeView GUID, gzip's time)"},
    {"context", LongOption::context, true, "N",
     "show up to N equal bytes (at most 4096) before and after each region"},
    {"map", LongOption::map, false, "ROWS",
     "in place of the listing, a picture of where the files differ, in ROWS rows (1 to 1000, "
     "16 unless given as --map=ROWS)",
     true},
    {"json", LongOption::json, false, "", "JSON Lines for programs, one object a line"},
    {"color", LongOption::colour, true, "WHEN", "colour the listing: auto, always or never"},
    {"colour", LongOption::colour, true, "WHEN", "the same as --color"},
    {"progress", LongOption::progress, false, "",
     "draw the progress line whenever standard error is a terminal"},
    {"no-progress", LongOption::no_progress, false, "", "never draw the progress line"},
    {"git", LongOption::git, false, "",
     "run as git's external diff driver, on the arguments git gives it"},
    {"help", LongOption::help, false, "", "show this text (as the first argument only)"},
    {"version", LongOption::version, false, "", "show the version, one line, and stop"},
};

/// The values --color takes, in the order completions offer them.
inline constexpr std::string_view COLOUR_VALUES[] = {"auto", "always", "never"};

/// Reads the arguments after the program's name. Options come before the changed file's
/// name; only their second character is looked at. "--help" is the usage text only as the
/// first argument. After --git come long options (the command git was told to run may
/// hold some), then git's arguments: the options end at the first argument that is not
/// "--" and a letter, or after a "--".
CommandLine parse_command_line(int argc, const char* const* argv);

/// Reads an option's number the way strtol does with base 0 (white space, a sign, then
/// 0x for hexadecimal, a leading 0 for octal, else decimal, up to the first non-digit),
/// held to the 32-bit signed range. No digits at all read as 0.
std::int32_t read_option_number(const char* text);

/// Reads a byte count: decimal or 0x hexadecimal digits and an optional suffix (kB 1000,
/// K or KiB 1024, MB 1000^2, M or MiB 1024^2, and so on through E), at most 2^63 - 1.
/// Returns nothing for anything else, signs and white space included.
std::optional<std::uint64_t> read_byte_count(std::string_view text);

/// "vextal VERSION": the one line of --version, and the usage text's first.
void write_version(Output& out);

void write_usage(Output& out);

/// Threads for the parallel search: `setting` (VEXTAL_THREADS) when it is a whole number
/// from 1 up, else as many as the `processors` the process may use, up to where more stop
/// helping.
int search_threads(const char* setting, int processors);
