#include "thread_budget.hpp"

#include <mutex>

namespace {

// Beside the working threads, room for the two readers ahead of a single run's pair.
constexpr int READERS_OF_A_PAIR = 2;
// What the buffers of all threads together may hold: a search's chunks and a reader's
// blocks are most of the process's memory, so this bounds it whatever the tree.
constexpr std::size_t BUFFER_MEMORY = 32 * 1024 * 1024;

std::mutex budget_lock;
bool limited = false;
int threads_left = 0;
std::size_t memory_left = 0;

}  // namespace

void set_thread_budget(int threads) {
    std::lock_guard<std::mutex> guard(budget_lock);
    limited = true;
    threads_left = (threads > 0 ? threads : 1) + READERS_OF_A_PAIR;
    memory_left = BUFFER_MEMORY;
}

int take_threads(int wanted, int fewest, std::size_t bytes_each) {
    std::lock_guard<std::mutex> guard(budget_lock);
    if (!limited) {
        return wanted;
    }
    int granted = wanted < threads_left ? wanted : threads_left;
    if (bytes_each > 0 && static_cast<std::size_t>(granted) * bytes_each > memory_left) {
        granted = static_cast<int>(memory_left / bytes_each);
    }
    if (granted < fewest || granted <= 0) {
        return 0;
    }
    threads_left -= granted;
    memory_left -= static_cast<std::size_t>(granted) * bytes_each;
    return granted;
}

void give_back_threads(int count, std::size_t bytes_each) {
    if (count <= 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(budget_lock);
    if (limited) {
        threads_left += count;
        memory_left += static_cast<std::size_t>(count) * bytes_each;
    }
}
