// Fuzzes the walk of two trees (--recursive), on the built tool. The input picks the
// options and builds two small trees in a temporary folder: nested folders, names on one
// side only, symbolic links with equal and different targets, kinds that differ (a file
// against a folder, a link or a FIFO) and regular files of up to 4 KiB whose bytes come
// from the input, equal, with a few bytes changed, cut short or made longer. The tool
// walks them once on one thread and once on four; both runs must write the same, and
// that must be what single runs on each pair write (the plain model, which single runs
// are held to) with a walk's rule for lengths, in walk order, with the lines for names
// on one side only, links and kinds between them, and the summary's counts. With
// --brief a pair of files is one line or nothing; with --exclude the names that match a
// pattern are not there on either side, at any depth.
//
// Input: a byte of flags (bit 0 --summary, 1 -b, 2 -o, 3 a limit, 4 --ignore-initial,
// 5 --bytes, 6 and 7 a "/" after the changed and the original root), a second one (bit 0
// --brief, bits 1 and 2 how many --exclude patterns), a byte for each value the flags
// ask for, a byte for each pattern (see PATTERNS), then the root folder (see
// read_folder).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "model.hpp"
#include "run/run.hpp"
#include "tool_process.hpp"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

// The next byte, or 0 once the input is used up.
std::uint8_t next_byte(Input& input) { return input.at < input.size ? input.data[input.at++] : 0; }

enum class Kind { none, regular, directory, link, fifo };

struct Side {
    Kind kind = Kind::none;
    Bytes bytes;         // of a regular file
    std::string target;  // of a link
};

// A name in a folder, with what stands there on each side; `entries` are a folder's,
// read on each side where it is one.
struct Entry {
    std::string name;
    Side sides[2];
    std::vector<Entry> entries;
};

// Names whose order as names is not their order as paths ("a b", "a-b" and "a.b" come
// after a folder "a" and all of its entries, though "a b" sorts before "a/x"), upper case
// before lower, UTF-8, and a control character, which goes into a file as it is.
constexpr const char* NAMES[] = {"a", "b",  "a b", "a-b", "a.b", "B", "d",        "d.txt",
                                 "z", "ab", "0",   "a_",  "~",   "Z", "\xc3\xa9", "\x01x"};

// Link targets: never followed, so they may name anything; all of them would stay in the
// temporary folder if they were.
constexpr const char* TARGETS[] = {"a", "./a", "..", ".", "nowhere", "a/b", "a b", "\xc3\xa9"};

// Most names are the same kind on both sides; a quarter pick each side's kind.
constexpr Kind SAME_KINDS[] = {Kind::regular,   Kind::regular,   Kind::regular, Kind::regular,
                               Kind::directory, Kind::directory, Kind::link,    Kind::fifo};
constexpr Kind ANY_KIND[] = {Kind::none,      Kind::none, Kind::regular, Kind::regular,
                             Kind::directory, Kind::link, Kind::fifo,    Kind::regular};

// Patterns for --exclude, each matching some of NAMES: whole names, "?" and "*", sets,
// ranges and classes, negated sets, "]" first in a set, and escapes.
constexpr const char* PATTERNS[] = {
    "a", "a?b", "*.txt", "[!a-z]", "[[:upper:]]",  "\\a*",   "*",     "d*",
    "?", "*b",  "\xc3?", "[]z]",   "[[:cntrl:]]*", "[^ab]*", "*\\.*", "[0-9~]"};

constexpr int DEEPEST = 3;
constexpr int MOST_ENTRIES = 40;

// Up to 4095 bytes: a piece of up to 32 bytes of the input, repeated.
Bytes read_file_bytes(Input& input) {
    std::size_t length = next_byte(input);
    length |= static_cast<std::size_t>(next_byte(input) & 0x0F) << 8;
    Bytes piece;
    for (int n = 1 + next_byte(input) % 32; n > 0 && input.at < input.size; --n) {
        piece.push_back(next_byte(input));
    }
    if (piece.empty()) {
        piece.push_back(0);
    }
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = piece[i % piece.size()];
    }
    return bytes;
}

// `original` with up to four runs of 1 to 12 bytes changed, and now and then cut short
// or made longer.
Bytes changed_copy(Input& input, const Bytes& original) {
    Bytes changed = original;
    for (int n = next_byte(input) % 5; n > 0 && !changed.empty(); --n) {
        std::size_t at = (next_byte(input) | std::size_t{next_byte(input)} << 8) % changed.size();
        std::size_t run = 1 + next_byte(input) % 12;
        std::uint8_t flip = next_byte(input) | 1;  // never 0: every byte of the run changes
        for (std::size_t i = at; i < changed.size() && i < at + run; ++i) {
            changed[i] ^= flip;
        }
    }
    std::uint8_t end = next_byte(input);
    if (end % 8 == 1) {
        changed.resize(changed.size() * (end >> 3) / 32);
    } else if (end % 8 == 2) {
        changed.resize(changed.size() + (end >> 3), 0x5A);
    }
    return changed;
}

