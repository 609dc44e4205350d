#include "walk/archive.hpp"

#include "walk/archive_library.hpp"
#include "walk/archive_pair.hpp"
#include "walk/member_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// The library's functions; only called once archive_library() has given them.
const ArchiveLibrary& library() { return *archive_library(); }

// The name of a compressed file's one member: the file's own, less the suffix of its
// compression where it has one.
std::string uncompressed_name(const std::string& name) {
    for (std::string_view suffix : {".gz", ".bz2", ".xz", ".lzma", ".zst", ".lz4", ".Z", ".lz"}) {
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    return name;
}

// A member's path as stored, cut into the names of the directories it is in and its own:
// a leading "./" or "/" goes, and so do empty and "." parts. Nothing for the archive's
// own root.
std::vector<std::string> path_parts(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        at = end + 1;
    }
    return parts;
}

Member* child_named(Member& parent, const std::string& name) {
    for (Member& child : parent.children) {
        if (child.name == name) {
            return &child;
        }
    }
    return nullptr;
}

// The member at `parts` under `root`, made with the directories its path implies; a later
// member of the same path takes the place of the earlier, as it would on a disk.
Member& place_member(Member& root, const std::vector<std::string>& parts) {
    Member* at = &root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        Member* next = child_named(*at, parts[i]);
        if (next == nullptr || next->kind != EntryKind::directory || next->archive) {
            if (next == nullptr) {
                at->children.emplace_back();
                next = &at->children.back();
            }
            *next = Member{};
            next->name = parts[i];
            next->kind = EntryKind::directory;
        }
        at = next;
    }
    Member* own = child_named(*at, parts.back());
    if (own == nullptr) {
        at->children.emplace_back();
        own = &at->children.back();
    } else if (own->kind == EntryKind::directory && !own->archive) {
        return *own;  // a directory named again keeps what is in it
    }
    *own = Member{};
    own->name = parts.back();
    return *own;
}

EntryKind kind_of(struct archive_entry* entry) {
    switch (library().entry_filetype(entry)) {
        case AE_IFDIR:
            return EntryKind::directory;
        case AE_IFLNK:
            return EntryKind::symbolic_link;
        case AE_IFIFO:
            return EntryKind::fifo;
        case AE_IFCHR:
            return EntryKind::character_device;
        case AE_IFBLK:
            return EntryKind::block_device;
        case AE_IFSOCK:
            return EntryKind::socket;
        default:
            return EntryKind::regular;
    }
}

// A name of an entry as the archive stores it: UTF-8 where the archive holds Unicode (as
// UTF-8, or as wide characters where the library has no way to UTF-8 but by them, as on
// Windows), else its bytes; empty where it has none.
std::string stored_name(const char* utf8, const wchar_t* wide, const char* bytes) {
    if (utf8 != nullptr) {
        return utf8;
    }
    if (wide != nullptr) {
        return utf8_of_wide(wide);
    }
    return bytes != nullptr ? bytes : "";
}

std::string stored_path(struct archive_entry* entry) {
    return stored_name(library().entry_pathname_utf8(entry), library().entry_pathname_w(entry),
                       library().entry_pathname(entry));
}

