// Where two sides come back in step: the search held to a plain model of its rule, which
// tries every pair of places, on generated sides (small alphabets make runs that match
// by chance, ties and sides that end early), and known edits of random bytes found as
// they were made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "../../src/scan/align.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

struct Sides {
    Bytes changed;
    Bytes original;
    bool ends[2];
};

bool model_in_step(const Sides& s, std::size_t a, std::size_t b) {
    std::size_t left_c = s.changed.size() - a;
    std::size_t left_o = s.original.size() - b;
    std::size_t k = 0;
    while (k < IN_STEP_RUN && k < left_c && k < left_o && s.changed[a + k] == s.original[b + k]) {
        ++k;
    }
    if (k == IN_STEP_RUN) {
        return true;
    }
    return s.ends[0] && s.ends[1] && left_c == left_o && k == left_c;
}

Resync model_resynchronise(const Sides& s, std::size_t window) {
    std::size_t in_step = 0;
    std::size_t differing = 0;
    for (std::size_t at = 1; at <= window && at <= std::min(s.changed.size(), s.original.size());
         ++at) {
        if (model_in_step(s, at, at)) {
            in_step = at;
            for (std::size_t i = 0; i < at; ++i) {
                differing += s.changed[i] != s.original[i] ? 1U : 0U;
            }
            break;
        }
    }
    std::size_t below = in_step > 0 ? differing : window + 1;
    bool found = false;
    std::size_t best_a = 0;
    std::size_t best_b = 0;
    for (std::size_t a = 0; a <= std::min(window, s.changed.size()); ++a) {
        for (std::size_t b = 0; b <= std::min(window, s.original.size()); ++b) {
            if (a == b || std::max(a, b) >= below || !model_in_step(s, a, b)) {
                continue;
            }
            auto key = [](std::size_t x, std::size_t y) {
                return std::tuple(std::max(x, y), x + y, x);
            };
            if (!found || key(a, b) < key(best_a, best_b)) {
                found = true;
                best_a = a;
                best_b = b;
            }
        }
    }
    if (found) {
        return {true, {best_a, best_b}, 0};
    }
    return {false, {0, 0}, in_step};
}

Resync searched(const Sides& s, std::size_t window) {
    AlignTables tables;
    const AlignSide sides[2] = {{s.changed.data(), s.changed.size(), s.ends[0]},
                                {s.original.data(), s.original.size(), s.ends[1]}};
    return resynchronise(sides, tables, window);
}

void expect_same(const Resync& got, const Resync& wanted) {
    EXPECT_EQ(got.shifted, wanted.shifted);
    EXPECT_EQ(got.sizes[0], wanted.sizes[0]);
    EXPECT_EQ(got.sizes[1], wanted.sizes[1]);
    EXPECT_EQ(got.in_step_after, wanted.in_step_after);
}

Bytes random_bytes(std::mt19937& random, std::size_t n, int alphabet) {
    Bytes bytes(n);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random() % static_cast<unsigned>(alphabet));
    }
    return bytes;
}

TEST(Align, AgreesWithThePlainModel) {
    std::mt19937 random(2026);
    constexpr std::size_t WINDOW = 96;
    for (int round = 0; round < 3000; ++round) {
        int alphabet = round % 3 == 0 ? 2 : round % 3 == 1 ? 3 : 256;
        Bytes base = random_bytes(random, 40 + random() % 200, alphabet);
        Sides s{base, base, {random() % 4 != 0, random() % 4 != 0}};
        // A few edits: bytes inserted into either side, or replaced.
        for (int edit = 0; edit < 1 + static_cast<int>(random() % 3); ++edit) {
            Bytes& side = random() % 2 == 0 ? s.changed : s.original;
            std::size_t at = random() % (side.size() + 1);
            Bytes piece = random_bytes(random, 1 + random() % 40, alphabet);
            if (random() % 2 == 0) {
                side.insert(side.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(),
                            piece.end());
            } else {
                for (std::size_t i = 0; i < piece.size() && at + i < side.size(); ++i) {
                    side[at + i] = piece[i];
                }
            }
        }
        // The search starts at a pair that differs.
        std::size_t first = 0;
        while (first < s.changed.size() && first < s.original.size() &&
               s.changed[first] == s.original[first]) {
            ++first;
        }
        if (first == s.changed.size() || first == s.original.size()) {
            continue;
        }
        s.changed.erase(s.changed.begin(), s.changed.begin() + static_cast<std::ptrdiff_t>(first));
        s.original.erase(s.original.begin(),
                         s.original.begin() + static_cast<std::ptrdiff_t>(first));
        SCOPED_TRACE(round);
        expect_same(searched(s, WINDOW), model_resynchronise(s, WINDOW));
    }
}

