// --align as a whole run: generated pairs held to the plain model byte for byte, as text
// and as JSON Lines; known edits of random bytes found where they were made; the regions
// of the JSON rebuilding the changed file from the original; substitutions listed as the
// plain run lists them; and a file against an unrelated one refused at the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "model.hpp"

namespace {

struct Ran {
    std::string out;  // after the header line, or after the begin object
    int status;
};

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A single run of the tool's on two byte strings, as the command line would make it:
// the header, or the begin object, then the listing, the summary, the end object.
Ran run_tool_on(const Bytes& changed, const Bytes& original, const RunSettings& settings) {
    Pair pair{{"changed", "original"}};
    pair.files[CHANGED] = file_holding(changed);
    pair.files[ORIGINAL] = file_holding(original);
    auto capture = capture_output();
    capture->out.json = settings.json;
    int status = run_comparison(settings, pair, capture->out);
    close_file(pair.files[CHANGED]);
    close_file(pair.files[ORIGINAL]);
    // JSON Lines end in "\n" on every platform; the listing's lines as the platform ends them.
    flush_output(capture->out);
    std::string out = settings.json ? read_whole(capture->paths[0]) : written_output(*capture);
    std::size_t header_end = out.find('\n');
    EXPECT_NE(header_end, std::string::npos) << out;
    return {out.substr(header_end == std::string::npos ? 0 : header_end + 1), status};
}

RunSettings aligned(RunSettings settings = RunSettings{}) {
    settings.align = true;
    settings.progress = When::never;
    settings.colour = When::never;
    return settings;
}

ModelSettings model_of(const RunSettings& settings) {
    ModelSettings model;
    model.diff_limit = settings.diff_limit;
    model.strings_mode = settings.strings_mode;
    model.show_original = settings.show_original;
    model.skip[0] = settings.skip[CHANGED];
    model.skip[1] = settings.skip[ORIGINAL];
    model.byte_limit = settings.byte_limit;
    model.summary = settings.summary;
    return model;
}

Bytes random_bytes(std::mt19937& random, std::size_t n, unsigned alphabet) {
    Bytes bytes(n);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(alphabet == 256 ? random() : 'a' + random() % alphabet);
    }
    return bytes;
}

// `count` edits of `base` at random places: bytes inserted, deleted or replaced, each of
// at most `longest` bytes.
Bytes edited(std::mt19937& random, Bytes bytes, int count, std::size_t longest, unsigned alphabet) {
    for (int edit = 0; edit < count; ++edit) {
        std::size_t at = random() % (bytes.size() + 1);
        std::size_t n = 1 + random() % longest;
        auto place = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        switch (random() % 3) {
            case 0: {
                Bytes piece = random_bytes(random, n, alphabet);
                bytes.insert(place, piece.begin(), piece.end());
                break;
            }
            case 1:
                bytes.erase(place,
                            place + static_cast<std::ptrdiff_t>(std::min(n, bytes.size() - at)));
                break;
            default:
                for (std::size_t i = at; i < at + n && i < bytes.size(); ++i) {
                    bytes[i] = static_cast<unsigned char>(bytes[i] ^ (1 + random() % 3));
                }
        }
    }
    return bytes;
}

// ---- The region objects of JSON Lines, read back.

struct Found {
    std::uint64_t offsets[2];
    Bytes bytes[2];
};

Bytes from_hex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// {"type":"region","path":P,"changed":{"offset":O,"bytes":"HEX"},"original":{...}}, line by line;
// any other object but the end fails the test.
std::vector<Found> regions_of(const std::string& json) {
    std::vector<Found> found;
    for (std::size_t at = 0; at < json.size();) {
        std::size_t end = json.find('\n', at);
        std::string line = json.substr(at, end - at);
        at = end == std::string::npos ? json.size() : end + 1;
        if (line.rfind("{\"type\":\"end\"", 0) == 0) {
            continue;
        }
        EXPECT_EQ(line.rfind("{\"type\":\"region\",", 0), 0U) << line;
        Found region{};
        std::size_t from = 0;
        for (int side : {CHANGED, ORIGINAL}) {
            from = line.find("\"offset\":", from) + 9;
            region.offsets[side] = std::stoull(line.substr(from));
            from = line.find("\"bytes\":\"", from) + 9;
            std::size_t close = line.find('"', from);
            region.bytes[side] = from_hex(line.substr(from, close - from));
        }
        found.push_back(region);
    }
    return found;
}

