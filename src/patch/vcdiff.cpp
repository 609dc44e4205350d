// VCDIFF (RFC 3284) as xdelta3 decodes it: the default code table, no secondary
// compression, windows of at most WINDOW_TARGET target bytes, each with the stretch of the
// original its copies come from as its source segment, and addresses through the near
// and same caches, reset at each window.
#include <algorithm>
#include <array>

#include "patch/patch_writer.hpp"

namespace {

// xdelta3 refuses target windows above 16 MiB; smaller ones cost more headers and
// addresses told again.
constexpr std::uint64_t WINDOW_TARGET = 8 * 1024 * 1024;
// A window of many small operations is written before its list outgrows its data.
constexpr std::size_t MOST_OPERATIONS = 256 * 1024;

// A run of one byte shorter than this is added as it is.
constexpr std::size_t SHORTEST_RUN = 16;

constexpr unsigned char VCD_SOURCE = 0x01;

constexpr int NEAR_SLOTS = 4;
constexpr int SAME_SLOTS = 3;
constexpr int SELF_MODE = 0;
constexpr int HERE_MODE = 1;
constexpr int FIRST_NEAR_MODE = 2;
constexpr int FIRST_SAME_MODE = FIRST_NEAR_MODE + NEAR_SLOTS;

void put_varint(std::vector<unsigned char>& into, std::uint64_t value) {
    unsigned char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<unsigned char>(value & 0x7FU);
        value >>= 7;
    } while (value != 0);
    while (n > 1) {
        into.push_back(static_cast<unsigned char>(digits[--n] | 0x80U));
    }
    into.push_back(digits[0]);
}

std::size_t varint_size(std::uint64_t value) {
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// The address caches of a window, and how an address is told best through them.
struct AddressCaches {
    std::array<std::uint64_t, NEAR_SLOTS> near{};
    int next_near = 0;
    std::array<std::uint64_t, SAME_SLOTS * 256> same{};
};

struct EncodedAddress {
    int mode;
    std::uint64_t value;  // one byte for a same mode, else a varint
};

EncodedAddress encode_address(AddressCaches& caches, std::uint64_t address, std::uint64_t here) {
    EncodedAddress best{SELF_MODE, address};
    if (here - address < best.value) {
        best = {HERE_MODE, here - address};
    }
    for (int slot = 0; slot < NEAR_SLOTS; ++slot) {
        std::uint64_t near = caches.near[static_cast<std::size_t>(slot)];
        if (address >= near && address - near < best.value) {
            best = {FIRST_NEAR_MODE + slot, address - near};
        }
    }
    std::size_t same_slot = address % (SAME_SLOTS * 256);
    if (caches.same[same_slot] == address) {
        best = {FIRST_SAME_MODE + static_cast<int>(same_slot / 256), same_slot % 256};
    }
    caches.near[static_cast<std::size_t>(caches.next_near)] = address;
    caches.next_near = (caches.next_near + 1) % NEAR_SLOTS;
    caches.same[same_slot] = address;
    return best;
}

void put_address(std::vector<unsigned char>& into, const EncodedAddress& encoded) {
    if (encoded.mode >= FIRST_SAME_MODE) {
        into.push_back(static_cast<unsigned char>(encoded.value));
    } else {
        put_varint(into, encoded.value);
    }
}

// The default code table's single instructions, a size of 0 meaning one that follows.
unsigned char single_code(WindowOperation::Kind kind, std::uint32_t size, int mode) {
    switch (kind) {
        case WindowOperation::Kind::run:
            return 0;
        case WindowOperation::Kind::add:
            return size <= 17 ? static_cast<unsigned char>(1 + size) : 1;
        case WindowOperation::Kind::copy:
            break;
    }
    unsigned char first = static_cast<unsigned char>(19 + 16 * mode);
    return size >= 4 && size <= 18 ? static_cast<unsigned char>(first + size - 3) : first;
}

bool size_follows(WindowOperation::Kind kind, std::uint32_t size) {
    switch (kind) {
        case WindowOperation::Kind::run:
            return true;
        case WindowOperation::Kind::add:
            return size > 17;
        case WindowOperation::Kind::copy:
            break;
    }
    return size < 4 || size > 18;
}

// The code of an add of `add` bytes and then a copy of `copy` bytes in `mode`, or 0 where
// the table has none.
int add_copy_code(std::uint32_t add, std::uint32_t copy, int mode) {
    if (add < 1 || add > 4) {
        return 0;
    }
    if (mode < FIRST_SAME_MODE && copy >= 4 && copy <= 6) {
        return 163 + 12 * mode + 3 * static_cast<int>(add - 1) + static_cast<int>(copy - 4);
    }
    if (mode >= FIRST_SAME_MODE && copy == 4) {
        return 235 + 4 * (mode - FIRST_SAME_MODE) + static_cast<int>(add - 1);
    }
    return 0;
}

// Writes the window gathered and starts the next one empty.
void write_window(PatchFile& file, VcdiffWindow& window) {
    std::uint64_t segment_start = UINT64_MAX;
    std::uint64_t segment_end = 0;
    for (const WindowOperation& operation : window.operations) {
        if (operation.kind == WindowOperation::Kind::copy) {
            segment_start = std::min(segment_start, operation.address);
            segment_end = std::max(segment_end, operation.address + operation.size);
        }
    }
    bool has_source = segment_end > 0;
    std::uint64_t segment_length = has_source ? segment_end - segment_start : 0;
    std::vector<unsigned char> instructions;
    std::vector<unsigned char> addresses;
    AddressCaches caches;
    std::uint64_t here = segment_length;  // where the next target byte is, in addresses
    const std::vector<WindowOperation>& operations = window.operations;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const WindowOperation& operation = operations[i];
        EncodedAddress encoded{0, 0};
        if (operation.kind == WindowOperation::Kind::add && i + 1 < operations.size() &&
            operations[i + 1].kind == WindowOperation::Kind::copy) {
            // An add and the copy after it may be one instruction.
            const WindowOperation& copy = operations[i + 1];
            std::uint64_t copy_here = here + operation.size;
            encoded = encode_address(caches, copy.address - segment_start, copy_here);
            if (int code = add_copy_code(operation.size, copy.size, encoded.mode); code != 0) {
                instructions.push_back(static_cast<unsigned char>(code));
                put_address(addresses, encoded);
                here = copy_here + copy.size;
                ++i;
                continue;
            }
            instructions.push_back(single_code(operation.kind, operation.size, 0));
            if (size_follows(operation.kind, operation.size)) {
                put_varint(instructions, operation.size);
            }
            here += operation.size;
            const WindowOperation& next = operations[++i];
            instructions.push_back(single_code(next.kind, next.size, encoded.mode));
            if (size_follows(next.kind, next.size)) {
                put_varint(instructions, next.size);
            }
            put_address(addresses, encoded);
            here += next.size;
            continue;
        }
        if (operation.kind == WindowOperation::Kind::copy) {
            encoded = encode_address(caches, operation.address - segment_start, here);
            if (operation.size == 4 && i + 1 < operations.size() &&
                operations[i + 1].kind == WindowOperation::Kind::add &&
                operations[i + 1].size == 1) {
                instructions.push_back(static_cast<unsigned char>(247 + encoded.mode));
                put_address(addresses, encoded);
                here += 5;
                ++i;
                continue;
            }
        }
        instructions.push_back(single_code(operation.kind, operation.size, encoded.mode));
        if (size_follows(operation.kind, operation.size)) {
            put_varint(instructions, operation.size);
        }
        if (operation.kind == WindowOperation::Kind::copy) {
            put_address(addresses, encoded);
        }
        here += operation.size;
    }
    std::vector<unsigned char> head;
    head.push_back(has_source ? VCD_SOURCE : 0);
    if (has_source) {
        put_varint(head, segment_length);
        put_varint(head, segment_start);
    }
    std::uint64_t delta_length = varint_size(window.target_length) + 1 +
                                 varint_size(window.data.size()) +
                                 varint_size(instructions.size()) + varint_size(addresses.size()) +
                                 window.data.size() + instructions.size() + addresses.size();
    put_varint(head, delta_length);
    put_varint(head, window.target_length);
    head.push_back(0);  // no section is compressed
    put_varint(head, window.data.size());
    put_varint(head, instructions.size());
    put_varint(head, addresses.size());
    put_bytes(file, head.data(), head.size());
    put_bytes(file, window.data.data(), window.data.size());
    put_bytes(file, instructions.data(), instructions.size());
    put_bytes(file, addresses.data(), addresses.size());
    window.operations.clear();
    window.data.clear();
    window.target_length = 0;
    ++window.windows_written;
}

