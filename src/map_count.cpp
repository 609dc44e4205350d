#include "map_count.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "input.hpp"
#include "masked_bytes.hpp"
#include "scan/region.hpp"
#include "thread_budget.hpp"

namespace {

// Equal stretches are passed over by memcmp, which is faster than any count; only a
// stretch that holds a difference is counted word by word.
constexpr std::size_t EQUAL_STRETCH = 4096;
constexpr std::size_t COUNTED_STRETCH = 256;

// The bytes of `x` that are not zero.
inline std::uint64_t nonzero_bytes(std::uint64_t x) {
    constexpr std::uint64_t LOW_BITS = 0x7F7F7F7F7F7F7F7FULL;
    // The top bit of each byte ends set exactly where the byte is zero; no carry crosses
    // into the next byte.
    std::uint64_t zero = ~(((x & LOW_BITS) + LOW_BITS) | x | LOW_BITS);
    return 8 - static_cast<std::uint64_t>(std::popcount(zero));
}

std::uint64_t count_stretch(const unsigned char* changed, const unsigned char* original) {
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < COUNTED_STRETCH; i += 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, changed + i, 8);
        std::memcpy(&b, original + i, 8);
        count += nonzero_bytes(a ^ b);
    }
    return count;
}

}  // namespace

std::uint64_t differing_pairs(const unsigned char* changed, const unsigned char* original,
                              std::size_t n) {
    std::uint64_t count = 0;
    std::size_t i = 0;
    while (n - i >= COUNTED_STRETCH) {
        if (n - i >= EQUAL_STRETCH && std::memcmp(changed + i, original + i, EQUAL_STRETCH) == 0) {
            i += EQUAL_STRETCH;
            continue;
        }
        std::size_t end = i + std::min(n - i, EQUAL_STRETCH) / COUNTED_STRETCH * COUNTED_STRETCH;
        for (; i < end; i += COUNTED_STRETCH) {
            count += count_stretch(changed + i, original + i);
        }
    }
    for (; i < n; ++i) {
        count += changed[i] != original[i] ? 1 : 0;
    }
    return count;
}

std::uint64_t unmasked_differing_pairs(const unsigned char* changed, const unsigned char* original,
                                       std::size_t n, const std::vector<ByteMask>& masks,
                                       std::uint64_t changed_offset) {
    if (!masks_meet(masks, changed_offset, changed_offset + n)) {
        return differing_pairs(changed, original, n);
    }
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (changed[i] != original[i] && !pair_masked(masks, changed_offset + i)) {
            ++count;
        }
    }
    return count;
}

