#include "walk/pair.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "report/writer.hpp"
#include "run/framing.hpp"
#include "walk/archive_pair.hpp"

namespace {

// What a kind line calls an entry; an empty regular file is told apart, as tree tools
// have always told it.
std::string_view kind_name(EntryKind kind, const FileFacts& facts) {
    switch (kind) {
        case EntryKind::regular:
            return facts.size == 0 ? "regular empty file" : "regular file";
        case EntryKind::directory:
            return "directory";
        case EntryKind::symbolic_link:
            return "symbolic link";
        case EntryKind::fifo:
            return "fifo";
        case EntryKind::socket:
            return "socket";
        case EntryKind::character_device:
            return "character special file";
        case EntryKind::block_device:
            return "block special file";
        case EntryKind::missing:
            break;
    }
    return "missing file";
}

}  // namespace

void close_files(FileHandle (&files)[2]) {
    for (FileHandle& file : files) {
        close_file(file);
        file = NO_FILE;
    }
}

namespace {

// A pair of regular files already open in `item`, as run control compares them.
int compare_files(const RunSettings& settings, Item& item, Output& out) {
    Pair pair{{item.paths[CHANGED].c_str(), item.paths[ORIGINAL].c_str()}};
    pair.ignored_bytes = &item.ignored_bytes;
    pair.files[CHANGED] = item.files[CHANGED];
    pair.files[ORIGINAL] = item.files[ORIGINAL];
    pair.facts = &item.facts;
    pair.in_tree = true;
    pair.lengths_count = true;  // a file cut short is not the same file
    return run_comparison(settings, pair, out);
}

}  // namespace

namespace {

// Writes what comparing a pair wrote as it streamed: the part that went on in the
// overflow file first, then what was kept in memory.
int write_streamed(const StreamedPair& streamed, Item& item, Output& out) {
    item.ignored_bytes = streamed.ignored_bytes;
    bool whole = streamed.kept;
    if (whole && streamed.spilled > 0) {
        FileHandle file = open_for_reading(streamed.overflow_name.c_str());
        whole = file != NO_FILE && move_to(file, streamed.spilled_at);
        std::string part(OUTPUT_BUFFER_SIZE, '\0');
        for (std::uint64_t left = streamed.spilled; whole && left > 0;) {
            std::int64_t got = read_some(file, reinterpret_cast<unsigned char*>(part.data()),
                                         std::min<std::uint64_t>(left, part.size()));
            whole = got > 0;
            if (whole) {
                put_text(out, std::string_view(part.data(), static_cast<std::size_t>(got)));
                left -= static_cast<std::uint64_t>(got);
            }
        }
        close_file(file);
    }
    if (!whole) {
        report_file_failure(out, item.paths[CHANGED], FileFailure::read,
                            STATUS_CANNOT_READ[CHANGED],
                            "its listing cannot be kept in the temporary directory");
        return STATUS_CANNOT_READ[CHANGED];
    }
    put_text(out, streamed.out);
    if (!streamed.errors.empty()) {
        write_error(out, {streamed.errors});
    }
    return streamed.status;
}

}  // namespace

int compare_entries(const RunSettings& settings, Item& item, Output& out) {
    const Directories& directories = *item.directories;
    if (const StreamedPair* streamed = streamed_pair(directories, item.name); streamed != nullptr) {
        return write_streamed(*streamed, item, out);
    }
    EntryKind kinds[2] = {EntryKind::missing, EntryKind::missing};
    bool unopened[2] = {false, false};
    std::string failures[2];
    for (int side : {CHANGED, ORIGINAL}) {
        EntryOpened found = open_entry(directories, side, item.name, item.hints[side]);
        kinds[side] = found.opened.kind;
        unopened[side] = found.opened.unopened;
        item.files[side] = found.opened.file;
        item.facts[side] = found.opened.facts;
        failures[side] = std::move(found.failure);
    }
    // A member whose bytes could not all be read out of its archive is never compared.
    for (int side : {CHANGED, ORIGINAL}) {
        if (!failures[side].empty()) {
            close_files(item.files);
            report_file_failure(out, item.paths[side], FileFailure::read, STATUS_CANNOT_READ[side],
                                failures[side]);
            return STATUS_CANNOT_READ[side];
        }
    }
    // An entry that could not be opened is a failure only where the pair must be read:
    // two kinds that differ, or (with --brief) two sizes, settle it without a byte.
    bool same_kind = kinds[CHANGED] == kinds[ORIGINAL];
    bool both_regular = same_kind && kinds[CHANGED] == EntryKind::regular;
    bool settled =
        !same_kind || (both_regular && settings.brief && sizes_differ(settings, item.facts));
    for (int side : {CHANGED, ORIGINAL}) {
        if (kinds[side] == EntryKind::missing || (unopened[side] && !settled)) {
            close_files(item.files);
            report_file_failure(out, item.paths[side], FileFailure::open, STATUS_CANNOT_OPEN[side]);
            return STATUS_CANNOT_OPEN[side];
        }
    }
    if (both_regular && (unopened[CHANGED] || unopened[ORIGINAL])) {
        close_files(item.files);
        write_differ(out, item.paths[CHANGED].c_str(), item.paths[ORIGINAL].c_str());
        return STATUS_DIFFERENT;
    }
    if (both_regular) {
        return compare_files(settings, item, out);
    }
    close_files(item.files);
    const std::string_view paths[2] = {item.paths[CHANGED], item.paths[ORIGINAL]};
    if (kinds[CHANGED] == EntryKind::symbolic_link && kinds[ORIGINAL] == EntryKind::symbolic_link) {
        // A link is told by what it says, never followed: nothing outside the trees is
        // read, and no loop is walked.
        std::optional<std::string> targets[2];
        for (int side : {CHANGED, ORIGINAL}) {
            targets[side] = entry_link_target(directories, side, item.name);
            if (!targets[side]) {
                report_file_failure(out, item.paths[side], FileFailure::read,
                                    STATUS_CANNOT_READ[side]);
                return STATUS_CANNOT_READ[side];
            }
        }
        if (*targets[CHANGED] == *targets[ORIGINAL]) {
            return STATUS_IDENTICAL;
        }
        write_links_differ(out, paths, {*targets[CHANGED], *targets[ORIGINAL]});
        return STATUS_DIFFERENT;
    }
    // A FIFO, a socket or a device is never opened for reading, on one side or both: it
    // could block the walk, or be endless.
    write_kinds_differ(out, paths,
                       {kind_name(kinds[CHANGED], item.facts[CHANGED]),
                        kind_name(kinds[ORIGINAL], item.facts[ORIGINAL])});
    return STATUS_DIFFERENT;
}
