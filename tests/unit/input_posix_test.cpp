// The reading layer on POSIX systems: a pipe's bytes as they arrive, a wait that runs
// out, a read that fails part way, and sparse files, whose holes are never read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"
#include "input.hpp"
#include "run/run.hpp"
#include "search.hpp"

namespace {

constexpr std::size_t PAGE = 4096;

struct Stream {
    InputStream input;
    explicit Stream(int fd, std::size_t capacity) : input(make_input(fd, capacity)) {}
    ~Stream() { release_input(input); }
};

TEST(Reading, APipesBytesAreUsedAsTheyArriveNotWhenABlockIsFull) {
    // The writer sends a piece and waits until the reader has it: a reader that waited
    // for a full block would wait for ever, so after five seconds the writer gives up.
    int data[2];
    int taken[2];
    ASSERT_EQ(pipe(data), 0);
    ASSERT_EQ(pipe(taken), 0);
    bool gave_up = false;
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            char piece[7];
            std::memset(piece, 'a' + i, sizeof piece);
            ASSERT_EQ(write(data[1], piece, sizeof piece), 7);
            struct pollfd answer {};
            answer.fd = taken[0];
            answer.events = POLLIN;
            char byte;
            if (poll(&answer, 1, 5000) != 1 || read(taken[0], &byte, 1) != 1) {
                gave_up = true;
                break;
            }
        }
        close(data[1]);
    });
    Stream stream(data[0], 256);
    std::string seen;
    Fill fill;
    while ((fill = fill_block(stream.input)) == Fill::data) {
        seen.append(reinterpret_cast<char*>(stream.input.block), stream.input.length);
        ASSERT_EQ(write(taken[1], "!", 1), 1);
    }
    writer.join();
    close(taken[0]);
    close(taken[1]);
    EXPECT_FALSE(gave_up);
    EXPECT_EQ(fill, Fill::end);
    ASSERT_EQ(seen.size(), 140U);
    EXPECT_EQ(seen.substr(133), std::string(7, 'a' + 19));
    EXPECT_EQ(fill_block(stream.input), Fill::end);  // the end stays the end
}

TEST(Reading, AWaitThatRunsOutSaysSoAndTheNextReadGoesOn) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Stream stream(ends[0], 256);
    EXPECT_EQ(fill_block(stream.input, 10), Fill::waiting);
    ASSERT_EQ(write(ends[1], "xyz", 3), 3);
    ASSERT_EQ(fill_block(stream.input, 1000), Fill::data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.input.block), stream.input.length), "xyz");
    EXPECT_EQ(stream.input.block_offset, 0U);
    stream.input.position = stream.input.length;
    close(ends[1]);
    EXPECT_EQ(fill_block(stream.input, 1000), Fill::end);
    EXPECT_EQ(stream.input.block_offset, 3U);
}

// Descriptor reading this process's memory from a page that holds `text`, followed by a
// page that is not mapped: the read of the second page fails with EIO.
struct FailingAfterOnePage {
    void* pages = nullptr;
    int fd = -1;
    explicit FailingAfterOnePage(const Bytes& text) {
        pages = mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memcpy(pages, text.data(), text.size());
        munmap(static_cast<char*>(pages) + PAGE, PAGE);
        fd = open("/proc/self/mem", O_RDONLY);
        lseek(fd, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(pages)), SEEK_SET);
    }
    ~FailingAfterOnePage() { munmap(pages, PAGE); }
};

TEST(Reading, BytesBeforeAFailureComeFirstThenTheFailure) {
    FailingAfterOnePage source(Bytes(PAGE, 'x'));
    ASSERT_GE(source.fd, 0);
    Stream stream(source.fd, 3 * PAGE);
    ASSERT_EQ(fill_block(stream.input), Fill::data);
    EXPECT_EQ(stream.input.length, PAGE);
    stream.input.position = stream.input.length;
    EXPECT_EQ(fill_block(stream.input), Fill::error);
    EXPECT_EQ(fill_block(stream.input), Fill::error);
}

const char* const NAMES[2] = {"new.img", "old.img"};

