// The appliers that hold the tool's patches to their formats, themselves held to patches
// made by hand, byte by byte, and to deltas that xdelta3 wrote: one checked in, and where
// xdelta3 is installed, more made from random pairs as the test runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "patch_appliers.hpp"

namespace {

using patch_appliers::apply_bps;
using patch_appliers::apply_vcdiff;
using patch_appliers::Bytes;
namespace fs = std::filesystem;

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

void append(Bytes& to, const std::string& text) { to.insert(to.end(), text.begin(), text.end()); }

void append_le32(Bytes& to, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        to.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// The three CRC32s of a BPS patch, after its actions.
Bytes with_footer(Bytes patch, const Bytes& source, const Bytes& target) {
    append_le32(patch, patch_appliers::crc32(source.data(), source.size()));
    append_le32(patch, patch_appliers::crc32(target.data(), target.size()));
    append_le32(patch, patch_appliers::crc32(patch.data(), patch.size()));
    return patch;
}

const Bytes HAND_SOURCE = bytes_of("abcdefgh");
const Bytes HAND_TARGET = bytes_of("abcXYZdefdefdefh");

// Each of the four actions, and a target copy that overlaps what it writes.
Bytes hand_bps_actions() {
    Bytes patch = bytes_of("BPS1");
    patch.insert(patch.end(), {0x88, 0x90, 0x80});  // source 8, target 16, no metadata
    patch.push_back(0x88);                          // SourceRead 3: "abc"
    patch.push_back(0x89);                          // TargetRead 3
    append(patch, "XYZ");
    patch.insert(patch.end(), {0x8A, 0x86});  // SourceCopy 3 from +3: "def"
    patch.insert(patch.end(), {0x97, 0x8C});  // TargetCopy 6 from +6: "defdef"
    patch.insert(patch.end(), {0x82, 0x82});  // SourceCopy 1 from 6 +1: "h"
    return patch;
}

TEST(BpsApplier, AppliesEachActionOfAHandMadePatch) {
    auto target = apply_bps(with_footer(hand_bps_actions(), HAND_SOURCE, HAND_TARGET), HAND_SOURCE);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(*target, HAND_TARGET);
}

TEST(BpsApplier, ReadsNumbersWithTheirOffsetPerByte) {
    struct Case {
        Bytes encoded;
        std::uint64_t value;
    };
    for (const Case& c :
         {Case{{0x80}, 0}, Case{{0xFF}, 127}, Case{{0x00, 0x80}, 128}, Case{{0x48, 0x80}, 200},
          Case{{0x7F, 0xFF}, 16511}, Case{{0x00, 0x00, 0x80}, 16512}}) {
        std::size_t at = 0;
        auto value = patch_appliers::read_bps_number(c.encoded, at, c.encoded.size());
        ASSERT_TRUE(value.has_value()) << c.value;
        EXPECT_EQ(*value, c.value);
        EXPECT_EQ(at, c.encoded.size());
    }
    Bytes unended = {0x00, 0x01};
    std::size_t at = 0;
    EXPECT_FALSE(patch_appliers::read_bps_number(unended, at, unended.size()).has_value());
}

TEST(BpsApplier, RefusesABadChecksumSizeOrStrayByte) {
    const Bytes good = with_footer(hand_bps_actions(), HAND_SOURCE, HAND_TARGET);
    ASSERT_TRUE(apply_bps(good, HAND_SOURCE).has_value());
    for (std::size_t crc = 0; crc < 3; ++crc) {
        Bytes bad = good;
        bad[good.size() - 12 + crc * 4] ^= 0x01;
        EXPECT_FALSE(apply_bps(bad, HAND_SOURCE).has_value()) << "CRC " << crc;
    }
    EXPECT_FALSE(apply_bps(good, bytes_of("abcdefgX")).has_value()) << "another source";
    EXPECT_FALSE(apply_bps(good, bytes_of("abcdefg")).has_value()) << "a shorter source";

    // Each with its CRCs right, so that only the fault refuses it.
    Bytes stray = hand_bps_actions();
    stray.push_back(0x80);  // a SourceRead of 1 past the target's size
    EXPECT_FALSE(apply_bps(with_footer(stray, HAND_SOURCE, HAND_TARGET), HAND_SOURCE));
    Bytes cut = hand_bps_actions();
    cut.resize(cut.size() - 2);  // the target one byte short
    EXPECT_FALSE(
        apply_bps(with_footer(cut, HAND_SOURCE, bytes_of("abcXYZdefdefdef")), HAND_SOURCE));
    Bytes far = hand_bps_actions();
    far.back() = 0x84;  // SourceCopy 1 from 6 + 2: past the source's end
    EXPECT_FALSE(apply_bps(with_footer(far, HAND_SOURCE, HAND_TARGET), HAND_SOURCE));
    Bytes ahead = hand_bps_actions();
    ahead[ahead.size() - 3] = 0x94;  // TargetCopy from +10, not yet written
    EXPECT_FALSE(apply_bps(with_footer(ahead, HAND_SOURCE, HAND_TARGET), HAND_SOURCE));
    Bytes header = hand_bps_actions();
    header[3] = '2';
    EXPECT_FALSE(apply_bps(with_footer(header, HAND_SOURCE, HAND_TARGET), HAND_SOURCE));
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_FALSE(
            apply_bps(Bytes(good.begin(), good.begin() + static_cast<long>(size)), HAND_SOURCE))
            << "cut to " << size;
    }
}

TEST(BpsApplier, AppliesAnEmptyTargetAndSource) {
    Bytes empty = bytes_of("BPS1");
    empty.insert(empty.end(), {0x80, 0x80, 0x80});
    auto target = apply_bps(with_footer(empty, {}, {}), {});
    ASSERT_TRUE(target.has_value());
    EXPECT_TRUE(target->empty());
}

// Two windows: the first over the source, with COPY in the modes SELF, NEAR and HERE (an
// overlapping one), ADD and RUN; the second over the target the first wrote, with the two
// kinds of paired codes, a SAME address whose slot a cache kept from the first window would
// have filled, and one whose slot this window filled.
const Bytes HAND_VCDIFF = {
    0xD6, 0xC3, 0xC4, 0x00, 0x00,            // header, no indicator bits
    0x01, 0x08, 0x00, 0x14,                  // VCD_SOURCE 8 at 0; encoding 20 bytes
    0x10, 0x00, 0x04, 0x08, 0x03,            // window 16; data 4, codes 8, addresses 3
    'X',  'Y',  'Z',  'h',                   // data
    19,   3,    4,    51,   3,    38, 0, 1,  // COPY 3, ADD 3, COPY 3, COPY 6, RUN 1
    0x00, 0x03, 0x03,                        // SELF 0, NEAR[0] + 3, HERE - 3
    0x02, 0x10, 0x00, 0x0E,                  // VCD_TARGET 16 at 0; encoding 14 bytes
    0x0F, 0x00, 0x03, 0x03, 0x03,            // window 15; data 3, codes 3, addresses 3
    '!',  '?',  '.',                         // data
    253,  163,  253,                         // COPY 4 + ADD 1, ADD 1 + COPY 4, again
    0x03, 0x0C, 0x0C,                        // SAME slot 3, SELF 12, SAME slot 12
};
const Bytes HAND_VCDIFF_TARGET = bytes_of("abcXYZdefdefdefhabcX!?defhdefh.");

TEST(VcdiffApplier, AppliesAHandMadeDeltaOfTwoWindows) {
    auto target = apply_vcdiff(HAND_VCDIFF, HAND_SOURCE);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(std::string(target->begin(), target->end()),
              std::string(HAND_VCDIFF_TARGET.begin(), HAND_VCDIFF_TARGET.end()));
}

TEST(VcdiffApplier, BuildsTheDefaultCodeTable) {
    auto table = patch_appliers::default_code_table();
    auto is = [&](std::size_t index, unsigned char type1, unsigned char size1, unsigned char mode1,
                  unsigned char type2, unsigned char size2, unsigned char mode2) {
        const auto& code = table[index];
        EXPECT_TRUE(code.type[0] == type1 && code.size[0] == size1 && code.mode[0] == mode1 &&
                    code.type[1] == type2 && code.size[1] == size2 && code.mode[1] == mode2)
            << "code " << index;
    };
    using patch_appliers::VCD_ADD, patch_appliers::VCD_COPY, patch_appliers::VCD_NOOP,
        patch_appliers::VCD_RUN;
    is(0, VCD_RUN, 0, 0, VCD_NOOP, 0, 0);
    is(1, VCD_ADD, 0, 0, VCD_NOOP, 0, 0);
    is(18, VCD_ADD, 17, 0, VCD_NOOP, 0, 0);
    is(19, VCD_COPY, 0, 0, VCD_NOOP, 0, 0);
    is(20, VCD_COPY, 4, 0, VCD_NOOP, 0, 0);
    is(34, VCD_COPY, 18, 0, VCD_NOOP, 0, 0);
    is(162, VCD_COPY, 18, 8, VCD_NOOP, 0, 0);
    is(163, VCD_ADD, 1, 0, VCD_COPY, 4, 0);
    is(165, VCD_ADD, 1, 0, VCD_COPY, 6, 0);
    is(166, VCD_ADD, 2, 0, VCD_COPY, 4, 0);
    is(234, VCD_ADD, 4, 0, VCD_COPY, 6, 5);
    is(235, VCD_ADD, 1, 0, VCD_COPY, 4, 6);
    is(246, VCD_ADD, 4, 0, VCD_COPY, 4, 8);
    is(247, VCD_COPY, 4, 0, VCD_ADD, 1, 0);
    is(255, VCD_COPY, 4, 8, VCD_ADD, 1, 0);
}

TEST(VcdiffApplier, RefusesWhatTheDeltaDoesNotHoldExactly) {
    // Cut anywhere but at a window's end, it is refused; cut there, it is the windows whole.
    const std::size_t first_window_end = 5 + 4 + 20;
    for (std::size_t size = 0; size < HAND_VCDIFF.size(); ++size) {
        auto target = apply_vcdiff(
            Bytes(HAND_VCDIFF.begin(), HAND_VCDIFF.begin() + static_cast<long>(size)), HAND_SOURCE);
        if (size == 5) {
            ASSERT_TRUE(target.has_value());
            EXPECT_TRUE(target->empty());
        } else if (size == first_window_end) {
            ASSERT_TRUE(target.has_value());
            EXPECT_EQ(*target, HAND_TARGET);
        } else {
            EXPECT_FALSE(target.has_value()) << "cut to " << size;
        }
    }
    struct Fault {
        std::size_t at;
        unsigned char value;
        const char* what;
    };
    for (const Fault& fault : {
             Fault{0, 0xD7, "magic"},
             Fault{3, 0x01, "version"},
             Fault{4, 0x01, "a secondary compressor"},
             Fault{4, 0x02, "a code table of its own"},
             Fault{5, 0x03, "both kinds of segment"},
             Fault{5, 0x04, "an unknown window bit"},
             Fault{6, 0x09, "a segment past the source's end"},
             Fault{7, 0x01, "a segment past the source's end"},
             Fault{9, 0x11, "a window longer than its codes"},
             Fault{9, 0x0F, "a window shorter than its codes"},
             Fault{10, 0x01, "compressed data"},
             Fault{11, 0x05, "sections longer than the encoding"},
             Fault{19, 0x13, "a COPY of 19 past the window"},
             Fault{25, 0x13, "a RUN past the window"},
             Fault{26, 0x08, "a SELF address at here"},
             Fault{28, 0x12, "a HERE address before the start"},
             Fault{45, 0x16, "a SELF address at here, in the second window"},
         }) {
        Bytes bad = HAND_VCDIFF;
        bad[fault.at] = fault.value;
        EXPECT_FALSE(apply_vcdiff(bad, HAND_SOURCE).has_value()) << fault.what;
    }
    Bytes trailing = HAND_VCDIFF;
    trailing.push_back(0x00);
    EXPECT_FALSE(apply_vcdiff(trailing, HAND_SOURCE).has_value()) << "a window cut short";
    EXPECT_FALSE(apply_vcdiff(HAND_VCDIFF, bytes_of("abcdefg")).has_value()) << "short source";
}

TEST(VcdiffApplier, ReadsNumbersMostSignificantFirst) {
    struct Case {
        Bytes encoded;
        std::uint64_t value;
    };
    for (const Case& c : {Case{{0x00}, 0}, Case{{0x7F}, 127}, Case{{0x81, 0x00}, 128},
                          Case{{0xBA, 0xEF, 0x9A, 0x15}, 123456789}}) {
        std::size_t at = 0;
        auto value = patch_appliers::read_vcdiff_number(c.encoded, at, c.encoded.size());
        ASSERT_TRUE(value.has_value()) << c.value;
        EXPECT_EQ(*value, c.value);
        EXPECT_EQ(at, c.encoded.size());
    }
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Made by `xdelta3 -e -S none -n -A= -s original changed changed.vcdiff`: lines taken out,
// put in and changed in a text; no checksum and no application header, which are
// xdelta3's own additions to the format.
TEST(VcdiffApplier, AppliesADeltaThatXdelta3Wrote) {
    fs::path fixtures = VEXTAL_PATCH_FIXTURES;
    auto target =
        apply_vcdiff(read_file(fixtures / "changed.vcdiff"), read_file(fixtures / "original"));
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(*target, read_file(fixtures / "changed"));
}

// Pairs with every kind of edit, of sizes that take one window and several, each encoded by
// the xdelta3 found on the path.
TEST(VcdiffApplier, AppliesDeltasThatXdelta3WritesNow) {
    if (std::system("xdelta3 -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xdelta3 is not installed";
    }
    std::string pattern = (fs::temp_directory_path() / "vextal-xdelta3-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path folder = pattern;
    std::mt19937 random(11);
    for (std::size_t size : {0UL, 1UL, 100UL, 5000UL, 70000UL, 3000000UL}) {
        Bytes original(size);
        for (auto& byte : original) {
            // few values, so that the matcher finds copies and runs everywhere
            byte = static_cast<unsigned char>('a' + random() % 4);
        }
        Bytes changed = original;
        for (int edit = 0; edit < 20 && !changed.empty(); ++edit) {
            std::size_t at = random() % changed.size();
            std::size_t length = 1 + random() % 300;
            switch (random() % 3) {
                case 0:
                    changed.erase(
                        changed.begin() + static_cast<long>(at),
                        changed.begin() + static_cast<long>(std::min(changed.size(), at + length)));
                    break;
                case 1:
                    for (std::size_t i = 0; i < length; ++i) {
                        changed.insert(changed.begin() + static_cast<long>(at),
                                       static_cast<unsigned char>(random()));
                    }
                    break;
                default:
                    changed[at] ^= 0x55;
            }
        }
        changed.insert(changed.end(), 500, 'z');
        write_file(folder / "original", original);
        write_file(folder / "changed", changed);
        std::string command = "xdelta3 -e -f -S none -n -A= -s '" + (folder / "original").string() +
                              "' '" + (folder / "changed").string() + "' '" +
                              (folder / "delta").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto target = apply_vcdiff(read_file(folder / "delta"), original);
        ASSERT_TRUE(target.has_value()) << "size " << size;
        EXPECT_TRUE(*target == changed) << "size " << size;
    }
    fs::remove_all(folder);
}

}  // namespace
