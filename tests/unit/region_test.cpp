// The region rule: the wide scans against one-byte-at-a-time readings, and the regions the
// comparison loop lists against the plain model, with blocks cut at every small size.
#include <gtest/gtest.h>

#include <random>

#include "harness.hpp"
#include "model.hpp"
#include "scan/region.hpp"

namespace {

// Holds the fast scans and the comparison loop to slow readings plain enough to check by eye. The
// wide-scan tests build pairs with random_pair and ask the bytewise helpers for the expected
// answer at many starts and lengths; this first helper counts from the start it is given and
// returns n when nothing differs. The region tests go one level up: they run the engine over
// patterns or random pairs, mostly cut into small blocks, and compare its output and status with
// model_compare. The last tests pin down the limit at its edge and below zero.
std::size_t first_difference_bytewise(const Bytes& a, const Bytes& b, std::size_t from,
                                      std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (a[from + i] != b[from + i]) {
            return i;
        }
    }
    return n;
}

// The run passed in lets a scan go on where an earlier one stopped: with RESYNC_RUN at 3, a
// carried run of 2 and an equal first pair give {1, 3}. It must come in below RESYNC_RUN, or the
// equality test would be stepped over.
ResyncScan scan_for_resync_bytewise(const Bytes& a, const Bytes& b, std::size_t from, std::size_t n,
                                    int equal_run) {
    for (std::size_t i = 0; i < n; ++i) {
        equal_run = a[from + i] == b[from + i] ? equal_run + 1 : 0;
        if (equal_run == RESYNC_RUN) {
            // The pair that completes the run counts as consumed, so a caller who wants the
            // region's end has to take the run off again.
            return {i + 1, RESYNC_RUN};
        }
    }
    // The unfinished run at the tail goes back to the caller, to be carried into the next scan.
    // With n at 0 the carried run comes back unchanged.
    return {n, equal_run};
}

// A pair where each position differs with the given chance, so that runs of every length
// of equal and differing pairs occur.
PairBytes random_pair(std::mt19937& random, std::size_t size, double differ_chance) {
    PairBytes pair;
    std::bernoulli_distribution differs(differ_chance);
    for (std::size_t i = 0; i < size; ++i) {
        auto byte = static_cast<unsigned char>(random());
        pair.changed.push_back(byte);
        // The XOR value lies between 1 and 255 and is never 0, which is what guarantees that a
        // pair meant to differ really does.
        pair.original.push_back(
            differs(random) ? static_cast<unsigned char>(byte ^ (1 + random() % 255)) : byte);
    }
    return pair;
}

TEST(WideScan, FirstDifferenceMatchesBytewiseAtEveryStartAndLength) {
    std::mt19937 random(1);
    // At a chance of 0 nothing differs, so the scan has to run to the end and return n itself.
    for (double chance : {0.0, 0.002, 0.05, 0.5}) {
        PairBytes pair = random_pair(random, 9000, chance);
        for (std::size_t from = 0; from < 70; ++from) {
            // The lengths sit on and beside 16, 64 and 4096, where a wide scan may change its
            // step. The furthest read is 69 + 8900 = 8969, inside the 9000 bytes.
            for (std::size_t n :
                 {0UL, 1UL, 15UL, 16UL, 63UL, 64UL, 65UL, 200UL, 4096UL, 4097UL, 8900UL}) {
                SCOPED_TRACE(testing::Message()
                             << "chance " << chance << " from " << from << " n " << n);
                EXPECT_EQ(
                    first_difference(pair.changed.data() + from, pair.original.data() + from, n),
                    first_difference_bytewise(pair.changed, pair.original, from, n));
            }
        }
    }
}