// The original with each region's original bytes replaced by its changed ones; every
// region must start in each file where the bytes before it say.
Bytes rebuilt(const Bytes& original, const std::vector<Found>& regions) {
    Bytes result;
    std::uint64_t taken = 0;  // of the original
    for (const Found& region : regions) {
        EXPECT_GE(region.offsets[ORIGINAL], taken);
        EXPECT_EQ(region.offsets[CHANGED], result.size() + (region.offsets[ORIGINAL] - taken));
        if (region.offsets[ORIGINAL] < taken ||
            region.offsets[ORIGINAL] + region.bytes[ORIGINAL].size() > original.size()) {
            return {};
        }
        result.insert(result.end(), original.begin() + static_cast<std::ptrdiff_t>(taken),
                      original.begin() + static_cast<std::ptrdiff_t>(region.offsets[ORIGINAL]));
        EXPECT_TRUE(
            std::equal(region.bytes[ORIGINAL].begin(), region.bytes[ORIGINAL].end(),
                       original.begin() + static_cast<std::ptrdiff_t>(region.offsets[ORIGINAL])));
        result.insert(result.end(), region.bytes[CHANGED].begin(), region.bytes[CHANGED].end());
        taken = region.offsets[ORIGINAL] + region.bytes[ORIGINAL].size();
    }
    result.insert(result.end(), original.begin() + static_cast<std::ptrdiff_t>(taken),
                  original.end());
    return result;
}

TEST(AlignedRun, GeneratedPairsAreListedAsTheModelLists) {
    std::mt19937 random(404);
    const std::int32_t limits[] = {88, 400, 12, 1, 0, -3};
    int shifted = 0;  // runs that went out of step, and runs refused: both ways were taken
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        const unsigned alphabet =
            std::vector<unsigned>{2, 3, 4, 256}[static_cast<std::size_t>(round % 4)];
        Bytes original = random_bytes(random, random() % 700, alphabet);
        Bytes changed = edited(random, original, 1 + static_cast<int>(random() % 4),
                               round % 5 == 0 ? 120 : 40, alphabet);
        RunSettings settings = aligned();
        settings.diff_limit = round % 3 == 0 ? limits[random() % std::size(limits)] : 400;
        settings.strings_mode = random() % 3 != 0;
        settings.show_original = random() % 4 == 0;
        settings.summary = random() % 2 == 0;
        if (round % 4 == 1) {
            settings.skip[CHANGED] = random() % 40;
            settings.skip[ORIGINAL] = random() % 3 == 0 ? settings.skip[CHANGED] : random() % 40;
        }
        if (round % 6 == 2) {
            settings.byte_limit = random() % 800;
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        ModelRun text = model_aligned_run(changed, original, model_of(settings));
        Ran got = run_tool_on(changed, original, settings);
        ASSERT_EQ(got.out, text.out);
        ASSERT_EQ(got.status, text.status);
        shifted += text.out.find("/0") != std::string::npos ? 1 : 0;
        refused += text.status == 2 ? 1 : 0;

        settings.json = true;
        ModelRun json = model_aligned_json(changed, original, model_of(settings));
        got = run_tool_on(changed, original, settings);
        ASSERT_EQ(got.out, json.out);
        ASSERT_EQ(got.status, json.status);
    }
    EXPECT_GT(shifted, 200);
    EXPECT_GT(refused, 50);
}

// The loop reading each side in blocks of the least size the search needs (the window
// and a run in step), and a little more: the search looks ahead across the blocks' ends,
// and regions lie across them.
TEST(AlignedRun, BlocksOfTheSearchsSizeListWhatTheModelLists) {
    std::mt19937 random(405);
    const std::size_t least = MODEL_SHIFT_WINDOW + MODEL_IN_STEP_RUN;
    for (int round = 0; round < 12; ++round) {
        const unsigned alphabet = round % 2 == 0 ? 4 : 256;
        Bytes original = random_bytes(random, 2 * least + random() % least, alphabet);
        Bytes changed = edited(random, original, 4 + static_cast<int>(random() % 20), 60, alphabet);
        RunSettings settings = aligned();
        settings.diff_limit = 300;
        ModelRun expected = model_aligned_run(changed, original, model_of(settings));
        std::size_t blocks[2] = {least + random() % 3, least + random() % 5000};
        SCOPED_TRACE(testing::Message()
                     << "round " << round << " blocks " << blocks[0] << "/" << blocks[1]);
        EngineRun run = run_engine(changed, original, settings, blocks[0], blocks[1]);
        ASSERT_EQ(run.out, expected.out);
        ASSERT_EQ(run.status, expected.status);
    }
}