// Read front to back, and searched on threads in chunks that put the failure in a middle
// chunk or at a chunk's start.
std::vector<RunSettings> sequential_and_searched() {
    std::vector<RunSettings> plans(3);
    for (std::size_t i = 1; i < plans.size(); ++i) {
        plans[i].search.threads = 3;
        plans[i].search.chunk_size = i == 1 ? 1000 : PAGE;
        plans[i].search.smallest_file = 0;
    }
    return plans;
}

TEST(Reading, AFailedReadEndsTheRunAfterWhatWasListed) {
    Bytes text(PAGE, 'x');
    text[10] = 'y';
    for (const RunSettings& settings : sequential_and_searched())
        for (int failing_side : {CHANGED, ORIGINAL}) {
            SCOPED_TRACE(testing::Message() << "side " << failing_side << ", "
                                            << settings.search.threads << " threads");
            FailingAfterOnePage source(text);
            // The other side is longer than the page, so the failure is met while comparing.
            Bytes other(3 * PAGE, 'x');
            FileHandle fds[2];
            fds[failing_side] = source.fd;
            fds[1 - failing_side] = file_holding(other);
            InputStream inputs[2] = {make_input(fds[0], 2 * PAGE), make_input(fds[1], 2 * PAGE)};
            EngineRun run = run_inputs(inputs, settings, NAMES);
            EXPECT_EQ(run.out,
                      failing_side == CHANGED ? "00000A: 79\t[ 78 ]\n" : "00000A: 78\t[ 79 ]\n");
            EXPECT_EQ(run.errors, failing_side == CHANGED ? "new.img: unable to read.\n"
                                                          : "old.img: unable to read.\n");
            EXPECT_EQ(run.status, STATUS_CANNOT_READ[failing_side]);
            release_input(inputs[CHANGED]);
            release_input(inputs[ORIGINAL]);
        }
}

TEST(Reading, TheEndOfTheShorterFileEndsTheRunBeforeAnyFailureIsNeeded) {
    for (const RunSettings& settings : sequential_and_searched()) {
        SCOPED_TRACE(settings.search.threads);
        FailingAfterOnePage source(Bytes(PAGE, 'x'));
        InputStream inputs[2] = {make_input(file_holding(Bytes(PAGE, 'x')), 2 * PAGE),
                                 make_input(source.fd, 2 * PAGE)};
        EngineRun run = run_inputs(inputs, settings, NAMES);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, STATUS_IDENTICAL);
        release_input(inputs[CHANGED]);
        release_input(inputs[ORIGINAL]);
    }
}

// A pipe a parent left non-blocking, fed a few bytes at a time with pauses between: the
// reader waits for its bytes instead of failing, and the run sees identical data.
TEST(Reading, ANonBlockingPipeFedSlowlyIsWaitedForNotFailed) {
    Bytes data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    for (int slow_side : {CHANGED, ORIGINAL}) {
        SCOPED_TRACE(slow_side);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
        std::thread writer([&] {
            for (std::size_t at = 0; at < data.size(); at += 500) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ASSERT_EQ(write(ends[1], data.data() + at, 500), 500);
            }
            close(ends[1]);
        });
        FileHandle fds[2];
        fds[slow_side] = ends[0];
        fds[1 - slow_side] = file_holding(data);
        InputStream inputs[2] = {make_input(fds[0], 1024), make_input(fds[1], 1024)};
        EngineRun run = run_inputs(inputs, RunSettings{}, NAMES);
        writer.join();
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, STATUS_IDENTICAL);
        release_input(inputs[CHANGED]);
        release_input(inputs[ORIGINAL]);
    }
}

// Sparse files, made as such a file is (its size set, then its data written) in the
// temporary folder. Their stretches are whole multiples of S, so that they fall on the
// file system's blocks (64 KiB covers the largest in common use).
constexpr std::uint64_t S = 64 * 1024;

struct Piece {
    std::uint64_t at;
    Bytes bytes;
};

