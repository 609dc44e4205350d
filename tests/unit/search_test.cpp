// The parallel search: where it sends the loop, and the loop with it against the plain
// model, for every few thread counts and chunk sizes down to a byte.
#include <gtest/gtest.h>

#include <random>

#include "harness.hpp"
#include "model.hpp"
#include "search.hpp"

namespace {

struct Files {
    FileHandle handles[2];
    Files(const Bytes& changed, const Bytes& original)
        : handles{file_holding(changed), file_holding(original)} {}
    ~Files() {
        close_file(handles[0]);
        close_file(handles[1]);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;
};

SearchAnswer answer_for(ParallelSearch& search, std::uint64_t from) {
    for (;;) {
        SearchAnswer answer = find_next(search, from);
        if (answer.found) {
            return answer;
        }
        from = answer.offset;
    }
}

TEST(Search, SendsTheLoopToEachDifferenceAndToTheEnd) {
    Bytes changed(10000, 'x');
    Bytes original = changed;
    original[1234] = 'y';
    original[1236] = 'y';
    original[7000] = 'y';
    original.resize(9000);  // the original ends first
    const std::uint64_t starts[2] = {0, 0};
    for (std::size_t chunk : {1U, 100U, 1235U, 4096U, 20000U}) {
        SCOPED_TRACE(chunk);
        Files files(changed, original);
        ParallelSearch* search = start_search(files.handles, starts, 3, chunk);
        ASSERT_NE(search, nullptr);
        EXPECT_EQ(answer_for(*search, 0).offset, 1234U);
        // Past what the loop has handled: the next difference, or a place before it where
        // the loop has to look for itself (a chunk's first difference is all it knows).
        for (std::uint64_t from : {1235U, 1237U}) {
            std::uint64_t next = answer_for(*search, from).offset;
            EXPECT_GE(next, from);
            EXPECT_LE(next, from <= 1236 ? 1236U : 7000U);
        }
        SearchAnswer end = answer_for(*search, 7001);
        EXPECT_EQ(end.offset, 9000U);
        EXPECT_EQ(end.fails_at[0], NO_FAILURE);
        EXPECT_EQ(end.fails_at[1], NO_FAILURE);
        stop_search(search);
    }
}

TEST(Search, StartedPartWayComparesFromThatChunkOn) {
    Bytes changed(10000, 'x');
    Bytes original = changed;
    original[100] = 'y';  // before the start: never looked at
    original[7000] = 'y';
    const std::uint64_t starts[2] = {0, 0};
    Files files(changed, original);
    ParallelSearch* search = start_search(files.handles, starts, 2, 1000, UINT64_MAX, 5500);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(answer_for(*search, 5500).offset, 7000U);
    EXPECT_EQ(answer_for(*search, 7001).offset, 10000U);
    stop_search(search);
}

TEST(Search, TheLoopWithItListsWhatTheModelLists) {
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        // Long enough, and sparse enough, that the loop reading in small blocks meets the
        // stretches of equal bytes that make it start the search part way.
        std::size_t size = 1 + random() % 60000;
        double chance = round % 3 == 0 ? 0.6 : 0.0002;
        Bytes changed(size);
        Bytes original(size);
        for (std::size_t i = 0; i < size; ++i) {
            changed[i] = static_cast<unsigned char>(random() % 4 == 0 ? 'a' + random() % 26 : 0);
            bool differs = std::uniform_real_distribution<double>(0, 1)(random) < chance;
            original[i] = differs ? static_cast<unsigned char>(changed[i] ^ 0x41) : changed[i];
        }
        if (round % 4 == 1) {
            original.resize(random() % (size + 1));
        }
        RunSettings settings;
        settings.diff_limit = round % 5 == 0 ? 30 : DEFAULT_DIFF_LIMIT;
        settings.search.smallest_file = 0;
        ModelRun expected = model_compare(changed, original, settings.diff_limit, true);
        for (int threads : {2, 4}) {
            for (std::size_t chunk : {1U, 7U, 64U, 1000U, 65536U}) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", " << threads
                                                << " threads, chunks of " << chunk);
                settings.search.threads = threads;
                settings.search.chunk_size = chunk;
                std::size_t block = round % 2 == 0 ? 1000 : INPUT_BLOCK_SIZE;
                EngineRun run = run_engine(changed, original, settings, block, block);
                ASSERT_EQ(run.out, expected.out);
                ASSERT_EQ(run.status, expected.status);
            }
        }
    }
}

}  // namespace