TEST(WideScan, ResyncMatchesBytewiseForEveryCarriedRun) {
    std::mt19937 random(2);
    for (double chance : {0.3, 0.6, 0.9, 1.0}) {
        PairBytes pair = random_pair(random, 3000, chance);
        for (std::size_t from = 0; from < 130; ++from) {
            for (std::size_t n : {0UL, 1UL, 2UL, 3UL, 15UL, 16UL, 17UL, 63UL, 64UL, 65UL, 66UL,
                                  79UL, 80UL, 81UL, 128UL, 130UL, 2800UL}) {
                // These are the runs a scan can be entered with; a full run would already have
                // ended the region.
                for (int carried = 0; carried < RESYNC_RUN; ++carried) {
                    SCOPED_TRACE(testing::Message() << "chance " << chance << " from " << from
                                                    << " n " << n << " carried " << carried);
                    ResyncScan wide = scan_for_resync(pair.changed.data() + from,
                                                      pair.original.data() + from, n, carried);
                    ResyncScan plain =
                        scan_for_resync_bytewise(pair.changed, pair.original, from, n, carried);
                    EXPECT_EQ(wide.consumed, plain.consumed);
                    EXPECT_EQ(wide.equal_run, plain.equal_run);
                }
            }
        }
    }
}

// find_region may leave a region whose end it does not see at once to scan_for_resync (a
// size of 0), but where it gives a size, that size is the region's, and its start is
// always the first difference.
TEST(WideScan, FindRegionMatchesBytewiseWhereItSeesTheEnd) {
    std::mt19937 random(3);
    std::size_t sized = 0;
    for (double chance : {0.01, 0.1, 0.4, 0.8}) {
        PairBytes pair = random_pair(random, 3000, chance);
        for (std::size_t from = 0; from < 130; ++from) {
            for (std::size_t n : {0UL, 1UL, 3UL, 4UL, 5UL, 63UL, 64UL, 65UL, 67UL, 68UL, 128UL,
                                  131UL, 200UL, 2800UL}) {
                SCOPED_TRACE(testing::Message()
                             << "chance " << chance << " from " << from << " n " << n);
                FoundRegion found =
                    find_region(pair.changed.data() + from, pair.original.data() + from, n);
                std::size_t start = first_difference_bytewise(pair.changed, pair.original, from, n);
                ASSERT_EQ(found.start, start);
                // Without this early way out, n - start - 1 below would wrap around to a huge
                // unsigned length.
                if (start == n) {
                    EXPECT_EQ(found.size, 0U);
                    continue;
                }
                ResyncScan rest = scan_for_resync_bytewise(pair.changed, pair.original,
                                                           from + start + 1, n - start - 1, 0);
                // The first difference counts as 1 and the closing equal run is taken off. For
                // DEDEEE the scan after the first D consumes 5, so the size is 1 + 5 - 3 = 3,
                // which is DED. Where no run completes within n the size is 0, so any size found
                // there fails the check.
                std::size_t size =
                    rest.equal_run == RESYNC_RUN ? 1 + rest.consumed - RESYNC_RUN : 0;
                if (found.size != 0) {  // 0: left for the loop to scan on
                    EXPECT_EQ(found.size, size);
                    ++sized;
                }
            }
        }
    }
    EXPECT_GT(sized, 1000U);  // the quick way was taken, and checked, many times
}

// Patterns of differing (D) and equal (E) pairs with the regions they hold.
struct PatternCase {
    const char* pattern;
    std::vector<ModelRegion> regions;
};

// GoogleTest calls this to show a failing case by its pattern instead of by its raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.pattern; }

class RegionPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(RegionPattern, ModelAndToolFindTheRegions) {
    const PatternCase& c = GetParam();
    PairBytes pair = pairs_from_pattern(c.pattern);
    // The model is first held to the regions written by hand, since the checks on the engine below
    // are only as good as the model.
    EXPECT_EQ(model_regions(pair.changed, pair.original), c.regions);

    ModelRun expected = model_compare(pair.changed, pair.original, DEFAULT_DIFF_LIMIT, true);
    // Blocks this small cut regions and equal runs apart. With blocks of 2, DEEE arrives as DE and
    // EE, so the run of three has to be carried from one read to the next.
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4},
                              std::size_t{5}, INPUT_BLOCK_SIZE}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        EngineRun run = run_engine(pair.changed, pair.original, RunSettings{}, block, block);
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(run.status, expected.status);
    }
}