std::vector<Entry> read_folder(Input& input, int depth, int& budget);

// A name's entry: its name, its kinds, then what each kind needs: a regular file's bytes
// (the original side's, then how the changed side differs when both are files), a link's
// targets, a folder's entries.
void read_entry(Input& input, int depth, int& budget, std::vector<Entry>& entries) {
    const char* name = NAMES[next_byte(input) % std::size(NAMES)];
    bool taken = std::any_of(entries.begin(), entries.end(),
                             [&](const Entry& entry) { return entry.name == name; });
    std::uint8_t kinds = next_byte(input);
    Entry entry;
    entry.name = name;
    if (kinds < 0xC0) {
        entry.sides[CHANGED].kind = entry.sides[ORIGINAL].kind = SAME_KINDS[kinds % 8];
    } else {
        std::uint8_t each = next_byte(input);
        entry.sides[CHANGED].kind = ANY_KIND[each % 8];
        entry.sides[ORIGINAL].kind = ANY_KIND[(each >> 3) % 8];
    }
    Side(&sides)[2] = entry.sides;
    bool files[2] = {sides[CHANGED].kind == Kind::regular, sides[ORIGINAL].kind == Kind::regular};
    if (files[CHANGED] || files[ORIGINAL]) {
        Bytes original = read_file_bytes(input);
        sides[CHANGED].bytes =
            files[CHANGED] && files[ORIGINAL] ? changed_copy(input, original) : original;
        sides[ORIGINAL].bytes = original;
    }
    if (sides[CHANGED].kind == Kind::link || sides[ORIGINAL].kind == Kind::link) {
        std::uint8_t targets = next_byte(input);
        sides[CHANGED].target = TARGETS[targets % 8];
        sides[ORIGINAL].target =
            (targets & 0x80) != 0 ? TARGETS[(targets >> 3) % 8] : sides[CHANGED].target;
    }
    if (sides[CHANGED].kind == Kind::directory || sides[ORIGINAL].kind == Kind::directory) {
        if (depth < DEEPEST) {
            entry.entries = read_folder(input, depth + 1, budget);
        }
    }
    if (!taken && (sides[CHANGED].kind != Kind::none || sides[ORIGINAL].kind != Kind::none)) {
        entries.push_back(std::move(entry));
    }
}

// A folder: a count of entries (up to 9 at the root, 5 below it), then each entry.
std::vector<Entry> read_folder(Input& input, int depth, int& budget) {
    std::vector<Entry> entries;
    for (int n = next_byte(input) % (depth == 0 ? 10 : 6); n > 0 && budget > 0; --n) {
        --budget;
        read_entry(input, depth, budget, entries);
    }
    return entries;
}

