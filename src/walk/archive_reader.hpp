// What libarchive makes of some bytes: a reader on an open regular file of the walk's,
// or on a member's first bytes in memory, that knows the formats and filters an archive
// may be in, and what kind of file that makes a file. Knows nothing of members' trees.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.hpp"

struct archive;

// The block the library reads a file through.
inline constexpr std::size_t SOURCE_BLOCK = 256 * 1024;

// What libarchive reads an archive from: an open regular file of the walk's, through the
// one reading path, or the first bytes of a member in memory.
struct Source {
    FileHandle file = NO_FILE;
    unsigned char* block = nullptr;
    const unsigned char* bytes = nullptr;  // in memory: these `size` bytes
    std::size_t size = 0;
    std::size_t at = 0;
};

// Whether a file is an archive, and of which kind.
enum class ArchiveKind {
    none,        // a file as it is
    archive,     // members of its own
    compressed,  // bytes behind a compression filter: one member
};

/// What the open regular file `file` holds, looked at from its start; the file is moved
/// back to its start after.
ArchiveKind archive_kind(FileHandle file);

/// A reader at the start of what `kind` (not none) says the file of `source` is, at the
/// start of the file; null if it cannot be opened.
struct archive* open_members(Source& source, ArchiveKind kind);

/// Whether the bytes `first` of a member (`whole`: all of them) are a plain file, no
/// archive: only where the library reads them as bytes in no format and no compression.
/// First bytes of a format that must seek further, or that end too soon to tell, are no
/// plain file, to be kept and looked at whole.
bool plain_bytes(const std::string& first, bool whole);