// Each region is {start, size}. In DEEDEDEEE the gaps of two and one equal pairs are absorbed and
// the last three end the region, which leaves {0, 6}.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RegionPattern,
    testing::Values(PatternCase{"", {}}, PatternCase{"EEEE", {}}, PatternCase{"D", {{0, 1}}},
                    PatternCase{"DEEE", {{0, 1}}}, PatternCase{"EDDDEEE", {{1, 3}}},
                    PatternCase{"DED", {{0, 3}}}, PatternCase{"DEED", {{0, 4}}},
                    PatternCase{"DEEDEDEEE", {{0, 6}}},
                    PatternCase{"DEE", {{0, 1}}},  // trailing equal pairs never join
                    PatternCase{"DE", {{0, 1}}}, PatternCase{"EEDD", {{2, 2}}},
                    PatternCase{"DEEEDEEEDD",
                                {{0, 1}, {4, 1}, {8, 2}}},  // three equal pairs end a region
                    PatternCase{"DDEEEEEEEEEEDEED", {{0, 2}, {12, 4}}}));

TEST(RegionScan, ToolMatchesModelOnRandomPairsAtEverySmallBlockSize) {
    std::mt19937 random(3);
    for (int round = 0; round < 40; ++round) {
        std::size_t size = 1 + random() % 400;
        // At 0.9 regions grow long, as three equal pairs in a row are rare; at 0.35 they are
        // common, so there are many short regions.
        PairBytes pair = random_pair(random, size, round % 4 == 0 ? 0.9 : 0.35);
        if (round % 5 == 1) {
            pair.original.resize(random() % (size + 1));  // unequal lengths
        }
        for (bool strings_mode : {true, false}) {
            RunSettings settings;
            settings.strings_mode = strings_mode;
            settings.diff_limit = round % 3 == 0 ? 40 : DEFAULT_DIFF_LIMIT;
            ModelRun expected =
                model_compare(pair.changed, pair.original, settings.diff_limit, strings_mode);
            for (std::size_t block = 1; block <= 70; ++block) {
                // The two files are read in blocks of different sizes, so their reads end at
                // different places. In round 0, block 1 goes with 8 and block 14 with 1 + 98 % 97
                // = 2.
                std::size_t other_block = 1 + (block * 7 + static_cast<std::size_t>(round)) % 97;
                SCOPED_TRACE(testing::Message()
                             << "round " << round << " blocks " << block << "/" << other_block);
                EngineRun run =
                    run_engine(pair.changed, pair.original, settings, block, other_block);
                ASSERT_EQ(run.out, expected.out);
                ASSERT_EQ(run.status, expected.status);
            }
        }
    }
}

TEST(RegionScan, LimitIsInclusiveAndTheWholeRegionIsCounted) {
    for (std::int32_t limit : {1, 5, 88}) {
        // For a limit of 5 this is DDDDDEEE: a region exactly as long as the limit is still
        // listed.
        PairBytes listed =
            pairs_from_pattern(std::string(static_cast<std::size_t>(limit), 'D') + "EEE");
        RunSettings settings;
        settings.diff_limit = limit;
        EXPECT_EQ(run_engine(listed.changed, listed.original, settings).status, STATUS_DIFFERENT);

        // The opening region of one byte is within every limit tried, so the refusal comes from
        // the second. That one is a byte over the limit and is closed by the end of the files, not
        // by equal pairs.
        PairBytes refused =
            pairs_from_pattern("DEEE" + std::string(static_cast<std::size_t>(limit) + 1, 'D'));
        EngineRun run = run_engine(refused.changed, refused.original, settings);
        EXPECT_EQ(run.status, STATUS_TOO_GREAT);
        std::string tail = std::to_string(limit + 1) + " bytes found.)\n";
        EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    }
}

TEST(RegionScan, NegativeLimitRefusesTheFirstRegion) {
    PairBytes pair = pairs_from_pattern("EED");
    RunSettings settings;
    // The limit has to be compared as a signed number. Read as unsigned, -5 would be huge and the
    // region of one byte at offset 2 would be listed.
    settings.diff_limit = -5;
    EngineRun run = run_engine(pair.changed, pair.original, settings);
    EXPECT_EQ(run.out, "000002: Difference is too great! (1 bytes found.)\n");
    EXPECT_EQ(run.status, STATUS_TOO_GREAT);
}

}  // namespace
