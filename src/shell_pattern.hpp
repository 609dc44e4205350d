// The tool's own shell pattern matcher, for a system without fnmatch(3) (Windows): it
// gives the answers glibc's fnmatch gives with no flags in the C locale, the matcher the
// walk uses on POSIX systems, so that --exclude leaves out the same entries everywhere.
#pragma once

#include <string_view>

/// Whether `name` matches the shell pattern `pattern`, bytes compared as bytes: "*" any
/// run of bytes, "?" any one byte, "\" takes the next byte as it is (a "\" that ends the
/// pattern matches nothing), and "[...]" one byte of a set ("[!...]" or "[^...]" one
/// outside it) of bytes, ranges, classes such as "[:digit:]", and collating symbols
/// "[.c.]" and equivalence classes "[=c=]" of one byte c each. A set that is never closed
/// is a plain "[", but a malformed one (an unknown class, a range that runs into the
/// pattern's end) matches nothing. A leading "." is matched like any other byte.
bool matches_shell_pattern(std::string_view pattern, std::string_view name);