// Edits of random bytes, at least 2 KiB apart, each found as one region at its offset
// in each file, with one thread and with the parallel search between them.
TEST(AlignedRun, KnownEditsAreFoundWhereTheyWereMade) {
    std::mt19937 random(406);
    struct Edit {
        std::size_t inserted;  // into the changed file
        std::size_t deleted;   // from it
    };
    const Edit edits[] = {{1, 0},   {0, 1},     {60 * 1024, 0}, {40, 40}, {0, 15 * 1024},
                          {300, 0}, {1, 1},     {0, 2000},      {7, 0},   {61440, 0},
                          {5, 5},   {0, 15360}, {1000, 0},      {0, 3}};
    Bytes original;
    Bytes changed;
    std::vector<Found> expected;
    for (const Edit& edit : edits) {
        Bytes same = random_bytes(random, 2048 + random() % 3000, 256);
        original.insert(original.end(), same.begin(), same.end());
        changed.insert(changed.end(), same.begin(), same.end());
        Found made{
            {changed.size(), original.size()},
            {random_bytes(random, edit.inserted, 256), random_bytes(random, edit.deleted, 256)}};
        if (edit.inserted == edit.deleted) {
            for (std::size_t i = 0; i < edit.inserted; ++i) {  // replaced, every byte
                made.bytes[CHANGED][i] = static_cast<unsigned char>(made.bytes[ORIGINAL][i] ^ 0x5A);
            }
        }
        expected.push_back(made);
        changed.insert(changed.end(), made.bytes[CHANGED].begin(), made.bytes[CHANGED].end());
        original.insert(original.end(), made.bytes[ORIGINAL].begin(), made.bytes[ORIGINAL].end());
    }
    Bytes tail = random_bytes(random, 3000, 256);
    original.insert(original.end(), tail.begin(), tail.end());
    changed.insert(changed.end(), tail.begin(), tail.end());
    // Unambiguous ends: what follows an edit differs from the first byte of each side of it,
    // so that the region starts where the edit does.
    for (const Found& made : expected) {
        for (int side : {CHANGED, ORIGINAL}) {
            Bytes& file = side == CHANGED ? changed : original;
            const Bytes& other = side == CHANGED ? made.bytes[ORIGINAL] : made.bytes[CHANGED];
            std::size_t after = made.offsets[side] + made.bytes[side].size();
            if (!made.bytes[side].empty() && other.empty()) {
                ASSERT_LT(after, file.size());
                if (file[after] == made.bytes[side][0]) {
                    made.bytes[side][0] == 0 ? ++file[made.offsets[side]]
                                             : --file[made.offsets[side]];
                }
            }
        }
    }
    // The bytes were adjusted in the files: the regions expected take them from there.
    for (Found& made : expected) {
        for (int side : {CHANGED, ORIGINAL}) {
            const Bytes& file = side == CHANGED ? changed : original;
            auto from = file.begin() + static_cast<std::ptrdiff_t>(made.offsets[side]);
            made.bytes[side].assign(from,
                                    from + static_cast<std::ptrdiff_t>(made.bytes[side].size()));
        }
    }
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        RunSettings settings = aligned();
        settings.json = true;
        settings.diff_limit = 1 << 17;
        settings.search.threads = threads;
        settings.search.smallest_file = 0;
        settings.search.chunk_size = 4096;
        Ran got = run_tool_on(changed, original, settings);
        EXPECT_EQ(got.status, 1);
        std::vector<Found> found = regions_of(got.out);
        ASSERT_EQ(found.size(), expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "edit " << i);
            EXPECT_EQ(found[i].offsets[CHANGED], expected[i].offsets[CHANGED]);
            EXPECT_EQ(found[i].offsets[ORIGINAL], expected[i].offsets[ORIGINAL]);
            EXPECT_EQ(found[i].bytes[CHANGED], expected[i].bytes[CHANGED]);
            EXPECT_EQ(found[i].bytes[ORIGINAL], expected[i].bytes[ORIGINAL]);
        }
    }
}

