/*
 * Lists, opens and names what a walk finds on one side of a level, whether that side is a
 * directory on disk or the members of an archive. A non-null members[side] means archive members
 * and is looked at before the handle, which such a side does not have. open_root fills the first
 * Directories, list_side gives its sorted entries, and open_below fills the next Directories from
 * one of those entries. The "!" that listing adds to an archive's name has to come off again
 * before the file is opened by name. The pair comparison then uses streamed_pair, open_entry and
 * entry_link_target on the same Directories.
 */
#include "walk/entries.hpp"

#include <algorithm>

#include "exclude.hpp"
#include "settings.hpp"

namespace {

// The name an archive is read under, without the "!" that makes it a directory.
std::string archive_name(const std::string& shown) { return shown.substr(0, shown.size() - 1); }

// With --archives, each regular entry that is an archive becomes a directory of its
// members, named with "!" appended. An entry that cannot be opened stays what it is.
void mark_archives(FileHandle directory, std::vector<DirectoryEntry>& entries) {
    for (DirectoryEntry& entry : entries) {
        if (entry.kind != EntryKind::regular) {
            continue;
        }
        // The kind from the listing is only a hint. What was really opened is checked below, since
        // the entry may have changed since it was listed.
        OpenedEntry opened = open_in_directory(directory, entry.name.c_str(), entry.kind);
        if (opened.file == NO_FILE) {
            continue;
        }
        if (opened.kind == EntryKind::regular && archive_kind(opened.file) != ArchiveKind::none) {
            entry.name += '!';
            entry.kind = EntryKind::directory;
            entry.archive = true;
        }
        // Only the answer was needed. open_below opens the file again by name if the walk goes
        // into it.
        close_file(opened.file);
    }
}

// An archive read as a directory, from the open regular `file` named `name`.
void read_into(FileHandle file, const std::string& name, int depth, int side, Directories& below,
               Spool& spool, std::string& failure, Lockstep* lockstep) {
    below.trees[side] = read_archive(file, name, depth, spool, lockstep, side);
    if (below.trees[side] != nullptr) {
        // Points into the tree that trees[side] holds, so the two are set together and the tree
        // must outlive each use of the member.
        below.members[side] = &below.trees[side]->root;
        // A tree can come with a failure: what was read before it is still walked, and the caller
        // reports the reason.
        failure = below.trees[side]->failure;
    }
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> list_side(const Directories& directories, int side,
                                                     const ListRules& rules) {
    std::vector<DirectoryEntry> entries;
    if (const Member* members = directories.members[side]; members != nullptr) {
        for (const Member& member : members->children) {
            entries.push_back({member.name, member.kind, member.archive});
        }
    } else {
        std::optional<std::vector<DirectoryEntry>> listed =
            directory_entries(directories.handles[side]);
        // No list at all differs from an empty one: enter reports the first as a directory that
        // cannot be opened, and walks the second.
        if (!listed) {
            return listed;
        }
        entries = std::move(*listed);
    }
    // An entry the patterns leave out is as if neither side had it; an archive's is its
    // name as stored.
    if (!rules.exclude_patterns.empty()) {
        // This comes before mark_archives, so a file that is left out is never opened to see
        // whether it is an archive.
        std::erase_if(entries, [&](const DirectoryEntry& entry) {
            return is_excluded(rules.exclude_patterns,
                               entry.archive ? archive_name(entry.name) : entry.name);
        });
    }
    // An archive's members bring their own archive mark and "!" with them, so only entries from a
    // directory are looked at here.
    if (rules.archives && directories.members[side] == nullptr) {
        mark_archives(directories.handles[side], entries);
    }
    // walk_one_step merges the two sides by name, so both need this same order. Sorting must
    // follow the marking, because "!" can move a name: "a.zip" comes before "a.zip b", but
    // "a.zip!" comes after it.
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        return a.name < b.name;  // std::string compares bytes
    });
    return entries;
}

bool open_root(const char* name, int side, bool archives, Directories& below, Spool& spool,
               std::string& shown, std::string& failure, Lockstep* lockstep) {
    shown = name;
    below.handles[side] = open_directory(name);
    // A directory wins. The name is tried as an archive only when it could not be opened as a
    // directory and archives are asked for.
    if (below.handles[side] != NO_FILE || !archives) {
        return below.handles[side] != NO_FILE;
    }
    FileFacts facts;
    FileHandle file = open_for_reading(name, &facts);
    if (file == NO_FILE) {
        return false;
    }
    bool read = false;
    if (facts.size >= 0 && archive_kind(file) != ArchiveKind::none) {
        std::string path = name;
        std::size_t slash = path.find_last_of('/');
        // The archive is known by its last path component, "a.zip" for "dir/a.zip", and nesting is
        // counted from 1 at the outermost archive.
        read_into(file, slash == std::string::npos ? path : path.substr(slash + 1), 1, side, below,
                  spool, failure, lockstep);
        read = below.members[side] != nullptr;
        shown += '!';
    }
    close_file(file);
    return read;
}