void sort_members(Member& member) {
    std::sort(member.children.begin(), member.children.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    for (Member& child : member.children) {
        sort_members(child);
    }
}

// Tells which regular members are archives themselves: each is named with "!" and read
// as a directory when the walk enters it, unless it is too deep.
void mark_archives(Member& member, int depth) {
    for (Member& child : member.children) {
        if (child.kind == EntryKind::directory) {
            mark_archives(child, depth);
            continue;
        }
        if (child.kind != EntryKind::regular || child.spooled.empty() || !child.failure.empty()) {
            continue;
        }
        FileHandle file = open_for_reading(child.spooled.c_str());
        if (file == NO_FILE) {
            continue;
        }
        if (archive_kind(file) != ArchiveKind::none) {
            if (depth >= MOST_NESTED_ARCHIVES) {
                child.too_deep = true;
            } else {
                child.archive = true;
                child.kind = EntryKind::directory;
                child.name += '!';
            }
        }
        close_file(file);
    }
}

// The member a tar hard link names, among those read before it.
const Member* linked_member(const Member& root, const std::string& linked) {
    const Member* found = &root;
    for (const std::string& part : path_parts(linked)) {
        found = found != nullptr ? find_member(*found, part) : nullptr;
    }
    return found != nullptr && found->kind == EntryKind::regular ? found : nullptr;
}

// The regular member the reader is at, with its bytes: kept in the spool, or, where the
// other side of a lockstep has the same member now and both are plain files, streamed
// beside it. `streamable` where its bytes are its own and nothing later may need them
// again (a cpio member of several links is neither).
void take_member(MemberBytes& bytes, const std::vector<std::string>& parts, bool streamable,
                 Member& member, ArchiveTree& tree, Spool& spool, Lockstep* lockstep, int side) {
    if (lockstep == nullptr ||
        meet_at_member(*lockstep, side, parts, streamable) == StepAction::alone) {
        spool_member(bytes, {}, member, spool, tree.files);
        return;
    }
    std::string first;
    read_first(bytes, first);
    bool plain = bytes.failure.empty() && plain_bytes(first, all_taken(bytes));
    StreamTarget target = meet_at_bytes(*lockstep, side, parts, plain);
    if (target.pair != nullptr) {
        stream_member(bytes, first, target, member);
    } else {
        spool_member(bytes, first, member, spool, tree.files);
    }
}

// The one member of a compressed file of no bytes, which the library gives no entry for.
void take_empty_member(struct archive* reader, const std::string& name, ArchiveTree& tree,
                       Spool& spool, Lockstep* lockstep, int side) {
    std::vector<std::string> parts{uncompressed_name(name)};
    Member& member = place_member(tree.root, parts);
    member.kind = EntryKind::regular;
    member.ordinal = 0;
    MemberBytes bytes;
    bytes.reader = reader;
    bytes.ended = true;
    take_member(bytes, parts, true, member, tree, spool, lockstep, side);
}

// Reads the entries of the archive (of `kind`) into `tree`, its members' bytes kept in
// the spool or streamed; leaves the lockstep, if there is one, once there is no entry
// more.
void read_entries(FileHandle file, ArchiveKind kind, const std::string& name, ArchiveTree& tree,
                  Spool& spool, Lockstep* lockstep, int side) {
    unsigned char* block = allocate_pages(SOURCE_BLOCK);
    if (block == nullptr) {
        tree.failure = "not enough memory";
        return;
    }
    enter_utf8_names();
    Source source{file, block};
    struct archive* reader = kind != ArchiveKind::none ? open_members(source, kind) : nullptr;
    if (reader == nullptr) {
        tree.failure = "not an archive any more";
    }
    for (std::int64_t ordinal = 0; reader != nullptr; ++ordinal) {
        struct archive_entry* entry = nullptr;
        int status = library().next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            if (ordinal == 0 && kind == ArchiveKind::compressed) {
                take_empty_member(reader, name, tree, spool, lockstep, side);
            }
            break;
        }
        if (status < ARCHIVE_WARN || interrupted()) {
            const char* reason = library().error_string(reader);
            tree.failure = reason != nullptr ? reason : "damaged";
            break;
        }
        std::vector<std::string> parts = kind == ArchiveKind::compressed
                                             ? std::vector<std::string>{uncompressed_name(name)}
                                             : path_parts(stored_path(entry));
        if (parts.empty()) {
            continue;  // the archive's own root
        }
        Member& member = place_member(tree.root, parts);
        member.kind = kind_of(entry);
        member.ordinal = ordinal;
        if (member.kind == EntryKind::symbolic_link) {
            member.target =
                stored_name(library().entry_symlink_utf8(entry), library().entry_symlink_w(entry),
                            library().entry_symlink(entry));
            continue;
        }
        if (member.kind != EntryKind::regular) {
            continue;
        }
        // A tar hard link names the member whose bytes it has; one streamed has them
        // nowhere, and is read again.
        std::string linked =
            stored_name(library().entry_hardlink_utf8(entry), library().entry_hardlink_w(entry),
                        library().entry_hardlink(entry));
        if (!linked.empty() && library().entry_size(entry) == 0) {
            if (const Member* found = linked_member(tree.root, linked); found != nullptr) {
                member.size = found->size;
                member.spooled = found->spooled;
                member.failure = found->failure;
                if (found->streamed != nullptr) {
                    member.read_again_from = found->ordinal;
                }
                continue;
            }
        }
        bool streamable = linked.empty() && library().entry_nlink(entry) <= 1;
        MemberBytes bytes;
        bytes.reader = reader;
        bytes.entry = entry;
        take_member(bytes, parts, streamable, member, tree, spool, lockstep, side);
        if (!bytes.readable) {
            break;
        }
    }
    if (lockstep != nullptr) {
        leave_lockstep(*lockstep, side);
    }
    if (reader != nullptr) {
        library().read_free(reader);
    }
    leave_utf8_names();
    free_pages(block, SOURCE_BLOCK);
}

// The member at the path `parts` under `root`, or null.
const Member* member_at(const Member* root, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        root = root != nullptr ? find_member(*root, part) : nullptr;
    }
    return root;
}

