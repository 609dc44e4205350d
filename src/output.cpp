#include "output.hpp"

#include <cstring>
#include <string>

bool flush_output(Output& out) {
    if (!out.failed && out.used > 0 && !write_text(out.file, out.data, out.used)) {
        out.failed = true;
    }
    out.used = 0;
    return !out.failed;
}

void make_room(Output& out) {
    std::size_t whole = out.used;  // bytes up to and with the last line end
    while (whole > 0 && out.data[whole - 1] != '\n') {
        --whole;
    }
    // Half the buffer must come free, or a long line would go out a few bytes at a time.
    if (whole < OUTPUT_BUFFER_SIZE / 2) {
        flush_output(out);
        return;
    }
    std::size_t rest = out.used - whole;
    if (!out.failed && !write_text(out.file, out.data, whole)) {
        out.failed = true;
    }
    std::memmove(out.data, out.data + whole, rest);
    out.used = rest;
}

void put_text(Output& out, std::string_view text) {
    while (!text.empty()) {
        std::size_t room = OUTPUT_BUFFER_SIZE - out.used;
        if (room == 0) {
            make_room(out);
            continue;
        }
        std::size_t part = text.size() < room ? text.size() : room;
        std::memcpy(out.data + out.used, text.data(), part);
        out.used += part;
        text.remove_prefix(part);
    }
}

void put_decimal(Output& out, std::uint64_t value) {
    char digits[20];
    int count = 0;
    do {
        digits[sizeof digits - 1 - static_cast<std::size_t>(count++)] =
            static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put_text(out,
             std::string_view(digits + sizeof digits - count, static_cast<std::size_t>(count)));
}

void write_error(Output& out, std::initializer_list<std::string_view> parts) {
    flush_output(out);
    std::string message;
    for (std::string_view part : parts) {
        message += part;
    }
    (void)write_text(out.error_file, message.data(), message.size());
}
