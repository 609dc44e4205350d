// Two small appliers of the patches that --patch writes, to hold the tool's patches to the
// formats themselves: BPS (beat's format: actions that read or copy from either side, and
// three CRC32s) and VCDIFF (windows of ADD, RUN and COPY over a source segment, with the
// default code table). Each returns the target that a patch makes of `source`, or nullopt
// when the patch is malformed in any way: a bad header or checksum, a number that runs past
// the end, a copy from outside what exists, a byte of the patch left unused. Nothing here
// trusts a length before it has checked it against what remains.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace patch_appliers {

using Bytes = std::vector<unsigned char>;

/// The largest target an applier makes unless told otherwise.
constexpr std::uint64_t DEFAULT_TARGET_LIMIT = std::uint64_t{1} << 30;

/// The CRC32 (reflected, polynomial 0xEDB88320) of `size` bytes at `data`, as zip and BPS
/// have it.
inline std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// ---- BPS -----------------------------------------------------------------------------

/// A BPS number at `at` (moved past it): seven bits a byte, least significant first, the
/// last byte marked by its high bit, each further byte adding one so that every number has
/// one form only. nullopt when it runs past `end` or past 64 bits.
inline std::optional<std::uint64_t> read_bps_number(const Bytes& patch, std::size_t& at,
                                                    std::size_t end) {
    std::uint64_t value = 0;
    std::uint64_t shift = 1;
    for (int count = 0; count < 10; ++count) {
        if (at >= end) {
            return std::nullopt;
        }
        unsigned char byte = patch[at++];
        std::uint64_t part = byte & 0x7FU;
        if (part != 0 && shift > (UINT64_MAX - value) / part) {
            return std::nullopt;
        }
        value += part * shift;
        if ((byte & 0x80U) != 0) {
            return value;
        }
        if (shift > UINT64_MAX >> 7 || value > UINT64_MAX - (shift << 7)) {
            return std::nullopt;
        }
        shift <<= 7;
        value += shift;
    }
    return std::nullopt;
}

inline std::uint32_t read_le32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

/// A relative copy's new position: `position` moved by the signed distance BPS stores as
/// (magnitude << 1) | sign. nullopt when it would leave 0 .. `limit`.
inline std::optional<std::uint64_t> move_bps_offset(std::uint64_t position, std::uint64_t stored,
                                                    std::uint64_t limit) {
    std::uint64_t distance = stored >> 1;
    if ((stored & 1U) != 0) {
        if (distance > position) {
            return std::nullopt;
        }
        return position - distance;
    }
    if (distance > limit || position > limit - distance) {
        return std::nullopt;
    }
    return position + distance;
}