// Room left in the window for target bytes; a full window is written first.
std::uint64_t window_room(PatchWriter& writer) {
    VcdiffWindow& window = writer.window;
    if (window.target_length == WINDOW_TARGET || window.operations.size() >= MOST_OPERATIONS) {
        write_window(writer.out, window);
    }
    return WINDOW_TARGET - window.target_length;
}

void add_operation(PatchWriter& writer, WindowOperation::Kind kind, const unsigned char* bytes,
                   std::uint64_t n, std::uint64_t from) {
    while (n > 0) {
        std::uint64_t part = std::min(n, window_room(writer));
        VcdiffWindow& window = writer.window;
        window.operations.push_back({kind, static_cast<std::uint32_t>(part), from});
        if (kind == WindowOperation::Kind::add) {
            window.data.insert(window.data.end(), bytes, bytes + part);
            bytes += part;
        } else if (kind == WindowOperation::Kind::run) {
            window.data.push_back(*bytes);
        } else {
            from += part;
        }
        window.target_length += part;
        n -= part;
    }
}

}  // namespace

void write_vcdiff_header(PatchFile& file) {
    const unsigned char header[] = {0xD6, 0xC3, 0xC4, 0x00, 0x00};
    put_bytes(file, header, sizeof header);
}

void vcdiff_add(PatchWriter& writer, const unsigned char* bytes, std::size_t n) {
    // Long runs of one byte (zeros, padding) are told by their length.
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < n) {
        std::size_t run = 1;
        while (at + run < n && bytes[at + run] == bytes[at]) {
            ++run;
        }
        if (run >= SHORTEST_RUN) {
            add_operation(writer, WindowOperation::Kind::add, bytes + start, at - start, 0);
            add_operation(writer, WindowOperation::Kind::run, bytes + at, run, 0);
            start = at + run;
        }
        at += run;
    }
    add_operation(writer, WindowOperation::Kind::add, bytes + start, n - start, 0);
}

void vcdiff_copy(PatchWriter& writer, std::uint64_t from, std::uint64_t n) {
    add_operation(writer, WindowOperation::Kind::copy, nullptr, n, from);
}

void vcdiff_finish(PatchWriter& writer) {
    // An empty target is one window of no bytes: a patch of the header alone is refused.
    if (writer.window.target_length > 0 || writer.window.windows_written == 0) {
        write_window(writer.out, writer.window);
    }
}