// A file of `size` bytes, all hole but for `pieces`, open for reading and writing; its
// name is removed at once.
int sparse_file(std::uint64_t size, const std::vector<Piece>& pieces) {
    std::string name = (std::filesystem::temp_directory_path() / "vextal-sparse-XXXXXX").string();
    int fd = mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error("cannot make a temporary file");
    }
    unlink(name.c_str());
    bool made = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const Piece& piece : pieces) {
        made = made &&
               pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.at)) ==
                   static_cast<ssize_t>(piece.bytes.size());
    }
    if (!made) {
        close(fd);
        throw std::runtime_error("cannot write a sparse file");
    }
    return fd;
}

// `n` bytes none of which is zero, different from one `seed` to the next.
Bytes non_zero(std::size_t n, unsigned seed) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(((i * 7 + seed) % 255) + 1);
    }
    return bytes;
}

// Every byte of `fd` from `from` on, read front to back with plain reads.
Bytes read_plainly(int fd, std::uint64_t from) {
    Bytes bytes;
    unsigned char part[8192];
    EXPECT_EQ(lseek(fd, static_cast<off_t>(from), SEEK_SET), static_cast<off_t>(from));
    for (ssize_t got; (got = read(fd, part, sizeof part)) > 0;) {
        bytes.insert(bytes.end(), part, part + got);
    }
    return bytes;
}

// Every byte the stream delivers from its next block on, while it delivers any, or up to
// far more than any file here holds: a stream that makes up zeros for ever fails the test
// instead of filling the memory.
Bytes delivered(InputStream& input) {
    Bytes bytes;
    while (bytes.size() < 64 * S && fill_block(input) == Fill::data) {
        bytes.insert(bytes.end(), input.block, input.block + input.length);
        input.position = input.length;
    }
    return bytes;
}

// A stream on a descriptor of its own for `fd`, read by position from `start` on with its
// holes as zeros, as a run sets one up for a file that may have holes.
InputStream hole_stream(int fd, std::size_t capacity, std::uint64_t start = 0) {
    InputStream input = make_input(dup(fd), capacity);
    input.holes = true;
    input.start = start;
    return input;
}

// Hole, data, hole, data, hole: [0, S) [S, 2S) [2S, 4S) [4S, 5S) [5S, 6S).
int holes_at_start_middle_and_end() {
    return sparse_file(6 * S, {{S, non_zero(S, 1)}, {4 * S, non_zero(S, 2)}});
}

// Where the temporary folder's file system tells no holes (a file that is all hole must
// say it may have some, and be one hole), there is nothing to test.
class SparseFiles : public testing::Test {
   protected:
    void SetUp() override {
        int fd = sparse_file(S, {});
        std::optional<Extent> stretch = extent_at(fd, 0);
        bool told = file_facts(fd).may_have_holes && stretch && stretch->hole && stretch->end == S;
        close(fd);
        if (!told) {
            GTEST_SKIP() << "the temporary folder's file system tells no holes";
        }
    }
};

TEST_F(SparseFiles, DataIsAskedForOnceAHoleAtEveryQuestion) {
    int fd = holes_at_start_middle_and_end();
    struct Lookup {
        std::uint64_t offset;
        bool hole;
        std::uint64_t end;
        KnownData known;  // what is kept after it: the last data stretch asked for
    };
    const Lookup lookups[] = {
        {0, true, S, {0, 0}},
        {S / 2, true, S, {0, 0}},
        {S, false, 2 * S, {S, 2 * S}},
        {2 * S - 1, false, 2 * S, {S, 2 * S}},  // answered from what is kept
        {3 * S, true, 4 * S, {S, 2 * S}},
        {2 * S, true, 4 * S, {S, 2 * S}},
        {4 * S + 10, false, 5 * S, {4 * S + 10, 5 * S}},
        {5 * S, true, 6 * S, {4 * S + 10, 5 * S}},  // a hole at the end ends at the size
        {6 * S - 1, true, 6 * S, {4 * S + 10, 5 * S}},
        {6 * S, false, UINT64_MAX, {6 * S, UINT64_MAX}},  // the end: read as it is
    };
    KnownData known;
    for (const Lookup& lookup : lookups) {
        SCOPED_TRACE(lookup.offset);
        Extent stretch = stretch_at(fd, lookup.offset, known);
        EXPECT_EQ(stretch.hole, lookup.hole);
        EXPECT_EQ(stretch.end, lookup.end);
        EXPECT_EQ(known.from, lookup.known.from);
        EXPECT_EQ(known.to, lookup.known.to);
    }
    // A hole told once and written into since is told as it is now.
    KnownData fresh;
    ASSERT_TRUE(stretch_at(fd, 2 * S, fresh).hole);
    ASSERT_EQ(pwrite(fd, "x", 1, static_cast<off_t>(3 * S)), 1);
    Extent now = stretch_at(fd, 2 * S + 1, fresh);
    EXPECT_TRUE(now.hole);
    EXPECT_LE(now.end, 3 * S);
    close(fd);
}

