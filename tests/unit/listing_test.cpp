// The listing: the column arithmetic of runs and lines, the sample layouts, and the hand
// formatter against the plain model.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "harness.hpp"
#include "model.hpp"
#include "report/listing.hpp"

namespace {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct RunCase {
    std::string bytes;
    std::string written;  // by print_run over all the bytes, strings mode on
    int fit;              // fit_count over all the bytes
};

std::string items(const char* item, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += item;
    }
    return text;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << testing::PrintToString(c.bytes); }

class Run : public testing::TestWithParam<RunCase> {};

TEST_P(Run, ColumnsAndFit) {
    const RunCase& c = GetParam();
    Bytes bytes = bytes_of(c.bytes);
    // Four columns a byte are enough: a hex item takes three, and a string of m bytes at most 3 +
    // 2m, which stays within 4m because a string opens on no fewer than four bytes. The extra one
    // keeps the buffer non-empty for the empty case.
    std::string written(4 * bytes.size() + 1, '\0');
    int n = static_cast<int>(bytes.size());
    int columns = print_run(written.data(), bytes.data(), n, true);
    written.resize(static_cast<std::size_t>(columns));
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(fit_count(bytes.data(), n, true), c.fit);
}

// The cases sit on both sides of the 33 columns a line may take. Eleven items fill them exactly.
// Thirty letters take 3 + 29 = 32 and the closing quote makes 33, so a thirty-first is left out.
// Doubled quotes cost 4 for the first and 2 for each further one: fifteen come to 32, a sixteenth
// would make 34.
INSTANTIATE_TEST_SUITE_P(
    Items, Run,
    testing::Values(RunCase{"", "", 0}, RunCase{"ab\"cdefg", " \"ab\"\"cdefg\"", 8},
                    RunCase{std::string("abc\0", 4), " 61 62 63 00", 4},
                    RunCase{std::string("abcd\0", 5), " \"abcd\" 00", 5},
                    RunCase{"\"3DU", " \"\"\"3DU\"", 4},
                    RunCase{"\"", " 22", 1},  // a lone quote outside a string is an item
                    RunCase{std::string(11, '\x01'), items(" 01", 11), 11},
                    RunCase{std::string(12, '\x01'), items(" 01", 12), 11},
                    RunCase{std::string(30, 'x'), " \"" + std::string(30, 'x') + "\"", 30},
                    RunCase{std::string(31, 'x'), " \"" + std::string(31, 'x') + "\"", 30},
                    RunCase{std::string(16, '"'), " \"" + std::string(32, '"') + "\"", 15}),
    [](const testing::TestParamInfo<RunCase>& param) {
        // A test name may hold only letters, digits and underscores, which the bytes of a case
        // need not be, so the index names it.
        return "case" + std::to_string(param.index);
    });

// The last two bytes, 0x20 and 0x7E, are the edges of the printable range, yet they come out as
// items: a string needs four printable bytes in a row to open.
TEST(RunItems, NonPrintableBytesAreHexItems) {
    Bytes bytes = {0x00, 0x1F, 0x7F, 0x80, 0xFF, 0x20, 0x7E};
    std::string written(64, '\0');
    written.resize(static_cast<std::size_t>(print_run(written.data(), bytes.data(), 7, true)));
    EXPECT_EQ(written, " 00 1F 7F 80 FF 20 7E");
    // The resize above cut the buffer to 21 characters, so it gets its full room back before the
    // next write.
    written.assign(64, '\0');
    Bytes text = bytes_of("text");
    written.resize(static_cast<std::size_t>(print_run(written.data(), text.data(), 4, false)));
    EXPECT_EQ(written, " 74 65 78 74");
}

// Lays the sides end to end, the original one starting limit bytes after the changed one. Both
// must be equally long, since the region's size is taken from the changed side alone.
std::string listing(const Bytes& changed, const Bytes& original, bool strings_mode) {
    std::int32_t limit = static_cast<std::int32_t>(changed.size());
    Bytes buffer = changed;
    buffer.insert(buffer.end(), original.begin(), original.end());
    auto capture = capture_output();
    list_region(capture->out, DiffRegion{0, changed.size()}, buffer.data(), limit, strings_mode);
    return written_output(*capture);
}

