// The reading layer on POSIX systems: a pipe's bytes as they arrive, a wait that runs
// out, and a read that fails part way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"
#include "input.hpp"
#include "run.hpp"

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
        EXPECT_EQ(run.out, "Files are identical.\n");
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
        EXPECT_EQ(run.out, "Files are identical.\n");
        EXPECT_EQ(run.status, STATUS_IDENTICAL);
        release_input(inputs[CHANGED]);
        release_input(inputs[ORIGINAL]);
    }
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
    char pattern[] = "/tmp/vextal-opened-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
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

TEST(Opening, DevicesOpen) {
    FileHandle file = open_for_reading("/dev/null");
    EXPECT_NE(file, NO_FILE);
    close_file(file);
}

}  // namespace
