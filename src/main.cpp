// vextal: lists where a changed file differs from the original it was made from.
#include <cstdlib>

#include "git_driver.hpp"
#include "options.hpp"
#include "output.hpp"
#include "platform/platform.hpp"
#include "run.hpp"

namespace {

Output standard_output;  // 64 KiB, more than some platforms allow on the stack

}  // namespace

int vextal_main(int argc, const char* const* argv) {
    standard_output.file = standard_output_file();
    standard_output.error_file = standard_error_file();
    standard_output.to_terminal = is_terminal(standard_output.file);
    catch_interruptions();
    CommandLine line = parse_command_line(argc, argv);
    int status = STATUS_USAGE;
    switch (line.action) {
        case Action::show_usage:
            write_usage(standard_output);
            break;
        case Action::too_few_names:
            write_usage(standard_output);
            status = STATUS_TOO_FEW_NAMES;
            break;
        case Action::unknown_option:
            write_error(standard_output, {"Unknown option: ", line.unknown_option, "\n"});
            status = STATUS_UNKNOWN_OPTION;
            break;
        case Action::bad_value:
            if (line.bad_value == nullptr) {
                write_error(standard_output, {"Missing value for ", line.bad_option, "\n"});
            } else {
                write_error(standard_output,
                            {"Invalid value for ", line.bad_option, ": ", line.bad_value, "\n"});
            }
            status = STATUS_UNKNOWN_OPTION;
            break;
        case Action::compare:
            line.settings.search.threads =
                search_threads(std::getenv("VEXTAL_THREADS"), usable_processors());
            status = run_comparison(line.settings, line.changed_name, line.original_name,
                                    standard_output);
            break;
        case Action::git_diff:
            line.settings.search.threads =
                search_threads(std::getenv("VEXTAL_THREADS"), usable_processors());
            status = run_git_diff(line.settings, line.git_arguments, line.git_argument_count,
                                  standard_output);
            break;
    }
    // A listing that did not reach its reader is a failure, whatever the comparison found.
    bool written = flush_output(standard_output);
    if (interrupted()) {
        return end_as_interrupted();  // after the whole lines found so far
    }
    if (!written) {
        write_error(standard_output, {"Unable to write output.\n"});
        return STATUS_CANNOT_WRITE;
    }
    return status;
}
