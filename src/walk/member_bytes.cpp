/*
 * Takes a member's bytes out of its archive in pieces and sends them to a spool file, to a pipe or
 * nowhere. Every reader goes through next_piece and stops at a piece of size 0, which stands for
 * the end and for a failure alike, so `failure` tells them apart. MemberBytes carries the position
 * between calls: bytes taken by read_first are gone from it and must be handed on as `first`.
 */
#include "walk/member_bytes.hpp"

#include <algorithm>

namespace {

// The library's functions; only called once archive_library() has given them.
const ArchiveLibrary& library() { return *archive_library(); }

constexpr unsigned char NO_BYTE = 0;  // the last of a member that ends in a hole

// stream_member asks for pieces of at most this size, so one write from ZEROS always covers a
// piece of a hole.
constexpr std::size_t ZERO_BLOCK = 64 * 1024;
const unsigned char ZEROS[ZERO_BLOCK] = {};

constexpr const char* NOT_KEPT = "cannot be kept in the temporary directory";

}  // namespace

Piece next_piece(MemberBytes& member, std::size_t most) {
    // A block is fetched only once the last one and the hole before it are used up. It loops
    // because a block may be empty, and a piece of size 0 would be taken for the end.
    while (member.left == 0 && member.at == member.block_at && !member.ended) {
        const void* bytes = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int status = library().data_block(member.reader, &bytes, &size, &offset);
        if (status == ARCHIVE_EOF) {
            member.ended = true;
            // A hole at the end is still part of the member.
            if (library().entry_size_is_set(member.entry) != 0 &&
                library().entry_size(member.entry) > static_cast<la_int64_t>(member.at)) {
                // With 100 bytes taken of an entry of 4096, block_at becomes 4096 and the 3996
                // missing bytes come out below as zeros.
                member.block_at = static_cast<std::uint64_t>(library().entry_size(member.entry));
            }
            break;
        }
        // A warning while the bytes are read is their own check failing (a zip's CRC).
        if (status != ARCHIVE_OK || interrupted()) {
            const char* reason = library().error_string(member.reader);
            member.failure = reason != nullptr ? reason : "damaged";
            // Only a fatal status stops the archive from being read on. A stop request ends the
            // member here too, even when the block itself came out well.
            member.readable = status != ARCHIVE_FATAL;
            member.ended = true;
            return {nullptr, 0};
        }
        member.bytes = static_cast<const unsigned char*>(bytes);
        member.left = size;
        // A block at 4096 after 100 bytes leaves a hole of 3996. An offset behind `at` is raised
        // to it, as the unsigned difference below would otherwise wrap.
        member.block_at = std::max(member.at, static_cast<std::uint64_t>(offset));
    }
    // The hole goes out before the block that follows it, in parts of at most `most`: 150000 bytes
    // at 65536 each make 65536, 65536 and 18928.
    if (member.at < member.block_at) {
        auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(member.block_at - member.at, most));
        member.at += size;
        return {nullptr, size};
    }
    std::size_t size = std::min(member.left, most);
    Piece piece{member.bytes, size};
    member.bytes += size;
    member.left -= size;
    member.at += size;
    // Moves along with `at`, so that the rest of the block is not taken for a hole.
    member.block_at += size;
    return piece;
}

void skip_rest(MemberBytes& member) {
    while (next_piece(member, SIZE_MAX).size > 0) {
    }
}

void spool_member(MemberBytes& bytes, std::string_view first, Member& member, Spool& spool,
                  std::vector<std::string>& files) {
    // The counter is atomic, so two archives read on two threads never get the same file name.
    member.spooled = spool.directory + "/" + std::to_string(spool.next.fetch_add(1));
    files.push_back(member.spooled);
    FileHandle file = open_for_writing(member.spooled.c_str());
    bool written =
        file != NO_FILE &&
        write_bytes(file, reinterpret_cast<const unsigned char*>(first.data()), first.size());
    std::uint64_t end = first.size();  // of the bytes written
    // `length` counts holes and `end` does not go past the last bytes written, so the two differ
    // just while a hole is pending.
    std::uint64_t length = end;
    while (written) {
        Piece piece = next_piece(bytes, SIZE_MAX);
        if (piece.size == 0) {
            break;
        }
        if (piece.bytes != nullptr) {
            // After 10 bytes and a hole of 90, the write moves to 100 first, which leaves the hole
            // unwritten.
            written = (length == end || move_to(file, length)) &&
                      write_bytes(file, piece.bytes, piece.size);
            end = length + piece.size;
        }
        length += piece.size;
    }
    if (written && length > end) {
        // Moving alone does not lengthen a file. With 10 bytes written and a length of 4096, one
        // zero at 4095 gives it its full size.
        written = move_to(file, length - 1) && write_bytes(file, &NO_BYTE, 1);
    }
    close_file(file);
    if (!written) {
        member.failure = NOT_KEPT;
        skip_rest(bytes);
    }
    if (!bytes.failure.empty()) {
        // The archive's own failure replaces NOT_KEPT when both happened.
        member.failure = bytes.failure;
    }
    member.size = static_cast<std::int64_t>(length);
}

void stream_member(MemberBytes& bytes, std::string_view first, const StreamTarget& target,
                   Member& member) {
    const StreamedPair& pair = *target.pair;
    bool writing = write_bytes(target.pipe, reinterpret_cast<const unsigned char*>(first.data()),
                               first.size());
    std::uint64_t length = first.size();
    for (;;) {
        // The flag only saves work, so relaxed order is enough: a late look costs one more write.
        // Once false, `writing` stays false, but the loop reads on for the length and the
        // archive's check.
        writing = writing && !pair.compared.load(std::memory_order_relaxed);
        Piece piece = next_piece(bytes, ZERO_BLOCK);
        if (piece.size == 0) {
            break;
        }
        if (writing) {
            writing =
                write_bytes(target.pipe, piece.bytes != nullptr ? piece.bytes : ZEROS, piece.size);
        }
        length += piece.size;
    }
    // Closing this end lets the reader of the pipe see the end of the member.
    close_file(target.pipe);
    member.failure = bytes.failure;
    member.size = static_cast<std::int64_t>(length);
    // streamed_pair knows two members as one pair by this pointer being equal on both sides.
    member.streamed = target.pair;
}

void read_first(MemberBytes& bytes, std::string& first) {
    while (first.size() < LOOKED_AT) {
        // Asks only for what is lacking: with 100000 bytes held, at most 31072 more. Whatever lies
        // past LOOKED_AT stays for the spool or the pipe.
        Piece piece = next_piece(bytes, LOOKED_AT - first.size());
        if (piece.size == 0) {
            return;
        }
        if (piece.bytes != nullptr) {
            first.append(reinterpret_cast<const char*>(piece.bytes), piece.size);
        } else {
            // A hole is written out as zeros here, so that a format's mark after it is found at
            // its true offset.
            first.append(piece.size, '\0');
        }
    }
}
