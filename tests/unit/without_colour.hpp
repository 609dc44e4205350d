// A listing with its colour taken out, for the tests that hold a coloured run to a plain
// one: colour takes no column, so what is left must be exactly the plain output.
#pragma once

#include <cstddef>
#include <string>

/// `text` with every colour sequence (ESC [ digits and semicolons m) taken out.
inline std::string without_colour(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = text.find_first_not_of("0123456789;", i + 2);
            if (end != std::string::npos && text[end] == 'm') {
                i = end;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}
