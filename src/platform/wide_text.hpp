// Text as Windows gives it (UTF-16: names in a directory, the command line) in the UTF-8
// that the rest of the tool works in.
#pragma once

#include <string>

/// `text` in UTF-8; empty if it cannot be converted.
std::string narrowed(const wchar_t* text);