// Makes `entries` as they are on `side` in the open folder `folder`, by descriptors, so
// that nothing is made anywhere else whatever a name or a link says.
void build(int folder, const std::vector<Entry>& entries, int side) {
    for (const Entry& entry : entries) {
        const Side& here = entry.sides[side];
        const char* name = entry.name.c_str();
        bool made = true;
        switch (here.kind) {
            case Kind::none:
                break;
            case Kind::regular: {
                int file = openat(folder, name,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                made = file >= 0 &&
                       write(file, here.bytes.data(), here.bytes.size()) ==
                           static_cast<ssize_t>(here.bytes.size()) &&
                       close(file) == 0;
                break;
            }
            case Kind::directory: {
                made = mkdirat(folder, name, 0755) == 0;
                int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                made = made && inner >= 0;
                if (made) {
                    build(inner, entry.entries, side);
                    close(inner);
                }
                break;
            }
            case Kind::link:
                made = symlinkat(here.target.c_str(), folder, name) == 0;
                break;
            case Kind::fifo:
                made = mkfifoat(folder, name, 0644) == 0;
                break;
        }
        check(made, "an entry of the trees can be made");
    }
}

const char* kind_name(const Side& side) {
    switch (side.kind) {
        case Kind::regular:
            return side.bytes.empty() ? "regular empty file" : "regular file";
        case Kind::directory:
            return "directory";
        case Kind::link:
            return "symbolic link";
        case Kind::fifo:
            return "fifo";
        case Kind::none:
            break;
    }
    return "missing file";
}

// The root as given, "/", the name: a root that ends in "/" gets no second one.
std::string joined(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// What the walk is asked for besides a pair's settings.
struct WalkOptions {
    bool brief = false;
    std::vector<std::string> patterns;  // of --exclude
};

// Whether a pattern leaves `name` out, matched as fnmatch matches with no flags.
bool excluded(const WalkOptions& options, const std::string& name) {
    return std::any_of(
        options.patterns.begin(), options.patterns.end(),
        [&](const std::string& pattern) { return fnmatch(pattern.c_str(), name.c_str(), 0) == 0; });
}

// The bytes of a file that are compared: from the skip on, at most the byte limit.
Bytes compared_part(const Bytes& whole, std::uint64_t skip, std::uint64_t byte_limit) {
    std::uint64_t length = compared_length(whole.size(), skip, byte_limit);
    auto from =
        whole.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(skip, whole.size()));
    return Bytes(from, from + static_cast<std::ptrdiff_t>(length));
}

struct Expected {
    ToolRun run{0, "", ""};
    std::uint64_t pairs = 0;
    std::uint64_t differing = 0;
    std::uint64_t only_in_one = 0;
};

void note_status(Expected& expected, int status) {
    expected.run.status = std::max(expected.run.status, status);
}

// What the walk writes for `entries` in the folders `folders`: each name of the union in
// byte order that no pattern leaves out, a folder on both sides walked at its place.
// Every name on both sides that is not a folder on both is a pair; a pair differs when it
// is listed, refused or of different lengths, when its links' targets differ, or when its
// kinds do.
void expect_folder(Expected& expected, const std::vector<Entry>& entries,
                   const std::string (&folders)[2], const ModelSettings& settings,
                   const WalkOptions& options) {
    std::vector<const Entry*> sorted;
    for (const Entry& entry : entries) {
        if (!excluded(options, entry.name)) {
            sorted.push_back(&entry);
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const Entry* a, const Entry* b) { return a->name < b->name; });
    std::string& out = expected.run.out;
    for (const Entry* entry : sorted) {
        const Side(&sides)[2] = entry->sides;
        const std::string paths[2] = {joined(folders[CHANGED], entry->name),
                                      joined(folders[ORIGINAL], entry->name)};
        if (sides[CHANGED].kind == Kind::none || sides[ORIGINAL].kind == Kind::none) {
            int side = sides[CHANGED].kind == Kind::none ? ORIGINAL : CHANGED;
            out += "Only in " + folders[side] + ": " + entry->name + "\n";
            ++expected.only_in_one;
            note_status(expected, STATUS_DIFFERENT);
            continue;
        }
        if (sides[CHANGED].kind == Kind::directory && sides[ORIGINAL].kind == Kind::directory) {
            expect_folder(expected, entry->entries, paths, settings, options);
            continue;
        }
        ++expected.pairs;
        int status = STATUS_DIFFERENT;
        if (sides[CHANGED].kind == Kind::regular && sides[ORIGINAL].kind == Kind::regular) {
            const Bytes compared[2] = {
                compared_part(sides[CHANGED].bytes, settings.skip[CHANGED], settings.byte_limit),
                compared_part(sides[ORIGINAL].bytes, settings.skip[ORIGINAL], settings.byte_limit)};
            if (options.brief) {
                // Only whether the compared bytes differ, their lengths included.
                status =
                    compared[CHANGED] == compared[ORIGINAL] ? STATUS_IDENTICAL : STATUS_DIFFERENT;
                if (status != STATUS_IDENTICAL) {
                    out += "Files " + paths[CHANGED] + " and " + paths[ORIGINAL] + " differ\n";
                }
            } else {
                ModelRun run = model_run(sides[CHANGED].bytes, sides[ORIGINAL].bytes, settings);
                count_lengths(run, {compared[CHANGED].size(), compared[ORIGINAL].size()});
                status = run.status;
                if (status != STATUS_IDENTICAL) {
                    out +=
                        header_line(paths[settings.show_original ? ORIGINAL : CHANGED]) + run.out;
                }
            }
        } else if (sides[CHANGED].kind == Kind::link && sides[ORIGINAL].kind == Kind::link) {
            if (sides[CHANGED].target == sides[ORIGINAL].target) {
                status = STATUS_IDENTICAL;
            } else {
                out += "Symbolic links " + paths[CHANGED] + " and " + paths[ORIGINAL] + " differ\n";
            }
        } else {
            out += "File " + paths[CHANGED] + " is a " + kind_name(sides[CHANGED]) +
                   " while file " + paths[ORIGINAL] + " is a " + kind_name(sides[ORIGINAL]) + "\n";
        }
        if (status != STATUS_IDENTICAL) {
            ++expected.differing;
            note_status(expected, status);
        }
    }
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// A skip: mostly inside a file's first bytes, now and then far into it or past its end.
std::uint64_t skip_value(std::uint8_t byte) { return byte < 128 ? byte % 16 : (byte - 128U) * 40U; }

const std::vector<std::string>& environment(int threads) {
    static const std::vector<std::string> one = tool_environment("", {"VEXTAL_THREADS=1"});
    static const std::vector<std::string> four = tool_environment("", {"VEXTAL_THREADS=4"});
    return threads == 1 ? one : four;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{data, size};
    std::uint8_t flags = next_byte(input);
    std::uint8_t more_flags = next_byte(input);
    bool summary = (flags & 0x01) != 0;
    ModelSettings settings;  // a pair's, which has no summary of its own in a walk
    std::vector<std::string> arguments;
    if ((flags & 0x02) != 0) {
        settings.strings_mode = false;
        arguments.emplace_back("-b");
    }
    if ((flags & 0x04) != 0) {
        settings.show_original = true;
        arguments.emplace_back("-o");
    }
    if ((flags & 0x08) != 0) {
        settings.diff_limit = 1 + next_byte(input) % 64;  // "-0" is no option
        arguments.push_back("-" + std::to_string(settings.diff_limit));
    }
    if ((flags & 0x10) != 0) {
        settings.skip[CHANGED] = skip_value(next_byte(input));
        settings.skip[ORIGINAL] = skip_value(next_byte(input));
        arguments.push_back("--ignore-initial=" + std::to_string(settings.skip[CHANGED]) + ":" +
                            std::to_string(settings.skip[ORIGINAL]));
    }
    if ((flags & 0x20) != 0) {
        std::uint8_t limit = next_byte(input);
        settings.byte_limit = limit < 128 ? limit : (limit - 128U) * 40U;
        arguments.push_back("--bytes=" + std::to_string(settings.byte_limit));
    }
    if (summary) {
        arguments.emplace_back("--summary");
    }
    WalkOptions options;
    if ((more_flags & 0x01) != 0) {
        options.brief = true;
        arguments.emplace_back("--brief");
    }
    for (int n = (more_flags >> 1) & 0x03; n > 0; --n) {
        options.patterns.emplace_back(PATTERNS[next_byte(input) % std::size(PATTERNS)]);
        arguments.push_back("--exclude=" + options.patterns.back());
    }
    arguments.emplace_back("--recursive");
    int budget = MOST_ENTRIES;
    std::vector<Entry> root = read_folder(input, 0, budget);

    ToolRun runs[2];
    std::string roots[2];
    {
        // Gone, with all in it, before any check can stop the program.
        TemporaryFolder folder;
        int top = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(top >= 0, "the temporary folder can be opened");
        const char* const root_names[2] = {"new", "old"};
        for (int side : {CHANGED, ORIGINAL}) {
            check(mkdirat(top, root_names[side], 0755) == 0, "a root can be made");
            int made = openat(top, root_names[side], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            check(made >= 0, "a root can be opened");
            build(made, root, side);
            close(made);
            roots[side] = folder.path + "/" + root_names[side] +
                          ((flags & (side == CHANGED ? 0x40 : 0x80)) != 0 ? "/" : "");
            arguments.push_back(roots[side]);
        }
        close(top);
        runs[0] = run_tool(arguments, environment(1));
        runs[1] = run_tool(arguments, environment(4));
    }

    check_equal(runs[1].out, runs[0].out, "four threads write what one writes");
    check_equal(runs[1].err, runs[0].err, "four threads write what one writes on standard error");
    check(runs[1].status == runs[0].status, "four threads end with the status of one");

    Expected expected;
    expect_folder(expected, root, roots, settings, options);
    if (summary) {
        expected.run.out +=
            "Summary: " + counted(expected.pairs, " pair compared, ", " pairs compared, ") +
            std::to_string(expected.differing) + " differing, " +
            std::to_string(expected.only_in_one) + " only in one tree, 0 errors.\n";
    }
    check_equal(runs[0].err, expected.run.err, "the walk reports no error");
    check_equal(runs[0].out, expected.run.out, "the walk writes what single runs write");
    check(runs[0].status == expected.run.status,
          "the walk ends with the status its pairs call for");
    return 0;
}
