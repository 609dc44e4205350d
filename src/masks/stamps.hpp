// The fields that builds stamp into a file's own headers (build IDs, link times, check
// sums, a gzip member's time), found where the headers say they are, so that two builds
// of one program can be compared with them taken as equal (--ignore-stamps).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "settings.hpp"

/// The most bytes stamp_fields reads of one file, however large its tables claim to be.
inline constexpr std::uint64_t STAMP_READ_LIMIT = 1024 * 1024;

/// The stamped fields of the ELF, PE/COFF or gzip file `file` of `size` bytes, sorted by
/// offset, each inside the file; none for a file of another kind, one whose size is not
/// known (`size` < 0), or one whose headers do not hold together. Read by position: the
/// file's position does not move. A CodeView record's GUID and age are one field of 20
/// bytes.
std::vector<ByteMask> stamp_fields(FileHandle file, std::int64_t size);

/// The fields that both files hold at the same offset, with the same length and as the
/// same field, sorted by offset.
std::vector<ByteMask> common_stamps(const std::vector<ByteMask>& changed,
                                    const std::vector<ByteMask>& original);
