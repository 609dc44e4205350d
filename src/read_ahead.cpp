#include "read_ahead.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/condition_wait.hpp"
#include "thread_budget.hpp"

namespace {

struct Slot {
    unsigned char* block;
    std::size_t length = 0;
    bool reached_end = false;
    bool read_failed = false;
};

}  // namespace

struct ReadAhead {
    FileHandle file;
    std::size_t capacity;
    std::uint64_t left;  // bytes the reader may still read; the reader's alone
    std::thread reader;
    // Block i of the file goes into slots[i % READ_AHEAD_BLOCKS], once the loop has taken
    // the block that was there; the loop takes it back in the same order.
    Slot slots[READ_AHEAD_BLOCKS];
    std::atomic<std::uint64_t> filled{0};  // blocks read so far
    std::uint64_t taken = 0;               // blocks the loop has taken; the loop's alone

    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t freed = 0;  // blocks whose slot the reader may fill again, under the lock
    bool stopping = false;
    bool finished = false;  // the reader has left its last read
};

namespace {

// Fills a slot as a read front to back would: everything there, up to the block's size.
void read_block(ReadAhead& ahead, Slot& slot) {
    std::size_t room =
        ahead.left < ahead.capacity ? static_cast<std::size_t>(ahead.left) : ahead.capacity;
    slot.length = 0;
    slot.reached_end = room == 0;
    slot.read_failed = false;
    while (slot.length < room) {
        std::int64_t got = read_now(ahead.file, slot.block + slot.length, room - slot.length);
        if (got > 0) {
            slot.length += static_cast<std::size_t>(got);
        } else {
            slot.reached_end = got == 0;
            slot.read_failed = got < 0;
            break;
        }
    }
    ahead.left -= slot.length;
    if (ahead.left == 0) {
        slot.reached_end = true;
    }
}

void read_blocks(ReadAhead& ahead) {
    for (std::uint64_t next = 0;; ++next) {
        {
            std::unique_lock<std::mutex> guard(ahead.lock);
            if (!wait_unless_stopped(
                    ahead.changed, guard,
                    [&] { return ahead.stopping || next < ahead.freed + READ_AHEAD_BLOCKS; }) ||
                ahead.stopping) {
                break;
            }
        }
        Slot& slot = ahead.slots[next % READ_AHEAD_BLOCKS];
        read_block(ahead, slot);
        bool last = slot.reached_end || slot.read_failed;
        {
            std::lock_guard<std::mutex> guard(ahead.lock);
            ahead.filled.store(next + 1, std::memory_order_release);
        }
        ahead.changed.notify_all();
        if (last) {
            break;
        }
    }
    std::lock_guard<std::mutex> guard(ahead.lock);
    ahead.finished = true;
    ahead.changed.notify_all();
}

// Whether the block the loop wants next is read, within the wait; false once a stop
// request has come.
bool wait_for_block(ReadAhead& ahead, int wait_milliseconds) {
    auto is_read = [&] { return ahead.filled.load(std::memory_order_acquire) > ahead.taken; };
    if (is_read()) {
        return true;  // mostly: the reader is ahead, and no lock is needed
    }
    WaitClock::time_point deadline =
        wait_milliseconds < 0 ? WaitClock::time_point::max()
                              : WaitClock::now() + std::chrono::milliseconds(wait_milliseconds);
    std::unique_lock<std::mutex> guard(ahead.lock);
    return wait_unless_stopped(ahead.changed, guard, is_read, deadline);
}

}  // namespace

ReadAhead* start_read_ahead(FileHandle file, unsigned char* const (&spares)[READ_AHEAD_BLOCKS],
                            std::size_t capacity, std::uint64_t limit) {
    if (take_threads(1, 1, READ_AHEAD_BLOCKS * capacity) == 0) {
        return nullptr;
    }
    auto* ahead = new (std::nothrow) ReadAhead;
    if (ahead == nullptr) {
        give_back_threads(1, READ_AHEAD_BLOCKS * capacity);
        return nullptr;
    }
    ahead->file = file;
    ahead->capacity = capacity;
    ahead->left = limit;
    for (std::size_t i = 0; i < READ_AHEAD_BLOCKS; ++i) {
        ahead->slots[i].block = spares[i];
    }
    // The reader never takes a stop request: it comes to the loop's thread, in its waits.
    hold_interruptions();
    try {
        ahead->reader = std::thread(read_blocks, std::ref(*ahead));
    } catch (const std::system_error&) {
        delete ahead;
        ahead = nullptr;
        give_back_threads(1, READ_AHEAD_BLOCKS * capacity);
    }
    release_interruptions();
    return ahead;
}

AheadBlock take_block(ReadAhead& ahead, unsigned char* consumed, int wait_milliseconds) {
    if (!wait_for_block(ahead, wait_milliseconds)) {
        return {false, nullptr, 0, false, false};
    }
    Slot& slot = ahead.slots[ahead.taken % READ_AHEAD_BLOCKS];
    AheadBlock next{true, slot.block, slot.length, slot.reached_end, slot.read_failed};
    slot.block = consumed;  // for the reader, once the lock has told it the slot is free
    ++ahead.taken;
    {
        std::lock_guard<std::mutex> guard(ahead.lock);
        ahead.freed = ahead.taken;
    }
    ahead.changed.notify_all();
    return next;
}

namespace {

void stop_read_ahead(ReadAhead& ahead) {
    std::lock_guard<std::mutex> guard(ahead.lock);
    ahead.stopping = true;
    ahead.changed.notify_all();
}

}  // namespace

bool finish_read_ahead(ReadAhead* ahead, unsigned char* (&blocks)[READ_AHEAD_BLOCKS]) {
    stop_read_ahead(*ahead);
    {
        std::unique_lock<std::mutex> guard(ahead->lock);
        if (!wait_unless_stopped(ahead->changed, guard, [&] { return ahead->finished; })) {
            return false;
        }
    }
    ahead->reader.join();
    give_back_threads(1, READ_AHEAD_BLOCKS * ahead->capacity);  // once it is gone
    for (std::size_t i = 0; i < READ_AHEAD_BLOCKS; ++i) {
        blocks[i] = ahead->slots[i].block;
    }
    delete ahead;
    return true;
}
