// Fuzzes the comparison loop through the real reading layer. A header picks the limit,
// the mode, for each side how it is read (a file, a pipe fed in pieces by a thread, or a
// source whose read fails after its bytes) and in what block size, and how many threads
// search two files that can be read by position, in chunks of what size; the body gives
// the changed bytes and where the original differs from them. What compare_inputs writes
// and returns must equal the plain model, and a failed read must end the run after
// exactly the regions that were complete before the failing side was needed.
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "harness.hpp"
#include "input.hpp"
#include "model.hpp"
#include "run/run.hpp"
#include "scan/region.hpp"

namespace {

constexpr std::size_t HEADER = 8;
constexpr std::size_t PAGE = 4096;
const char* const NAMES[2] = {"changed", "original"};

enum class Source { file, pipe, failing };

// Small blocks put block ends everywhere in a region; blocks past 4 KiB reach the wide
// scans' memcmp pieces; the last values give the tool's own block size.
std::size_t block_size(std::uint8_t selector) {
    if (selector < 128) {
        return 1U + selector;
    }
    if (selector < 250) {
        return 128U + (selector - 128U) * 97U;
    }
    return INPUT_BLOCK_SIZE;
}

struct Feed {
    int fd = -1;
    std::thread writer;
    void* mapping = nullptr;
    std::size_t mapping_size = 0;
};

// A pipe, written by a thread in pieces of `piece` bytes, so that reads come back short.
Feed pipe_feed(const Bytes& bytes, std::size_t piece) {
    int ends[2];
    check(pipe(ends) == 0, "a pipe can be made");
    Feed feed;
    feed.fd = ends[0];
    feed.writer = std::thread([&bytes, piece, out = ends[1]] {
        for (std::size_t done = 0; done < bytes.size();) {
            std::size_t n = bytes.size() - done < piece ? bytes.size() - done : piece;
            ssize_t written = write(out, bytes.data() + done, n);
            if (written < 0) {
                break;  // the reader is gone: the run ended before this side's end
            }
            done += static_cast<std::size_t>(written);
        }
        close(out);
    });
    return feed;
}

// Reads of this process's memory through /proc/self/mem that deliver `bytes` and then
// fail with EIO: the bytes end a shared mapping of a memory file right where the file
// ends, and the mapping's last page lies past the file's end, so it can never be read.
Feed failing_feed(const Bytes& bytes) {
    Feed feed;
    std::size_t data_pages = (bytes.size() + PAGE - 1) / PAGE;
    int memory = memfd_create("vextal-fuzz", MFD_CLOEXEC);
    check(memory >= 0 && ftruncate(memory, static_cast<off_t>(data_pages * PAGE)) == 0,
          "a memory file can be made");
    feed.mapping_size = (data_pages + 1) * PAGE;
    feed.mapping = mmap(nullptr, feed.mapping_size, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    close(memory);
    check(feed.mapping != MAP_FAILED, "the memory file can be mapped");
    auto* start = static_cast<unsigned char*>(feed.mapping) + data_pages * PAGE - bytes.size();
    if (!bytes.empty()) {
        std::memcpy(start, bytes.data(), bytes.size());
    }
    feed.fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    check(feed.fd >= 0, "/proc/self/mem can be opened");
    check(
        lseek(feed.fd, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(start)), SEEK_SET) >= 0,
        "/proc/self/mem can be positioned");
    return feed;
}

void finish(Feed& feed) {
    close(feed.fd);  // a writer still at work gets EPIPE and stops
    if (feed.writer.joinable()) {
        feed.writer.join();
    }
    if (feed.mapping != nullptr) {
        munmap(feed.mapping, feed.mapping_size);
    }
}

std::string label(std::uint64_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "%06llX:", static_cast<unsigned long long>(offset));
    return text;
}