// Marks each member under `member` (at `parts`) that was streamed, but whose counterpart
// in `other` is no longer the one it was compared with, to be read again.
void mark_lost(Member& member, std::vector<std::string>& parts, const Member* other) {
    for (Member& child : member.children) {
        parts.push_back(child.name);
        if (child.streamed != nullptr) {
            const Member* counterpart = member_at(other, parts);
            if (counterpart == nullptr || counterpart->streamed != child.streamed) {
                child.read_again_from = child.ordinal;
            }
        }
        mark_lost(child, parts, other);
        parts.pop_back();
    }
}

void mark_lost_counterparts(Member& root, const Member* other) {
    std::vector<std::string> parts;
    mark_lost(root, parts, other);
}

void wanted_again(Member& member, std::vector<Member*>& wanted) {
    for (Member& child : member.children) {
        if (child.read_again_from >= 0) {
            wanted.push_back(&child);
        }
        wanted_again(child, wanted);
    }
}

// Reads the archive again from its start for the bytes of the members marked to be read
// again, each entry's into the spool once, whatever number of members have them.
void read_again(FileHandle file, ArchiveKind kind, ArchiveTree& tree, Spool& spool) {
    std::vector<Member*> wanted;
    wanted_again(tree.root, wanted);
    if (wanted.empty()) {
        return;
    }
    std::sort(wanted.begin(), wanted.end(), [](const Member* a, const Member* b) {
        return a->read_again_from < b->read_again_from;
    });
    unsigned char* block = allocate_pages(SOURCE_BLOCK);
    Source source{file, block};
    struct archive* reader =
        block != nullptr && move_to(file, 0) ? open_members(source, kind) : nullptr;
    enter_utf8_names();
    std::size_t next = 0;
    for (std::int64_t ordinal = 0; reader != nullptr && next < wanted.size(); ++ordinal) {
        struct archive_entry* entry = nullptr;
        int status = library().next_header(reader, &entry);
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            break;
        }
        if (wanted[next]->read_again_from != ordinal) {
            continue;
        }
        MemberBytes bytes;
        bytes.reader = reader;
        bytes.entry = entry;
        Member& first = *wanted[next];
        spool_member(bytes, {}, first, spool, tree.files);
        for (; next < wanted.size() && wanted[next]->read_again_from == ordinal; ++next) {
            Member& member = *wanted[next];
            member.spooled = first.spooled;
            member.size = first.size;
            member.failure = first.failure;
            member.streamed.reset();
        }
        if (!bytes.readable) {
            break;
        }
    }
    for (; next < wanted.size(); ++next) {
        wanted[next]->failure = "cannot be read again";
        wanted[next]->streamed.reset();
    }
    if (reader != nullptr) {
        library().read_free(reader);
    }
    leave_utf8_names();
    free_pages(block, SOURCE_BLOCK);
}

}  // namespace

ArchiveTree::~ArchiveTree() {
    for (const std::string& file : files) {
        (void)remove_file(file.c_str());
    }
}

bool ready_spool(Spool& spool) {
    if (spool.directory.empty()) {
        spool.directory = make_private_directory();
    }
    return !spool.directory.empty();
}

void remove_spool(Spool& spool) {
    if (!spool.directory.empty()) {
        (void)remove_directory_and_files(spool.directory.c_str());
        spool.directory.clear();
    }
}

std::shared_ptr<const ArchiveTree> read_archive(FileHandle file, const std::string& name, int depth,
                                                Spool& spool, Lockstep* lockstep, int side) {
    auto tree = std::make_shared<ArchiveTree>();
    tree->depth = depth;
    tree->root.kind = EntryKind::directory;
    ArchiveKind kind = ArchiveKind::none;
    if (archive_library() == nullptr) {
        tree->failure = "the archive library cannot be loaded";
    } else if (!ready_spool(spool)) {
        tree->failure = "no temporary directory for its members";
    } else {
        kind = archive_kind(file);
        read_entries(file, kind, name, *tree, spool, lockstep, side);
    }
    if (lockstep != nullptr) {
        // What was streamed beside a counterpart that a later member took the place of
        // is read again, and so is what a hard link to a streamed member has.
        if (const Member* other = meet_at_end(*lockstep, side, &tree->root); !interrupted()) {
            mark_lost_counterparts(tree->root, other);
        }
        meet_again(*lockstep, side);
        if (!interrupted()) {
            read_again(file, kind, *tree, spool);
        }
    }
    if (interrupted()) {
        return nullptr;
    }
    mark_archives(tree->root, depth);
    sort_members(tree->root);
    return tree;
}

bool archives_readable() { return archive_library() != nullptr; }

const Member* find_member(const Member& parent, const std::string& name) {
    for (const Member& child : parent.children) {
        if (child.name == name) {
            return &child;
        }
    }
    return nullptr;
}
