// Fuzzes the command line. The input, cut at its zero bytes, is the argument list.
// parse_command_line must take it apart without reading outside it, and everything it
// points to must lie in the list; then the tool itself runs on the same list, with the two
// names it found (or the old and new files of git's arguments after --git) replaced by
// one of a few prepared inputs (chosen by the name's first byte), and must end with the
// status, the standard output and the standard error that those inputs and the options
// call for. With --recursive and a directory for both names, that is the walk of two
// small prepared trees, less what --exclude leaves out. The file an --exclude-from names
// is one of a few prepared pattern files, or one that cannot be opened, chosen by its
// value's first byte. With --json the objects written must be the model's, line for
// line: a first input byte with its top bit set asks for "--json" in front of the list,
// so that any line of options is tried both ways (the byte stays, that bit cleared).
// A name whose first byte has its top bit set is an archive of its side's tree, a bare
// tar on the changed side and a gzip one on the original's: with --archives, where the
// other name is a directory or an archive too, the walk is that of the tree under the
// archive's name with "!" appended; anywhere else it is a file as the others are.
// With --align the listing, the objects and the counts are the model's of it: the second
// prepared file has bytes replaced and two more inserted, where the sides go out of step.
// The value of every --patch the tool reads is one of a few prepared names in the
// temporary folder, never the fuzzed text: one of those with a patch format's suffix
// where the value has one, else one of those without, the value's first byte picking.
// A patch that must be written is there after the run, in the format its suffix names,
// and nothing else in that folder is new, the patch's temporary file least of all.
// With --ignore the listing, the objects and the counts are those of the masks' model;
// --ignore-stamps finds no field both prepared sides hold, and counts all the same. With
// --context the JSON is exact and the listing is the model's once its context blocks are
// taken out; a --map is held to its status and to being written.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "harness.hpp"
#include "model.hpp"
#include "options.hpp"
#include "output.hpp"
#include "tool_process.hpp"
#include "walk/archive.hpp"
#include "without_colour.hpp"

namespace {

// What a name is replaced with. The files are unlinked temporary files that the tool
// opens through this process's descriptors; a directory is one of two small trees, the
// changed side's or the original's, in a temporary folder removed at exit. Nothing
// outside them is ever named, so --recursive never walks more than those trees. An
// archive is an unlinked file too.
enum Stand { FIRST, SECOND, COPY, ARCHIVE, DIRECTORY, MISSING };

// The stands a name's first byte below 0x80 picks, as it did before there was an archive,
// so that the seeds keep their inputs.
constexpr Stand PLAIN_STANDS[] = {FIRST, SECOND, COPY, DIRECTORY, MISSING};

// What stands at a name in the trees: one of the files' contents, nothing, or a folder
// (with a file in it, which the walk must not enter).
enum TreeContent { TREE_FIRST, TREE_SECOND, TREE_SHORT, TREE_NONE, TREE_FOLDER };

struct TreeRow {
    const char* folder;  // "" for the root
    const char* name;
    TreeContent sides[2];
};

// The trees, in walk order: pairs that differ, one that agrees over the common length
// (and so differs in length), a name with a space, a folder on both sides, and a file and
// a folder on one side only.
constexpr TreeRow TREE[] = {
    {"", "a", {TREE_SECOND, TREE_FIRST}},   {"", "b", {TREE_FIRST, TREE_SHORT}},
    {"", "c d", {TREE_FIRST, TREE_SECOND}}, {"e", "f", {TREE_SECOND, TREE_FIRST}},
    {"e", "g", {TREE_FIRST, TREE_FIRST}},   {"", "n", {TREE_FIRST, TREE_NONE}},
    {"", "o", {TREE_NONE, TREE_FOLDER}},
};

// The files an --exclude-from may name: one that cannot be opened, and pattern files with
// white space at the ends of lines, blank lines, an escape and no last line end.
struct PatternFile {
    const char* text;         // null: the file cannot be opened
    const char* patterns[2];  // the patterns it holds, null after the last
};

constexpr PatternFile PATTERN_FILES[] = {
    {nullptr, {}},
    {"b \t\n\n[c]?d\n", {"b", "[c]?d"}},
    {"  \n\\e\r\no", {"\\e", "o"}},
    {"", {}},
};

constexpr std::size_t PATTERN_FILE_COUNT = std::size(PATTERN_FILES);

// What stands at a name a --patch value is replaced with, in the folder "patches" of the
// temporary folder.
enum PatchPlace {
    PATCH_NEW,        // nothing: the patch is written there
    PATCH_TO_FIRST,   // a link to the first prepared file, which the patch replaces unless
                      // that file is compared
    PATCH_NO_FOLDER,  // nothing, in a folder that is not there
    PATCH_FOLDER,     // a folder, which no patch can take the place of
    PATCH_NO_FORMAT,  // a name in no patch format
};

struct PatchName {
    const char* name;
    PatchPlace place;
};

// The names with a format's suffix, in any case, and those without.
constexpr PatchName FORMAT_PATCH_NAMES[] = {
    {"patch.vcdiff", PATCH_NEW},
    {"patch.BPS", PATCH_NEW},
    {"patch.Xd3", PATCH_NEW},
    {"first.vcd", PATCH_TO_FIRST},
    {"missing/patch.bps", PATCH_NO_FOLDER},
    {"folder.vcdiff", PATCH_FOLDER},
};
constexpr PatchName OTHER_PATCH_NAMES[] = {
    {"patch.txt", PATCH_NO_FORMAT},
    {"patch", PATCH_NO_FORMAT},
    {"patch.vcdiff.old", PATCH_NO_FORMAT},
};

struct Prepared {
    Bytes contents[3];  // of FIRST, SECOND and COPY
    std::string files[3];
    Bytes archive_contents[2];  // each side's tree, as a tar, then as a gzip tar
    std::string archives[2];
    std::string trees[2];  // the changed side's, then the original's
    std::string missing;
    Bytes short_contents;  // the start of FIRST
    std::string pattern_files[PATTERN_FILE_COUNT];
    std::string patches;  // the folder of the patch names
};

void write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    check(file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
              std::fclose(file) == 0,
          "a file of the trees can be written");
}

void make_folder(const std::string& path) {
    check(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST, "a folder of the trees can be made");
}

// The link that first.vcd is before each run: the tool, which inherits the first file's
// descriptor, reads that file through it.
void make_first_link(const std::string& patches, const std::string& first) {
    check(symlink(first.c_str(), (patches + "/first.vcd").c_str()) == 0,
          "the link to the first file can be made");
}

const Bytes& tree_contents(const Prepared& p, TreeContent content) {
    return content == TREE_SHORT ? p.short_contents
                                 : p.contents[content == TREE_FIRST ? FIRST : SECOND];
}

// One ustar entry: a header (name, mode, owner, size and time as octal text, the type,
// the magic, and the sum of its bytes with the sum's own field read as spaces), then the
// bytes of a file in blocks of 512.
void append_tar_file(Bytes& tar, const std::string& name, const Bytes& bytes) {
    constexpr std::size_t BLOCK = 512;
    std::size_t start = tar.size();
    tar.resize(start + BLOCK, 0);
    auto* header = reinterpret_cast<char*>(tar.data() + start);
    // Octal digits, `width` - 1 of them, then the NUL that ends the field.
    auto octal = [header](std::size_t offset, int width, std::uint64_t value) {
        for (int digit = width - 2; digit >= 0; --digit) {
            header[offset + static_cast<std::size_t>(digit)] = static_cast<char>('0' + (value & 7));
            value >>= 3;
        }
        header[offset + static_cast<std::size_t>(width - 1)] = '\0';
    };
    std::copy(name.begin(), name.end(), header);
    octal(100, 8, 0644);
    octal(108, 8, 0);  // owner
    octal(116, 8, 0);  // group
    octal(124, 12, bytes.size());
    octal(136, 12, 0);                      // time
    header[156] = '0';                      // a regular file
    std::memcpy(header + 257, "ustar", 6);  // the magic, its zero byte too
    header[263] = header[264] = '0';        // the version, "00"
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) {
        sum += static_cast<unsigned char>(header[i]);
    }
    octal(148, 7, sum);  // six digits and a zero byte, then the space that stays
    tar.insert(tar.end(), bytes.begin(), bytes.end());
    tar.resize((tar.size() + BLOCK - 1) / BLOCK * BLOCK, 0);
}

// A tar of one side's tree. It stores no folder of its own: the paths of its files
// imply them.
Bytes tree_tar(const Prepared& p, int side) {
    Bytes tar;
    for (const TreeRow& row : TREE) {
        std::string path = *row.folder != '\0' ? std::string(row.folder) + "/" : "";
        if (row.sides[side] == TREE_FOLDER) {
            append_tar_file(tar, path + row.name + "/inside", p.contents[FIRST]);
        } else if (row.sides[side] != TREE_NONE) {
            append_tar_file(tar, path + row.name, tree_contents(p, row.sides[side]));
        }
    }
    tar.resize(tar.size() + 2 * 512, 0);  // two blocks of zeros end it
    return tar;
}