TEST_F(SparseFiles, ASharedHoleIsWhereBothFilesHaveOne) {
    const int holes_then_data = sparse_file(5 * S, {{4 * S, non_zero(S, 3)}});
    const int hole_data_hole = sparse_file(5 * S, {{2 * S, non_zero(S, 4)}});
    const int data_then_hole = sparse_file(5 * S, {{0, non_zero(S, 5)}});
    struct Case {
        const char* name;
        int original;  // the changed file is holes_then_data
        std::uint64_t original_start;
        std::uint64_t at;              // where both streams' next byte is
        std::uint64_t original_limit;  // counted from the start
        std::size_t held;              // bytes of a block read before the question, if any
        std::uint64_t shared;
    };
    const Case cases[] = {
        {"a hole on one side only", data_then_hole, 0, 0, UINT64_MAX, 0, 0},
        {"overlapping holes", hole_data_hole, 0, 0, UINT64_MAX, 0, 2 * S},
        {"within a limit", hole_data_hole, 0, 0, S + 100, 0, S + 100},
        {"from a start past a skip", hole_data_hole, 3 * S + S / 2, 0, UINT64_MAX, 0, S + S / 2},
        {"from inside both holes", hole_data_hole, 0, S + 5, UINT64_MAX, 0, S - 5},
        {"a block held within it", hole_data_hole, 0, 0, UINT64_MAX, S, 2 * S},
        {"a block held past its end", hole_data_hole, 0, 0, UINT64_MAX, 3 * S, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fds[2] = {holes_then_data, c.original};
        const std::uint64_t starts[2] = {0, c.original_start};
        std::size_t capacity = c.held > 0 ? c.held : S;
        InputStream inputs[2] = {hole_stream(fds[0], capacity, starts[0]),
                                 hole_stream(fds[1], capacity, starts[1])};
        inputs[ORIGINAL].limit = c.original_limit;
        for (InputStream& input : inputs) {
            input.block_offset = c.at;
            if (c.held > 0) {
                ASSERT_EQ(fill_block(input), Fill::data);
                ASSERT_EQ(input.length, c.held);
            }
        }
        std::uint64_t shared = shared_hole(inputs);
        EXPECT_EQ(shared, c.shared);
        if (shared > 0) {
            // Both streams go on past it with the files' own bytes.
            pass_over(inputs, shared);
            for (int side : {CHANGED, ORIGINAL}) {
                SCOPED_TRACE(side);
                std::uint64_t next = c.at + shared;
                EXPECT_EQ(inputs[side].block_offset, next);
                Bytes rest = read_plainly(fds[side], starts[side] + next);
                rest.resize(std::min<std::uint64_t>(rest.size(), inputs[side].limit - next));
                Bytes seen = delivered(inputs[side]);
                EXPECT_EQ(seen, rest);
            }
        }
        release_input(inputs[CHANGED]);
        release_input(inputs[ORIGINAL]);
    }
    for (int fd : {holes_then_data, hole_data_hole, data_then_hole}) {
        close(fd);
    }
}

// A file whose hole was met by a read and that is then written into, in that hole or
// past its end: the new bytes are read, and no zero is made up past what the file holds.
TEST_F(SparseFiles, AFileWrittenWhileReadIsReadAsItIsNow) {
    struct Write {
        const char* name;
        std::uint64_t at;  // where the new bytes go
    };
    for (const Write& write : {Write{"into the hole met", S + 3 * S / 4},
                               Write{"at the old end", 2 * S}, Write{"past a new hole", 3 * S}}) {
        SCOPED_TRACE(write.name);
        const int fd = sparse_file(2 * S, {{0, non_zero(S, 6)}});
        InputStream input = hole_stream(fd, S / 2);
        Bytes seen;
        // Data, then the first half of the hole [S, 2S), told a hole by the system.
        for (int block = 0; block < 3; ++block) {
            ASSERT_EQ(fill_block(input), Fill::data);
            seen.insert(seen.end(), input.block, input.block + input.length);
            input.position = input.length;
        }
        const Bytes added = non_zero(3, 7);
        ASSERT_EQ(pwrite(fd, added.data(), added.size(), static_cast<off_t>(write.at)), 3);
        Bytes rest = delivered(input);
        EXPECT_EQ(fill_block(input), Fill::end);
        seen.insert(seen.end(), rest.begin(), rest.end());
        EXPECT_EQ(seen.size(), std::max<std::uint64_t>(2 * S, write.at + added.size()));
        EXPECT_EQ(seen, read_plainly(fd, 0));
        release_input(input);
        close(fd);
    }
}

// The search's workers read a hole as they come to it: a byte written into a hole that
// they met in earlier chunks is found, though the chunk it is in is taken up later.
TEST_F(SparseFiles, TheSearchFindsAByteWrittenIntoAHoleItHasMet) {
    constexpr std::uint64_t CHUNKS = 64;
    const int changed = sparse_file(CHUNKS * S, {{0, Bytes(S, 0)}, {S + 9, {1}}});
    const int original = sparse_file(CHUNKS * S, {});
    const FileHandle files[2] = {changed, original};
    const std::uint64_t starts[2] = {0, 0};
    ParallelSearch* search = start_search(files, starts, 2, S);
    ASSERT_NE(search, nullptr);
    SearchAnswer first = find_next(*search, 0);
    while (!first.found) {
        first = find_next(*search, first.offset);
    }
    EXPECT_EQ(first.offset, S + 9);
    // Far past the chunks the workers may have taken up by now: a few for each of them.
    const std::uint64_t written = (CHUNKS - 4) * S + 5;
    ASSERT_EQ(pwrite(changed, "y", 1, static_cast<off_t>(written)), 1);
    SearchAnswer next = find_next(*search, S + 10);
    while (!next.found) {
        next = find_next(*search, next.offset);
    }
    EXPECT_EQ(next.offset, written);
    stop_search(search);
    close(changed);
    close(original);
}

TEST_F(SparseFiles, AStreamDeliversTheFilesBytesForEveryBlockSize) {
    // Data cut off within blocks, across a block's boundary, and a size within a block.
    const int fd = sparse_file(
        6 * S + 17,
        {{S + 123, non_zero(5000, 8)}, {3 * S - 7, non_zero(20, 9)}, {4 * S, non_zero(S, 10)}});
    struct Range {
        std::uint64_t start;
        std::uint64_t limit;
    };
    for (std::size_t capacity : {std::size_t{1000}, std::size_t{4096}, std::size_t{S - 1},
                                 std::size_t{S}, std::size_t{3 * S + 7}, INPUT_BLOCK_SIZE})
        for (Range range : {Range{0, UINT64_MAX}, Range{S + 5000, 3 * S}})
            for (bool growing_reads : {false, true}) {
                SCOPED_TRACE(testing::Message() << "block " << capacity << ", from " << range.start
                                                << (growing_reads ? ", growing reads" : ""));
                Bytes expected = read_plainly(fd, range.start);
                expected.resize(std::min<std::uint64_t>(expected.size(), range.limit));
                InputStream input = hole_stream(fd, capacity, range.start);
                input.limit = range.limit;
                if (growing_reads) {
                    read_by_position_from(input, 0, UINT64_MAX);  // as the search hands it back
                }
                EXPECT_EQ(delivered(input), expected);
                EXPECT_EQ(fill_block(input), Fill::end);
                release_input(input);
            }
    close(fd);
}

// A sparse pair is listed exactly as its bytes are, read front to back and searched on
// threads: a shared hole, a hole facing zeros that are stored, a hole facing data, a
// byte changed after a long shared hole, and a longer original that ends in a hole.
TEST_F(SparseFiles, ASparsePairIsListedAsItsBytesAre) {
    Bytes shared_data = non_zero(S, 11);
    Bytes changed_data = shared_data;
    changed_data[100] ^= 0x40;
    Bytes zeros_with_two(S, 0);
    zeros_with_two[50] = 0x11;
    zeros_with_two[51] = 0x22;
    Bytes late_data = non_zero(S, 12);
    Bytes late_changed = late_data;
    late_changed[7] = 0;
    const int changed = sparse_file(
        22 * S,
        {{S, changed_data}, {3 * S, zeros_with_two}, {20 * S, late_changed}, {21 * S + 9, {0x5A}}});
    const int original =
        sparse_file(22 * S + 5, {{S, shared_data}, {2 * S, Bytes(S, 0)}, {20 * S, late_data}});
    const Bytes bytes[2] = {read_plainly(changed, 0), read_plainly(original, 0)};
    const ModelRun expected = model_compare(bytes[CHANGED], bytes[ORIGINAL], 88, true);
    for (const RunSettings& settings : sequential_and_searched())
        for (std::size_t capacity : {2 * PAGE, INPUT_BLOCK_SIZE}) {
            SCOPED_TRACE(testing::Message()
                         << settings.search.threads << " threads, block " << capacity);
            // A run starts where the file's position is, which a descriptor's copy shares.
            lseek(changed, 0, SEEK_SET);
            lseek(original, 0, SEEK_SET);
            InputStream inputs[2] = {make_input(dup(changed), capacity),
                                     make_input(dup(original), capacity)};
            EngineRun run = run_inputs(inputs, settings, NAMES);
            EXPECT_TRUE(inputs[CHANGED].holes && inputs[ORIGINAL].holes);
            EXPECT_EQ(run.out, expected.out);
            EXPECT_EQ(run.status, expected.status);
            EXPECT_EQ(run.errors, "");
            release_input(inputs[CHANGED]);
            release_input(inputs[ORIGINAL]);
        }
    close(changed);
    close(original);
}

// Links, FIFOs and sockets are told apart by the directory as by a look at each, and a
// link is never followed.
TEST(Directories, KindsBeyondFilesAndFolders) {
    char pattern[] = "/tmp/vextal-kinds-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(symlink(".", (folder + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    FileHandle directory = open_directory(folder.c_str());
    ASSERT_NE(directory, NO_FILE);
    std::optional<std::vector<DirectoryEntry>> entries = directory_entries(directory);
    close_file(directory);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2U);
    for (const DirectoryEntry& entry : *entries) {
        EXPECT_EQ(entry.kind, entry.name == "link" ? EntryKind::symbolic_link : EntryKind::fifo)
            << entry.name;
        unlink((folder + "/" + entry.name).c_str());
    }
    rmdir(folder.c_str());
}

