// The command line: options, the two names, and the usage text.
#pragma once

#include <cstdint>

#include "output.hpp"
#include "run.hpp"

// too_few_names: the options used up the arguments, leaving fewer than two names; the
// usage text is shown then, but the run has failed (a script's empty variable, say).
enum class Action { show_usage, unknown_option, too_few_names, compare };

struct CommandLine {
    Action action = Action::show_usage;
    RunSettings settings;
    const char* changed_name = nullptr;
    const char* original_name = nullptr;
    const char* unknown_option = nullptr;  // the whole argument, "-" included
};

/// Reads the arguments after the program's name. Options come before the changed file's
/// name; only their second character is looked at.
CommandLine parse_command_line(int argc, const char* const* argv);

/// Reads an option's number the way strtol does with base 0 (white space, a sign, then
/// 0x for hexadecimal, a leading 0 for octal, else decimal, up to the first non-digit),
/// held to the 32-bit signed range. No digits at all read as 0.
std::int32_t read_option_number(const char* text);

void write_usage(Output& out);

/// Threads for the parallel search: `setting` (VEXTAL_THREADS) when it is a whole number
/// from 1 up, else as many as the `processors` the process may use, up to where more stop
/// helping.
int search_threads(const char* setting, int processors);
