#include "read_ahead.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// A stop request reaches the loop's thread, but ends no wait for a condition: the waits
// are cut into slices short enough that the request ends the run soon after it came.
constexpr std::chrono::milliseconds WAIT_SLICE{20};

}  // namespace

struct ReadAhead {
    FileHandle file;
    std::size_t capacity;
    std::uint64_t left;  // bytes the reader may still read
    std::thread reader;

    std::mutex lock;
    std::condition_variable changed;
    unsigned char* spare;  // the block the reader fills, or has filled
    bool filled = false;   // spare holds the next block, with the three below
    std::size_t length = 0;
    bool reached_end = false;
    bool read_failed = false;
    bool stopping = false;
    bool finished = false;  // the reader has left its last read
};

namespace {

// Fills `into` as a read front to back would: everything there, up to the block's size.
void read_block(ReadAhead& ahead, unsigned char* into, std::size_t& length, bool& reached_end,
                bool& read_failed) {
    std::size_t room =
        ahead.left < ahead.capacity ? static_cast<std::size_t>(ahead.left) : ahead.capacity;
    length = 0;
    reached_end = room == 0;
    read_failed = false;
    while (length < room) {
        std::int64_t got = read_now(ahead.file, into + length, room - length);
        if (got > 0) {
            length += static_cast<std::size_t>(got);
        } else {
            reached_end = got == 0;
            read_failed = got < 0;
            break;
        }
    }
    ahead.left -= length;
    if (ahead.left == 0) {
        reached_end = true;
    }
}

void read_blocks(ReadAhead& ahead) {
    std::unique_lock<std::mutex> guard(ahead.lock);
    for (;;) {
        ahead.changed.wait(guard, [&] { return ahead.stopping || !ahead.filled; });
        if (ahead.stopping) {
            break;
        }
        unsigned char* into = ahead.spare;
        guard.unlock();
        std::size_t length = 0;
        bool reached_end = false;
        bool read_failed = false;
        read_block(ahead, into, length, reached_end, read_failed);
        guard.lock();
        ahead.length = length;
        ahead.reached_end = reached_end;
        ahead.read_failed = read_failed;
        ahead.filled = true;
        ahead.changed.notify_all();
        if (reached_end || read_failed) {
            break;
        }
    }
    ahead.finished = true;
    ahead.changed.notify_all();
}

}  // namespace

ReadAhead* start_read_ahead(FileHandle file, unsigned char* spare, std::size_t capacity,
                            std::uint64_t limit) {
    auto* ahead = new (std::nothrow) ReadAhead;
    if (ahead == nullptr) {
        return nullptr;
    }
    ahead->file = file;
    ahead->capacity = capacity;
    ahead->left = limit;
    ahead->spare = spare;
    // The reader never takes a stop request: it comes to the loop's thread, in its waits.
    hold_interruptions();
    try {
        ahead->reader = std::thread(read_blocks, std::ref(*ahead));
    } catch (const std::system_error&) {
        delete ahead;
        ahead = nullptr;
    }
    release_interruptions();
    return ahead;
}

AheadBlock take_block(ReadAhead& ahead, unsigned char* consumed, int wait_milliseconds) {
    std::unique_lock<std::mutex> guard(ahead.lock);
    auto now = std::chrono::steady_clock::now();
    auto deadline = wait_milliseconds < 0 ? std::chrono::steady_clock::time_point::max()
                                          : now + std::chrono::milliseconds(wait_milliseconds);
    while (!ahead.filled) {
        if (interrupted() || now >= deadline) {
            return {false, nullptr, 0, false, false};
        }
        ahead.changed.wait_until(guard, std::min(deadline, now + WAIT_SLICE));
        now = std::chrono::steady_clock::now();
    }
    AheadBlock next{true, ahead.spare, ahead.length, ahead.reached_end, ahead.read_failed};
    ahead.spare = consumed;
    ahead.filled = false;
    ahead.changed.notify_all();
    return next;
}

void stop_read_ahead(ReadAhead& ahead) {
    std::lock_guard<std::mutex> guard(ahead.lock);
    ahead.stopping = true;
    ahead.changed.notify_all();
}

unsigned char* finish_read_ahead(ReadAhead* ahead) {
    stop_read_ahead(*ahead);
    {
        std::unique_lock<std::mutex> guard(ahead->lock);
        while (!ahead->finished) {
            if (interrupted()) {
                return nullptr;
            }
            ahead->changed.wait_for(guard, WAIT_SLICE);
        }
    }
    ahead->reader.join();
    unsigned char* spare = ahead->spare;
    delete ahead;
    return spare;
}