// `bytes` as gzip writes them at no compression: the header, one deflate block stored
// as it is (its length, and the length's complement), then the CRC-32 and the length.
Bytes stored_gzip(const Bytes& bytes) {
    check(bytes.size() <= 0xFFFF, "the bytes fit one stored block");
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    crc = ~crc;
    auto size = static_cast<std::uint32_t>(bytes.size());
    Bytes gzip = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF, 1};
    for (std::uint32_t half : {size, size ^ 0xFFFFU}) {
        gzip.push_back(static_cast<std::uint8_t>(half & 0xFF));
        gzip.push_back(static_cast<std::uint8_t>((half >> 8) & 0xFF));
    }
    gzip.insert(gzip.end(), bytes.begin(), bytes.end());
    for (std::uint32_t word : {crc, size}) {
        for (int shift = 0; shift < 32; shift += 8) {
            gzip.push_back(static_cast<std::uint8_t>((word >> shift) & 0xFF));
        }
    }
    return gzip;
}

const Prepared& prepared() {
    static const TemporaryFolder folder;
    static const Prepared files = [] {
        Prepared p;
        const std::string text = "vextal command line fuzzing\n";
        p.contents[FIRST] = Bytes(text.begin(), text.end());
        p.contents[SECOND] = p.contents[FIRST];
        std::memcpy(p.contents[SECOND].data() + 7, "\x01\x02\x03", 3);  // one region of 3
        // and two bytes more before "fuzzing", where --align goes out of step
        p.contents[SECOND].insert(p.contents[SECOND].begin() + 20, {0x04, 0x05});
        p.contents[COPY] = p.contents[FIRST];
        p.short_contents = Bytes(p.contents[FIRST].begin(), p.contents[FIRST].begin() + 12);
        char name[64];
        for (int stand : {FIRST, SECOND, COPY}) {
            // Inherited by the tool, which opens it by this name.
            std::snprintf(name, sizeof name, "/proc/self/fd/%d", inherited_file(p.contents[stand]));
            p.files[stand] = std::string(name);
        }
        p.archive_contents[CHANGED] = tree_tar(p, CHANGED);
        p.archive_contents[ORIGINAL] = stored_gzip(tree_tar(p, ORIGINAL));
        for (int side : {CHANGED, ORIGINAL}) {
            std::snprintf(name, sizeof name, "/proc/self/fd/%d",
                          inherited_file(p.archive_contents[side]));
            p.archives[side] = std::string(name);
        }
        p.missing = p.files[FIRST] + "/not-a-folder";
        for (std::size_t i = 0; i < PATTERN_FILE_COUNT; ++i) {
            const char* lines = PATTERN_FILES[i].text;
            if (lines == nullptr) {
                p.pattern_files[i] = p.missing;
                continue;
            }
            std::snprintf(name, sizeof name, "/proc/self/fd/%d",
                          inherited_file(Bytes(lines, lines + std::strlen(lines))));
            p.pattern_files[i] = std::string(name);
        }
        p.patches = folder.path + "/patches";
        make_folder(p.patches);
        make_folder(p.patches + "/folder.vcdiff");
        make_first_link(p.patches, p.files[FIRST]);
        p.trees[CHANGED] = folder.path + "/new";
        p.trees[ORIGINAL] = folder.path + "/old";
        for (int side : {CHANGED, ORIGINAL}) {
            make_folder(p.trees[side]);
            for (const TreeRow& row : TREE) {
                std::string at = p.trees[side];
                if (*row.folder != '\0') {
                    at += std::string("/") + row.folder;
                    make_folder(at);
                }
                at += std::string("/") + row.name;
                if (row.sides[side] == TREE_FOLDER) {
                    make_folder(at);
                    write_file(at + "/inside", p.contents[FIRST]);
                } else if (row.sides[side] != TREE_NONE) {
                    write_file(at, tree_contents(p, row.sides[side]));
                }
            }
        }
        return p;
    }();
    return files;
}

// The name that stands for `stand` on `side`.
const std::string& name_of(Stand stand, int side) {
    const Prepared& files = prepared();
    switch (stand) {
        case DIRECTORY:
            return files.trees[side];
        case MISSING:
            return files.missing;
        case ARCHIVE:
            return files.archives[side];
        case FIRST:
            return files.files[FIRST];
        case SECOND:
            return files.files[SECOND];
        case COPY:
            break;
    }
    return files.files[COPY];
}

// The bytes of the file that stands for `stand` on `side`.
const Bytes& stand_contents(Stand stand, int side) {
    const Prepared& files = prepared();
    return stand == ARCHIVE ? files.archive_contents[side] : files.contents[stand];
}

Stand stand_for(const char* name) {
    auto first = static_cast<unsigned char>(name[0]);
    return first >= 0x80 ? ARCHIVE : PLAIN_STANDS[first % std::size(PLAIN_STANDS)];
}

// The largest region buffer a sanitized tool is granted. AddressSanitizer refuses any
// larger one at once, which the tool reports as a lack of memory, instead of spending
// seconds on the shadow memory of a buffer of gigabytes.
constexpr std::uint32_t LARGEST_GRANTED_MIB = 1024;
constexpr std::uint64_t LARGEST_GRANTED = std::uint64_t{LARGEST_GRANTED_MIB} << 20;

#ifdef VEXTAL_SANITIZED
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Every run's environment: the cap on the buffer comes last, because what the runs must
// write depends on it.
const std::vector<std::string>& environment() {
    // Not at git's pager, whatever the fuzzer was started under: colour only when asked for.
    static const std::vector<std::string> variables = tool_environment(
        "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(LARGEST_GRANTED_MIB),
        {"GIT_PAGER_IN_USE="});
    return variables;
}

// What a run whose buffer of `request` bytes was refused writes on standard error: a
// sanitized tool first has AddressSanitizer's line that names the size it refused.
std::string refusal_text(pid_t tool, std::uint32_t request) {
    std::string text;
    if (SANITIZED) {
        char note[96];
        std::snprintf(note, sizeof note,
                      "==%d==WARNING: AddressSanitizer failed to allocate 0x%x bytes\n",
                      static_cast<int>(tool), static_cast<unsigned>(request));
        text = note;
    }
    return text + "Not enough memory.\n";
}

std::string usage_text() {
    auto capture = capture_output();
    write_usage(capture->out);
    return written_output(*capture);
}

// The usage text's first line, which --version writes alone.
std::string version_line() {
    std::string usage = usage_text();
    return usage.substr(0, usage.find('\n') + 1);
}

// Index of `name` in the argument list, which it must point into.
std::size_t index_of(const char* name, const std::vector<char*>& argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == name) {
            return i;
        }
    }
    check(false, "what the parser found is one of the arguments");
    return 0;
}

// Index of the argument that holds `text` (its start, or a value after its "=").
std::size_t index_holding(const char* text, const std::vector<char*>& argv) {
    auto at = reinterpret_cast<std::uintptr_t>(text);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        auto start = reinterpret_cast<std::uintptr_t>(argv[i]);
        if (at >= start && at <= start + std::strlen(argv[i])) {
            return i;
        }
    }
    check(false, "what the parser found lies in one of the arguments");
    return 0;
}

// Whether `argument` takes the argument after it as its value: a long option of the table
// that takes one, with no "=" of its own.
bool takes_next_as_value(std::string_view argument) {
    if (argument.substr(0, 2) != "--" || argument.find('=') != std::string_view::npos) {
        return false;
    }
    return std::any_of(std::begin(LONG_OPTIONS), std::end(LONG_OPTIONS), [&](const auto& row) {
        return row.name == argument.substr(2) && row.takes_value;
    });
}

// The index of the first argument before `end` that is `option` standing as an option of
// its own, not as the value of the option before it; 0 for none.
std::size_t option_index(const std::vector<char*>& argv, std::size_t end, std::string_view option) {
    for (std::size_t i = 1; i < end && i < argv.size(); ++i) {
        if (argv[i] == option) {
            return i;
        }
        if (takes_next_as_value(argv[i])) {
            ++i;  // its value
        }
    }
    return 0;
}

// Whether `argument` is read as a long option: "--" and a letter.
bool is_long_option(std::string_view argument) {
    char third = argument.size() > 2 ? argument[2] : '\0';
    return argument.substr(0, 2) == "--" &&
           ((third >= 'a' && third <= 'z') || (third >= 'A' && third <= 'Z'));
}

// Where git's arguments start, after the --git at `git_at`: past the long options that
// follow it ("--" and a letter, each with its value where it takes the next argument),
// and past a "--" that ends them.
std::size_t git_arguments_start(const std::vector<char*>& argv, std::size_t git_at) {
    std::size_t i = git_at + 1;
    while (i < argv.size()) {
        std::string_view argument = argv[i];
        if (argument == "--") {
            return i + 1;
        }
        if (!is_long_option(argument)) {
            break;
        }
        i += takes_next_as_value(argument) ? 2U : 1U;
    }
    return std::min(i, argv.size());
}

// A long option of the table that the line gives, and the index of its argument.
struct GivenOption {
    const LongOptionRow* row;
    std::size_t at;
};