/// The target that the BPS patch `patch` makes of `source`; nullopt unless the header is
/// "BPS1", the sizes and the three CRC32s (source, target, the patch before its own) agree,
/// every copy stays inside its side and the actions end exactly where the footer starts,
/// having written exactly the target's size. A target larger than `limit` is refused, so that
/// a few bytes of patch cannot ask for all of memory.
inline std::optional<Bytes> apply_bps(const Bytes& patch, const Bytes& source,
                                      std::uint64_t limit = DEFAULT_TARGET_LIMIT) {
    constexpr std::size_t footer = 12;
    if (patch.size() < 4 + 3 + footer || patch[0] != 'B' || patch[1] != 'P' || patch[2] != 'S' ||
        patch[3] != '1') {
        return std::nullopt;
    }
    std::size_t end = patch.size() - footer;
    std::size_t at = 4;
    auto source_size = read_bps_number(patch, at, end);
    auto target_size = read_bps_number(patch, at, end);
    auto metadata_size = read_bps_number(patch, at, end);
    if (!source_size || !target_size || !metadata_size || *source_size != source.size() ||
        *metadata_size > end - at) {
        return std::nullopt;
    }
    at += static_cast<std::size_t>(*metadata_size);
    if (read_le32(patch, end) != crc32(source.data(), source.size()) ||
        read_le32(patch, end + 8) != crc32(patch.data(), patch.size() - 4)) {
        return std::nullopt;
    }
    if (*target_size > limit) {
        return std::nullopt;
    }
    Bytes target;
    std::uint64_t source_copy = 0;
    std::uint64_t target_copy = 0;
    while (at < end) {
        auto action = read_bps_number(patch, at, end);
        if (!action) {
            return std::nullopt;
        }
        std::uint64_t length = (*action >> 2) + 1;
        std::uint64_t written = target.size();
        if (written >= *target_size || length > *target_size - written) {
            return std::nullopt;
        }
        auto count = static_cast<std::size_t>(length);
        switch (*action & 3U) {
            case 0:  // SourceRead: the source's bytes at the same place
                if (written + length > source.size()) {
                    return std::nullopt;
                }
                target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(written),
                              source.begin() + static_cast<std::ptrdiff_t>(written + length));
                break;
            case 1:  // TargetRead: bytes carried in the patch
                if (length > end - at) {
                    return std::nullopt;
                }
                target.insert(target.end(), patch.begin() + static_cast<std::ptrdiff_t>(at),
                              patch.begin() + static_cast<std::ptrdiff_t>(at + count));
                at += count;
                break;
            case 2: {  // SourceCopy: from anywhere in the source, relative to the last
                auto stored = read_bps_number(patch, at, end);
                if (!stored) {
                    return std::nullopt;
                }
                auto from = move_bps_offset(source_copy, *stored, source.size());
                if (!from || length > source.size() - *from) {
                    return std::nullopt;
                }
                auto first = source.begin() + static_cast<std::ptrdiff_t>(*from);
                target.insert(target.end(), first, first + static_cast<std::ptrdiff_t>(count));
                source_copy = *from + length;
                break;
            }
            default: {  // TargetCopy: from what is written, which it may overlap
                auto stored = read_bps_number(patch, at, end);
                if (!stored) {
                    return std::nullopt;
                }
                auto from = move_bps_offset(target_copy, *stored, written);
                if (!from || *from >= written) {
                    return std::nullopt;
                }
                for (std::size_t i = 0; i < count; ++i) {
                    target.push_back(target[static_cast<std::size_t>(*from) + i]);
                }
                target_copy = *from + length;
                break;
            }
        }
    }
    if (target.size() != *target_size ||
        read_le32(patch, end + 4) != crc32(target.data(), target.size())) {
        return std::nullopt;
    }
    return target;
}

// ---- VCDIFF ----------------------------------------------------------------------------

enum : unsigned char { VCD_NOOP = 0, VCD_ADD = 1, VCD_RUN = 2, VCD_COPY = 3 };

struct VcdiffCode {
    unsigned char type[2];
    unsigned char size[2];
    unsigned char mode[2];
};

/// The default code table: RUN; ADD of size 0 (given apart) and 1..17; for each of the nine
/// address modes COPY of size 0 and 4..18; then the pairs: ADD 1..4 with COPY 4..6 in modes
/// 0..5, ADD 1..4 with COPY 4 in modes 6..8, and COPY 4 in each mode followed by ADD 1.
inline std::array<VcdiffCode, 256> default_code_table() {
    std::array<VcdiffCode, 256> table{};
    std::size_t at = 0;
    auto single = [&](unsigned char type, unsigned char size, unsigned char mode) {
        table[at++] = {{type, VCD_NOOP}, {size, 0}, {mode, 0}};
    };
    auto pair = [&](unsigned char type1, unsigned char size1, unsigned char mode1,
                    unsigned char type2, unsigned char size2, unsigned char mode2) {
        table[at++] = {{type1, type2}, {size1, size2}, {mode1, mode2}};
    };
    single(VCD_RUN, 0, 0);
    for (unsigned char size = 0; size <= 17; ++size) {
        single(VCD_ADD, size, 0);
    }
    for (unsigned char mode = 0; mode <= 8; ++mode) {
        single(VCD_COPY, 0, mode);
        for (unsigned char size = 4; size <= 18; ++size) {
            single(VCD_COPY, size, mode);
        }
    }
    for (unsigned char mode = 0; mode <= 5; ++mode) {
        for (unsigned char add = 1; add <= 4; ++add) {
            for (unsigned char copy = 4; copy <= 6; ++copy) {
                pair(VCD_ADD, add, 0, VCD_COPY, copy, mode);
            }
        }
    }
    for (unsigned char mode = 6; mode <= 8; ++mode) {
        for (unsigned char add = 1; add <= 4; ++add) {
            pair(VCD_ADD, add, 0, VCD_COPY, 4, mode);
        }
    }
    for (unsigned char mode = 0; mode <= 8; ++mode) {
        pair(VCD_COPY, 4, mode, VCD_ADD, 1, 0);
    }
    return table;
}

