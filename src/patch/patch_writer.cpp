/*
 * Gathers a stream of copies and adds into larger operations and hands them to the writer of the
 * chosen format. Each call either extends what waits or hands it on first, which keeps operations
 * in target order and leaves only an add or a copy waiting. The formats' writers send their bytes
 * back through a buffer that also keeps the CRC and the count. Start comes first, and finish must
 * come last, since it hands on what still waits.
 */
#include "patch/patch_writer.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "patch/crc32.hpp"
#include "settings.hpp"

namespace {

constexpr std::size_t FILE_BUFFER = 256 * 1024;

// A copy shorter than this costs more to tell than its bytes do as an add.
constexpr std::uint64_t SHORTEST_COPY = 4;

// Bytes to add are handed on in pieces of at most this much.
constexpr std::size_t ADD_PIECE = 1024 * 1024;

void hand_on_add(PatchWriter& writer) {
    if (writer.adding.empty()) {
        return;
    }
    if (writer.format == PatchFormat::vcdiff) {
        vcdiff_add(writer, writer.adding.data(), writer.adding.size());
    } else {
        bps_add(writer, writer.adding.data(), writer.adding.size());
    }
    writer.target_at += writer.adding.size();
    writer.adding.clear();
}

void hand_on_copy(PatchWriter& writer) {
    if (writer.copy_length == 0) {
        return;
    }
    if (writer.format == PatchFormat::vcdiff) {
        vcdiff_copy(writer, writer.copy_from, writer.copy_length);
    } else {
        bps_copy(writer, writer.copy_from, writer.copy_length);
    }
    // Moved on only after the call, since bps_copy compares the copy's source with target_at to
    // choose the shorter SourceRead.
    writer.target_at += writer.copy_length;
    writer.copy_length = 0;
}

}  // namespace

std::optional<PatchFormat> patch_format_for(std::string_view name) {
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    std::string suffix(name.substr(dot + 1));
    for (char& c : suffix) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (suffix == "vcdiff" || suffix == "vcd" || suffix == "xd3") {
        return PatchFormat::vcdiff;
    }
    if (suffix == "bps") {
        return PatchFormat::bps;
    }
    return std::nullopt;
}

void put_bytes(PatchFile& file, const unsigned char* bytes, std::size_t n) {
    file.crc = crc32_update(file.crc, bytes, n);
    file.written += n;
    while (n > 0) {
        // A full buffer is flushed only when more bytes come, so the last part stays buffered
        // until someone flushes it.
        if (file.buffer.size() == FILE_BUFFER && !flush_patch_file(file)) {
            return;
        }
        std::size_t part = std::min(n, FILE_BUFFER - file.buffer.size());
        file.buffer.insert(file.buffer.end(), bytes, bytes + part);
        bytes += part;
        n -= part;
    }
}

bool flush_patch_file(PatchFile& file) {
    if (!file.failed && !file.buffer.empty()) {
        file.failed = !write_bytes(file.file, file.buffer.data(), file.buffer.size());
    }
    // Emptied after a failure too, so memory stays bounded; failed stays set and later flushes
    // write nothing.
    file.buffer.clear();
    return !file.failed;
}

void start_patch(PatchWriter& writer, PatchFormat format, FileHandle file,
                 const std::optional<std::uint64_t> (&sizes)[2], FileHandle body) {
    writer.format = format;
    writer.out.file = file;
    writer.out.buffer.reserve(FILE_BUFFER);
    if (format == PatchFormat::vcdiff) {
        write_vcdiff_header(writer.out);
        return;
    }
    // One unknown size is enough to send the actions to the body.
    writer.sizes_first = sizes[CHANGED].has_value() && sizes[ORIGINAL].has_value();
    if (writer.sizes_first) {
        write_bps_header(writer.out, *sizes[ORIGINAL], *sizes[CHANGED]);
    } else {
        writer.body.file = body;
        writer.body.buffer.reserve(FILE_BUFFER);
    }
}

void patch_copy(PatchWriter& writer, std::uint64_t from, const unsigned char* bytes,
                std::uint64_t n) {
    if (n == 0) {
        return;
    }
    // Tested before the length: a waiting copy of 50 bytes from 100 ends at 150, so 2 more from
    // 150 make it 52 instead of becoming an add.
    if (writer.copy_length > 0 && writer.copy_from + writer.copy_length == from) {
        writer.copy_length += n;
        return;
    }
    // Without the bytes a short stretch cannot become an add, so it stays a copy.
    if (n < SHORTEST_COPY && bytes != nullptr) {
        patch_add(writer, bytes, static_cast<std::size_t>(n));
        return;
    }
    hand_on_add(writer);
    hand_on_copy(writer);
    writer.copy_from = from;
    writer.copy_length = n;
}

void patch_add(PatchWriter& writer, const unsigned char* bytes, std::size_t n) {
    hand_on_copy(writer);
    while (n > 0) {
        // A full piece is handed on at once, so there is room here for at least one byte.
        std::size_t part = std::min(n, ADD_PIECE - writer.adding.size());
        writer.adding.insert(writer.adding.end(), bytes, bytes + part);
        bytes += part;
        n -= part;
        if (writer.adding.size() == ADD_PIECE) {
            hand_on_add(writer);
        }
    }
}

bool finish_patch(PatchWriter& writer, const std::uint64_t (&sizes)[2],
                  const std::uint32_t (&crcs)[2]) {
    hand_on_add(writer);
    hand_on_copy(writer);
    if (writer.format == PatchFormat::vcdiff) {
        vcdiff_finish(writer);
        return flush_patch_file(writer.out);
    }
    return bps_finish(writer, sizes, crcs);
}
