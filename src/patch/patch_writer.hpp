// A patch that turns the original file into the changed one, written as the comparison
// finds its parts, in target order: stretches of the changed file copied from the
// original, and bytes added. Two formats: VCDIFF (RFC 3284, the default code table, no
// secondary compression, each window's source segment taken from the original), which
// xdelta3 applies, and BPS, which ROM tools apply. Nothing here reads the inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

enum class PatchFormat { vcdiff, bps };

/// The format a patch named `name` is written in, by its suffix (.vcdiff, .vcd, .xd3 or
/// .bps, in any case); nothing for any other name.
std::optional<PatchFormat> patch_format_for(std::string_view name);

// Bytes on their way to a file, in large writes, with their CRC where one is wanted.
struct PatchFile {
    FileHandle file = NO_FILE;
    std::vector<unsigned char> buffer;
    std::uint64_t written = 0;  // bytes given, buffered ones too
    std::uint32_t crc = 0;
    bool failed = false;
};

// One operation of a VCDIFF window, its address absolute in the original.
struct WindowOperation {
    enum class Kind : unsigned char { add, run, copy } kind;
    std::uint32_t size;
    std::uint64_t address;  // of a copy
};

// The VCDIFF window being gathered: written once it holds enough, since its header tells
// the lengths of its sections and the original's stretch its copies come from.
struct VcdiffWindow {
    std::vector<WindowOperation> operations;
    std::vector<unsigned char> data;  // of the adds and runs, in order
    std::uint64_t target_length = 0;
    std::uint64_t windows_written = 0;
};

struct PatchWriter {
    PatchFormat format = PatchFormat::vcdiff;
    PatchFile out;
    // BPS: where the actions go until the sizes are known, when the header cannot come
    // first (an input of unknown size): a file of their own, copied after the header.
    PatchFile body;
    bool sizes_first = false;
    std::uint64_t source_relative = 0;  // where BPS's last source copy ended
    // What waits to be written: bytes to add, or one copy still growing (never both).
    std::vector<unsigned char> adding;
    std::uint64_t copy_from = 0;
    std::uint64_t copy_length = 0;
    std::uint64_t target_at = 0;  // the target's bytes handed over before the waiting ones
    VcdiffWindow window;
};

/// Starts a patch in `format` into the file `file`. With the inputs' `sizes` (changed
/// first) when both are known, BPS writes its header first; else its actions wait in
/// `body`, a file of their own.
void start_patch(PatchWriter& writer, PatchFormat format, FileHandle file,
                 const std::optional<std::uint64_t> (&sizes)[2], FileHandle body);

/// The next `n` target bytes are the original's from `from` on: `bytes` are them, or null
/// where they were not read (a long stretch found equal without reading it).
void patch_copy(PatchWriter& writer, std::uint64_t from, const unsigned char* bytes,
                std::uint64_t n);

/// The next `n` target bytes are these, new.
void patch_add(PatchWriter& writer, const unsigned char* bytes, std::size_t n);

/// Writes what waits and the patch's end: with the inputs' sizes and, for BPS, their
/// CRCs (changed first). False when a write failed.
bool finish_patch(PatchWriter& writer, const std::uint64_t (&sizes)[2],
                  const std::uint32_t (&crcs)[2]);

// What the two formats' writers offer the one above them.
void put_bytes(PatchFile& file, const unsigned char* bytes, std::size_t n);
bool flush_patch_file(PatchFile& file);

void write_vcdiff_header(PatchFile& file);
void vcdiff_add(PatchWriter& writer, const unsigned char* bytes, std::size_t n);
void vcdiff_copy(PatchWriter& writer, std::uint64_t from, std::uint64_t n);
void vcdiff_finish(PatchWriter& writer);

void write_bps_header(PatchFile& file, std::uint64_t source_size, std::uint64_t target_size);
void bps_add(PatchWriter& writer, const unsigned char* bytes, std::size_t n);
void bps_copy(PatchWriter& writer, std::uint64_t from, std::uint64_t n);
bool bps_finish(PatchWriter& writer, const std::uint64_t (&sizes)[2],
                const std::uint32_t (&crcs)[2]);
