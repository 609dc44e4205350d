// Text as Windows gives it (UTF-16: names in a directory, the command line) in the UTF-8
// that the rest of the tool works in, and back. A name may hold a surrogate that pairs
// with none, which UTF-8 cannot hold: it is kept as the three bytes UTF-8 would give its
// code point (WTF-8), so that every name read from a directory opens again.
#pragma once

#include <string>
#include <string_view>

/// `text` in UTF-8, each lone surrogate as its three bytes.
std::string narrowed(std::wstring_view text);
std::string narrowed(const wchar_t* text);

/// `text`, UTF-8 with lone surrogates as narrowed gives them, in UTF-16; empty if it is
/// not that, or empty.
std::wstring widened(const char* text);