bool open_below(const Directories& above, int side, const DirectoryEntry& entry, Directories& below,
                Spool& spool, std::string& failure, Lockstep* lockstep) {
    if (const Member* members = above.members[side]; members != nullptr) {
        const Member* member = find_member(*members, entry.name);
        // The name is looked up afresh, and a member that is not a directory makes the caller
        // treat the two entries as a pair.
        if (member == nullptr || member->kind != EntryKind::directory) {
            return false;
        }
        // A plain directory in an archive shares the tree of the level above, which keeps its
        // members alive after that level is gone.
        below.trees[side] = above.trees[side];
        below.members[side] = member;
        if (!member->archive) {
            return true;
        }
        // A nested archive is read from the spool file that holds its bytes, not out of the outer
        // archive again.
        FileHandle file = open_for_reading(member->spooled.c_str());
        if (file == NO_FILE) {
            return false;
        }
        read_into(file, archive_name(member->name), above.trees[side]->depth + 1, side, below,
                  spool, failure, lockstep);
        close_file(file);
        return below.members[side] != nullptr;
    }
    if (!entry.archive) {
        OpenedEntry opened = open_in_directory(above.handles[side], entry.name.c_str(), entry.kind);
        // The handle is stored before the kind is checked, so that the destructor of `below`
        // closes it even when false is returned.
        below.handles[side] = opened.file;
        // Passed on so that enter need not ask for the identity again; a level closed in a deep
        // tree is known by it when reopened.
        below.identities[side] = opened.facts.identity;
        return opened.kind == EntryKind::directory && opened.file != NO_FILE;
    }
    std::string name = archive_name(entry.name);
    // The file on disk has no "!" in its name, and it must still be a regular file now, whatever
    // the listing said.
    OpenedEntry opened = open_in_directory(above.handles[side], name.c_str(), EntryKind::regular);
    if (opened.kind != EntryKind::regular || opened.file == NO_FILE) {
        close_file(opened.file);
        return false;
    }
    read_into(opened.file, name, 1, side, below, spool, failure, lockstep);
    close_file(opened.file);
    // The caller passes an empty `below`, so members[side] is set here only if read_into got a
    // tree. The handle stays NO_FILE, as the archive's file is closed already.
    return below.members[side] != nullptr;
}

EntryOpened open_entry(const Directories& directories, int side, const std::string& name,
                       EntryKind hint) {
    const Member* members = directories.members[side];
    if (members == nullptr) {
        return {open_in_directory(directories.handles[side], name.c_str(), hint), {}, false};
    }
    const Member* member = find_member(*members, name);
    if (member == nullptr) {
        return {{EntryKind::missing, NO_FILE, {}}, {}, false};
    }
    EntryOpened found{{member->kind, NO_FILE, {}}, member->failure, member->too_deep};
    // A member with a failure gets no file. compare_entries reports the failure before it looks at
    // the files.
    if (member->kind == EntryKind::regular && member->failure.empty()) {
        found.opened.file = open_for_reading(member->spooled.c_str(), &found.opened.facts);
        found.opened.facts.identity.reset();  // members that share a file are two members
        if (found.opened.file == NO_FILE) {
            // A spool file that cannot be opened makes the member count as missing, which
            // compare_entries reports as a failed open.
            found.opened.kind = EntryKind::missing;
        }
    }
    if (member->kind == EntryKind::regular) {
        // The size recorded for the member takes the place of the one its file gave; sizes_differ
        // and kind_name go by it.
        found.opened.facts.size = member->size;
    }
    return found;
}

// Only two members without a failure, compared as they streamed beside each other, have
// one: the failure of either is told as it is.
const StreamedPair* streamed_pair(const Directories& directories, const std::string& name) {
    if (directories.members[CHANGED] == nullptr || directories.members[ORIGINAL] == nullptr) {
        return nullptr;
    }
    const Member* changed = find_member(*directories.members[CHANGED], name);
    const Member* original = find_member(*directories.members[ORIGINAL], name);
    // Both sides must point to the same pair. Two members that did not stream hold null alike,
    // pass this test and give null below.
    if (changed == nullptr || original == nullptr || !changed->failure.empty() ||
        !original->failure.empty() || changed->streamed != original->streamed) {
        return nullptr;
    }
    return changed->streamed.get();
}

std::optional<std::string> entry_link_target(const Directories& directories, int side,
                                             const std::string& name) {
    const Member* members = directories.members[side];
    if (members == nullptr) {
        return link_target(directories.handles[side], name.c_str());
    }
    const Member* member = find_member(*members, name);
    if (member == nullptr || member->kind != EntryKind::symbolic_link) {
        // No target makes compare_entries report that the link cannot be read, rather than take it
        // as different.
        return std::nullopt;
    }
    return member->target;
}

void append_name(std::string& path, const std::string& name) {
    // A root's trailing "/"s go, however many: "a//" holds "a/x". A root of "/"s alone
    // ("/", "//") is a root of the system, named as it was given.
    std::size_t last = path.find_last_not_of('/');
    // "a//" is cut to "a" and becomes "a/", while "/" has no other character and stays, giving
    // "/x". An empty path also stays as it is, so the name stands alone.
    if (last != std::string::npos) {
        path.resize(last + 1);
        path += '/';
    }
    path += name;
}

bool walks_as_tree(const char* name, bool archives) {
    EntryKind kind = entry_kind(name, true);
    // Anything but a regular file is settled by its kind, so a fifo or a device, which could
    // block, is not opened.
    if (kind == EntryKind::directory || !archives || kind != EntryKind::regular) {
        return kind == EntryKind::directory;
    }
    FileHandle file = open_for_reading(name);
    bool archive = file != NO_FILE && archive_kind(file) != ArchiveKind::none;
    close_file(file);
    return archive;
}