// The long options of the table among the arguments before `end`, passing over the values
// that are arguments of their own, as option_index does.
std::vector<GivenOption> long_options_before(const std::vector<char*>& argv, std::size_t end) {
    std::vector<GivenOption> given;
    for (std::size_t i = 1; i < end && i < argv.size(); ++i) {
        std::string_view argument = argv[i];
        if (is_long_option(argument)) {
            std::string_view name = argument.substr(2, argument.find('=') - 2);
            for (const LongOptionRow& row : LONG_OPTIONS) {
                if (row.name == name) {
                    given.push_back({&row, i});
                }
            }
        }
        if (takes_next_as_value(argument)) {
            ++i;  // its value
        }
    }
    return given;
}

// The value of the option at `at`: after its "=", else the next argument; null where the
// list ends.
const char* value_of(const std::vector<char*>& argv, std::size_t at) {
    const char* equals = std::strchr(argv[at], '=');
    if (equals != nullptr) {
        return equals + 1;
    }
    return at + 1 < argv.size() ? argv[at + 1] : nullptr;
}

// What follows the last dot of `name`, in lower case; "" without a dot.
std::string lower_suffix(std::string_view name) {
    std::size_t dot = name.rfind('.');
    std::string suffix(dot == std::string_view::npos ? "" : name.substr(dot + 1));
    for (char& c : suffix) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return suffix;
}

// Whether a patch may be written by `name`: its suffix is VCDIFF's or BPS's, in any case.
bool names_a_format(std::string_view name) {
    std::string suffix = lower_suffix(name);
    return suffix == "vcdiff" || suffix == "vcd" || suffix == "xd3" || suffix == "bps";
}

// The prepared name that stands for the --patch value `value`, which is not empty.
const PatchName& patch_name_for(std::string_view value) {
    auto first = static_cast<unsigned char>(value[0]);
    return names_a_format(value) ? FORMAT_PATCH_NAMES[first % std::size(FORMAT_PATCH_NAMES)]
                                 : OTHER_PATCH_NAMES[first % std::size(OTHER_PATCH_NAMES)];
}

std::string patch_path(const PatchName& patch) { return prepared().patches + "/" + patch.name; }

// The pairs of options that cannot go together, in the order the tool looks for them: it
// names the first pair the line gives both of. A patch goes with none that would make it
// of part of the files or of no one pair; masks and context would move with --align; a
// map is no listing to be brief or JSON.
struct Clash {
    std::string_view option;
    std::string_view with;
};

constexpr Clash CLASHES[] = {
    {"patch", "archives"}, {"patch", "recursive"},     {"patch", "json"},
    {"patch", "brief"},    {"patch", "git"},           {"patch", "ignore-initial"},
    {"patch", "bytes"},    {"patch", "ignore"},        {"patch", "ignore-stamps"},
    {"patch", "map"},      {"patch", "context"},       {"ignore", "align"},
    {"context", "align"},  {"ignore-stamps", "align"}, {"map", "json"},
    {"map", "brief"},      {"map", "align"},
};

bool gives(const std::vector<GivenOption>& given, std::string_view option) {
    return std::any_of(given.begin(), given.end(),
                       [&](const GivenOption& one) { return one.row->name == option; });
}

// What the tool says of a line that gives the long options `given` and the --patch value
// `value` ("" for none): the prepared name where it is in no patch format, else the first
// pair of options given that cannot go together; "" where the line may run.
std::string misuse_of(const std::string& value, const std::vector<GivenOption>& given) {
    if (!value.empty() && !names_a_format(value)) {
        return "--patch: " + patch_path(patch_name_for(value)) +
               ": the name must end in .vcdiff, .vcd, .xd3 or .bps.\n";
    }
    for (const Clash& clash : CLASHES) {
        if (gives(given, clash.option) && gives(given, clash.with)) {
            return "--" + std::string(clash.option) + " cannot be used with --" +
                   std::string(clash.with) + ".\n";
        }
    }
    return "";
}

// Whether the value of --ignore, --context or --map (null: --map without "=") is one the
// tool takes: counts read as --bytes reads them, an offset and a length of at least 1
// that end within the largest count, at most 4096 bytes of context, 1 to 1000 rows.
bool value_taken(std::string_view option, const char* value) {
    if (option == "map" && value == nullptr) {
        return true;
    }
    std::string_view text(value);
    if (option == "ignore") {
        std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        std::optional<std::uint64_t> offset = read_byte_count(text.substr(0, colon));
        std::optional<std::uint64_t> length = read_byte_count(text.substr(colon + 1));
        return offset && length && *length > 0 && *offset <= UINT64_MAX - *length;
    }
    std::optional<std::uint64_t> count = read_byte_count(text);
    return count && (option == "context" ? *count <= 4096 : *count >= 1 && *count <= 1000);
}

// The masks, the context and the rows the new options of the line before `end` ask for,
// the last of each standing, every value taken.
void check_mask_options(const std::vector<char*>& argv, std::size_t end,
                        const RunSettings& settings) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint32_t context = 0;
    std::uint32_t rows = 0;
    for (const GivenOption& given : long_options_before(argv, end)) {
        std::string_view name = given.row->name;
        const char* equals = std::strchr(argv[given.at], '=');
        const char* value =
            name == "map" ? (equals != nullptr ? equals + 1 : nullptr) : value_of(argv, given.at);
        if (name != "ignore" && name != "context" && name != "map") {
            continue;
        }
        check(value_taken(name, value), "a value the line was run with is one the tool takes");
        if (name == "ignore") {
            std::string_view text(value);
            std::size_t colon = text.find(':');
            ranges.emplace_back(*read_byte_count(text.substr(0, colon)),
                                *read_byte_count(text.substr(colon + 1)));
        } else if (name == "context") {
            context = static_cast<std::uint32_t>(*read_byte_count(value));
        } else {
            rows = value == nullptr ? 16 : static_cast<std::uint32_t>(*read_byte_count(value));
        }
    }
    check(ranges.size() == settings.ignore_ranges.size(), "every --ignore is a mask");
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        check(ranges[i].first == settings.ignore_ranges[i].offset &&
                  ranges[i].second == settings.ignore_ranges[i].length,
              "each mask is its --ignore's range, in the order given");
    }
    check(context == settings.context && rows == settings.map_rows,
          "the context and the map's rows are those of the last value given");
}

// Whether git's text of a change (its last argument) tells a copy: a line that starts
// "copy from "; any other is a rename.
bool git_tells_a_copy(const std::string& text) {
    return ("\n" + text).find("\ncopy from ") != std::string::npos;
}

// Whether a pattern leaves `name` out of a walk: matched as fnmatch matches with no flags.
bool excluded(const std::vector<std::string>& patterns, const std::string& name) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    });
}

// What git's arguments tell of a change besides its files: the path the header shows,
// the old path (the same path unless renamed), and both modes, changed first.
struct GitChange {
    std::string path;
    std::string old_path;
    std::string modes[2];
    bool copied;  // the old path was copied, not moved
};

ModelSettings model_settings(const RunSettings& settings) {
    ModelSettings model;
    model.diff_limit = settings.diff_limit;
    model.strings_mode = settings.strings_mode;
    model.show_original = settings.show_original;
    model.skip[CHANGED] = settings.skip[CHANGED];
    model.skip[ORIGINAL] = settings.skip[ORIGINAL];
    model.byte_limit = settings.byte_limit;
    model.summary = settings.summary;
    return model;
}

// ---- What --json writes, modelled from the format's rules: each object as text, its
// fields in their order, numbers in decimal, the tool's writer not consulted.