namespace {

// The state the counting threads share. The cells are added to without a lock: a chunk
// meets few cells, and two threads seldom meet the same one.
struct Counting {
    const RunSettings* settings = nullptr;
    const PositionInputs* inputs = nullptr;
    const MapShape* shape = nullptr;
    std::size_t chunk_size = 0;
    std::vector<std::atomic<std::uint64_t>> cells;
    std::atomic<std::uint64_t> next_chunk{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> paired{0};
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::uint64_t fails_at[2] = {UINT64_MAX, UINT64_MAX};
};

// Adds the pairs of [offset, offset + n) that differ to their cells, or with `unpaired`
// every byte of it (one side has none there).
void count_into_cells(Counting& counting, std::uint64_t offset, std::size_t n,
                      const unsigned char* changed, const unsigned char* original, bool unpaired) {
    std::uint64_t total = 0;
    while (n > 0) {
        std::uint64_t cell = map_cell_of(*counting.shape, offset);
        std::uint64_t part =
            std::min<std::uint64_t>(n, map_cell_end(*counting.shape, cell) - offset);
        std::uint64_t count =
            unpaired ? part
                     : unmasked_differing_pairs(changed, original, part,
                                                counting.settings->ignore_ranges,
                                                counting.settings->skip[CHANGED] + offset);
        if (count > 0) {
            counting.cells[cell].fetch_add(count, std::memory_order_relaxed);
            total += count;
        }
        offset += part;
        n -= part;
        if (!unpaired) {
            changed += part;
            original += part;
        }
    }
    counting.total.fetch_add(total, std::memory_order_relaxed);
    if (!unpaired) {
        counting.paired.fetch_add(total, std::memory_order_relaxed);
    }
}

void count_chunks(Counting& counting, unsigned char* changed, unsigned char* original) {
    const PositionInputs& inputs = *counting.inputs;
    unsigned char* buffers[2] = {changed, original};
    KnownData known[2];  // this thread's own
    for (;;) {
        if (counting.stopping.load(std::memory_order_relaxed) || interrupted()) {
            return;
        }
        std::uint64_t offset = counting.next_chunk.fetch_add(counting.chunk_size);
        if (offset >= counting.shape->length) {
            return;
        }
        auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(counting.chunk_size, counting.shape->length - offset));
        std::size_t got[2];
        for (int side : {CHANGED, ORIGINAL}) {
            std::uint64_t length = inputs.lengths[side];
            auto wanted = static_cast<std::size_t>(
                length > offset ? std::min<std::uint64_t>(n, length - offset) : 0);
            ReadByPosition read =
                read_by_position(inputs.files[side], inputs.holes[side], known[side], buffers[side],
                                 wanted, inputs.starts[side] + offset);
            if (read.failed) {
                std::lock_guard<std::mutex> guard(counting.lock);
                counting.fails_at[side] = std::min(counting.fails_at[side], offset + read.got);
                counting.stopping = true;
                return;
            }
            got[side] = read.got;  // short only where the file ends first
        }
        std::size_t common = std::min(got[CHANGED], got[ORIGINAL]);
        count_into_cells(counting, offset, common, changed, original, false);
        // Past one side's end every byte differs, as it does past a file cut shorter
        // than its size said while it was read.
        count_into_cells(counting, offset + common, n - common, nullptr, nullptr, true);
    }
}

// The threads to count on, each with two chunks of its own; 0 to count on this one.
int counting_threads(const RunSettings& settings, const MapShape& shape) {
    const SearchPlan& plan = settings.search;
    if (plan.threads <= 1 || shape.length < plan.smallest_file) {
        return 0;
    }
    return take_threads(plan.threads, 2, 2 * plan.chunk_size);
}

}  // namespace

PositionCount count_by_position(const RunSettings& settings, const PositionInputs& inputs,
                                const MapShape& shape) {
    Counting counting;
    counting.settings = &settings;
    counting.inputs = &inputs;
    counting.shape = &shape;
    counting.chunk_size = settings.search.chunk_size;
    counting.cells = std::vector<std::atomic<std::uint64_t>>(map_cells(shape));
    int threads = counting_threads(settings, shape);
    auto workers = static_cast<std::size_t>(threads > 0 ? threads : 1);
    std::size_t buffer_size = 2 * workers * counting.chunk_size;
    unsigned char* buffers = allocate_pages(buffer_size);
    PositionCount result;
    if (buffers == nullptr) {
        give_back_threads(threads, 2 * counting.chunk_size);
        result.failed_side = -2;
        return result;
    }
    std::vector<std::thread> started;
    if (threads > 0) {
        // The counting threads never take a stop request: it comes to this one.
        hold_interruptions();
        try {
            for (std::size_t i = 0; i < workers; ++i) {
                unsigned char* changed = buffers + 2 * i * counting.chunk_size;
                started.emplace_back(count_chunks, std::ref(counting), changed,
                                     changed + counting.chunk_size);
            }
        } catch (const std::system_error&) {
            // The threads that started count it all.
        }
        release_interruptions();
    }
    if (started.empty()) {
        count_chunks(counting, buffers, buffers + counting.chunk_size);
    }
    for (std::thread& thread : started) {
        thread.join();
    }
    give_back_threads(threads, 2 * counting.chunk_size);
    free_pages(buffers, buffer_size);
    result.interrupted = interrupted();
    if (counting.fails_at[CHANGED] != UINT64_MAX || counting.fails_at[ORIGINAL] != UINT64_MAX) {
        result.failed_side =
            counting.fails_at[CHANGED] <= counting.fails_at[ORIGINAL] ? CHANGED : ORIGINAL;
    }
    result.cells.reserve(counting.cells.size());
    for (const std::atomic<std::uint64_t>& cell : counting.cells) {
        result.cells.push_back(cell.load(std::memory_order_relaxed));
    }
    result.total = counting.total.load();
    result.paired = counting.paired.load();
    return result;
}

