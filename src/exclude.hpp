// The patterns that leave entries out of a walk (--exclude, --exclude-from): shell
// patterns matched against an entry's own name, as the classic tree tools match them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Whether `name` matches the shell pattern `pattern`, as the system's fnmatch(3) with no
/// flags matches it (system_matches_pattern): "*" any run of bytes, "?" any one byte,
/// "[...]" one of a set, "\" taking the next byte as it is. A pattern without "*", "?",
/// "[" or "]" is the name itself, its escapes taken away (a "\" at its end stays).
bool matches_pattern(const std::string& pattern, const std::string& name);

/// Whether an entry called `name` is left out by any of `patterns`.
bool is_excluded(const std::vector<std::string>& patterns, std::string_view name);

enum class PatternFileRead { read, cannot_open, cannot_read };

/// Adds the patterns of the file `name` (add_pattern_lines) to `patterns`; "-" is
/// standard input, read to its end.
PatternFileRead read_pattern_file(const char* name, std::vector<std::string>& patterns);

/// Adds the patterns of a pattern file's `text`: one a line, its white space at the end
/// left off, blank lines skipped. A line is read as a C string: a NUL ends its pattern,
/// and what follows on that line is dropped.
void add_pattern_lines(std::string_view text, std::vector<std::string>& patterns);