// Whether `text` is UTF-8: every code point in its shortest form, no UTF-16 surrogate,
// nothing past U+10FFFF.
bool model_is_utf8(std::string_view text) {
    constexpr std::uint32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC0 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF8 ? 4
                                           : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        std::uint32_t point = length == 1 ? lead : lead & (0x7FU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (next & 0x3FU);
        }
        if (point < SMALLEST[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

// A JSON string: quotes and backslashes escaped, control characters as \n, \t, \r or
// \u00XX, everything else as it is.
std::string model_json_string(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string model_base64(std::string_view bytes) {
    constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::uint32_t bits = 0;
    int held = 0;  // bits not yet written
    for (char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        for (held += 8; held >= 6; held -= 6) {
            text += DIGITS[(bits >> (held - 6)) & 0x3F];
        }
    }
    if (held > 0) {
        text += DIGITS[(bits << (6 - held)) & 0x3F];
    }
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

// A path: its text when it is UTF-8, else its bytes.
std::string model_json_path(std::string_view path) {
    return model_is_utf8(path) ? "{\"text\":" + model_json_string(path) + "}"
                               : "{\"bytes\":\"" + model_base64(path) + "\"}";
}

std::string model_hex(const Bytes& bytes, std::uint64_t start, std::uint64_t size) {
    std::string text;
    for (std::uint64_t i = start; i < start + size; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(bytes[i]));
        text += pair;
    }
    return text;
}

// A pair's begin: both paths, and with git's modes where they differ, each side's mode.
std::string json_begin_line(const std::string& changed, const std::string& original,
                            const std::string (*modes)[2] = nullptr) {
    const std::string paths[2] = {changed, original};
    std::string line = "{\"type\":\"begin\"";
    for (int side : {CHANGED, ORIGINAL}) {
        line += std::string(",\"") + (side == CHANGED ? "changed" : "original") +
                "\":{\"path\":" + model_json_path(paths[side]);
        if (modes != nullptr) {
            line += ",\"mode\":" + model_json_string((*modes)[side]);
        }
        line += "}";
    }
    return line + "}\n";
}

// With --brief, a pair that differs.
std::string json_differ_line(const std::string& changed, const std::string& original) {
    return "{\"type\":\"differ\",\"changed\":{\"path\":" + model_json_path(changed) +
           "},\"original\":{\"path\":" + model_json_path(original) + "}}\n";
}

// With --brief as text, a pair that differs.
std::string differ_line(const std::string& changed, const std::string& original) {
    return "Files " + changed + " and " + original + " differ\n";
}

std::string json_open_error_line(const std::string& name, int status) {
    return "{\"type\":\"error\",\"path\":" + model_json_path(name) +
           ",\"message\":\"unable to open\",\"status\":" + std::to_string(status) + "}\n";
}

const std::string JSON_NO_MEMORY =
    "{\"type\":\"error\",\"message\":\"not enough memory\",\"status\":4}\n";

// The end of a pair that got to its end: what was found and compared, and each side's
// length (from the skip, within the byte limit).
std::string json_end_line(int status, std::uint64_t regions, std::uint64_t differing,
                          const std::uint64_t (&lengths)[2]) {
    return "{\"type\":\"end\",\"status\":" + std::to_string(status) +
           ",\"regions\":" + std::to_string(regions) +
           ",\"differing_bytes\":" + std::to_string(differing) +
           ",\"compared\":" + std::to_string(std::min(lengths[0], lengths[1])) +
           ",\"changed\":{\"length\":" + std::to_string(lengths[0]) +
           "},\"original\":{\"length\":" + std::to_string(lengths[1]) + "}}\n";
}

// The bytes of a side that are compared: from its skip on, at most the byte limit.
Bytes compared_part(const Bytes& whole, std::uint64_t skip, std::uint64_t byte_limit) {
    if (skip >= whole.size()) {
        return {};
    }
    std::uint64_t size = std::min<std::uint64_t>(whole.size() - skip, byte_limit);
    return Bytes(whole.begin() + static_cast<std::ptrdiff_t>(skip),
                 whole.begin() + static_cast<std::ptrdiff_t>(skip + size));
}

// ---- Masks. --ignore's ranges are offsets of the changed file, whatever the skip;
// --ignore-stamps finds no field that both sides of the prepared inputs hold, so it masks
// nothing, but a run with it counts what its masks took as equal all the same.

bool masked(const RunSettings& settings) {
    return settings.ignore_stamps || !settings.ignore_ranges.empty();
}

// What a pair's masks make of it: the regions (from the compared start), each mask in
// which a pair differs with the place of its object among them, and the differing pairs
// under the masks, each once.
struct MaskedPair {
    std::vector<ModelRegion> regions;
    std::vector<std::pair<std::uint64_t, ByteMask>> ignored;  // place, mask
    std::uint64_t ignored_bytes = 0;
    std::vector<bool> under;  // of each pair of the common length, whether a mask holds it
};

// The compared sides `sides` with `masks`: a masked pair is equal and ends a region as the
// files' end does; a mask's object comes after the regions before its stretch (the masks
// that overlap or touch it), in offset order within it.
MaskedPair model_masked(const Bytes (&sides)[2], std::uint64_t skip, std::vector<ByteMask> masks) {
    std::sort(masks.begin(), masks.end(), [](const ByteMask& a, const ByteMask& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
    });
    std::size_t common = std::min(sides[CHANGED].size(), sides[ORIGINAL].size());
    auto differs = [&](std::uint64_t at) {
        return at < common && sides[CHANGED][at] != sides[ORIGINAL][at];
    };
    std::vector<bool> under(common, false);
    MaskedPair pair;
    bool any = false;
    std::uint64_t stretch_from = 0;
    std::uint64_t stretch_to = 0;
    for (const ByteMask& mask : masks) {
        std::uint64_t end = mask.offset + mask.length;
        if (end <= skip) {
            continue;
        }
        std::uint64_t from = mask.offset > skip ? mask.offset - skip : 0;
        std::uint64_t to = end - skip;
        if (!any || from > stretch_to) {
            stretch_from = from;  // a stretch of its own: it neither overlaps nor touches
        }
        any = true;
        stretch_to = std::max(stretch_to, to);
        bool held = false;
        for (std::uint64_t at = from; at < std::min<std::uint64_t>(to, common); ++at) {
            held = held || differs(at);
            under[at] = true;
        }
        if (held) {
            pair.ignored.emplace_back(stretch_from, mask);
        }
    }
    for (std::size_t at = 0; at < common; ++at) {
        pair.ignored_bytes += under[at] && differs(at) ? 1U : 0U;
    }
    pair.under = under;
    // The regions of each stretch of unmasked pairs, as if it were files of its own.
    for (std::size_t at = 0; at < common;) {
        std::size_t end = at;
        while (end < common && !under[end]) {
            ++end;
        }
        const Bytes parts[2] = {Bytes(sides[CHANGED].begin() + static_cast<std::ptrdiff_t>(at),
                                      sides[CHANGED].begin() + static_cast<std::ptrdiff_t>(end)),
                                Bytes(sides[ORIGINAL].begin() + static_cast<std::ptrdiff_t>(at),
                                      sides[ORIGINAL].begin() + static_cast<std::ptrdiff_t>(end))};
        for (ModelRegion region : model_regions(parts[CHANGED], parts[ORIGINAL])) {
            region.offset += at;
            pair.regions.push_back(region);
        }
        at = end + 1;
        while (at < common && under[at]) {
            ++at;
        }
    }
    return pair;
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// What a run with masks writes after the header, as model_run does without: the listing
// of the regions the masks leave, then "Files are identical." or status 1, and the summary
// with the differing bytes the masks took as equal.
ModelRun model_masked_run(const Bytes& changed, const Bytes& original, const ModelSettings& model,
                          const RunSettings& settings) {
    const Bytes sides[2] = {compared_part(changed, model.skip[CHANGED], model.byte_limit),
                            compared_part(original, model.skip[ORIGINAL], model.byte_limit)};
    MaskedPair pair = model_masked(sides, model.skip[CHANGED], settings.ignore_ranges);
    std::uint64_t label_base = model.skip[model.show_original ? ORIGINAL : CHANGED];
    ModelRun run{"", STATUS_IDENTICAL};
    std::uint64_t differing = 0;
    for (const ModelRegion& region : pair.regions) {
        char label[32];
        std::snprintf(label, sizeof label,
                      "%06llX:", static_cast<unsigned long long>(label_base + region.offset));
        run.out += label;
        if (static_cast<long long>(region.size) > model.diff_limit) {
            run.out +=
                " Difference is too great! (" + std::to_string(region.size) + " bytes found.)\n";
            return {run.out, STATUS_TOO_GREAT};
        }
        const unsigned char* at[2] = {sides[CHANGED].data() + region.offset,
                                      sides[ORIGINAL].data() + region.offset};
        run.out += model_listing(at[0], at[1], static_cast<int>(region.size), model.strings_mode);
        for (std::uint64_t i = 0; i < region.size; ++i) {
            differing += at[0][i] != at[1][i] ? 1U : 0U;
        }
    }
    if (pair.regions.empty()) {
        run.out += "Files are identical.\n";
    } else {
        run.status = STATUS_DIFFERENT;
    }
    if (model.summary) {
        std::uint64_t lengths[2] = {sides[CHANGED].size(), sides[ORIGINAL].size()};
        bool changed_longer = lengths[CHANGED] > lengths[ORIGINAL];
        std::uint64_t common = std::min(lengths[CHANGED], lengths[ORIGINAL]);
        run.out += "Summary: " + counted(pair.regions.size(), " region, ", " regions, ") +
                   counted(differing, " differing byte, ", " differing bytes, ") +
                   counted(common, " byte compared", " bytes compared");
        if (lengths[CHANGED] != lengths[ORIGINAL]) {
            run.out +=
                std::string(changed_longer ? "; the changed file is " : "; the original file is ") +
                counted(std::max(lengths[CHANGED], lengths[ORIGINAL]) - common, " byte longer",
                        " bytes longer");
        }
        run.out +=
            ", " +
            counted(pair.ignored_bytes, " differing byte ignored", " differing bytes ignored") +
            ".\n";
    }
    return run;
}

// What the comparison writes after the header, by the model of --align, of masks, or the
// plain one.
ModelRun model_listing_run(const Bytes& changed, const Bytes& original, const ModelSettings& model,
                           const RunSettings& settings) {
    if (settings.align) {
        return model_aligned_run(changed, original, model);
    }
    return masked(settings) ? model_masked_run(changed, original, model, settings)
                            : model_run(changed, original, model);
}

// Whether --brief tells the pair as differing: its compared parts differ in length, or in
// a pair the masks leave.
bool brief_differs(const Bytes& changed, const Bytes& original, const RunSettings& settings) {
    const Bytes sides[2] = {compared_part(changed, settings.skip[CHANGED], settings.byte_limit),
                            compared_part(original, settings.skip[ORIGINAL], settings.byte_limit)};
    return sides[CHANGED].size() != sides[ORIGINAL].size() ||
           !model_masked(sides, settings.skip[CHANGED], settings.ignore_ranges).regions.empty();
}

// A region's context with --json: the changed file's equal bytes, up to `n` on each side
// of region `k`, clipped at its neighbours, at the masks and at the compared common range.
std::string json_context(const Bytes (&sides)[2], const MaskedPair& pair, std::size_t k,
                         std::uint32_t n) {
    const ModelRegion& region = pair.regions[k];
    std::uint64_t common = pair.under.size();
    std::uint64_t before_bound = k > 0 ? pair.regions[k - 1].offset + pair.regions[k - 1].size : 0;
    std::uint64_t after_bound = k + 1 < pair.regions.size() ? pair.regions[k + 1].offset : common;
    std::uint64_t from = region.offset;
    while (from > before_bound && region.offset - from < n && !pair.under[from - 1]) {
        --from;
    }
    std::uint64_t end = region.offset + region.size;
    std::uint64_t to = end;
    while (to < after_bound && to - end < n && !pair.under[to]) {
        ++to;
    }
    return ",\"before\":\"" + model_hex(sides[CHANGED], from, region.offset - from) +
           "\",\"after\":\"" + model_hex(sides[CHANGED], end, to - end) + "\"";
}

// The listing without its context blocks: each line labelled "XXXXXX=" and the indented
// lines under it, which hold no original side.
std::string without_context(const std::string& listing) {
    std::string kept;
    bool in_block = false;
    for (std::size_t at = 0; at < listing.size();) {
        std::size_t end = listing.find('\n', at);
        end = end == std::string::npos ? listing.size() : end + 1;
        std::string_view line(listing.data() + at, end - at);
        std::size_t digits = line.find_first_not_of("0123456789ABCDEF");
        bool label = digits >= 6 && digits != std::string_view::npos && line[digits] == '=';
        in_block = label || (in_block && line.substr(0, 7) == "       " &&
                             line.find('[') == std::string_view::npos);
        if (!in_block) {
            kept += line;
        }
        at = end;
    }
    return kept;
}

struct JsonRun {
    std::string out;
    int status;
};

// The objects of a pair: the begin, each region whole with each side's offset in its
// own file (-b and -o change nothing), then the end; or a refusal and an end with the
// status alone. Where lengths count (a walk's pairs, git's), a pair of different lengths
// differs. A pair of a walk writes nothing when it is identical.
JsonRun model_json_pair(const std::string& begin, const std::string& path, const Bytes& changed,
                        const Bytes& original, const RunSettings& settings, bool in_tree,
                        bool lengths_count) {
    if (settings.align) {
        // Sides of different lengths always end in a region of the rest of the longer.
        ModelRun aligned = model_aligned_json(changed, original, model_settings(settings), path);
        if (in_tree && aligned.status == STATUS_IDENTICAL) {
            return {"", STATUS_IDENTICAL};
        }
        return {begin + aligned.out, aligned.status};
    }
    const Bytes sides[2] = {compared_part(changed, settings.skip[CHANGED], settings.byte_limit),
                            compared_part(original, settings.skip[ORIGINAL], settings.byte_limit)};
    MaskedPair pair = model_masked(sides, settings.skip[CHANGED], settings.ignore_ranges);
    const std::vector<ModelRegion>& regions = pair.regions;
    bool longer = lengths_count && sides[CHANGED].size() != sides[ORIGINAL].size();
    if (in_tree && regions.empty() && !longer) {
        return {"", STATUS_IDENTICAL};
    }
    JsonRun run{begin, STATUS_IDENTICAL};
    std::uint64_t differing = 0;
    std::size_t next_ignored = 0;
    // The masks' objects that come before the region at `offset` (all: UINT64_MAX).
    auto ignored_before = [&](std::uint64_t offset) {
        for (; next_ignored < pair.ignored.size() && pair.ignored[next_ignored].first < offset;
             ++next_ignored) {
            const ByteMask& mask = pair.ignored[next_ignored].second;
            run.out += "{\"type\":\"ignored\",\"offset\":" + std::to_string(mask.offset) +
                       ",\"length\":" + std::to_string(mask.length) + ",\"field\":\"range\"}\n";
        }
    };
    for (std::size_t k = 0; k < regions.size(); ++k) {
        const ModelRegion& region = regions[k];
        ignored_before(region.offset);
        std::string offsets[2] = {std::to_string(settings.skip[CHANGED] + region.offset),
                                  std::to_string(settings.skip[ORIGINAL] + region.offset)};
        if (static_cast<long long>(region.size) > settings.diff_limit) {
            run.out += "{\"type\":\"refused\",\"path\":" + path +
                       ",\"changed\":{\"offset\":" + offsets[CHANGED] +
                       "},\"original\":{\"offset\":" + offsets[ORIGINAL] +
                       "},\"size\":" + std::to_string(region.size) +
                       ",\"limit\":" + std::to_string(settings.diff_limit) +
                       "}\n{\"type\":\"end\",\"status\":2}\n";
            run.status = STATUS_TOO_GREAT;
            return run;
        }
        run.out += "{\"type\":\"region\",\"path\":" + path +
                   ",\"changed\":{\"offset\":" + offsets[CHANGED] + ",\"bytes\":\"" +
                   model_hex(sides[CHANGED], region.offset, region.size) +
                   "\"},\"original\":{\"offset\":" + offsets[ORIGINAL] + ",\"bytes\":\"" +
                   model_hex(sides[ORIGINAL], region.offset, region.size) + "\"}" +
                   (settings.context > 0 ? json_context(sides, pair, k, settings.context) : "") +
                   "}\n";
        for (std::uint64_t i = region.offset; i < region.offset + region.size; ++i) {
            differing += sides[CHANGED][i] != sides[ORIGINAL][i] ? 1U : 0U;
        }
    }
    ignored_before(UINT64_MAX);
    run.status = regions.empty() && !longer ? STATUS_IDENTICAL : STATUS_DIFFERENT;
    const std::uint64_t lengths[2] = {sides[CHANGED].size(), sides[ORIGINAL].size()};
    run.out += json_end_line(run.status, regions.size(), differing, lengths);
    if (masked(settings)) {
        run.out.insert(run.out.size() - 2,
                       ",\"ignored_bytes\":" + std::to_string(pair.ignored_bytes));
    }
    return run;
}

// What a comparison of the prepared inputs of two stands writes: an open failure, or the
// header (git's path when `git` is given, then its lines for a rename and a change of
// mode, else the shown file's name) and the model's listing with the settings' range,
// labels and summary; git's pair differs when its lengths do. With --json: the failure's
// object, or the pair's objects, with git's paths and modes when it is given. With
// --brief: a line when the pair differs, and for a single run the walk's summary when
// asked for.
ToolRun expected_comparison(const RunSettings& settings, const Stand (&stands)[2],
                            const GitChange* git) {
    for (int side : {CHANGED, ORIGINAL}) {
        if (stands[side] >= DIRECTORY) {
            const std::string& name = name_of(stands[side], side);
            int status = STATUS_CANNOT_OPEN[side];
            return {status, settings.json ? json_open_error_line(name, status) : "",
                    name + ": unable to open.\n"};
        }
    }
    const Bytes& changed = stand_contents(stands[CHANGED], CHANGED);
    const Bytes& original = stand_contents(stands[ORIGINAL], ORIGINAL);
    const std::string paths[2] = {
        git != nullptr ? git->path : name_of(stands[CHANGED], CHANGED),
        git != nullptr ? git->old_path : name_of(stands[ORIGINAL], ORIGINAL)};
    bool modes_differ = git != nullptr && git->modes[CHANGED] != git->modes[ORIGINAL];
    if (settings.brief) {
        bool differ = brief_differs(changed, original, settings);
        ToolRun run{differ ? STATUS_DIFFERENT : STATUS_IDENTICAL, "", ""};
        if (differ) {
            run.out = settings.json ? json_differ_line(paths[CHANGED], paths[ORIGINAL])
                                    : differ_line(paths[CHANGED], paths[ORIGINAL]);
        }
        if (settings.summary && git == nullptr && !settings.json) {
            run.out += std::string("Summary: 1 pair compared, ") + (differ ? "1" : "0") +
                       " differing, 0 only in one tree, 0 errors.\n";
        }
        return run;
    }
    if (settings.json) {
        std::string begin =
            json_begin_line(paths[CHANGED], paths[ORIGINAL], modes_differ ? &git->modes : nullptr);
        JsonRun run = model_json_pair(begin, model_json_path(paths[CHANGED]), changed, original,
                                      settings, false, git != nullptr);
        return {run.status, run.out, ""};
    }
    ModelSettings model = model_settings(settings);
    model.summary = false;
    ModelRun run = model_listing_run(changed, original, model, settings);
    std::size_t listed = run.out.size();  // the summary's counts follow this
    if (git != nullptr) {
        count_lengths(
            run, {compared_length(changed.size(), settings.skip[CHANGED], settings.byte_limit),
                  compared_length(original.size(), settings.skip[ORIGINAL], settings.byte_limit)});
    }
    if (settings.summary) {
        model.summary = true;
        run.out += model_listing_run(changed, original, model, settings).out.substr(listed);
    }
    int shown_side = settings.show_original ? ORIGINAL : CHANGED;
    std::string header =
        header_line(git != nullptr ? git->path : name_of(stands[shown_side], shown_side));
    if (git != nullptr && git->old_path != git->path) {
        header +=
            (git->copied ? "Copied from " : "Renamed from ") + quoted_name(git->old_path) + ".\n";
    }
    if (modes_differ) {
        header +=
            "Mode changed from " + git->modes[ORIGINAL] + " to " + git->modes[CHANGED] + ".\n";
    }
    return {run.status, header + run.out, ""};
}

// What the walk of the two trees writes from the roots it shows as `roots` (a tree's
// folder, or an archive's name with "!"), less the names `patterns` leave out (a folder's
// with all in it): each pair that differs as a single run lists it (the model's listing,
// no summary of its own), with the line for different lengths, the names on one side
// only, and the counts when asked for. With --brief a pair that differs is one line.
// When every pair's buffer is refused, each pair is an error instead, with the
// sanitizer's line before the tool's message in a sanitized tool. With --json: the
// objects of those pairs, of the names on one side only and of the errors, and the
// summary always.
ToolRun expected_walk(const RunSettings& settings, const std::string (&roots)[2],
                      const std::vector<std::string>& patterns, bool refused, pid_t tool,
                      std::uint32_t request) {
    const Prepared& files = prepared();
    ModelSettings model = model_settings(settings);
    model.summary = false;
    ToolRun wanted{STATUS_IDENTICAL, "", ""};
    std::uint64_t pairs = 0;
    std::uint64_t differing = 0;
    std::uint64_t only = 0;
    std::uint64_t errors = 0;
    std::uint64_t ignored = 0;  // what the pairs' masks took as equal, all of them
    for (const TreeRow& row : TREE) {
        if (excluded(patterns, row.name) ||
            (*row.folder != '\0' && excluded(patterns, row.folder))) {
            continue;
        }
        std::string folders[2];
        for (int side : {CHANGED, ORIGINAL}) {
            folders[side] = roots[side] + (*row.folder != '\0' ? "/" : "") + row.folder;
        }
        const std::string paths[2] = {folders[CHANGED] + "/" + row.name,
                                      folders[ORIGINAL] + "/" + row.name};
        int present = row.sides[CHANGED] == TREE_NONE ? ORIGINAL : CHANGED;
        if (row.sides[1 - present] == TREE_NONE) {
            wanted.out += settings.json
                              ? "{\"type\":\"only_in\",\"side\":\"" +
                                    std::string(present == CHANGED ? "changed" : "original") +
                                    "\",\"path\":" + model_json_path(paths[present]) + "}\n"
                              : "Only in " + folders[present] + ": " + row.name + "\n";
            wanted.status = std::max(wanted.status, STATUS_DIFFERENT);
            ++only;
            continue;
        }
        if (refused) {
            wanted.out += settings.json ? JSON_NO_MEMORY : "";
            wanted.err += refusal_text(tool, request);
            ++errors;
            continue;
        }
        ++pairs;
        const Bytes& changed = tree_contents(files, row.sides[CHANGED]);
        const Bytes& original = tree_contents(files, row.sides[ORIGINAL]);
        const Bytes compared[2] = {
            compared_part(changed, settings.skip[CHANGED], settings.byte_limit),
            compared_part(original, settings.skip[ORIGINAL], settings.byte_limit)};
        if (masked(settings) && !settings.brief) {
            ignored += model_masked(compared, settings.skip[CHANGED], settings.ignore_ranges)
                           .ignored_bytes;
        }
        if (settings.brief) {
            if (brief_differs(changed, original, settings)) {
                wanted.out += settings.json ? json_differ_line(paths[CHANGED], paths[ORIGINAL])
                                            : differ_line(paths[CHANGED], paths[ORIGINAL]);
                wanted.status = std::max(wanted.status, STATUS_DIFFERENT);
                ++differing;
            }
            continue;
        }
        if (settings.json) {
            JsonRun run = model_json_pair(json_begin_line(paths[CHANGED], paths[ORIGINAL]),
                                          model_json_path(paths[CHANGED]), changed, original,
                                          settings, true, true);
            wanted.out += run.out;
            wanted.status = std::max(wanted.status, run.status);
            differing += run.status != STATUS_IDENTICAL ? 1 : 0;
            continue;
        }
        ModelRun run = model_listing_run(changed, original, model, settings);
        count_lengths(run, {compared[CHANGED].size(), compared[ORIGINAL].size()});
        if (run.status != STATUS_IDENTICAL) {
            int shown = settings.show_original ? ORIGINAL : CHANGED;
            wanted.out += header_line(folders[shown] + "/" + row.name) + run.out;
            wanted.status = std::max(wanted.status, run.status);
            ++differing;
        }
    }
    if (errors > 0) {
        wanted.status = STATUS_NO_MEMORY;  // the first error's
    }
    if (settings.json) {
        wanted.out +=
            "{\"type\":\"summary\",\"status\":" + std::to_string(wanted.status) +
            ",\"pairs\":" + std::to_string(pairs) + ",\"differing\":" + std::to_string(differing) +
            ",\"only_in_one\":" + std::to_string(only) + ",\"errors\":" + std::to_string(errors) +
            (masked(settings) && !settings.brief ? ",\"ignored_bytes\":" + std::to_string(ignored)
                                                 : "") +
            "}\n";
    } else if (settings.summary) {
        wanted.out +=
            "Summary: " + counted(pairs, " pair compared, ", " pairs compared, ") +
            std::to_string(differing) + " differing, " + std::to_string(only) +
            " only in one tree, " + counted(errors, " error", " errors") +
            (masked(settings) && !settings.brief
                 ? ", " + counted(ignored, " differing byte ignored", " differing bytes ignored")
                 : "") +
            ".\n";
    }
    return wanted;
}

// The lines of `text`, sorted: pairs compared on several threads have the sanitizer's
// lines written as they happen, while the tool's own messages keep the walk's order.
std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
    }
    return joined;
}

// What git's driver writes for an added or deleted file: the header, then the size of the
// file on the side that is there. With --json: the begin, then the end of a pair that
// differs with that size as the side's length and nothing compared, or after a failure's
// error the end with its status alone.
ToolRun expected_file_size(bool json, Stand stand, int side, const std::string& path) {
    std::string header = json ? json_begin_line(path, path) : header_line(path);
    if (stand >= DIRECTORY) {
        const std::string& name = name_of(stand, side);
        int status = STATUS_CANNOT_OPEN[side];
        return {
            status,
            header + (json ? json_open_error_line(name, status) +
                                 "{\"type\":\"end\",\"status\":" + std::to_string(status) + "}\n"
                           : ""),
            name + ": unable to open.\n"};
    }
    std::size_t size = stand_contents(stand, side).size();
    if (json) {
        std::uint64_t lengths[2] = {0, 0};
        lengths[side] = size;
        // The exit status is git's 0; the pair's own is 1.
        return {STATUS_IDENTICAL, header + json_end_line(STATUS_DIFFERENT, 0, 0, lengths), ""};
    }
    return {STATUS_IDENTICAL,
            header + (side == CHANGED ? "New file, " : "Deleted file, ") + std::to_string(size) +
                (size == 1 ? " byte.\n" : " bytes.\n"),
            ""};
}

// What a run that writes a patch of the prepared inputs of two stands ends with: an open
// failure, a patch name that leads to one of the inputs, or one that no patch can be
// written at, each with its message; else nothing (with --summary, the counts of the
// aligned comparison with no limit) and whether the inputs differ.
ToolRun expected_patch(bool summary, const Stand (&stands)[2], const PatchName& patch) {
    for (int side : {CHANGED, ORIGINAL}) {
        if (stands[side] >= DIRECTORY) {
            return {STATUS_CANNOT_OPEN[side], "",
                    name_of(stands[side], side) + ": unable to open.\n"};
        }
    }
    std::string path = patch_path(patch);
    if (patch.place == PATCH_TO_FIRST && (stands[CHANGED] == FIRST || stands[ORIGINAL] == FIRST)) {
        return {STATUS_UNKNOWN_OPTION, "", "--patch: " + path + " is one of the files compared.\n"};
    }
    if (patch.place == PATCH_NO_FOLDER || patch.place == PATCH_FOLDER) {
        return {STATUS_CANNOT_WRITE, "", path + ": unable to write the patch.\n"};
    }
    const Bytes& changed = stand_contents(stands[CHANGED], CHANGED);
    const Bytes& original = stand_contents(stands[ORIGINAL], ORIGINAL);
    ToolRun run{changed == original ? STATUS_IDENTICAL : STATUS_DIFFERENT, "", ""};
    if (summary) {
        ModelSettings model;
        model.diff_limit = std::numeric_limits<std::int32_t>::max();
        model.summary = true;
        std::string listed = model_aligned_run(changed, original, model).out;
        run.out = listed.substr(listed.rfind("Summary: "));
    }
    return run;
}

// After every run: the patch it had to write (null for none) is in its place, a file
// that starts as its suffix's format does, and nothing else in the patch folder is new,
// no temporary file left beside the patch. Then the folder is put back as it was.
void check_patch_folder(const PatchName* written) {
    const Prepared& files = prepared();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(files.patches)) {
        names.push_back(entry.path().filename().string());
    }
    std::vector<std::string> wanted = {"first.vcd", "folder.vcdiff"};
    if (written != nullptr && written->place == PATCH_NEW) {
        wanted.emplace_back(written->name);
    }
    auto listing = [](std::vector<std::string>& list) {
        std::sort(list.begin(), list.end());
        std::string text;
        for (const std::string& name : list) {
            text += name + "\n";
        }
        return text;
    };
    check_equal(listing(names), listing(wanted),
                "the patch folder holds what it held and the patch the run wrote");
    const std::string link = files.patches + "/first.vcd";
    bool link_replaced = written != nullptr && written->place == PATCH_TO_FIRST;
    check(std::filesystem::is_symlink(std::filesystem::symlink_status(link)) != link_replaced,
          "the link to the first file is replaced only by a patch written there");
    if (written == nullptr) {
        return;
    }
    std::string path = patch_path(*written);
    check(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)),
          "the patch is a file of its own");
    char start[4] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    check(file != nullptr && std::fread(start, 1, sizeof start, file) == sizeof start &&
              std::fclose(file) == 0,
          "the patch can be read");
    const std::string_view magic = lower_suffix(written->name) == "bps"
                                       ? std::string_view("BPS1")
                                       : std::string_view("\xD6\xC3\xC4\x00", 4);
    check(std::string_view(start, sizeof start) == magic,
          "the patch starts as the format of its suffix does");
    check(std::remove(path.c_str()) == 0, "the patch can be removed");
    if (link_replaced) {
        make_first_link(files.patches, files.files[FIRST]);
    }
}

