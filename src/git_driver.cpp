#include "git_driver.hpp"

#include <cstring>
#include <string_view>

#include "input.hpp"
#include "report/writer.hpp"
#include "run/framing.hpp"

namespace {

// git's mode and hash for the side of a change where there is no file.
bool is_absent(const char* mode) { return std::strcmp(mode, ".") == 0; }

// A mode as git gives it: six octal digits ("100644"), or "." where there is no file.
bool is_git_mode(const char* mode) {
    constexpr std::size_t MODE_DIGITS = 6;
    return is_absent(mode) ||
           (std::strspn(mode, "01234567") == MODE_DIGITS && mode[MODE_DIGITS] == '\0');
}

// Whether git's text for a changed path ("similarity index 90%\ncopy from a\ncopy to b\n")
// tells a copy: a line that starts "copy from ". Anything else is a rename.
bool tells_a_copy(const char* text) {
    constexpr std::string_view COPY_LINE = "copy from ";
    std::string_view lines(text);
    for (std::size_t at = 0; at < lines.size();) {
        if (lines.substr(at, COPY_LINE.size()) == COPY_LINE) {
            return true;
        }
        std::size_t end = lines.find('\n', at);
        at = end == std::string_view::npos ? lines.size() : end + 1;
    }
    return false;
}

// The header of a change, or its begin object, with git's path for both sides.
void write_git_header(Output& out, const char* path) {
    write_pair_begin(out, PairHeading{path, {path, path}});
}

// The whole size of the file of one side, for an added or deleted file.
int write_file_size(const char* name, int side, Output& out) {
    InputStream input = make_input(NO_FILE, INPUT_BLOCK_SIZE);
    int status = STATUS_IDENTICAL;
    FileFacts facts;
    if (input.block == nullptr) {
        report_failure(out, "Not enough memory.\n", "not enough memory", STATUS_NO_MEMORY);
        status = STATUS_NO_MEMORY;
    } else if (input.file = open_for_reading(name, &facts); input.file == NO_FILE) {
        status = interrupted() ? STATUS_INTERRUPTED : STATUS_CANNOT_OPEN[side];
        if (status != STATUS_INTERRUPTED) {
            report_file_failure(out, name, FileFailure::open, status);
        }
    } else {
        std::int64_t size = believed_size(facts.size);
        if (size < 0) {
            size = read_to_end(input);
        }
        if (size < 0 && !interrupted()) {
            status = STATUS_CANNOT_READ[side];
            report_file_failure(out, name, FileFailure::read, status);
        } else if (size < 0) {
            status = STATUS_INTERRUPTED;
        } else {
            // A file added or deleted differs, as --brief says of it.
            write_lone_file(out, side, static_cast<std::uint64_t>(size), STATUS_DIFFERENT);
        }
    }
    // Every beginning has its end, a failure's with the failure's status.
    if (status != STATUS_IDENTICAL && status != STATUS_INTERRUPTED) {
        write_pair_end(out, {status, nullptr, true, false, false, false});
    }
    release_input(input);
    return status;
}

}  // namespace

int run_git_diff(const RunSettings& settings, const char* const* arguments, int count,
                 Output& out) {
    if (count != 1 && count != 7 && count != 9) {
        write_error(out, {"--git takes the 1, 7 or 9 arguments git gives a diff driver.\n"});
        return STATUS_UNKNOWN_OPTION;
    }
    const char* path = count == 9 ? arguments[7] : arguments[0];
    if (count == 1) {
        if (settings.brief) {
            return STATUS_IDENTICAL;  // nothing compared, so nothing found to differ
        }
        write_git_header(out, path);
        write_unmerged(out);
        return STATUS_IDENTICAL;
    }
    const char* old_file = arguments[1];
    const char* old_mode = arguments[3];
    const char* new_file = arguments[4];
    const char* new_mode = arguments[6];
    // Modes are shown as they come: anything but git's digits is not git calling.
    for (const char* mode : {old_mode, new_mode}) {
        if (!is_git_mode(mode)) {
            write_error(out, {"--git: not a file mode: ", shown_in_message(out, mode), "\n"});
            return STATUS_UNKNOWN_OPTION;
        }
    }
    if (is_absent(old_mode) || is_absent(new_mode)) {
        if (settings.brief) {
            // A file added or deleted differs from nothing, where git shows /dev/null.
            const char* changed = is_absent(new_mode) ? "/dev/null" : path;
            const char* original = is_absent(old_mode) ? "/dev/null" : path;
            write_differ(out, changed, original);
            return STATUS_IDENTICAL;
        }
        write_git_header(out, path);
        return is_absent(old_mode) ? write_file_size(new_file, CHANGED, out)
                                   : write_file_size(old_file, ORIGINAL, out);
    }
    Pair pair{{new_file, old_file}};
    pair.header = path;
    if (count == 9 && std::strcmp(arguments[0], path) != 0) {
        pair.renamed_from = arguments[0];
        pair.copied = tells_a_copy(arguments[8]);
    }
    pair.modes[CHANGED] = new_mode;
    pair.modes[ORIGINAL] = old_mode;
    pair.lengths_count = true;  // a file that grew or was cut short is a change
    int status = run_comparison(settings, pair, out);
    return status == STATUS_DIFFERENT || status == STATUS_TOO_GREAT ? STATUS_IDENTICAL : status;
}