TEST(Align, KnownEditsOfRandomBytesAreFoundAsMade) {
    std::mt19937 random(7);
    struct Edit {
        std::size_t inserted;  // into the changed side
        std::size_t deleted;   // from it
    };
    const Edit edits[] = {{1, 0},     {0, 1},     {300, 0}, {0, 300},
                          {60000, 0}, {0, 15000}, {5, 2},   {2, 5}};
    for (const Edit& edit : edits) {
        Bytes tail = random_bytes(random, 70000, 256);
        Bytes extra = random_bytes(random, std::max(edit.inserted, edit.deleted), 256);
        Sides s{{}, {}, {false, false}};
        s.changed.assign(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(edit.inserted));
        s.changed.insert(s.changed.end(), tail.begin(), tail.end());
        s.original.assign(extra.begin(), extra.begin() + static_cast<std::ptrdiff_t>(edit.deleted));
        s.original.insert(s.original.end(), tail.begin(), tail.end());
        if (edit.inserted > 0 && edit.deleted > 0) {
            s.original[0] = static_cast<unsigned char>(s.changed[0] ^ 1);  // replaced, not kept
        }
        SCOPED_TRACE(testing::Message()
                     << edit.inserted << " inserted, " << edit.deleted << " deleted");
        Resync got = searched(s, SHIFT_WINDOW);
        EXPECT_TRUE(got.shifted);
        EXPECT_EQ(got.sizes[0], edit.inserted);
        EXPECT_EQ(got.sizes[1], edit.deleted);
    }
}

TEST(Align, SubstitutionsStayInStep) {
    std::mt19937 random(11);
    Bytes original = random_bytes(random, 5000, 256);
    Bytes changed = original;
    for (std::size_t i = 0; i < 200; i += 4) {
        changed[i] = static_cast<unsigned char>(changed[i] ^ 0x55);  // dense, every fourth
    }
    Resync got = searched({changed, original, {true, true}}, SHIFT_WINDOW);
    EXPECT_FALSE(got.shifted);
    EXPECT_EQ(got.in_step_after, 197u);  // past the last replaced byte
}

// The rule's ties, where repeated bytes make several stretches fit.
TEST(Align, TiesGoAsTheRuleSays) {
    // One byte replaced, or one deleted and one inserted: a shift that costs no less than
    // the replacement is not taken.
    Bytes as(100, 'A');
    Bytes b_then_as = as;
    b_then_as[0] = 'B';
    Resync replaced = searched({b_then_as, as, {true, true}}, SHIFT_WINDOW);
    EXPECT_FALSE(replaced.shifted);
    EXPECT_EQ(replaced.in_step_after, 1u);
    // "BABA..." against "ABAB...": a byte deleted or a byte inserted, both of cost 1 and
    // of one byte in all; the least changed side wins.
    Bytes ba;
    Bytes ab;
    for (int i = 0; i < 50; ++i) {
        ba.insert(ba.end(), {'B', 'A'});
        ab.insert(ab.end(), {'A', 'B'});
    }
    Resync tied = searched({ba, ab, {true, true}}, SHIFT_WINDOW);
    EXPECT_TRUE(tied.shifted);
    EXPECT_EQ(tied.sizes[0], 0u);
    EXPECT_EQ(tied.sizes[1], 1u);
}

