#include "output.hpp"

#include <cstring>
#include <string>

namespace {

// Writes `size` bytes out, or keeps them where the output is captured; false when that
// failed or the capture is full.
bool deliver(Output& out, const char* text, std::size_t size) {
    if (out.captured == nullptr) {
        return write_text(out.file, text, size);
    }
    if (out.captured->size() + size > out.capture_limit) {
        return false;
    }
    out.captured->append(text, size);
    return true;
}

}  // namespace

bool flush_output(Output& out) {
    if (!out.failed && out.used > 0 && !deliver(out, out.data, out.used)) {
        out.failed = true;
    }
    out.used = 0;
    return !out.failed;
}

void make_room(Output& out) {
    // A listing that fills the buffer is a long one, worth a larger pipe to its reader.
    if (!out.long_listing && out.captured == nullptr) {
        out.long_listing = true;
        widen_pipe(out.file);
    }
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
    if (!out.failed && !deliver(out, out.data, whole)) {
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

void put_count(Output& out, std::uint64_t count, std::string_view one, std::string_view many) {
    put_decimal(out, count);
    put_text(out, count == 1 ? one : many);
}

void write_error(Output& out, std::initializer_list<std::string_view> parts) {
    flush_output(out);
    std::string message;
    for (std::string_view part : parts) {
        message += part;
    }
    if (out.captured_errors != nullptr) {
        *out.captured_errors += message;
        return;
    }
    (void)write_text(out.error_file, message.data(), message.size());
}

void put_mark(Output& out, Mark mark) {
    if (out.colour) {
        put_text(out, mark_sequence(mark));
    }
}

namespace {

// Whether `name` is well-formed UTF-8, where C2 80 to C2 9F are the C1 controls.
bool is_utf8(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        auto lead = static_cast<unsigned char>(name[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || (length == 2 && lead < 0xC2) || i + length > name.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

void append_escape(std::string& shown, unsigned char byte) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += DIGITS[byte >> 4];
    shown += DIGITS[byte & 0xF];
}

}  // namespace

std::string escaped_for_terminal(std::string_view name) {
    bool utf8 = is_utf8(name);
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        bool c1 = utf8 && byte == 0xC2 && i + 1 < name.size() &&
                  static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F) {
            append_escape(shown, byte);
        } else if (c1) {
            append_escape(shown, byte);
            append_escape(shown, static_cast<unsigned char>(name[++i]));
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

std::string shown_on_output(const Output& out, std::string_view name) {
    return out.to_terminal ? escaped_for_terminal(name) : std::string(name);
}

std::string shown_in_message(const Output& out, std::string_view name) {
    return out.errors_to_terminal ? escaped_for_terminal(name) : std::string(name);
}
