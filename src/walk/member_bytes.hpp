// Where a member's bytes go as they come out of its archive, a piece at a time: into a
// file of the spool, or into the pipe of a pair compared as it streams; and its first
// bytes, looked at before it is known which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "walk/archive.hpp"
#include "walk/archive_library.hpp"
#include "walk/archive_pair.hpp"

// The bytes of the entry being read, a piece at a time as the library gives them: a
// hole before a block, or at the end (a sparse member's), is a piece of zeros that has
// no bytes of its own.
struct MemberBytes {
    struct archive* reader = nullptr;
    struct archive_entry* entry = nullptr;
    const unsigned char* bytes = nullptr;  // of the library's last block, not yet taken
    std::size_t left = 0;
    std::uint64_t block_at = 0;  // where those bytes are in the member
    std::uint64_t at = 0;        // the member's bytes taken so far
    bool ended = false;
    std::string failure;   // why they could not all be read
    bool readable = true;  // false: the archive cannot be read on after the entry
};

struct Piece {
    const unsigned char* bytes;  // null: zeros
    std::size_t size;            // 0: the end, or a failure
};

/// The next piece of at most `most` bytes.
Piece next_piece(MemberBytes& member, std::size_t most);

/// Reads the rest of the entry's bytes and drops them: its archive's check of them is
/// still made.
void skip_rest(MemberBytes& member);

/// Writes the entry's bytes into the spool's next file (noted in `files`), the `first`
/// already read before them, and notes it in `member`, with the reason where they could
/// not all be read. A sparse member's holes stay holes in its file.
void spool_member(MemberBytes& bytes, std::string_view first, Member& member, Spool& spool,
                  std::vector<std::string>& files);

/// Writes the entry's bytes, the `first` already read before them, into the pipe of a
/// pair compared as it streams, until all are written or the comparing has ended; what
/// is left is read all the same. The pipe is closed after.
void stream_member(MemberBytes& bytes, std::string_view first, const StreamTarget& target,
                   Member& member);

// How much of a member is looked at to tell whether it is an archive before its bytes
// stream: the formats' own marks lie in their first blocks (an ISO image's at 32 KiB).
inline constexpr std::size_t LOOKED_AT = 128 * 1024;

/// Reads up to LOOKED_AT of the entry's first bytes into `first`.
void read_first(MemberBytes& bytes, std::string& first);

/// Whether all of the entry's bytes have been taken.
inline bool all_taken(const MemberBytes& bytes) {
    return bytes.ended && bytes.left == 0 && bytes.at == bytes.block_at;
}