/// A VCDIFF integer at `at` (moved past it): seven bits a byte, most significant first, every
/// byte but the last with its high bit set. nullopt past `end` or past 63 bits.
inline std::optional<std::uint64_t> read_vcdiff_number(const Bytes& bytes, std::size_t& at,
                                                       std::size_t end) {
    std::uint64_t value = 0;
    for (int count = 0; count < 9; ++count) {
        if (at >= end) {
            return std::nullopt;
        }
        unsigned char byte = bytes[at++];
        value = value << 7 | (byte & 0x7FU);
        if ((byte & 0x80U) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

/// The address caches: the last four addresses copied from, in turn, and 768 slots that
/// each hold the last address equal to the slot's number modulo 768. Both start at zero in
/// every window.
struct VcdiffCaches {
    std::array<std::uint64_t, 4> near{};
    std::size_t next_near = 0;
    std::array<std::uint64_t, 3 * 256> same{};

    void remember(std::uint64_t address) {
        near[next_near] = address;
        next_near = (next_near + 1) % near.size();
        same[address % same.size()] = address;
    }
};

/// A COPY's address in mode `mode`, at `here` (the source segment's length plus what this
/// window has written), read from the addresses section at `at`. nullopt when the section
/// ends early or the address is not before `here`.
inline std::optional<std::uint64_t> read_vcdiff_address(VcdiffCaches& caches, unsigned char mode,
                                                        std::uint64_t here, const Bytes& bytes,
                                                        std::size_t& at, std::size_t end) {
    std::optional<std::uint64_t> address;
    if (mode <= 5) {
        auto stored = read_vcdiff_number(bytes, at, end);
        if (!stored) {
            return std::nullopt;
        }
        if (mode == 0) {  // SELF: the address itself
            address = *stored;
        } else if (mode == 1) {  // HERE: back from here
            if (*stored > here) {
                return std::nullopt;
            }
            address = here - *stored;
        } else {  // NEAR: forward from a recent address
            std::uint64_t base = caches.near[mode - 2U];
            if (*stored > UINT64_MAX - base) {
                return std::nullopt;
            }
            address = base + *stored;
        }
    } else if (mode <= 8) {  // SAME: one byte picks a slot of the mode's 256
        if (at >= end) {
            return std::nullopt;
        }
        address = caches.same[(mode - 6U) * 256U + bytes[at++]];
    }
    if (!address || *address >= here) {
        return std::nullopt;
    }
    caches.remember(*address);
    return address;
}

/// The target that the VCDIFF delta `delta` makes of `source`; nullopt unless the header is
/// a VCDIFF one with neither a secondary compressor nor a code table of its own, and every
/// window's segment, sections, instructions and addresses agree exactly with its lengths.
/// A window may take its segment from the source (VCD_SOURCE) or from the target written
/// so far (VCD_TARGET), or have none; a COPY reads the segment followed by the window's own
/// output, byte by byte, so that it may overlap what it writes. A target larger than `limit`
/// is refused.
inline std::optional<Bytes> apply_vcdiff(const Bytes& delta, const Bytes& source,
                                         std::uint64_t limit = DEFAULT_TARGET_LIMIT) {
    if (delta.size() < 5 || delta[0] != 0xD6 || delta[1] != 0xC3 || delta[2] != 0xC4 ||
        delta[3] != 0x00 || delta[4] != 0) {
        return std::nullopt;
    }
    static const std::array<VcdiffCode, 256> table = default_code_table();
    Bytes target;
    std::size_t at = 5;
    const std::size_t end = delta.size();
    while (at < end) {
        unsigned char window = delta[at++];
        if ((window & ~0x03U) != 0 || window == 0x03) {
            return std::nullopt;
        }
        const Bytes* segment_of = nullptr;
        std::uint64_t segment_size = 0;
        std::uint64_t segment_position = 0;
        if (window != 0) {
            auto size = read_vcdiff_number(delta, at, end);
            auto position = read_vcdiff_number(delta, at, end);
            segment_of = (window & 0x01U) != 0 ? &source : &target;
            if (!size || !position || *position > segment_of->size() ||
                *size > segment_of->size() - *position) {
                return std::nullopt;
            }
            segment_size = *size;
            segment_position = *position;
        }
        // The segment is copied out: with VCD_TARGET it lies in `target`, which grows.
        Bytes segment;
        if (segment_of != nullptr) {
            auto first = segment_of->begin() + static_cast<std::ptrdiff_t>(segment_position);
            segment.assign(first, first + static_cast<std::ptrdiff_t>(segment_size));
        }
        auto encoding_length = read_vcdiff_number(delta, at, end);
        if (!encoding_length || *encoding_length > end - at) {
            return std::nullopt;
        }
        const std::size_t encoding_end = at + static_cast<std::size_t>(*encoding_length);
        auto window_length = read_vcdiff_number(delta, at, encoding_end);
        if (!window_length || *window_length > limit - target.size() || at >= encoding_end ||
            delta[at++] != 0) {
            return std::nullopt;  // no Delta_Indicator: the sections are not compressed
        }
        auto data_length = read_vcdiff_number(delta, at, encoding_end);
        auto instructions_length = read_vcdiff_number(delta, at, encoding_end);
        auto addresses_length = read_vcdiff_number(delta, at, encoding_end);
        if (!data_length || !instructions_length || !addresses_length ||
            *data_length > encoding_end - at ||
            *instructions_length > encoding_end - at - *data_length ||
            *addresses_length != encoding_end - at - *data_length - *instructions_length) {
            return std::nullopt;
        }
        std::size_t data = at;
        const std::size_t data_end = data + static_cast<std::size_t>(*data_length);
        std::size_t instruction = data_end;
        const std::size_t instructions_end =
            instruction + static_cast<std::size_t>(*instructions_length);
        std::size_t address = instructions_end;
        at = encoding_end;

        VcdiffCaches caches;
        Bytes output;
        // Each instruction writes at most what the window declared is left, so the output
        // never outgrows it.
        auto byte_at = [&](std::uint64_t where) {
            return where < segment_size ? segment[static_cast<std::size_t>(where)]
                                        : output[static_cast<std::size_t>(where - segment_size)];
        };
        while (instruction < instructions_end) {
            const VcdiffCode& code = table[delta[instruction++]];
            for (int half = 0; half < 2; ++half) {
                unsigned char type = code.type[half];
                if (type == VCD_NOOP) {
                    continue;
                }
                std::uint64_t size = code.size[half];
                if (size == 0) {
                    auto given = read_vcdiff_number(delta, instruction, instructions_end);
                    if (!given) {
                        return std::nullopt;
                    }
                    size = *given;
                }
                if (size > *window_length - output.size()) {
                    return std::nullopt;
                }
                auto count = static_cast<std::size_t>(size);
                if (type == VCD_ADD) {
                    if (size > data_end - data) {
                        return std::nullopt;
                    }
                    output.insert(output.end(), delta.begin() + static_cast<std::ptrdiff_t>(data),
                                  delta.begin() + static_cast<std::ptrdiff_t>(data + count));
                    data += count;
                } else if (type == VCD_RUN) {
                    if (data >= data_end) {
                        return std::nullopt;
                    }
                    output.insert(output.end(), count, delta[data++]);
                } else {
                    std::uint64_t here = segment_size + output.size();
                    auto from = read_vcdiff_address(caches, code.mode[half], here, delta, address,
                                                    instructions_end + *addresses_length);
                    if (!from) {
                        return std::nullopt;
                    }
                    // The segment and the window are one string of addresses: a copy may
                    // run from one into the other, and into what it writes itself.
                    for (std::uint64_t i = 0; i < size; ++i) {
                        output.push_back(byte_at(*from + i));
                    }
                }
            }
        }
        if (output.size() != *window_length || data != data_end ||
            address != instructions_end + *addresses_length) {
            return std::nullopt;
        }
        target.insert(target.end(), output.begin(), output.end());
    }
    return target;
}

}  // namespace patch_appliers