// The run when the side that is needed first at the end of the common length fails
// there: the regions that three equal pairs ended before that point, up to a refusal,
// then the read error. A region still open at the failure is not listed at all.
ModelRun model_failed_run(const Bytes& changed, const Bytes& original, std::int32_t limit,
                          bool strings_mode, int failing_side) {
    std::uint64_t common = changed.size() < original.size() ? changed.size() : original.size();
    ModelRun run{"", STATUS_CANNOT_READ[failing_side]};
    for (const ModelRegion& region : model_regions(changed, original)) {
        if (region.offset + region.size + RESYNC_RUN > common) {
            break;
        }
        run.out += label(region.offset);
        if (static_cast<long long>(region.size) > limit) {
            run.out +=
                " Difference is too great! (" + std::to_string(region.size) + " bytes found.)\n";
            run.status = STATUS_TOO_GREAT;
            return run;
        }
        run.out += model_listing(changed.data() + region.offset, original.data() + region.offset,
                                 static_cast<int>(region.size), strings_mode);
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = [] {
        std::signal(SIGPIPE, SIG_IGN);  // a pipe's writer learns of an early end from EPIPE
        return true;
    }();
    (void)ready;
    if (size < HEADER) {
        return 0;
    }
    RunSettings settings;
    settings.strings_mode = (data[0] & 1) == 0;
    Source sources[2] = {static_cast<Source>((data[0] >> 1) % 3),
                         static_cast<Source>((data[0] >> 3) % 3)};
    settings.diff_limit = static_cast<std::int32_t>(data[1]) - 4;
    std::size_t blocks[2] = {block_size(data[2]), block_size(data[3])};
    std::size_t piece = 1U + data[4] * 7U;
    // Differing bytes come from mask bytes at or above the threshold, so the fuzzer can
    // make regions dense or sparse.
    unsigned threshold = data[5] > 0 ? data[5] : 1U;
    std::size_t drop[2] = {data[6] & 0x0FU, static_cast<std::size_t>(data[6] >> 4)};
    // One thread is the sequential loop alone; chunks from one byte put chunk ends
    // everywhere in a region, and every pair is large enough to be searched.
    settings.search.threads = 1 + (data[7] & 3);
    settings.search.chunk_size = 1U + (data[7] >> 2) * 61U;
    settings.search.smallest_file = 0;

    std::size_t length = (size - HEADER) / 2;
    const std::uint8_t* body = data + HEADER;
    Bytes sides[2];
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char mask = body[length + i] >= threshold ? body[length + i] : 0;
        sides[CHANGED].push_back(body[i]);
        sides[ORIGINAL].push_back(static_cast<unsigned char>(body[i] ^ mask));
    }
    for (int side : {CHANGED, ORIGINAL}) {
        std::size_t cut = drop[side] < length ? drop[side] : length;
        sides[side].erase(sides[side].end() - static_cast<std::ptrdiff_t>(cut), sides[side].end());
    }

    Feed feeds[2];
    for (int side : {CHANGED, ORIGINAL}) {
        switch (sources[side]) {
            case Source::file:
                feeds[side].fd = static_cast<int>(file_holding(sides[side]));
                break;
            case Source::pipe:
                feeds[side] = pipe_feed(sides[side], piece);
                break;
            case Source::failing:
                feeds[side] = failing_feed(sides[side]);
                break;
        }
    }
    InputStream inputs[2] = {make_input(feeds[CHANGED].fd, blocks[CHANGED]),
                             make_input(feeds[ORIGINAL].fd, blocks[ORIGINAL])};
    EngineRun run = run_inputs(inputs, settings, NAMES);
    for (int side : {CHANGED, ORIGINAL}) {
        inputs[side].file = NO_FILE;  // the feed closes its own descriptor
        release_input(inputs[side]);
        finish(feeds[side]);
    }

    // At the end of the common length the changed side is asked first, then the original.
    int needed_side = sides[CHANGED].size() <= sides[ORIGINAL].size() ? CHANGED : ORIGINAL;
    ModelRun wanted = sources[needed_side] == Source::failing
                          ? model_failed_run(sides[CHANGED], sides[ORIGINAL], settings.diff_limit,
                                             settings.strings_mode, needed_side)
                          : model_compare(sides[CHANGED], sides[ORIGINAL], settings.diff_limit,
                                          settings.strings_mode);
    check_equal(run.out, wanted.out, "the comparison writes what the model does");
    check(run.status == wanted.status, "the comparison ends with the model's status");
    check_equal(run.errors,
                run.status == STATUS_CANNOT_READ[needed_side]
                    ? std::string(NAMES[needed_side]) + ": unable to read.\n"
                    : std::string(),
                "a read error, and nothing else, goes to standard error");
    return 0;
}