namespace {

// The most blocks a stream's count holds: 16 MiB of counts, whatever the stream's length.
constexpr std::size_t MOST_BLOCKS = std::size_t{1} << 22;

// Halves the blocks, each new one the sum of two, as often as the next byte would need
// more (equal bytes passed over may have taken the count far on).
void make_room_for_next(StreamCount& count) {
    while (count.length / count.block >= MOST_BLOCKS) {
        std::size_t halved = (count.blocks.size() + 1) / 2;
        for (std::size_t i = 0; i < halved; ++i) {
            std::uint32_t second = 2 * i + 1 < count.blocks.size() ? count.blocks[2 * i + 1] : 0;
            count.blocks[i] = count.blocks[2 * i] + second;
        }
        count.blocks.resize(halved);
        count.block *= 2;
    }
}

// Counts the next `n` bytes, the pairs of `changed` and `original`, or all of them as
// differing where those are null.
void count_next(StreamCount& count, const RunSettings* settings, const unsigned char* changed,
                const unsigned char* original, std::uint64_t n) {
    while (n > 0) {
        if (changed != nullptr) {
            // Equal pairs add to no block: they are passed over at the scan's speed, and
            // the blocks they would have had stay zeros, or are never made.
            std::size_t equal = first_difference(changed, original, static_cast<std::size_t>(n));
            changed += equal;
            original += equal;
            count.length += equal;
            n -= equal;
            if (n == 0) {
                break;
            }
        }
        make_room_for_next(count);
        std::uint64_t index = count.length / count.block;
        if (index >= count.blocks.size()) {
            count.blocks.resize(index + 1);
        }
        std::uint64_t part = std::min(n, (index + 1) * count.block - count.length);
        std::uint64_t differing = part;
        if (changed != nullptr) {
            differing = unmasked_differing_pairs(changed, original, static_cast<std::size_t>(part),
                                                 settings->ignore_ranges,
                                                 settings->skip[CHANGED] + count.length);
            count.paired += differing;
            changed += part;
            original += part;
        }
        count.blocks[index] += static_cast<std::uint32_t>(differing);
        count.total += differing;
        count.length += part;
        n -= part;
    }
}

}  // namespace

void count_pairs(StreamCount& count, const RunSettings& settings, const unsigned char* changed,
                 const unsigned char* original, std::size_t n) {
    count_next(count, &settings, changed, original, n);
}

void count_unpaired(StreamCount& count, std::uint64_t n) {
    count_next(count, nullptr, nullptr, nullptr, n);
}

std::vector<std::uint64_t> fold_into_cells(const StreamCount& count, const MapShape& shape) {
    std::vector<std::uint64_t> cells(map_cells(shape));
    for (std::size_t index = 0; index < count.blocks.size(); ++index) {
        std::uint64_t left = count.blocks[index];
        std::uint64_t start = index * count.block;
        std::uint64_t end = std::min(start + count.block, shape.length);
        std::uint64_t bytes = end - start;
        for (std::uint64_t at = start; left > 0 && at < end;) {
            std::uint64_t cell = map_cell_of(shape, at);
            std::uint64_t cell_end = std::min(map_cell_end(shape, cell), end);
            // Each cell its share, to the nearest byte; the last one what is left.
            std::uint64_t share =
                cell_end == end
                    ? left
                    : std::min(left, (count.blocks[index] * (cell_end - at) + bytes / 2) / bytes);
            cells[cell] += share;
            left -= share;
            at = cell_end;
        }
    }
    return cells;
}
