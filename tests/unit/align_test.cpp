// Where two sides come back in step: the search held to a plain model of its rule, which
// tries every pair of places, on generated sides (small alphabets make runs that match
// by chance, ties and sides that end early), and known edits of random bytes found as
// they were made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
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

}  // namespace
