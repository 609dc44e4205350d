// Archives read as directories of their members (--archives): a regular file whose
// content libarchive recognises as an archive, bare or compressed, becomes a tree of
// members, each member's bytes waiting in a file of its own under the walk's private
// temporary directory, so that a pair of members is compared as two files are. A
// compressed file that holds no archive is a directory of one member.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "walk/archive_reader.hpp"

struct Lockstep;
struct StreamedPair;

// Archives nested deeper than this are compared as the files they are.
inline constexpr int MOST_NESTED_ARCHIVES = 32;

// Where the members' bytes of a walk's archives wait: a private directory under TMPDIR,
// removed with all in it once the walk ends.
struct Spool {
    std::string directory;  // empty until the first archive is read
    // The name of the next member's file: both sides' archives are read at once.
    std::atomic<std::uint64_t> next{0};
};

/// Makes the spool's directory, if it is not made yet. False if it cannot be.
bool ready_spool(Spool& spool);

/// Removes the spool's directory and everything in it.
void remove_spool(Spool& spool);

// One entry of an archive, as a directory's entry would be.
struct Member {
    std::string name;  // as stored, less the path it is in; "!" appended for an archive
    EntryKind kind = EntryKind::missing;
    std::int64_t size = 0;         // of a regular member's bytes
    std::string spooled;           // the file its bytes wait in (a regular member's)
    std::string target;            // a symbolic link's
    std::string failure;           // why its bytes could not all be read, if they could not
    std::vector<Member> children;  // a directory's, sorted by name
    // An archive among the members, its name with "!" appended and its kind a directory:
    // its own members are read from `spooled` when the walk enters it.
    bool archive = false;
    // An archive nested deeper than MOST_NESTED_ARCHIVES, compared as a file.
    bool too_deep = false;
    // A regular member compared as it streamed out beside its counterpart on the other
    // side (which has the same pointer): what the comparing wrote. Its bytes are kept
    // nowhere.
    std::shared_ptr<const StreamedPair> streamed;
    std::int64_t ordinal = -1;  // of its entry among the archive's, from 0
    // The entry whose bytes it has and must read again (a hard link to a member that was
    // streamed, or a member streamed whose counterpart is gone), or -1.
    std::int64_t read_again_from = -1;
};

// An archive read whole: its members as a directory's entries, what stopped the reading
// short, if anything did, and how deep it is among archives. Its members' files are
// removed with it.
struct ArchiveTree {
    Member root;
    std::string failure;
    int depth = 1;
    // Every file its members' bytes were written to, those of members that a later one
    // of the same path took the place of too.
    std::vector<std::string> files;
    ArchiveTree() = default;
    ArchiveTree(const ArchiveTree&) = delete;
    ArchiveTree& operator=(const ArchiveTree&) = delete;
    ~ArchiveTree();
};

/// Reads the archive in the open regular file `file`, named `name` (its path's last part,
/// for a compressed file's one member), `depth` levels deep among archives, into a tree
/// whose regular members' bytes are written to files in `spool`. Nested archives are told
/// apart (their names end in "!"), to be read when they are entered. With a `lockstep`,
/// this is its `side`, read at once with the other side's archive: members that come up
/// on both together are compared as they stream, and never kept. Null only when a stop
/// request came.
std::shared_ptr<const ArchiveTree> read_archive(FileHandle file, const std::string& name, int depth,
                                                Spool& spool, Lockstep* lockstep = nullptr,
                                                int side = 0);

/// Whether archives can be read here: the library that reads them is in this build, or
/// can be loaded.
bool archives_readable();

/// The member called `name` among `parent`'s, or null.
const Member* find_member(const Member& parent, const std::string& name);
