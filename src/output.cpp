#include "output.hpp"

#include <cstring>
#include <string>

namespace {

// Writes `size` bytes out, or keeps them where the output is captured; a failed write
// or an outgrown capture is noted, and drops everything after it.
void deliver(Output& out, const char* text, std::size_t size) {
    if (output_stopped(out)) {
        return;
    }
    if (out.captured == nullptr) {
        out.failed = !write_text(out.file, text, size, {out.json, out.to_pipe});
    } else if (out.captured->size() + size > out.capture_limit) {
        if (out.overflow == NO_FILE && !out.overflow_name.empty()) {
            out.overflow = open_for_writing(out.overflow_name.c_str());
        }
        const auto* kept = reinterpret_cast<const unsigned char*>(out.captured->data());
        out.outgrown =
            out.overflow == NO_FILE || !write_bytes(out.overflow, kept, out.captured->size()) ||
            !write_bytes(out.overflow, reinterpret_cast<const unsigned char*>(text), size);
        out.overflowed += out.captured->size() + size;
        out.captured->clear();
    } else {
        out.captured->append(text, size);
    }
}

}  // namespace

bool flush_output(Output& out) {
    if (out.used > 0) {
        deliver(out, out.data, out.used);
    }
    out.used = 0;
    return !output_stopped(out);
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
    deliver(out, out.data, whole);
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

void put_line(Output& out, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        put_text(out, part);
    }
    put_text(out, "\n");
    lines_complete(out);
}

std::string file_failure_message(const Output& out, std::string_view name, FileFailure failure,
                                 std::string_view reason) {
    std::string message = shown_in_message(out, name) +
                          (failure == FileFailure::open ? ": unable to open" : ": unable to read");
    if (!reason.empty()) {
        message += " (" + shown_in_message(out, reason) + ")";
    }
    return message + ".\n";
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
    (void)write_text(out.error_file, message.data(), message.size(), {false, out.errors_to_pipe});
}

void put_mark(Output& out, Mark mark) {
    if (out.colour) {
        put_text(out, mark_sequence(mark));
    }
}

namespace {

// The length of the well-formed UTF-8 sequence that `rest` starts with, or 0 where its
// first byte starts none: a continuation byte, a byte no sequence starts with, the
// overlong two-byte lead C0 or C1, or a lead short of its continuation bytes.
std::size_t utf8_sequence_length(std::string_view rest) {
    auto lead = static_cast<unsigned char>(rest[0]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || (length == 2 && lead < 0xC2) || lead > 0xF4 || length > rest.size()) {
        return 0;
    }
    // No longer form of a shorter sequence (E0 82 9B would be a lenient terminal's CSI),
    // no UTF-16 surrogate, nothing past U+10FFFF.
    auto second = static_cast<unsigned char>(rest[1 % length]);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(rest[k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Whether `byte`, standing alone, is a control a terminal acts on: C0, DEL or C1 (0x80 to
// 0x9F), which a terminal reading 8-bit controls takes as ESC and its follower.
bool is_control_byte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}

void append_escape(std::string& shown, unsigned char byte) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += DIGITS[byte >> 4];
    shown += DIGITS[byte & 0xF];
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8_sequence_length(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Each sequence is judged where it stands, so that a stray byte elsewhere in the name
// cannot let an encoded C1 control through.
std::string escaped_for_terminal(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        auto byte = static_cast<unsigned char>(name[i]);
        std::size_t length = utf8_sequence_length(name.substr(i));
        std::size_t step = length == 0 ? 1 : length;  // a byte that starts none stands alone
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            append_escape(shown, byte);  // an encoded C1 control: both its bytes
            append_escape(shown, static_cast<unsigned char>(name[i + 1]));
        } else if (is_control_byte(byte)) {  // no lead of a longer sequence is one
            append_escape(shown, byte);
        } else {
            shown.append(name.substr(i, step));
        }
        i += step;
    }
    return shown;
}

std::string shown_on_output(const Output& out, std::string_view name) {
    return out.to_terminal ? escaped_for_terminal(name) : std::string(name);
}

std::string shown_in_message(const Output& out, std::string_view name) {
    return out.errors_to_terminal ? escaped_for_terminal(name) : std::string(name);
}