// What an entry is when the walk opens it decides, whatever the listing said: a link is
// never followed, a FIFO never waited for, and only files and directories come open.
TEST(Directories, AnEntryIsWhatItIsWhenOpened) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vextal-opened-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(mkdir((folder + "/dir").c_str(), 0700), 0);
    std::ofstream(folder + "/file") << "bytes";
    ASSERT_EQ(symlink("file", (folder + "/link to file").c_str()), 0);
    ASSERT_EQ(symlink("dir", (folder + "/link to dir").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        EntryKind hint;  // what a listing taken before a swap would have said
        EntryKind is;
    };
    const Case cases[] = {
        {"file", EntryKind::regular, EntryKind::regular},
        {"dir", EntryKind::directory, EntryKind::directory},
        {"dir", EntryKind::regular, EntryKind::directory},
        {"link to file", EntryKind::regular, EntryKind::symbolic_link},
        {"link to dir", EntryKind::directory, EntryKind::symbolic_link},
        {"fifo", EntryKind::regular, EntryKind::fifo},
        {"fifo", EntryKind::fifo, EntryKind::fifo},
        {"file", EntryKind::fifo, EntryKind::regular},
        {"gone", EntryKind::regular, EntryKind::missing},
    };
    FileHandle directory = open_directory(folder.c_str());
    ASSERT_NE(directory, NO_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " listed as " +
                     std::to_string(static_cast<int>(c.hint)));
        OpenedEntry opened = open_in_directory(directory, c.name, c.hint);
        EXPECT_EQ(opened.kind, c.is);
        bool open_wanted = c.is == EntryKind::regular || c.is == EntryKind::directory;
        EXPECT_EQ(opened.file != NO_FILE, open_wanted);
        if (c.is == EntryKind::regular) {
            // Read as any file is: blocking again, from its start.
            EXPECT_EQ(fcntl(static_cast<int>(opened.file), F_GETFL) & O_NONBLOCK, 0);
            unsigned char bytes[8];
            EXPECT_EQ(read_some(opened.file, bytes, sizeof bytes), 5);
        }
        close_file(opened.file);
    }
    EXPECT_EQ(link_target(directory, "link to dir"), std::optional<std::string>("dir"));
    EXPECT_FALSE(link_target(directory, "file").has_value());

    // A directory closed to keep few open is opened again through "..", only if it is
    // still the one the walk left.
    OpenedEntry child = open_in_directory(directory, "dir", EntryKind::directory);
    std::optional<FileIdentity> identity = file_identity(directory);
    ASSERT_TRUE(identity.has_value());
    FileHandle parent = open_parent_directory(child.file, *identity);
    EXPECT_NE(parent, NO_FILE);
    close_file(parent);
    FileIdentity elsewhere = *identity;
    elsewhere.number += 1;
    EXPECT_EQ(open_parent_directory(child.file, elsewhere), NO_FILE);
    close_file(child.file);
    close_file(directory);
    for (const char* name : {"file", "link to file", "link to dir", "fifo"}) {
        unlink((folder + "/" + name).c_str());
    }
    rmdir((folder + "/dir").c_str());
    rmdir(folder.c_str());
}

