// The settings of one run, set from the command line before it starts and constant
// during it, the exit statuses, and the names of the two sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::int32_t DEFAULT_DIFF_LIMIT = 88;

// Exit statuses. The per-side ones are indexed by side (changed first).
inline constexpr int STATUS_IDENTICAL = 0;
inline constexpr int STATUS_USAGE = 0;
inline constexpr int STATUS_DIFFERENT = 1;
inline constexpr int STATUS_TOO_GREAT = 2;
inline constexpr int STATUS_UNKNOWN_OPTION = 3;
inline constexpr int STATUS_TOO_FEW_NAMES = 3;  // a misuse, like an unknown option
inline constexpr int STATUS_NO_MEMORY = 4;
inline constexpr int STATUS_CANNOT_OPEN[2] = {5, 6};
inline constexpr int STATUS_CANNOT_READ[2] = {7, 8};
inline constexpr int STATUS_CANNOT_WRITE = 9;
// Not an exit status: the run stopped at a line's end because it was asked to, and ends
// by the request that asked it.
inline constexpr int STATUS_INTERRUPTED = 130;

// The two sides of every comparison, in the order they are always read.
inline constexpr int CHANGED = 0;
inline constexpr int ORIGINAL = 1;

// How two regular files are read: how many threads look for the next difference, in
// chunks of what size, and from what size of file on. What is found does not depend on it.
struct SearchPlan {
    int threads = 1;  // 1: the one sequential loop alone, no thread started
    std::size_t chunk_size = 512 * 1024;
    std::uint64_t smallest_file = 8 * 1024 * 1024;  // a smaller pair is not worth a thread
};

inline constexpr std::uint64_t NO_BYTE_LIMIT = UINT64_MAX;

// What a stretch taken as equal in both files is (--ignore, --ignore-stamps): a range the
// user gave, or a field that builds stamp, found in both files' headers.
enum class MaskField {
    range,
    build_id,
    debuglink_crc,
    pe_timestamp,
    pe_checksum,
    pe_debug_timestamp,
    pe_codeview_guid,
    pe_export_timestamp,
    pe_resource_timestamp,
    gzip_mtime,
};

// What JSON calls each field.
constexpr std::string_view mask_field_name(MaskField field) {
    switch (field) {
        case MaskField::range:
            return "range";
        case MaskField::build_id:
            return "build-id";
        case MaskField::debuglink_crc:
            return "debuglink-crc";
        case MaskField::pe_timestamp:
            return "pe-timestamp";
        case MaskField::pe_checksum:
            return "pe-checksum";
        case MaskField::pe_debug_timestamp:
            return "pe-debug-timestamp";
        case MaskField::pe_codeview_guid:
            return "pe-codeview-guid";
        case MaskField::pe_export_timestamp:
            return "pe-export-timestamp";
        case MaskField::pe_resource_timestamp:
            return "pe-resource-timestamp";
        case MaskField::gzip_mtime:
            break;
    }
    return "gzip-mtime";
}

// Bytes of both files at file offsets [offset, offset + length), taken as equal.
struct ByteMask {
    std::uint64_t offset;
    std::uint64_t length;
    MaskField field;
};

// When a terminal's aid (colour, the progress line) is given: as the streams call for it,
// always, or never.
enum class When { automatic, always, never };

struct RunSettings {
    bool strings_mode = true;
    // Largest region that is listed; half the size of the region buffer. May be negative,
    // in which case every region is too great.
    std::int32_t diff_limit = DEFAULT_DIFF_LIMIT;
    bool show_original = false;
    SearchPlan search;
    // Bytes of each side left out before the comparison, and the most bytes compared
    // after them. Labels stay offsets in the file the header names.
    std::uint64_t skip[2] = {0, 0};
    std::uint64_t byte_limit = NO_BYTE_LIMIT;
    bool summary = false;  // a line of counts after the listing
    When colour = When::automatic;
    When progress = When::automatic;
    bool recursive = false;  // two directories are walked as trees
    // The names are walked as trees in which every archive met is a directory of its
    // members.
    bool archives = false;
    bool json = false;  // JSON Lines on standard output instead of the listing
    // No listing: a line for each pair that differs, in contents or in length, found at
    // its first difference.
    bool brief = false;
    // Where bytes were inserted or deleted, the comparison finds where the files come back
    // in step and goes on there, each side at its own offset.
    bool align = false;
    // Shell patterns: an entry of a walk whose name matches one is left out on both sides.
    std::vector<std::string> exclude_patterns;
    // Stretches of both files taken as equal, never listed, counted as ignored: the
    // ranges of --ignore, and with --ignore-stamps the fields each pair's headers hold.
    std::vector<ByteMask> ignore_ranges;
    bool ignore_stamps = false;
    // Equal bytes shown around each region, before and after it (--context).
    std::uint32_t context = 0;
    // With --map: the rows of the picture shown in place of the listing; 0 for none.
    std::uint32_t map_rows = 0;
    // Where --patch writes the patch that turns the original into the changed file;
    // empty for a listing.
    std::string patch_file;
};
