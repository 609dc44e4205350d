// What a run and a walk find, as JSON Lines (--json): one object a line, written as it is
// found, for programs to read. Every object has a "type"; fields may be added, never
// renamed or removed. Offsets and counts are integers, exact up to 2^53.
#pragma once

#include <cstdint>
#include <string_view>

#include "output.hpp"
#include "report/writer.hpp"

// Names of the two sides, in the order of the objects' fields.
inline constexpr std::string_view SIDE_NAMES[2] = {"changed", "original"};

/// {"type":"begin","changed":{"path":P},"original":{"path":P}}: a pair's first object.
/// A path is {"text":...} when it is UTF-8, else {"bytes":...} in base64. With `modes`
/// (git's, changed first, where they differ) each side has its "mode" too. The changed
/// path is kept in `out` for the pair's region and refused objects, which carry it.
void json_begin(Output& out, std::string_view changed_path, std::string_view original_path,
                const char* const (*modes)[2] = nullptr);

/// {"type":"differ","changed":{"path":P},"original":{"path":P}}: with --brief, a pair
/// whose contents or lengths differ.
void json_differ(Output& out, std::string_view changed_path, std::string_view original_path);

inline constexpr std::uint64_t SAME_SIZE = UINT64_MAX;

/// {"type":"region","path":P,...}: one region whole, each side's offset in its own file and its
/// bytes in lowercase hex: `size` of the changed side, and as many of the original's or,
/// once the files are out of step, `original_size` ("" for none).
void json_region(Output& out, const std::uint64_t (&offsets)[2], std::uint64_t size,
                 const unsigned char* changed, const unsigned char* original,
                 std::uint64_t original_size = SAME_SIZE);

/// The same for a region in step with the equal bytes shown around it (--context):
/// "before" and "after" in lowercase hex after the sides.
void json_region_in_context(Output& out, const std::uint64_t (&offsets)[2], std::uint64_t size,
                            const unsigned char* changed, const unsigned char* original,
                            const unsigned char* before, std::size_t before_size,
                            const unsigned char* after, std::size_t after_size);

/// {"type":"refused","path":P,...}: a region of `size` bytes, more than `limit`.
void json_refused(Output& out, const std::uint64_t (&offsets)[2], std::uint64_t size,
                  std::int64_t limit);

/// {"type":"end","status":S,...}: a pair's last object; the counts only where the run
/// got to its end (null after a refusal or a failure).
void json_end(Output& out, int status, const PairCounts* counts);

/// {"type":"ignored","offset":O,"length":L,"field":F}: a mask in which bytes differ, its
/// own offset and length, F what it is ("range" for one given, else the field's name).
void json_ignored(Output& out, const ByteMask& mask);

/// {"type":"error","path":P,"message":M,"status":S}, the path left out when `path` is
/// null ("not enough memory").
void json_error(Output& out, const std::string_view* path, std::string_view message, int status);

/// {"type":"only_in","side":...,"path":P}.
void json_only_in(Output& out, int side, std::string_view path);

/// {"type":"links_differ",...}: each side's path and target.
void json_links_differ(Output& out, const std::string_view (&paths)[2],
                       const std::string_view (&targets)[2]);

/// {"type":"kinds_differ",...}: each side's path and kind, named as the text line names it.
void json_kinds_differ(Output& out, const std::string_view (&paths)[2],
                       const std::string_view (&kinds)[2]);

/// {"type":"summary","status":S,...}: the last object of a walk, always.
void json_summary(Output& out, int status, const WalkCounts& counts);
