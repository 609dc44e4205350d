// vextal: lists where a changed file differs from the original it was made from.
#include <cstdlib>
#include <cstring>
#include <string>

#include "exclude.hpp"
#include "git_driver.hpp"
#include "options.hpp"
#include "output.hpp"
#include "platform/platform.hpp"
#include "run/run.hpp"
#include "thread_budget.hpp"
#include "walk/archive.hpp"
#include "walk/walk.hpp"

namespace {

Output standard_output;  // 64 KiB, more than some platforms allow on the stack

// Whether `value` is true as git reads a boolean: "true", "yes" or "on" in any case, or
// a number other than 0.
bool is_git_true(const char* value) {
    if (value == nullptr) {
        return false;
    }
    std::string lower(value);
    for (char& c : lower) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (lower == "true" || lower == "yes" || lower == "on") {
        return true;
    }
    return !lower.empty() && lower.find_first_not_of("0123456789") == std::string::npos &&
           lower.find_first_not_of('0') != std::string::npos;
}

// Colour by default only for a person at a terminal, or at git's pager (git sets
// GIT_PAGER_IN_USE when its pager reads a driver's output, and colours its own lines
// there), who has not asked for none (NO_COLOR set and not empty) and whose terminal
// shows it (TERM is not "dumb").
bool wants_colour(When when, const Output& out) {
    if (when != When::automatic) {
        return when == When::always;
    }
    const char* no_colour = std::getenv("NO_COLOR");
    const char* terminal = std::getenv("TERM");
    return (out.to_terminal || is_git_true(std::getenv("GIT_PAGER_IN_USE"))) &&
           (no_colour == nullptr || *no_colour == '\0') &&
           (terminal == nullptr || std::strcmp(terminal, "dumb") != 0);
}

// Two directories are walked as trees when asked for; anything else is one comparison,
// in which a directory cannot be opened.
int compare_named(const RunSettings& settings, const char* changed, const char* original,
                  Output& out) {
    // With --archives an archive is a tree too.
    if (settings.recursive && walks_as_tree(changed, settings.archives) &&
        walks_as_tree(original, settings.archives)) {
        const char* const roots[2] = {changed, original};
        return compare_trees(settings, roots, out);
    }
    return run_comparison(settings, changed, original, out);
}

// Reads the patterns of every --exclude-from file into the settings, before anything is
// compared: a file that cannot be read is a misuse, told in one message.
bool read_pattern_files(CommandLine& line, Output& out) {
    for (const char* name : line.exclude_files) {
        PatternFileRead read = read_pattern_file(name, line.settings.exclude_patterns);
        if (read != PatternFileRead::read) {
            if (!interrupted()) {
                FileFailure failure =
                    read == PatternFileRead::cannot_open ? FileFailure::open : FileFailure::read;
                write_error(out, {"--exclude-from: ", file_failure_message(out, name, failure)});
            }
            return false;
        }
    }
    return true;
}

}  // namespace

int vextal_main(int argc, const char* const* argv) {
    standard_output.file = standard_output_file();
    standard_output.error_file = standard_error_file();
    standard_output.to_terminal = is_terminal(standard_output.file);
    standard_output.errors_to_terminal = is_terminal(standard_output.error_file);
    standard_output.to_pipe = is_pipe(standard_output.file);
    standard_output.errors_to_pipe = is_pipe(standard_output.error_file);
    catch_interruptions();
    CommandLine line = parse_command_line(argc, argv);
    if ((line.action == Action::compare || line.action == Action::git_diff) &&
        !read_pattern_files(line, standard_output)) {
        line.action = Action::bad_value;  // told already
        line.bad_option = {};
    }
    // JSON Lines are for programs: never coloured, "\n" at every line's end.
    standard_output.json =
        line.settings.json && (line.action == Action::compare || line.action == Action::git_diff);
    if (!standard_output.json && wants_colour(line.settings.colour, standard_output)) {
        standard_output.colour = enable_colour(standard_output.file);
    }
    int status = STATUS_USAGE;
    switch (line.action) {
        case Action::show_usage:
            write_usage(standard_output);
            break;
        case Action::show_version:
            write_version(standard_output);
            break;
        case Action::too_few_names:
            write_usage(standard_output);
            status = STATUS_TOO_FEW_NAMES;
            break;
        case Action::unknown_option:
            write_error(
                standard_output,
                {"Unknown option: ", shown_in_message(standard_output, line.unknown_option), "\n"});
            status = STATUS_UNKNOWN_OPTION;
            break;
        case Action::bad_value:
            if (line.bad_option.empty()) {
                // an --exclude-from file, told where it was read
            } else if (line.bad_value == nullptr) {
                write_error(standard_output, {"Missing value for ", line.bad_option, "\n"});
            } else {
                write_error(standard_output,
                            {"Invalid value for ", line.bad_option, ": ",
                             shown_in_message(standard_output, line.bad_value), "\n"});
            }
            status = STATUS_UNKNOWN_OPTION;
            break;
        case Action::misuse:
            write_error(standard_output, {line.misuse,
                                          line.misuse_name != nullptr
                                              ? shown_in_message(standard_output, line.misuse_name)
                                              : std::string(),
                                          line.misuse_end});
            status = STATUS_UNKNOWN_OPTION;
            break;
        case Action::compare:
            if (line.settings.archives && !archives_readable()) {
                write_error(standard_output, {"--archives: libarchive cannot be loaded.\n"});
                status = STATUS_UNKNOWN_OPTION;
                break;
            }
            if (line.settings.archives) {
                settle_time_zone();  // before both sides' archives are read at once
            }
            line.settings.search.threads =
                search_threads(std::getenv("VEXTAL_THREADS"), usable_processors());
            set_thread_budget(line.settings.search.threads);
            status = line.settings.patch_file.empty()
                         ? compare_named(line.settings, line.changed_name, line.original_name,
                                         standard_output)
                         : run_patch(line.settings, line.changed_name, line.original_name,
                                     standard_output);
            break;
        case Action::git_diff:
            line.settings.search.threads =
                search_threads(std::getenv("VEXTAL_THREADS"), usable_processors());
            set_thread_budget(line.settings.search.threads);
            status = run_git_diff(line.settings, line.git_arguments, line.git_argument_count,
                                  standard_output);
            break;
    }
    // A listing that did not reach its reader is a failure, whatever the comparison found.
    bool written = flush_output(standard_output);
    restore_terminals();
    if (interrupted()) {
        return end_as_interrupted();  // after the whole lines found so far
    }
    if (!written) {
        write_error(standard_output, {"Unable to write output.\n"});
        return STATUS_CANNOT_WRITE;
    }
    return status;
}