// Texts shaped as source files are, made the same way every run (a file of the project
// would change under the test with every edit of it): indented lines of words from a
// small vocabulary, blank lines, and lines that close a block, so that lines repeat.
std::vector<Bytes> source_texts() {
    static const char* const WORDS[] = {"int",     "return",
                                        "if",      "for",
                                        "const",   "std::size_t",
                                        "offset",  "size",
                                        "loop",    "side",
                                        "the",     "a",
                                        "region",  "bytes",
                                        "out",     "(",
                                        ")",       "{",
                                        "=",       "+",
                                        "0;",      "1;",
                                        "// why",  "settings",
                                        "changed", "original",
                                        "window",  "status",
                                        "&&",      "||",
                                        "!=",      "==",
                                        "auto",    "static_cast<int>",
                                        "while",   "else",
                                        "break;",  "continue;",
                                        "files",   "of",
                                        "in",      "to"};
    std::mt19937 random(31);
    std::vector<Bytes> texts;
    for (int text = 0; text < 5; ++text) {
        std::string written;
        int lines = 300 + static_cast<int>(random() % 500);
        for (int line = 0; line < lines; ++line) {
            auto shape = static_cast<unsigned>(random() % 10);
            if (shape == 0) {
                written += "\n";
                continue;
            }
            std::string indent(4 * (random() % 4), ' ');
            if (shape == 1) {
                written += indent + "}\n";
                continue;
            }
            written += indent;
            int words = 1 + static_cast<int>(random() % 10);
            for (int word = 0; word < words; ++word) {
                written += WORDS[random() % (sizeof WORDS / sizeof WORDS[0])];
                written += word + 1 < words ? " " : "\n";
            }
        }
        texts.emplace_back(written.begin(), written.end());
    }
    return texts;
}

struct Lines {
    std::vector<Bytes> lines;
    Bytes joined() const {
        Bytes bytes;
        for (const Bytes& line : lines) {
            bytes.insert(bytes.end(), line.begin(), line.end());
        }
        return bytes;
    }
};

Lines lines_of(const Bytes& text) {
    Lines lines;
    Bytes line;
    for (unsigned char byte : text) {
        line.push_back(byte);
        if (byte == '\n') {
            lines.lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) {
        lines.lines.push_back(line);
    }
    return lines;
}

// The regions of the JSON, applied to the original, give the changed file, with no more
// than three regions for each edit: over generated pairs, and over text with lines
// inserted and deleted.
TEST(AlignedRun, RegionsRebuildTheChangedFile) {
    std::mt19937 random(407);
    RunSettings settings = aligned();
    settings.json = true;
    settings.diff_limit = 1 << 17;
    auto check_rebuilt = [&](const Bytes& changed, const Bytes& original, int edits) {
        Ran got = run_tool_on(changed, original, settings);
        std::vector<Found> found = regions_of(got.out);
        EXPECT_EQ(got.status, changed == original ? 0 : 1);
        EXPECT_LE(found.size(), 3U * static_cast<unsigned>(edits));
        EXPECT_TRUE(rebuilt(original, found) == changed);
    };
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(testing::Message() << "generated round " << round);
        const unsigned alphabet =
            std::vector<unsigned>{2, 4, 256}[static_cast<std::size_t>(round % 3)];
        Bytes original = random_bytes(random, random() % 20000, alphabet);
        int edits = 1 + static_cast<int>(random() % 6);
        check_rebuilt(edited(random, original, edits, round % 4 == 0 ? 3000 : 100, alphabet),
                      original, edits);
    }
    std::vector<Bytes> texts = source_texts();
    int round = 0;
    for (const Bytes& text : texts) {
        for (int variant = 0; variant < 12; ++variant, ++round) {
            SCOPED_TRACE(testing::Message() << "text round " << round);
            Lines original = lines_of(text);
            Lines changed = original;
            int edits = 1 + static_cast<int>(random() % 8);
            for (int edit = 0; edit < edits; ++edit) {
                std::size_t at = random() % (changed.lines.size() + 1);
                std::size_t count = 1 + random() % 5;
                auto place = changed.lines.begin() + static_cast<std::ptrdiff_t>(at);
                if (random() % 2 == 0) {
                    // Lines of the text itself, from elsewhere: repeated, as edits of
                    // text are.
                    std::size_t from = random() % original.lines.size();
                    std::size_t n = std::min(count, original.lines.size() - from);
                    changed.lines.insert(
                        place, original.lines.begin() + static_cast<std::ptrdiff_t>(from),
                        original.lines.begin() + static_cast<std::ptrdiff_t>(from + n));
                } else {
                    changed.lines.erase(place, place + static_cast<std::ptrdiff_t>(std::min(
                                                           count, changed.lines.size() - at)));
                }
            }
            check_rebuilt(changed.joined(), original.joined(), edits);
        }
    }
}