TEST(Align, NothingInStepWithinTheWindow) {
    std::mt19937 random(13);
    Resync got = searched(
        {random_bytes(random, 3000, 256), random_bytes(random, 3000, 256), {false, false}}, 1000);
    EXPECT_FALSE(got.shifted);
    EXPECT_EQ(got.in_step_after, 0u);
}

// ---- The quick look before the search, held to the search without it.

Resync searched_in_full(const Sides& s, std::size_t window) {
    AlignTables tables;
    const AlignSide sides[2] = {{s.changed.data(), s.changed.size(), s.ends[0]},
                                {s.original.data(), s.original.size(), s.ends[1]}};
    return resynchronise_in_full(sides, tables, window);
}

bool proved_out_of_step(const Sides& s, std::size_t window) {
    AlignTables tables;
    const AlignSide sides[2] = {{s.changed.data(), s.changed.size(), s.ends[0]},
                                {s.original.data(), s.original.size(), s.ends[1]}};
    return nothing_in_step(sides, tables, window);
}

// One run of equal bytes planted in unrelated random sides that both go on past the
// window: the only places in step are on its diagonal, and a single block of the
// changed side stands in the original.
struct Planted {
    const char* name;
    std::size_t a;    // where the run starts on the changed side
    std::size_t b;    // and on the original
    std::size_t run;  // its length
    bool in_reach;    // whether its start is in step within the window
};

void PrintTo(const Planted& c, std::ostream* os) { *os << c.name; }

class QuickLook : public testing::TestWithParam<Planted> {};

constexpr std::size_t PLANTED_WINDOW = 1000;  // not a multiple of the block

TEST_P(QuickLook, AnswersAsTheSearch) {
    const Planted& c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.a * 7919 + c.b));
    std::size_t size = PLANTED_WINDOW + IN_STEP_RUN + 100;
    Sides s{random_bytes(random, size, 256), random_bytes(random, size, 256), {false, false}};
    s.original[0] = static_cast<unsigned char>(s.changed[0] ^ 1);
    std::copy_n(s.changed.begin() + static_cast<std::ptrdiff_t>(c.a), c.run,
                s.original.begin() + static_cast<std::ptrdiff_t>(c.b));
    Resync quick = searched(s, PLANTED_WINDOW);
    expect_same(quick, searched_in_full(s, PLANTED_WINDOW));
    EXPECT_EQ(proved_out_of_step(s, PLANTED_WINDOW), !c.in_reach);
    bool shifted = c.in_reach && c.a != c.b;
    EXPECT_EQ(quick.shifted, shifted);
    EXPECT_EQ(quick.sizes[0], shifted ? c.a : 0);
    EXPECT_EQ(quick.sizes[1], shifted ? c.b : 0);
    EXPECT_EQ(quick.in_step_after, c.in_reach && c.a == c.b ? c.a : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Align, QuickLook,
    testing::Values(Planted{"shift_just_inside_the_window", 1000, 990, 40, true},
                    // The block the run holds starts 15 past it, in the original at window + 15.
                    Planted{"shift_at_the_window_edge", 993, 1000, 32, true},
                    Planted{"shift_from_a_block_start", 992, 0, 32, true},
                    Planted{"inserted_into_the_original", 0, 700, 32, true},
                    Planted{"same_distance", 500, 500, 32, true},
                    Planted{"same_distance_at_the_window_end", 1000, 1000, 32, true},
                    Planted{"run_one_byte_short", 500, 300, IN_STEP_RUN - 1, false},
                    Planted{"past_the_window_on_the_changed_side", 1001, 600, 64, false},
                    Planted{"past_the_window_on_the_original", 600, 1001, 64, false}),
    [](const testing::TestParamInfo<Planted>& param) { return std::string(param.param.name); });