TEST(Directories, AnEntryThatCannotBeOpenedIsNotGone) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vextal-unopened-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    ASSERT_EQ(mkdir((folder + "/dir").c_str(), 0700), 0);
    std::ofstream(folder + "/file") << "bytes";
    FileHandle directory = open_directory(folder.c_str());
    ASSERT_NE(directory, NO_FILE);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);

    // The limit goes up to the hard one, and what is left of it is told.
    struct rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(64, saved.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::size_t left = open_files_left();
    struct rlimit raised {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
    EXPECT_GT(left, 0U);
    EXPECT_LT(left, raised.rlim_cur == RLIM_INFINITY ? SIZE_MAX : raised.rlim_cur);

    // With no descriptor left, an entry is still told by a look: there, not gone.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd = dup(0); fd >= 0; fd = dup(0)) {
        held.push_back(fd);
    }
    OpenedEntry file = open_in_directory(directory, "file", EntryKind::regular);
    OpenedEntry dir = open_in_directory(directory, "dir", EntryKind::directory);
    OpenedEntry gone = open_in_directory(directory, "gone", EntryKind::regular);
    for (int fd : held) {
        close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(file.kind, EntryKind::regular);
    EXPECT_TRUE(file.unopened);
    EXPECT_EQ(file.file, NO_FILE);
    EXPECT_EQ(file.facts.size, 5);
    EXPECT_EQ(dir.kind, EntryKind::directory);
    EXPECT_TRUE(dir.unopened);
    EXPECT_EQ(gone.kind, EntryKind::missing);
    EXPECT_FALSE(gone.unopened);
    close_file(directory);
    unlink((folder + "/file").c_str());
    rmdir((folder + "/dir").c_str());
    rmdir(folder.c_str());
}

TEST(Opening, DevicesOpen) {
    FileHandle file = open_for_reading("/dev/null");
    EXPECT_NE(file, NO_FILE);
    close_file(file);
}

}  // namespace