// Where bytes were only replaced, --align lists what the plain run lists, as text and
// as JSON: no shift is cheaper than the bytes it would explain.
TEST(AlignedRun, SubstitutionsAreListedAsThePlainRunListsThem) {
    std::mt19937 random(408);
    std::vector<std::pair<Bytes, Bytes>> pairs;
    Bytes dense = random_bytes(random, 64 * 200, 256);
    Bytes one_in_64 = dense;
    for (std::size_t i = 17; i < one_in_64.size(); i += 64) {
        one_in_64[i] = static_cast<unsigned char>(one_in_64[i] ^ 0x20);
    }
    pairs.emplace_back(one_in_64, dense);
    for (int round = 0; round < 40; ++round) {
        Bytes original = random_bytes(random, 100 + random() % 8000, 256);
        Bytes changed = original;
        for (int edit = 0; edit < 1 + static_cast<int>(random() % 30); ++edit) {
            std::size_t at = random() % changed.size();
            for (std::size_t i = at; i < at + 1 + random() % 40 && i < changed.size(); ++i) {
                changed[i] = static_cast<unsigned char>(changed[i] ^ (1 + random() % 255));
            }
        }
        pairs.emplace_back(changed, original);
    }
    int index = 0;
    for (const auto& [changed, original] : pairs) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pair " << index << (json ? " as JSON" : ""));
            RunSettings plain = aligned();
            plain.align = false;
            plain.json = json;
            plain.summary = !json;
            plain.diff_limit = 200;
            RunSettings shifting = plain;
            shifting.align = true;
            Ran expected = run_tool_on(changed, original, plain);
            Ran got = run_tool_on(changed, original, shifting);
            EXPECT_EQ(got.out, expected.out);
            EXPECT_EQ(got.status, expected.status);
        }
        ++index;
    }
}

// A file against one it has nothing in common with: nothing in step within the window
// but the ends of both, so the whole of both is one region, refused at the limit with
// the longer side's size.
TEST(AlignedRun, AnUnrelatedFileIsRefusedAtTheLimit) {
    std::mt19937 random(409);
    std::vector<Bytes> texts = source_texts();
    if (texts.empty()) {
        GTEST_SKIP() << "the project's sources are not where this test was built from";
    }
    Bytes text(texts[0].begin(),
               texts[0].begin() +
                   static_cast<std::ptrdiff_t>(std::min<std::size_t>(texts[0].size(), 6000)));
    Bytes noise = random_bytes(random, 5000, 256);
    for (bool json : {false, true}) {
        RunSettings settings = aligned();
        settings.json = json;
        Ran got = run_tool_on(text, noise, settings);
        ModelRun wanted = json ? model_aligned_json(text, noise, model_of(settings))
                               : model_aligned_run(text, noise, model_of(settings));
        EXPECT_EQ(got.out, wanted.out);
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(
            got.out,
            json ? "{\"type\":\"refused\",\"path\":{\"text\":\"changed\"},\"changed\":{"
                   "\"offset\":0},\"original\":{"
                   "\"offset\":0},\"size\":6000,\"limit\":88}\n{\"type\":\"end\",\"status\":2}\n"
                 : "000000/000000: Difference is too great! (6000 bytes found.)\n");
    }
}

// The model's own listing of a few shapes, written out: the label of both offsets, each
// side as long as it is, continuation lines under the first, empty sides.
TEST(AlignedModel, ListsShiftsAsTheListingRulesSay) {
    Bytes original(100);
    for (std::size_t i = 0; i < original.size(); ++i) {
        original[i] = static_cast<unsigned char>(i);  // no run of it agrees at another distance
    }
    Bytes changed = original;
    const unsigned char inserted[] = {0xF1, 0xF2, 0xF3};
    changed.insert(changed.begin() + 40, std::begin(inserted), std::end(inserted));
    changed[80] = 0xFF;  // three further on than the original's byte 77 it stands for
    ModelRun run = model_aligned_run(changed, original, ModelSettings{});
    EXPECT_EQ(run.out,
              "000028/000028: F1 F2 F3\t[ ]\n"
              "000050/00004D: FF\t[ 4D ]\n");
    EXPECT_EQ(run.status, 1);

    ModelSettings shown;
    shown.show_original = true;
    shown.summary = true;
    Bytes longer = original;
    longer.resize(150, 'z');  // the original goes on: the rest of it is the last region
    run = model_aligned_run(original, longer, shown);
    EXPECT_EQ(run.out,
              "000064/000064:\t[ \"" + std::string(30, 'z') + "\" ]\n" + std::string(14 + 35, ' ') +
                  "[ \"" + std::string(20, 'z') + "\" ]\n" +
                  "Summary: 1 region, 50 differing bytes, 100 bytes compared; the original file is "
                  "50 bytes longer.\n");
}

}  // namespace