// Dense substitutions, every few bytes, as far as they go, then sometimes bytes inserted
// into one side and the rest alike: the sides come back in step where the insertion
// ends, within the window or past it. Small alphabets repeat blocks and runs by chance.
TEST(Align, QuickLookAnswersAsTheSearchOnDenseSubstitutions) {
    std::mt19937 random(41);
    constexpr int ALPHABETS[] = {2, 3, 16, 256};
    AlignTables tables[2];  // kept from one search to the next, windows and all
    for (int round = 0; round < 600; ++round) {
        std::size_t window = round % 100 == 0 ? SHIFT_WINDOW : 16 + random() % 2000;
        int alphabet = ALPHABETS[round % 4];
        Bytes original = random_bytes(random, window + IN_STEP_RUN + random() % 3000, alphabet);
        Bytes changed = original;
        std::size_t every = 2 + random() % 5;
        std::size_t dense = round % 2 == 0 ? changed.size() : 1 + random() % changed.size();
        for (std::size_t i = 0; i < dense; i += every) {
            std::size_t by = 1 + random() % static_cast<std::size_t>(alphabet - 1);
            changed[i] =
                static_cast<unsigned char>((changed[i] + by) % static_cast<std::size_t>(alphabet));
        }
        if (dense < changed.size() && round % 3 != 0) {
            Bytes& side = random() % 2 == 0 ? changed : original;
            Bytes piece = random_bytes(random, 1 + random() % 300, alphabet);
            side.insert(side.begin() + static_cast<std::ptrdiff_t>(dense), piece.begin(),
                        piece.end());
        }
        Sides s{changed, original, {round % 7 == 0, round % 11 == 0}};
        // Now and then a side whose file ends within the window, where the look cannot
        // decide.
        for (int side : {0, 1}) {
            Bytes& bytes = side == 0 ? s.changed : s.original;
            if (round % 5 == 2 + side) {
                bytes.resize(1 + random() % bytes.size());
                s.ends[side] = true;
            }
        }
        const AlignSide sides[2] = {{s.changed.data(), s.changed.size(), s.ends[0]},
                                    {s.original.data(), s.original.size(), s.ends[1]}};
        SCOPED_TRACE(testing::Message() << "round " << round << ", window " << window);
        expect_same(resynchronise(sides, tables[0], window),
                    resynchronise_in_full(sides, tables[1], window));
        if (alphabet == 256 && dense >= window + IN_STEP_RUN &&
            std::min(s.changed.size(), s.original.size()) >= window + IN_STEP_RUN) {
            // No run of agreement within reach: the look alone must tell.
            EXPECT_TRUE(nothing_in_step(sides, tables[0], window));
        }
    }
}

// More of the changed side's blocks met in the original than the look tries, none with
// a run in step around it (the original is the changed side's blocks out of their
// order); and a block the changed side holds twice, in step only from its second place:
// the search is left to decide.
TEST(Align, QuickLookLeavesToTheSearchWhatItCannotTell) {
    std::mt19937 random(43);
    constexpr std::size_t WINDOW = 8000;
    Bytes changed = random_bytes(random, WINDOW + 200, 256);
    Bytes original(changed.size());
    std::size_t blocks = original.size() / 16;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::size_t from = (i * 37 + 11) % blocks;  // never the block after the last one
        std::copy_n(changed.begin() + static_cast<std::ptrdiff_t>(16 * from), 16,
                    original.begin() + static_cast<std::ptrdiff_t>(16 * i));
    }
    original[0] = static_cast<unsigned char>(changed[0] ^ 1);
    Sides shuffled{changed, original, {false, false}};
    Resync got = searched(shuffled, WINDOW);
    expect_same(got, searched_in_full(shuffled, WINDOW));
    EXPECT_FALSE(got.shifted);

    Sides twice{changed, random_bytes(random, WINDOW + 200, 256), {false, false}};
    std::copy_n(twice.changed.begin() + 160, 16, twice.changed.begin() + 4000);
    std::copy_n(twice.changed.begin() + 4000, IN_STEP_RUN, twice.original.begin() + 2000);
    twice.original[0] = static_cast<unsigned char>(twice.changed[0] ^ 1);
    EXPECT_FALSE(proved_out_of_step(twice, WINDOW));
    got = searched(twice, WINDOW);
    expect_same(got, searched_in_full(twice, WINDOW));
    EXPECT_TRUE(got.shifted);
    EXPECT_EQ(got.sizes[0], 4000u);
    EXPECT_EQ(got.sizes[1], 2000u);
}
}  // namespace
