// BPS, as ROM tools apply it: "BPS1", the source's and the target's sizes and an empty
// metadata, actions of SourceRead (the source's bytes at the target's own offset),
// TargetRead (new bytes), SourceCopy (the source's bytes elsewhere, told from where the
// last one ended), then the CRC32s of the source, the target and the patch before them.
// Its numbers are its own variable-length form, each byte after the first worth one more.
#include <vector>

#include "patch/patch_writer.hpp"
#include "settings.hpp"

namespace {

enum BpsCommand : std::uint64_t { SOURCE_READ = 0, TARGET_READ = 1, SOURCE_COPY = 2 };

void put_number(PatchFile& file, std::uint64_t value) {
    unsigned char digits[12];
    std::size_t n = 0;
    for (;;) {
        unsigned char low = value & 0x7FU;
        value >>= 7;
        if (value == 0) {
            digits[n++] = static_cast<unsigned char>(0x80U | low);
            break;
        }
        digits[n++] = low;
        --value;
    }
    put_bytes(file, digits, n);
}

// Where the actions go: the patch, or the body that waits for the sizes.
PatchFile& actions(PatchWriter& writer) { return writer.sizes_first ? writer.out : writer.body; }

void put_u32(PatchFile& file, std::uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    put_bytes(file, bytes, 4);
}

constexpr std::size_t COPY_BLOCK = 256 * 1024;

// Copies the body, read from its start, into the patch after the header.
bool copy_body(PatchWriter& writer) {
    if (!flush_patch_file(writer.body) || !move_to(writer.body.file, 0)) {
        return false;
    }
    std::vector<unsigned char> block(COPY_BLOCK);
    for (std::uint64_t left = writer.body.written; left > 0;) {
        std::int64_t got = read_some(writer.body.file, block.data(), block.size());
        if (got <= 0) {
            return false;
        }
        auto n = static_cast<std::uint64_t>(got) < left ? static_cast<std::size_t>(got)
                                                        : static_cast<std::size_t>(left);
        put_bytes(writer.out, block.data(), n);
        left -= n;
    }
    return !writer.out.failed;
}

}  // namespace

void write_bps_header(PatchFile& file, std::uint64_t source_size, std::uint64_t target_size) {
    const unsigned char magic[] = {'B', 'P', 'S', '1'};
    put_bytes(file, magic, sizeof magic);
    put_number(file, source_size);
    put_number(file, target_size);
    put_number(file, 0);  // no metadata
}

void bps_add(PatchWriter& writer, const unsigned char* bytes, std::size_t n) {
    PatchFile& file = actions(writer);
    put_number(file, ((n - 1) << 2) | TARGET_READ);
    put_bytes(file, bytes, n);
}

void bps_copy(PatchWriter& writer, std::uint64_t from, std::uint64_t n) {
    PatchFile& file = actions(writer);
    if (from == writer.target_at) {
        put_number(file, ((n - 1) << 2) | SOURCE_READ);
        return;
    }
    put_number(file, ((n - 1) << 2) | SOURCE_COPY);
    auto distance = static_cast<std::int64_t>(from - writer.source_relative);
    std::uint64_t magnitude =
        distance < 0 ? static_cast<std::uint64_t>(-distance) : static_cast<std::uint64_t>(distance);
    put_number(file, (magnitude << 1) | (distance < 0 ? 1U : 0U));
    writer.source_relative = from + n;
}

bool bps_finish(PatchWriter& writer, const std::uint64_t (&sizes)[2],
                const std::uint32_t (&crcs)[2]) {
    if (!writer.sizes_first) {
        write_bps_header(writer.out, sizes[ORIGINAL], sizes[CHANGED]);
        if (!copy_body(writer)) {
            return false;
        }
    }
    put_u32(writer.out, crcs[ORIGINAL]);
    put_u32(writer.out, crcs[CHANGED]);
    put_u32(writer.out, writer.out.crc);
    return flush_patch_file(writer.out);
}