// How many of the tool's own colour sequences `text` holds. A name may hold any bytes,
// an escape among them, and is written as it is into a pipe: only these are colour.
std::size_t colour_marks(const std::string& text) {
    std::size_t count = 0;
    for (Mark mark :
         {Mark::label, Mark::changed, Mark::original, Mark::refusal, Mark::context, Mark::plain}) {
        std::string_view sequence = mark_sequence(mark);
        for (std::size_t at = text.find(sequence); at != std::string::npos;
             at = text.find(sequence, at + sequence.size())) {
            ++count;
        }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each argument in an allocation of its own size, and the list with no room after
    // it, so that any read past an argument or past the list is caught.
    std::vector<std::string> arguments(1);
    bool json_asked = size > 0 && (data[0] & 0x80) != 0;
    for (std::size_t i = 0; i < size; ++i) {
        auto byte = static_cast<unsigned char>(i == 0 && json_asked ? data[0] & 0x7F : data[i]);
        if (byte == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(byte);
        }
    }
    if (json_asked) {
        arguments.insert(arguments.begin(), "--json");
    }
    std::vector<char*> argv(arguments.size() + 1);
    std::string program = "vextal";
    argv[0] = new char[program.size() + 1];
    std::memcpy(argv[0], program.c_str(), program.size() + 1);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        argv[i + 1] = new char[arguments[i].size() + 1];
        std::memcpy(argv[i + 1], arguments[i].c_str(), arguments[i].size() + 1);
    }
    auto* list = new const char*[argv.size()];
    std::copy(argv.begin(), argv.end(), list);
    CommandLine line = parse_command_line(static_cast<int>(argv.size()), list);

    ToolRun wanted{STATUS_USAGE, "", ""};
    std::vector<std::string> tool_arguments = arguments;
    // Each --exclude-from names the prepared pattern file its value's first byte picks,
    // and no other file is ever read. A run that compares reads them all first, and ends
    // at one that cannot be opened.
    std::vector<std::string> patterns = line.settings.exclude_patterns;
    const char* unreadable_patterns = nullptr;
    for (const char* value : line.exclude_files) {
        std::size_t at = index_holding(value, argv);
        std::size_t picked = static_cast<unsigned char>(value[0]) % PATTERN_FILE_COUNT;
        tool_arguments[at - 1] =
            arguments[at - 1].substr(0, static_cast<std::size_t>(value - argv[at])) +
            prepared().pattern_files[picked];
        const PatternFile& file = PATTERN_FILES[picked];
        if (file.text == nullptr && unreadable_patterns == nullptr) {
            unreadable_patterns = prepared().pattern_files[picked].c_str();
        }
        for (const char* pattern : file.patterns) {
            if (pattern != nullptr) {
                patterns.emplace_back(pattern);
            }
        }
    }
    const ToolRun pattern_file_failure{
        STATUS_UNKNOWN_OPTION, "",
        "--exclude-from: " +
            std::string(unreadable_patterns != nullptr ? unreadable_patterns : "") +
            ": unable to open.\n"};
    // The usage text is asked for by the first argument alone, or by fewer than two
    // arguments: anywhere later "--help" is an unknown option, and "--version" among the
    // options ends them with the version line. Where the options end for each other
    // action, neither came before.
    bool usage_first = argv.size() < 3 || std::strcmp(argv[1], "--help") == 0 ||
                       std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "/?") == 0;
    std::size_t options_end = argv.size();
    std::uint32_t request = 0;
    bool walked = false;
    std::string walk_roots[2];
    const PatchName* patch = nullptr;  // where the run writes a patch
    switch (line.action) {
        case Action::show_usage:
            check(usage_first, "the usage text is shown only when asked for");
            options_end = 1;  // no option was read
            wanted.out = usage_text();
            break;
        case Action::show_version:
            check(!usage_first, "the usage text comes before --version");
            options_end = option_index(argv, argv.size(), "--version");
            check(options_end != 0, "the version is shown only when asked for");
            wanted.out = version_line();
            break;
        case Action::too_few_names:
            wanted = {STATUS_TOO_FEW_NAMES, usage_text(), ""};
            break;
        case Action::unknown_option:
            options_end = index_of(line.unknown_option, argv);
            wanted = {STATUS_UNKNOWN_OPTION, "",
                      std::string("Unknown option: ") + line.unknown_option + "\n"};
            break;
        case Action::bad_value: {
            // The option as typed starts its argument; the value follows its "=" there, or
            // is the next argument, or is missing because the option ends the list.
            std::size_t at = index_of(line.bad_option.data(), argv);
            options_end = at;
            const char* option = argv[at];
            check(line.bad_option.size() > 2 && line.bad_option.size() <= std::strlen(option) &&
                      line.bad_option.substr(0, 2) == "--",
                  "the option's name is the start of its argument");
            std::string name(line.bad_option);
            if (line.bad_value == nullptr) {
                check(at + 1 == argv.size() && option[name.size()] == '\0',
                      "a value is missing only when the option ends the list");
                wanted = {STATUS_UNKNOWN_OPTION, "", "Missing value for " + name + "\n"};
            } else {
                bool joined =
                    option[name.size()] == '=' && line.bad_value == option + name.size() + 1;
                check(joined || (at + 1 < argv.size() && line.bad_value == argv[at + 1]),
                      "the value is the option's own");
                wanted = {STATUS_UNKNOWN_OPTION, "",
                          "Invalid value for " + name + ": " + line.bad_value + "\n"};
                std::string_view bare = std::string_view(name).substr(2);
                check((bare != "ignore" && bare != "context" && bare != "map") ||
                          (!joined && bare == "map") || !value_taken(bare, line.bad_value),
                      "a value refused is one the tool cannot take");
            }
            break;
        }
        case Action::compare: {
            std::size_t at[2] = {index_of(line.changed_name, argv),
                                 index_of(line.original_name, argv)};
            check(at[ORIGINAL] == at[CHANGED] + 1, "the original's name follows the changed one's");
            Stand stands[2] = {stand_for(line.changed_name), stand_for(line.original_name)};
            for (int side : {CHANGED, ORIGINAL}) {
                tool_arguments[at[side] - 1] = name_of(stands[side], side);
            }
            options_end = at[CHANGED];
            check_mask_options(argv, options_end, line.settings);
            const std::string& patch_value = line.settings.patch_file;
            check(misuse_of(patch_value, long_options_before(argv, options_end)).empty(),
                  "the line gives no options that cannot go together");
            if (!patch_value.empty()) {
                patch = &patch_name_for(patch_value);
            }
            if (unreadable_patterns != nullptr) {
                wanted = pattern_file_failure;
                break;
            }
            if (patch != nullptr) {
                // Neither an archive nor a buffer for the regions comes into it.
                wanted = expected_patch(line.settings.summary, stands, *patch);
                break;
            }
            if (line.settings.archives && !archives_readable()) {
                wanted = {STATUS_UNKNOWN_OPTION, "", "--archives: libarchive cannot be loaded.\n"};
                break;
            }
            request = 2U * static_cast<std::uint32_t>(line.settings.diff_limit);
            // Two trees are walked; with --archives an archive is one. What a walk writes
            // depends on whether its buffers are granted: known after it.
            walked = line.settings.recursive;
            for (int side : {CHANGED, ORIGINAL}) {
                bool archive = line.settings.archives && stands[side] == ARCHIVE;
                walked = walked && (stands[side] == DIRECTORY || archive);
                walk_roots[side] = name_of(stands[side], side) + (archive ? "!" : "");
            }
            if (line.settings.map_rows > 0) {
                request = 0;  // a map lists no region
            }
            if (!walked) {
                wanted = expected_comparison(line.settings, stands, nullptr);
                if (line.settings.map_rows > 0 && wanted.status <= STATUS_TOO_GREAT) {
                    // Nothing is refused: the map counts every pair the masks leave.
                    wanted.status =
                        brief_differs(stand_contents(stands[CHANGED], CHANGED),
                                      stand_contents(stands[ORIGINAL], ORIGINAL), line.settings)
                            ? STATUS_DIFFERENT
                            : STATUS_IDENTICAL;
                }
            }
            break;
        }
        case Action::git_diff: {
            // git's arguments follow --git and the long options after it, to the end of the
            // list.
            std::size_t git_at = option_index(argv, argv.size(), "--git");
            check(git_at != 0, "git's arguments come with --git");
            std::size_t first = git_arguments_start(argv, git_at);
            check(line.git_arguments == list + first,
                  "git's arguments start after the long options that follow --git");
            check(line.git_argument_count == static_cast<int>(argv.size() - first),
                  "git's arguments run to the end of the list");
            options_end = first;
            check(line.settings.patch_file.empty(), "no patch is written as git's driver");
            check(misuse_of("", long_options_before(argv, options_end)).empty(),
                  "git's line gives no options that cannot go together");
            check_mask_options(argv, options_end, line.settings);
            int count = line.git_argument_count;
            if (unreadable_patterns != nullptr) {
                wanted = pattern_file_failure;  // read before git's arguments are looked at
                break;
            }
            if (count != 1 && count != 7 && count != 9) {
                wanted = {STATUS_UNKNOWN_OPTION, "",
                          "--git takes the 1, 7 or 9 arguments git gives a diff driver.\n"};
                break;
            }
            // path, old file, old hex, old mode, new file, new hex, new mode[, new path, text]
            std::string* git = &tool_arguments[first - 1];
            if (count != 1) {
                // git writes a mode as six octal digits, "." where there is no file.
                auto is_mode = [](const std::string& mode) {
                    return mode == "." || (mode.size() == 6 &&
                                           mode.find_first_not_of("01234567") == std::string::npos);
                };
                const std::string* bad = !is_mode(git[3])   ? &git[3]
                                         : !is_mode(git[6]) ? &git[6]
                                                            : nullptr;
                if (bad != nullptr) {
                    wanted = {STATUS_UNKNOWN_OPTION, "", "--git: not a file mode: " + *bad + "\n"};
                    break;
                }
            }
            const std::string& path = git[count == 9 ? 7 : 0];
            if (count == 1) {
                // Nothing to compare yet: with --json a begin and an end with the status alone,
                // with --brief nothing, since nothing was found to differ.
                wanted = {STATUS_IDENTICAL,
                          line.settings.brief ? ""
                          : line.settings.json
                              ? json_begin_line(path, path) + "{\"type\":\"end\",\"status\":0}\n"
                              : header_line(path) + "Unmerged path.\n",
                          ""};
                break;
            }
            Stand stands[2] = {stand_for(git[4].c_str()), stand_for(git[1].c_str())};
            git[4] = name_of(stands[CHANGED], CHANGED);
            git[1] = name_of(stands[ORIGINAL], ORIGINAL);
            if ((git[3] == "." || git[6] == ".") && line.settings.brief) {
                // Added or deleted: it differs from nothing, which git shows as /dev/null.
                const std::string changed = git[6] == "." ? "/dev/null" : path;
                const std::string original = git[3] == "." ? "/dev/null" : path;
                wanted = {STATUS_IDENTICAL,
                          line.settings.json ? json_differ_line(changed, original)
                                             : differ_line(changed, original),
                          ""};
                break;
            }
            if (git[3] == "." || git[6] == ".") {
                int side = git[3] == "." ? CHANGED : ORIGINAL;
                wanted = expected_file_size(line.settings.json, stands[side], side, path);
                break;
            }
            RunSettings settings = line.settings;
            settings.summary = true;  // always, as git's driver
            request =
                settings.map_rows > 0 ? 0 : 2U * static_cast<std::uint32_t>(settings.diff_limit);
            const GitChange change{
                path, git[0], {git[6], git[3]}, count == 9 && git_tells_a_copy(git[8])};
            wanted = expected_comparison(settings, stands, &change);
            // git stops at a driver's other statuses, so a comparison that ran ends 0.
            if (wanted.status == STATUS_DIFFERENT || wanted.status == STATUS_TOO_GREAT) {
                wanted.status = STATUS_IDENTICAL;
            }
            break;
        }
        case Action::misuse: {
            // Options that cannot go together, told before anything is read: the files
            // of --exclude-from, git's arguments and the names alike.
            if (line.git_arguments != nullptr) {
                std::size_t git_at = option_index(argv, argv.size(), "--git");
                check(git_at != 0, "git's arguments come with --git");
                options_end = git_arguments_start(argv, git_at);
                check(line.git_arguments == list + options_end,
                      "git's arguments start after the long options that follow --git");
            } else {
                std::size_t at = index_of(line.changed_name, argv);
                check(index_of(line.original_name, argv) == at + 1,
                      "the original's name follows the changed one's");
                // Prepared inputs all the same, should the tool go on to compare them.
                tool_arguments[at - 1] = name_of(stand_for(line.changed_name), CHANGED);
                tool_arguments[at] = name_of(stand_for(line.original_name), ORIGINAL);
                options_end = at;
            }
            wanted = {STATUS_UNKNOWN_OPTION, "",
                      misuse_of(line.settings.patch_file, long_options_before(argv, options_end))};
            check(!wanted.err.empty(), "a misuse is options that cannot go together");
            break;
        }
    }
    // Each --patch the tool reads gets the prepared name its value stands for; the last
    // one's is the name the run goes by.
    std::string last_patch;
    for (const GivenOption& given : long_options_before(argv, options_end)) {
        if (given.row->option != LongOption::patch) {
            continue;
        }
        const char* value = value_of(argv, given.at);
        check(value != nullptr && *value != '\0',
              "a --patch read before the options end has a value");
        last_patch = value;
        std::string path = patch_path(patch_name_for(value));
        if (std::strchr(argv[given.at], '=') != nullptr) {
            tool_arguments[given.at - 1] = "--patch=" + path;
        } else {
            tool_arguments[given.at] = path;
        }
    }
    check(line.action == Action::bad_value || last_patch == line.settings.patch_file,
          "the patch's name is the value of the last --patch");
    check(option_index(argv, options_end, "--help") == 0,
          "--help after the first argument is an unknown option");
    check(option_index(argv, options_end, "--version") == 0,
          "--version among the options shows the version");
    delete[] list;
    for (char* argument : argv) {
        delete[] argument;
    }

    ToolRun got = run_tool(tool_arguments, environment());
    // A buffer over the cap is always refused by a sanitized tool. Without the sanitizer
    // the system may grant it or not, up to the 4 GiB a request can reach; a smaller one
    // must be granted either way.
    bool refused = request > LARGEST_GRANTED && (SANITIZED || got.status == STATUS_NO_MEMORY);
    if (walked) {
        wanted = expected_walk(line.settings, walk_roots, patterns, refused, got.pid, request);
        if (line.settings.map_rows > 0 && wanted.status == STATUS_TOO_GREAT) {
            wanted.status = STATUS_DIFFERENT;  // a map refuses no pair
        }
        if (refused) {
            got.err = sorted_lines(got.err);
            wanted.err = sorted_lines(wanted.err);
        }
    } else if (refused) {
        wanted = {STATUS_NO_MEMORY, line.settings.json ? JSON_NO_MEMORY : "",
                  refusal_text(got.pid, request)};
    }
    check_equal(got.err, wanted.err, "the tool writes what it should on standard error");
    // Into a pipe colour comes only when asked for, and takes nothing away: without its
    // sequences the listing is the plain one. What looks like colour in a name (git's path
    // is written as it is) is on both sides. JSON Lines are never coloured, and a name's
    // escape is written escaped: no escape byte at all.
    bool runs = line.action == Action::compare || line.action == Action::git_diff;
    bool json = line.settings.json && runs;
    check(!json || got.out.find('\x1b') == std::string::npos, "no escape byte in JSON Lines");
    bool coloured = line.settings.colour == When::always && runs && !json;
    // A map in place of the listing: held to the listing's model only in whether anything
    // is written at all. A listing with context is the listing, once its blocks are gone.
    bool pictured = runs && line.settings.map_rows > 0;
    bool with_context = runs && !json && line.settings.context > 0 && !line.settings.brief;
    check(coloured || pictured || colour_marks(got.out) == colour_marks(wanted.out),
          "no colour unless it is asked for");
    if (pictured) {
        check(got.out.empty() == wanted.out.empty(), "a map is written where the listing would be");
    } else if (with_context) {
        check_equal(without_context(coloured ? without_colour(got.out) : got.out),
                    coloured ? without_colour(wanted.out) : wanted.out,
                    "the listing with context is the listing less its context blocks");
    } else {
        check_equal(coloured ? without_colour(got.out) : got.out,
                    coloured ? without_colour(wanted.out) : wanted.out,
                    "the tool writes what it should on standard output");
    }
    check(got.status == wanted.status, "the tool ends with the status its inputs call for");
    bool patch_written = wanted.status == STATUS_IDENTICAL || wanted.status == STATUS_DIFFERENT;
    check_patch_folder(patch_written ? patch : nullptr);
    return 0;
}