// The expected lines hold no label. The first starts with its first item's own space, the later
// ones with seven more, the width of a six-digit label and its colon.
struct ListingCase {
    const char* name;
    Bytes changed;
    Bytes original;
    bool strings_mode;
    std::string lines;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class Listing : public testing::TestWithParam<ListingCase> {};

// Both formatters are held to text written by hand, so a mistake they share still fails, which
// comparing them with each other could not show.
TEST_P(Listing, Lines) {
    const ListingCase& c = GetParam();
    EXPECT_EQ(listing(c.changed, c.original, c.strings_mode), c.lines);
    EXPECT_EQ(model_listing(c.changed.data(), c.original.data(), static_cast<int>(c.changed.size()),
                            c.strings_mode),
              c.lines);
}

// The length is given because the text has a NUL inside, where a plain literal would end. The
// first line takes 25 printable bytes and 0D from it: 3 + 24 columns, 2 for the doubled quotes, 1
// to close and 3 for the item, 33 in all.
const Bytes SAMPLE_CHANGED = bytes_of(
    std::string("Error: file \"a\" not found\r\n\0\x11\"3DUfw\x88\x99\xAA\xBB\xCC\xDD", 41));
const Bytes SAMPLE_ORIGINAL =
    bytes_of(std::string("Warning: disk is full!!!!\n\0\0\x10!2CTev\x87\x98\xA9\xBA\xCB\xDC", 41));

// With base 0x01 or 0x81 the nine leading bytes are not printable and take 27 columns. The first
// three letters of a string after them bring that to 30, 31 and 32; a fourth would leave no column
// for the closing quote, so twelve bytes fit.
Bytes nine_then(const char* letters, unsigned char base) {
    Bytes bytes;
    for (unsigned char i = 0; i < 9; ++i) {
        bytes.push_back(static_cast<unsigned char>(base + i));
    }
    Bytes tail = bytes_of(letters);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Regions, Listing,
    testing::Values(
        ListingCase{"two_bytes", {0x90, 0x90}, {0x74, 0x05}, true, " 90 90\t[ 74 05 ]\n"},
        ListingCase{"one_byte", {0x41}, {0x42}, true, " 41\t[ 42 ]\n"},
        ListingCase{
            "sample_strings", SAMPLE_CHANGED, SAMPLE_ORIGINAL, true,
            " \"Error: file \"\"a\"\" not found\" 0D  [ \"Warning: disk is full!!!!\" 0A ]\n"
            "        0A 00 11 \"\"\"3DUfw\" 88 99 AA BB    [ 00 00 10 \"!2CTev\" 87 98 A9 BA ]\n"
            "        CC DD                             [ CB DC ]\n"},
        ListingCase{
            "sample_bytes", SAMPLE_CHANGED, SAMPLE_ORIGINAL, false,
            " 45 72 72 6F 72 3A 20 66 69 6C 65  [ 57 61 72 6E 69 6E 67 3A 20 64 69 ]\n"
            "        20 22 61 22 20 6E 6F 74 20 66 6F  [ 73 6B 20 69 73 20 66 75 6C 6C 21 ]\n"
            "        75 6E 64 0D 0A 00 11 22 33 44 55  [ 21 21 21 0A 00 00 10 21 32 43 54 ]\n"
            "        66 77 88 99 AA BB CC DD           [ 65 76 87 98 A9 BA CB DC ]\n"},
        ListingCase{"eleven_items", Bytes(11, 0x01), Bytes(11, 0x02), true,
                    " 01 01 01 01 01 01 01 01 01 01 01  [ 02 02 02 02 02 02 02 02 02 02 02 ]\n"},
        ListingCase{"twelve_items", Bytes(12, 0x01), Bytes(12, 0x02), true,
                    " 01 01 01 01 01 01 01 01 01 01 01  [ 02 02 02 02 02 02 02 02 02 02 02 ]\n"
                    "        01" +
                        std::string(32, ' ') + "[ 02 ]\n"},
        ListingCase{"thirty_five_letters", Bytes(35, 'a'), Bytes(35, 'b'), true,
                    " \"" + std::string(30, 'a') + "\"  [ \"" + std::string(30, 'b') + "\" ]\n" +
                        "        \"aaaaa\"" + std::string(27, ' ') + "[ \"bbbbb\" ]\n"},
        // The string that fits on the line opens with three letters, but printing the
        // line alone leaves too few of them to open it: they become items, 36 columns.
        ListingCase{
            "string_cut_by_the_line", nine_then("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0x01),
            nine_then("abcdefghijklmnopqrstuvwxyz", 0x81), true,
            " 01 02 03 04 05 06 07 08 09 41 42 43  [ 81 82 83 84 85 86 87 88 89 61 62 63 ]\n"
            "        \"DEFGHIJKLMNOPQRSTUVWXYZ\"" +
                std::string(9, ' ') + "[ \"defghijklmnopqrstuvwxyz\" ]\n"},
        // Both sides cover the same bytes; the side that needs more columns decides, and
        // the three letters left for the last line are too few for a string.
        ListingCase{"sides_share_positions", bytes_of("abcdefghijklmn"), Bytes(14, 0x00), true,
                    " \"abcdefghijk\"\t[ 00 00 00 00 00 00 00 00 00 00 00 ]\n"
                    "        6C 6D 6E" +
                        std::string(26, ' ') + "[ 00 00 00 ]\n"},
        ListingCase{"three_letters_at_the_end", bytes_of("\x01xyz"), bytes_of("\x02xyq"), true,
                    " 01 78 79 7A\t[ 02 78 79 71 ]\n"},
        ListingCase{"three_letters_alone", bytes_of("xyz"), bytes_of("abc"), true,
                    " 78 79 7A\t[ 61 62 63 ]\n"},
        // The widest line of one-line regions: its items take the two-space separator.
        ListingCase{"eleven_letters_in_bytes_mode", Bytes(11, 'a'), Bytes(11, 'b'), false,
                    " 61 61 61 61 61 61 61 61 61 61 61  [ 62 62 62 62 62 62 62 62 62 62 62 ]\n"},
        ListingCase{"ten_letters_in_bytes_mode", Bytes(10, 'a'), Bytes(10, 'b'), false,
                    " 61 61 61 61 61 61 61 61 61 61\t[ 62 62 62 62 62 62 62 62 62 62 ]\n"}),
    [](const testing::TestParamInfo<ListingCase>& param) { return std::string(param.param.name); });

TEST(Listing, FormatterMatchesModelOnRandomRegions) {
    // The fixed seed repeats the same regions on each run, so the round named by a failure can be
    // reproduced.
    std::mt19937 random(4);
    // Mostly printable bytes with some quotes and controls, so strings open and close often.
    const std::string alphabet = "abcdef\"\" \x01\x7F\x80\xFF~";
    for (int round = 0; round < 3000; ++round) {
        std::size_t size = 1 + random() % 120;
        Bytes changed, original;
        for (std::size_t i = 0; i < size; ++i) {
            // The sides are drawn independently, so pairs inside the region may be equal; the
            // region's bounds are given, and such pairs are listed like the rest.
            changed.push_back(static_cast<unsigned char>(alphabet[random() % alphabet.size()]));
            original.push_back(static_cast<unsigned char>(alphabet[random() % alphabet.size()]));
        }
        bool strings_mode = round % 4 != 0;
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_EQ(
            listing(changed, original, strings_mode),
            model_listing(changed.data(), original.data(), static_cast<int>(size), strings_mode));
    }
}

// A label and the widest one-line region written with every amount of room left in the
// buffer, down to none: the buffer never holds more than it has, and all reads back.
TEST(Listing, RegionsMeetTheBufferEndWithAnyRoomLeft) {
    auto capture = capture_output();
    Output& out = capture->out;
    Bytes buffer(11, 'a');
    buffer.insert(buffer.end(), 11, 'b');
    // Label and line are 80 characters with the newline, so with less room than that the text
    // can't fit whole, and each smaller room puts the buffer's end at another place in it.
    const std::string lines =
        "1234567: 61 61 61 61 61 61 61 61 61 61 61  [ 62 62 62 62 62 62 62 62 62 62 62 ]\n";
    std::string expected;
    for (std::size_t room = 0; room <= 600; ++room) {
        // The buffer has to be empty here, or the filler, newline included, would not leave
        // exactly room bytes free.
        flush_output(out);
        std::string filler = std::string(OUTPUT_BUFFER_SIZE - room - 1, 'x') + "\n";
        put_text(out, filler);
        write_label(out, 0x1234567);
        // The pointer is to the region's first byte, not the file's: the offset lies far past the
        // 22 bytes held here.
        list_region(out, DiffRegion{0x1234567, 11}, buffer.data(), 11, false);
        ASSERT_LE(out.used, OUTPUT_BUFFER_SIZE) << "room " << room;
        expected += filler + lines;
    }
    EXPECT_EQ(written_output(*capture), expected);
}

// Six digits are a minimum filled with zeros, not a fixed width: 0xFFFFFF is the last offset to
// fit, and larger ones grow up to sixteen digits. 0x100000005 would read 000005 if it were cut to
// 32 bits.
TEST(Label, SixDigitsAtLeast) {
    auto capture = capture_output();
    for (std::uint64_t offset :
         {0ULL, 0x401ULL, 0xFFFFFFULL, 0x1000000ULL, 0x100000005ULL, ~0ULL}) {
        write_label(capture->out, offset);
        put_text(capture->out, "\n");
    }
    EXPECT_EQ(written_output(*capture),
              "000000:\n000401:\nFFFFFF:\n1000000:\n100000005:\nFFFFFFFFFFFFFFFF:\n");
}

}  // namespace
