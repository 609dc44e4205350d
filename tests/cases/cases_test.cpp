// End-to-end table: each row builds a few files in a fresh temp dir, runs one shell
// command line with the built tool, and compares stdout, stderr and the exit status exactly.
// Built with VEXTAL_WINDOWS_TOOL=1, the same rows hold a Windows build of the tool, run
// under Wine, to the same outputs with CR LF line ends; rows that need what only a POSIX
// system has (its devices, pipes as names, control characters in names) are skipped there.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../../src/options.hpp"
#include "../unit/without_colour.hpp"
#include "case_runner.hpp"

namespace {

using cases::Fixture;
using cases::hex;
using cases::rep;
using cases::spaces;

// One row of the tables, filled as an aggregate in member order, so a member put in the middle
// shifts the values of the rows. OutputsAndStatus runs the command as it stands, while the
// coloured test adds an option after its first {bin}.
struct Case {
    // Becomes the last part of the gtest name, so it must be unique within its table and made of
    // ASCII letters, digits and underscores. It is also the key looked up in kPosixOnly: a row
    // renamed here but not there is no longer skipped for a Windows build.
    std::string name;
    // Made in this order, one level at a time, so a directory stands before the files inside it:
    // two_trees lists `a`, then `a/sub`, then `a/sub/changed`.
    std::vector<Fixture> files;
    // Goes to /bin/sh, so quotes, pipes, redirections and `&&` work, and the status is the
    // shell's: for `{bin} a b | cat` it is that of cat, which is why rows of that form expect 0
    // although the files differ.
    std::string command;  // "{bin}" stands for the tool
    // kVersion stands for that text's first line in the same way. Other values are compared whole,
    // after as_written has given them the tool's line ends, unless the command asks for JSON.
    std::string out;      // kUsage stands for the usage text
    std::string err;
    // The rows expect 0 for identical files, 1 for listed differences, 2 for a region over the
    // limit, 3 for misuse, 5 and 6 for a changed or original file that cannot be opened, 7 and 8
    // for one that cannot be read, and 9 for output that cannot be written. Under --git,
    // differences and refusals end with 0. No default is given, so each row has to state its own.
    int status;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ": " << c.command; }

#ifndef VEXTAL_WINDOWS_TOOL
// A build that does not set the macro tests the native tool. The constant below needs a value
// either way, hence the 0.
#define VEXTAL_WINDOWS_TOOL 0
#endif
// Read in plain `if` statements rather than in `#if`, so the branches for both kinds of tool are
// compiled in each build.
constexpr bool kWindowsTool = VEXTAL_WINDOWS_TOOL != 0;

// Rows a Windows build cannot meet: names of POSIX devices and of pipes, which it cannot
// open, and a name holding a TAB, which no Windows file may have.
const std::set<std::string> kPosixOnly = {
    "brief_through_a_pipe",
    "tab_in_name_is_not_quoted",
    "changed_unreadable",
    "original_unreadable",
    "both_unreadable_reports_changed",
    "empty_changed_never_reads_original",
    "changed_from_a_pipe",
    "original_from_a_pipe",
    "process_substitution",
    "fifo",
    "refusal_from_a_pipe",
    "summary_reads_a_pipe_to_its_end",
    "skip_of_a_pipe_is_read_and_dropped",
    "git_added_file",
    "git_deleted_file",
    "tree_links_by_their_targets",
    "tree_never_opens_a_fifo",
};

// `text` with its line ends as the tool under test writes them.
std::string as_written(const std::string& text) {
    // Rows are written with bare "\n" for either tool; here "a\nb" becomes 61 0D 0A 62 for the
    // Windows one. A CR is put before each LF without a look at what precedes it, so text already
    // holding CR LF would come out as CR CR LF.
    if (!kWindowsTool) {
        return text;
    }
    std::string written;
    for (char c : text) {
        if (c == '\n') {
            written += '\r';
        }
        written += c;
    }
    return written;
}

// The usage text after its three free-worded banner lines.
const std::string kUsageBody =
    "\n"
    "Display the byte difference between two almost-identical files.\n"
    "\n"
    "vextal [-o] [-b] [-<n>] <changed file> <original file>\n"
    "\n"
    "  -o    display original filename, not changed\n"
    "  -b    bytes only (no strings)\n"
    "  -<n>  no more than n bytes should differ (default is 88)\n";
// Recognised by comparing the whole `out` of a row, so it cannot be joined with other text. The
// tables copy it while they are initialised, which within one file happens in order of definition,
// so it has to stay above them.
const std::string kUsage = "<usage text>";
// The test gets the real line by running the tool without arguments, so no version number is
// written down here and a new release changes no row.
const std::string kVersion = "<the usage text's first line>";

// Copies the name as it is given. Where the tool is to show a name in quotes the row passes the
// quotes itself, as in header("\"b c.bin\"").
std::string header(const std::string& name) { return "File: " + name + "\n"; }
// Follows the header when no differing byte is found in the range compared. It says nothing of
// lengths: "abc" against "abcdef" gets this line too. The --brief rows and the tree rows expect no
// such line for equal files.
const std::string kIdentical = "Files are identical.\n";
// Expected on stderr, as stdout is the stream that has failed.
const std::string kCannotWrite = "Unable to write output.\n";

// ---- fixtures -------------------------------------------------------------

Fixture directory(const std::string& name) {
    // The offset and the flag take their defaults from Fixture. The flag alone makes this a
    // directory, as write_fixture tests it before it looks at bytes or offset.
    Fixture f{name, ""};
    f.dir = true;
    return f;
}

// A four-byte printable region at offset 0: a string on each side, or hex items with -b.
std::vector<Fixture> abcd_wxyz() { return {{"a", "abcd"}, {"b", "wxyz"}}; }
// A run of four printable bytes is long enough to be shown as a string. On this line a TAB stands
// between the sides; later lines of a longer region are padded with spaces instead.
const std::string kAbcdStrings = "000000: \"abcd\"\t[ \"wxyz\" ]\n";
// The same four bytes under -b, as two-digit upper-case hex: `z` is 7A.
const std::string kAbcdBytes = "000000: 61 62 63 64\t[ 77 78 79 7A ]\n";

// Two regions of control bytes: n bytes at offset 0, three equal bytes, then n + 1 bytes.
// With a limit of n the first is listed and the second refused.
std::vector<Fixture> limit_pair(std::size_t n) {
    // Traced for n = 20: the first region covers offsets 0 to 19, the zeros 20 to 22, and the
    // second starts at 23, which is 0x17, with 21 bytes. Hence "000017: Difference is too great!
    // (21 bytes found.)" in the rows with that limit. Three zeros are needed, as one or two equal
    // bytes would join both runs into one region.
    return {{"a", rep("\x01", n) + rep(std::string(1, '\0'), 3) + rep("\x01", n + 1)},
            {"b", rep("\x81", n) + rep(std::string(1, '\0'), 3) + rep("\x81", n + 1)}};
}
// One listing line of k items per side, 01 on the left and 81 in the brackets.
std::string full_line(const std::string& lead) {
    // Eleven items of three characters make 33, and two spaces bring the bracket to 35 characters
    // after the lead. With a six-digit label and its colon, 7 characters, the bracket stands at
    // column 42, counted from 0.
    return lead + rep(" 01", 11) + "  [" + rep(" 81", 11) + " ]\n";
}
// A continuation line of k items, padded so that its bracket stands under that of a full line: for
// k = 9, 27 characters and 8 spaces make the same 35. k must not go beyond 11, as at 12 the
// unsigned 35 - 36 would wrap to a huge count.
std::string short_line(std::size_t k) {
    return "       " + rep(" 01", k) + spaces(35 - 3 * k) + "[" + rep(" 81", k) + " ]\n";
}
// As wide as "000000:", so items on a continuation line, each with its own leading space, stand
// under those of the first. It stays at seven even below a seven-digit label.
const std::string kIndent = "       ";

// Three regions, one needing look-ahead over two equal bytes; the changed file is shorter.
std::vector<Fixture> piped_pair() {
    // The bytes at 4 to 7 differ, 8 and 9 agree, and 10 differs again. Two equal bytes do not end
    // a region, so 4 to 10 are listed as one. The three `y` at 11 to 13 do end it, and the next
    // region is at 14, or 0x0E. The files are 19 and 20 bytes long, and the extra "!" does not
    // appear in the listing.
    return {{"pa", "0123ABCDxx" + hex("01") + "yyy" + hex("05 06") + "end"},
            {"pb", "0123abcdxx" + hex("02") + "yyy" + hex("07 08") + "end!"}};
}
// Kept without the header line, as the rows reach the same bytes under different names: `pa` in
// one and /dev/stdin in another.
const std::string kPipedListing =
    "000004: \"ABCDxx\" 01\t[ \"abcdxx\" 02 ]\n"
    "00000E: 05 06\t[ 07 08 ]\n";

// A listing far beyond a pipe's buffer: 60000 one-byte regions three bytes apart.
std::vector<Fixture> big_pair() {
    // Three zeros after each differing byte keep the regions apart, so each gets a line of 18
    // bytes, such as "000000: 01\t[ 02 ]" and its line end; 60000 of them come to 1080000 bytes.
    // The zero is built with a count because a literal "\0" would be taken as an empty string.
    const std::string gap = rep(std::string(1, '\0'), 3);
    return {{"big1", rep("\x01" + gap, 60000)}, {"big2", rep("\x02" + gap, 60000)}};
}

// The 41-byte region of the listing samples, at offset 2 after two equal bytes.
std::vector<Fixture> error_warning_pair() {
    // 25 characters of text, 4 bytes, 6 characters beginning with a quote and 6 more bytes make
    // 41. Those first 25 characters hold two quotes, which a listed string doubles, so that string
    // is 27 characters wide between its own quotes.
    const std::string changed =
        "Error: file \"a\" not found" + hex("0D 0A 00 11") + "\"3DUfw" + hex("88 99 AA BB CC DD");
    // Must stay as long as the changed side, 25 + 4 + 6 + 6 bytes. The two agree in single bytes,
    // the 72 at offset 4 and the 00 at offset 0x1D, and one equal byte is too few to split the
    // region.
    const std::string original =
        "Warning: disk is full!!!!" + hex("0A 00 00 10") + "!2CTev" + hex("87 98 A9 BA CB DC");
    // Three equal bytes close the region before the files end, so its end is found by their count
    // and not by the end of input.
    const std::string tail = hex("00 00 00");
    return {{"changed.bin", "MZ" + changed + tail}, {"original.bin", "MZ" + original + tail}};
}

// ---- rows -----------------------------------------------------------------

const std::vector<Case> kUsageCases = {
    {"no_arguments", {}, "{bin}", kUsage, "", 0},
    {"one_file_name", abcd_wxyz(), "{bin} a", kUsage, "", 0},
    {"one_argument_that_would_be_unknown", {}, "{bin} -k", kUsage, "", 0},
    {"question_first", abcd_wxyz(), "{bin} '-?' a b", kUsage, "", 0},
    {"slash_question_first", abcd_wxyz(), "{bin} '/?' a b", kUsage, "", 0},
    {"help_first", abcd_wxyz(), "{bin} --help a b", kUsage, "", 0},
    {"question_after_option_is_unknown", abcd_wxyz(), "{bin} -o '-?' a b", "",
     "Unknown option: -?\n", 3},
    {"help_alone", {}, "{bin} --help", kUsage, "", 0},
    {"help_after_an_option_is_unknown", abcd_wxyz(), "{bin} -b --help a b", "",
     "Unknown option: --help\n", 3},
    {"version_first", abcd_wxyz(), "{bin} --version a b", kVersion, "", 0},
    {"version_after_options", abcd_wxyz(), "{bin} -b --json --version a b", kVersion, "", 0},
    {"version_ends_the_options", {}, "{bin} --version --nope a b", kVersion, "", 0},
    {"version_after_git", {}, "{bin} --git --version f.bin", kVersion, "", 0},
    {"version_alone_is_a_lone_argument", {}, "{bin} --version", kUsage, "", 0},
    {"version_takes_no_value", abcd_wxyz(), "{bin} --version=2 a b", "",
     "Invalid value for --version: 2\n", 3},
    {"help_must_be_the_whole_argument", abcd_wxyz(), "{bin} --helpme a b", "",
     "Unknown option: --helpme\n", 3},
    {"slash_question_later_is_a_name", abcd_wxyz(), "{bin} -o '/?' a", "", "/?: unable to open.\n",
     5},
    {"options_leave_one_name", abcd_wxyz(), "{bin} -b a", kUsage, "", 3},
    {"options_only", {}, "{bin} -o -b -5", kUsage, "", 3},
    {"unknown_option_before_names_run_out", {}, "{bin} -b -k", "", "Unknown option: -k\n", 3},
};

// --brief: one line for a pair that differs in contents or in length, within the range
// compared, and nothing else; patterns leave nothing out of a single pair.
const std::vector<Case> kBriefCases = {
    {"brief_differing", abcd_wxyz(), "{bin} --brief a b", "Files a and b differ\n", "", 1},
    {"brief_identical", {{"a", "same"}, {"b", "same"}}, "{bin} --brief a b", "", "", 0},
    {"brief_one_is_the_start_of_the_other",
     {{"a", "abc"}, {"b", "abcd"}},
     "{bin} --brief a b",
     "Files a and b differ\n",
     "",
     1},
    {"brief_lengths_within_the_range_agree",
     {{"a", "xabc"}, {"b", "abcd"}},
     "{bin} --brief --ignore-initial=1:0 --bytes=3 a b",
     "",
     "",
     0},
    {"brief_differing_after_the_skip",
     {{"a", "xabc"}, {"b", "abcd"}},
     "{bin} --brief --ignore-initial=1:0 a b",
     "Files a and b differ\n",
     "",
     1},
    {"brief_through_a_pipe",
     {{"a", "abc"}, {"b", "abcd"}},
     "cat a | {bin} --brief /dev/stdin b",
     "Files /dev/stdin and b differ\n",
     "",
     1},
    {"brief_summary_counts_the_pair", abcd_wxyz(), "{bin} --brief --summary a b",
     "Files a and b differ\n"
     "Summary: 1 pair compared, 1 differing, 0 only in one tree, 0 errors.\n",
     "", 1},
    {"brief_missing_file", {{"a", "abc"}}, "{bin} --brief a b", "", "b: unable to open.\n", 6},
    {"exclude_leaves_a_single_pair_alone", abcd_wxyz(), "{bin} --brief --exclude='*' a b",
     "Files a and b differ\n", "", 1},
    {"exclude_from_a_missing_file", abcd_wxyz(), "{bin} --exclude-from=none a b", "",
     "--exclude-from: none: unable to open.\n", 3},
    {"exclude_without_a_pattern", abcd_wxyz(), "{bin} --brief --exclude", "",
     "Missing value for --exclude\n", 3},
};

// What an option's text means. The limit's base follows its prefix: -20 is 20, -0x20 is 32 and
// -020 is 16, and text after the digits is dropped. -0, -08 and -0x give no number other than zero
// and are unknown options. For a letter the first one after the dash decides, so -bo is -b and -ob
// is -o. The last number wins: -4 -3 refuses a region of four, while -2 followed by -4 lists it.
// Once the changed file is named, the next argument is the original, even one like -b.
const std::vector<Case> kOptionCases = {
    {"decimal_limit", limit_pair(20), "{bin} -20 a b",
     header("a") + full_line("000000:") + short_line(9) +
         "000017: Difference is too great! (21 bytes found.)\n",
     "", 2},
    {"text_after_the_number_ignored", limit_pair(20), "{bin} -20k a b",
     header("a") + full_line("000000:") + short_line(9) +
         "000017: Difference is too great! (21 bytes found.)\n",
     "", 2},
    {"hex_limit", limit_pair(32), "{bin} -0x20 a b",
     header("a") + full_line("000000:") + full_line(kIndent) + short_line(10) +
         "000023: Difference is too great! (33 bytes found.)\n",
     "", 2},
    {"octal_limit", limit_pair(16), "{bin} -020 a b",
     header("a") + full_line("000000:") + short_line(5) +
         "000013: Difference is too great! (17 bytes found.)\n",
     "", 2},
    {"blank_and_plus_before_number", limit_pair(4), "{bin} '- +4' a b",
     header("a") + "000000: 01 01 01 01\t[ 81 81 81 81 ]\n" +
         "000007: Difference is too great! (5 bytes found.)\n",
     "", 2},
    // Wrapped, -(2^32 - 2) would be 2 and list the region of two. A number beyond the
    // top clamps to a limit whose buffer of almost 4 GiB a run may be refused, so the
    // table of option numbers in the unit tests holds that side.
    {"number_beyond_int_is_clamped_not_wrapped",
     {{"a", "abcd"}, {"b", "xycd"}},
     "{bin} --4294967294 a b",
     header("a") + "000000: Difference is too great! (2 bytes found.)\n",
     "",
     2},
    {"zero_is_unknown", abcd_wxyz(), "{bin} -0 a b", "", "Unknown option: -0\n", 3},
    {"letter_is_unknown", abcd_wxyz(), "{bin} -k a b", "", "Unknown option: -k\n", 3},
    {"octal_without_digits_is_unknown", abcd_wxyz(), "{bin} -08 a b", "", "Unknown option: -08\n",
     3},
    {"hex_without_digits_is_unknown", abcd_wxyz(), "{bin} -0x a b", "", "Unknown option: -0x\n", 3},
    {"lone_dash_is_unknown", abcd_wxyz(), "{bin} - a b", "", "Unknown option: -\n", 3},
    {"unknown_after_good_options_writes_only_the_message", abcd_wxyz(), "{bin} -o -b -5 -k a b", "",
     "Unknown option: -k\n", 3},
    {"bo_is_bytes_only", abcd_wxyz(), "{bin} -bo a b", header("a") + kAbcdBytes, "", 1},
    {"ob_is_original_name_only", abcd_wxyz(), "{bin} -ob a b", header("b") + kAbcdStrings, "", 1},
    {"only_second_character_counts", abcd_wxyz(), "{bin} -bytes -orig a b",
     header("b") + kAbcdBytes, "", 1},
    {"repeated_options_last_number_wins", abcd_wxyz(), "{bin} -2 -o -b -4 -o a b",
     header("b") + kAbcdBytes, "", 1},
    {"later_smaller_number_wins", abcd_wxyz(), "{bin} -4 -3 a b",
     header("a") + "000000: Difference is too great! (4 bytes found.)\n", "", 2},
    {"option_after_changed_name_is_the_original", abcd_wxyz(), "{bin} a -b", "",
     "-b: unable to open.\n", 6},
    {"dash_name_as_original",
     {{"a", "abcd"}, {"-x", "abce"}},
     "{bin} -o a -x",
     header("-x") + "000003: 64\t[ 65 ]\n",
     "",
     1},
    {"arguments_after_original_ignored", abcd_wxyz(), "{bin} a b -k c", header("a") + kAbcdStrings,
     "", 1},
};

// How the File line writes a name: a space brings quotes, a TAB does not, and names beyond ASCII
// come back byte for byte. -o changes which name is shown and leaves the sides alone: in the last
// row `orig.bin` is given as the changed file, so its 65 stays on the left under the other file's
// name. The row with two commands joined by `;` expects both outputs in one text and the status of
// the second.
const std::vector<Case> kHeaderCases = {
    {"space_in_name_is_quoted",
     {{"new file.bin", "abcd"}, {"orig.bin", "abce"}},
     "{bin} 'new file.bin' orig.bin",
     "File: \"new file.bin\"\n000003: 64\t[ 65 ]\n",
     "",
     1},
    {"tab_in_name_is_not_quoted",
     {{"tab\tname", "abcd"}, {"o", "abce"}},
     "{bin} \"$(printf 'tab\\tname')\" o",
     "File: tab\tname\n000003: 64\t[ 65 ]\n",
     "",
     1},
    {"original_shown_bare",
     {{"new file.bin", "abcd"}, {"orig.bin", "abce"}},
     "{bin} -o 'new file.bin' orig.bin",
     "File: orig.bin\n000003: 64\t[ 65 ]\n",
     "",
     1},
    {"names_beyond_ascii_print_back_as_typed",
     {{"änderung.bin", "abcd"}, {"neue änderung.bin", "abcd"}, {"原本.bin", "abce"}},
     "{bin} 'neue änderung.bin' 原本.bin; {bin} -o änderung.bin 原本.bin",
     "File: \"neue änderung.bin\"\n000003: 64\t[ 65 ]\nFile: 原本.bin\n000003: 64\t[ 65 ]\n",
     "",
     1},
    {"original_shown_quoted",
     {{"new file.bin", "abcd"}, {"orig.bin", "abce"}},
     "{bin} -o orig.bin 'new file.bin'",
     "File: \"new file.bin\"\n000003: 65\t[ 64 ]\n",
     "",
     1},
};

// Bytes are compared up to the end of the shorter file, so an empty file or a prefix counts as
// identical. In the linked pair of ten bytes, a skip of 2 and a limit of 5 must still report 5
// bytes compared. With skips 1:0 the file "aaab" is held against itself as "aab" against "aaa",
// which differs in the third byte, at offset 3 of the changed file.
const std::vector<Case> kIdenticalCases = {
    {"both_empty", {{"e1", ""}, {"e2", ""}}, "{bin} e1 e2", header("e1") + kIdentical, "", 0},
    {"changed_empty", {{"e", ""}, {"a", "abcd"}}, "{bin} e a", header("e") + kIdentical, "", 0},
    {"original_empty", {{"a", "abcd"}, {"e", ""}}, "{bin} a e", header("a") + kIdentical, "", 0},
    {"changed_is_a_prefix",
     {{"p", "abc"}, {"a", "abcdef"}},
     "{bin} p a",
     header("p") + kIdentical,
     "",
     0},
    {"original_is_a_prefix",
     {{"a", "abcdef"}, {"p", "abc"}},
     "{bin} a p",
     header("a") + kIdentical,
     "",
     0},
    {"same_file_twice",
     {{"a", hex("00 0D 0A 1A FF")}},
     "{bin} a a",
     header("a") + kIdentical,
     "",
     0},
    // One file under two names is identical from the same place on, with all its bytes
    // counted as compared; from different places it is compared as two files are.
    {"hard_link_counts_every_byte",
     {{"a", "0123456789"}},
     "ln a b && {bin} --summary --ignore-initial=2 --bytes=5 a b",
     header("a") + kIdentical + "Summary: 0 regions, 0 differing bytes, 5 bytes compared.\n",
     "",
     0},
    {"hard_link_from_other_places_is_compared",
     {{"a", "aaab"}},
     "ln a b && {bin} --ignore-initial=1:0 a b",
     header("a") + "000003: 62\t[ 61 ]\n",
     "",
     1},
    {"line_end_and_eof_bytes_read_as_they_are",
     {{"a", hex("0D 0A 1A 00 01 0D 0A")}, {"b", hex("0D 0A 1A 00 02 0D 0A")}},
     "{bin} a b",
     header("a") + "000004: 01\t[ 02 ]\n",
     "",
     1},
};

// The third value of each fixture is its offset, so both files begin with a hole of 0xFFFFFC bytes
// that agree. One byte differs there, three zeros carry the offset to 0x1000000, and the 12 bytes
// that follow need a label of seven digits. They fill one line of eleven items and one of a single
// item, whose indent stays as wide as below a six-digit label.
const std::vector<Case> kLabelCases = {
    {"six_then_seven_digits_past_16_mib",
     {{"big1", hex("01 00 00 00") + rep("\x01", 12), 0xFFFFFC},
      {"big2", hex("81 00 00 00") + rep("\x81", 12), 0xFFFFFC}},
     "{bin} big1 big2",
     header("big1") + "FFFFFC: 01\t[ 81 ]\n" + full_line("1000000:") + short_line(1),
     "",
     1},
};

// D: the bytes differ, E: equal bytes (EE on both sides).
const std::vector<Case> kRegionCases = {
    {"three_equal_pairs_end_a_region",
     {{"a", hex("01 EE EE EE 05 EE EE EE")}, {"b", hex("81 EE EE EE 85 EE EE EE")}},
     "{bin} a b",
     header("a") + "000000: 01\t[ 81 ]\n000004: 05\t[ 85 ]\n",
     "",
     1},
    {"differing_run_D_D_D_E_E_E",
     {{"a", hex("01 02 03 EE EE EE")}, {"b", hex("81 82 83 EE EE EE")}},
     "{bin} a b",
     header("a") + "000000: 01 02 03\t[ 81 82 83 ]\n",
     "",
     1},
    {"one_equal_pair_joins_D_E_D",
     {{"a", hex("01 EE 03")}, {"b", hex("81 EE 83")}},
     "{bin} a b",
     header("a") + "000000: 01 EE 03\t[ 81 EE 83 ]\n",
     "",
     1},
    {"two_equal_pairs_join_D_E_E_D",
     {{"a", hex("01 EE EE 04")}, {"b", hex("81 EE EE 84")}},
     "{bin} a b",
     header("a") + "000000: 01 EE EE 04\t[ 81 EE EE 84 ]\n",
     "",
     1},
    {"D_E_E_D_E_D_E_E_E",
     {{"a", hex("01 EE EE 04 EE 06 EE EE EE")}, {"b", hex("81 EE EE 84 EE 86 EE EE EE")}},
     "{bin} a b",
     header("a") + "000000: 01 EE EE 04 EE 06\t[ 81 EE EE 84 EE 86 ]\n",
     "",
     1},
    {"D_E_E_then_changed_ends",
     {{"a", hex("01 EE EE")}, {"b", hex("81 EE EE 99 99")}},
     "{bin} a b",
     header("a") + "000000: 01\t[ 81 ]\n",
     "",
     1},
    {"D_E_then_original_ends",
     {{"a", hex("01 EE 77 77")}, {"b", hex("81 EE")}},
     "{bin} a b",
     header("a") + "000000: 01\t[ 81 ]\n",
     "",
     1},
    {"D_D_then_shorter_ends",
     {{"a", hex("01 02")}, {"b", hex("81 82 83")}},
     "{bin} a b",
     header("a") + "000000: 01 02\t[ 81 82 ]\n",
     "",
     1},
};

// The limit is the largest region still listed: five bytes pass with -5 and are refused with -4. A
// refusal leaves earlier regions in the output, gives the region's offset and whole size, and ends
// with 2. For the default of 88, the listed region takes eight lines of eleven items, and the
// refused one starts at 88 + 3 = 91, which is 0x5B. A negative limit has no effect on files that
// agree, as there is no region to refuse.
const std::vector<Case> kLimitCases = {
    {"region_of_exactly_the_limit_listed",
     {{"a", hex("01 EE EE EE 05 05 05 05 05")}, {"b", hex("81 EE EE EE 85 85 85 85 85")}},
     "{bin} -5 a b",
     header("a") + "000000: 01\t[ 81 ]\n000004: 05 05 05 05 05\t[ 85 85 85 85 85 ]\n",
     "",
     1},
    {"one_over_the_limit_refused_after_earlier_regions",
     {{"a", hex("01 EE EE EE 05 05 05 05 05")}, {"b", hex("81 EE EE EE 85 85 85 85 85")}},
     "{bin} -4 a b",
     header("a") + "000000: 01\t[ 81 ]\n000004: Difference is too great! (5 bytes found.)\n",
     "",
     2},
    {"default_limit_is_88", limit_pair(88), "{bin} a b",
     header("a") + full_line("000000:") + rep(full_line(kIndent), 7) +
         "00005B: Difference is too great! (89 bytes found.)\n",
     "", 2},
    {"whole_region_counted_past_the_limit",
     {{"a", rep("a", 1000)}, {"b", rep("b", 1000)}},
     "{bin} a b",
     header("a") + "000000: Difference is too great! (1000 bytes found.)\n",
     "",
     2},
    // The buffer is twice the limit as a 32-bit size: -5 asks for almost 4 GiB, which a
    // run may be refused, but a limit 8 above the lowest asks for 16 bytes. Every negative
    // limit refuses alike.
    {"negative_limit_refuses_every_region", abcd_wxyz(), "{bin} --2147483640 a b",
     header("a") + "000000: Difference is too great! (4 bytes found.)\n", "", 2},
    {"negative_limit_identical_files",
     {{"a", "abcd"}, {"p", "ab"}},
     "{bin} --2147483640 a p",
     header("a") + kIdentical,
     "",
     0},
    {"smallest_limit_refuses_every_region", abcd_wxyz(), "{bin} --0x80000000 a b",
     header("a") + "000000: Difference is too great! (4 bytes found.)\n", "", 2},
};

// How a region is laid out. A line takes eleven hex items or strings of like width: 30 characters,
// their quotes and a space make 33 columns, as eleven items do. Three printable bytes stay hex,
// four become a string. When a line's end leaves only "ABC" of a string, those bytes are shown as
// hex, so that line holds twelve items. Both sides of a line cover the same bytes: against eleven
// hex items a string is cut to "abcdefghijk", and "lmno" goes to the next line. The raw string in
// the first row counts on its exact spaces.
const std::vector<Case> kListingCases = {
    {"sample_strings", error_warning_pair(), "{bin} changed.bin original.bin",
     header("changed.bin") +
         R"(000002: "Error: file ""a"" not found" 0D  [ "Warning: disk is full!!!!" 0A ]
        0A 00 11 """3DUfw" 88 99 AA BB    [ 00 00 10 "!2CTev" 87 98 A9 BA ]
        CC DD                             [ CB DC ]
)",
     "", 1},
    {"sample_bytes_only", error_warning_pair(), "{bin} -b changed.bin original.bin",
     header("changed.bin") +
         "000002: 45 72 72 6F 72 3A 20 66 69 6C 65  [ 57 61 72 6E 69 6E 67 3A 20 64 69 ]\n"
         "        20 22 61 22 20 6E 6F 74 20 66 6F  [ 73 6B 20 69 73 20 66 75 6C 6C 21 ]\n"
         "        75 6E 64 0D 0A 00 11 22 33 44 55  [ 21 21 21 0A 00 00 10 21 32 43 54 ]\n"
         "        66 77 88 99 AA BB CC DD" +
         spaces(11) + "[ 65 76 87 98 A9 BA CB DC ]\n",
     "", 1},
    {"sample_two_bytes_at_0x401",
     {{"patched.exe", rep(std::string(1, '\0'), 0x401) + hex("90 90 C3 C3 C3")},
      {"orig.exe", rep(std::string(1, '\0'), 0x401) + hex("74 05 C3 C3 C3 C3")}},
     "{bin} patched.exe orig.exe",
     header("patched.exe") + "000401: 90 90\t[ 74 05 ]\n",
     "",
     1},
    {"three_printable_and_a_quote_stay_hex",
     {{"a", "a\"b" + hex("01")}, {"b", "xyz" + hex("02")}},
     "{bin} a b",
     header("a") + "000000: 61 22 62 01\t[ 78 79 7A 02 ]\n",
     "",
     1},
    {"thirty_five_printable_bytes",
     {{"a", "abcdefghijklmnopqrstuvwxyz012345678"}, {"b", "ABCDEFGHIJKLMNOPQRSTUVWXYZ987654321"}},
     "{bin} a b",
     header("a") +
         "000000: \"abcdefghijklmnopqrstuvwxyz0123\"  [ \"ABCDEFGHIJKLMNOPQRSTUVWXYZ9876\" ]\n" +
         kIndent + " \"45678\"" + spaces(27) + "[ \"54321\" ]\n",
     "",
     1},
    {"string_cut_at_line_end_prints_as_hex",
     {{"a", hex("01 02 03 04 05 06 07 08 09") + "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"b", hex("81 82 83 84 85 86 87 88 89") + "abcdefghijklmnopqrstuvwxyz"}},
     "{bin} a b",
     header("a") +
         "000000: 01 02 03 04 05 06 07 08 09 41 42 43  [ 81 82 83 84 85 86 87 88 89 61 62 63 ]\n" +
         kIndent + " \"DEFGHIJKLMNOPQRSTUVWXYZ\"" + spaces(9) + "[ \"defghijklmnopqrstuvwxyz\" ]\n",
     "",
     1},
    {"wider_side_decides_the_line",
     {{"a", "abcdefghijklmno"}, {"b", hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")}},
     "{bin} a b",
     header("a") + "000000: \"abcdefghijk\"\t[ 01 02 03 04 05 06 07 08 09 0A 0B ]\n" + kIndent +
         " \"lmno\"" + spaces(28) + "[ 0C 0D 0E 0F ]\n",
     "",
     1},
};

// A file that cannot be opened leaves stdout empty, while one that fails in reading comes after
// the File line is out. /proc/self/mem serves for the second kind: it opens, but reading from its
// start fails. When both files are at fault, the changed one is reported. An empty changed file
// still needs an original that opens, which gives 6 for a missing one, but no byte of it is read,
// so the last row ends as identical.
const std::vector<Case> kFailureCases = {
    {"changed_missing", abcd_wxyz(), "{bin} nosuch a", "", "nosuch: unable to open.\n", 5},
    {"original_missing", abcd_wxyz(), "{bin} a nosuch", "", "nosuch: unable to open.\n", 6},
    {"both_missing_reports_changed",
     {},
     "{bin} nosuch1 nosuch2",
     "",
     "nosuch1: unable to open.\n",
     5},
    {"empty_changed_still_opens_original",
     {{"e", ""}},
     "{bin} e nosuch",
     "",
     "nosuch: unable to open.\n",
     6},
    {"changed_is_a_directory",
     {{"a", "abcd"}, directory("d")},
     "{bin} d a",
     "",
     "d: unable to open.\n",
     5},
    {"original_is_a_directory",
     {{"a", "abcd"}, directory("d")},
     "{bin} a d",
     "",
     "d: unable to open.\n",
     6},
    {"changed_unreadable", abcd_wxyz(), "{bin} /proc/self/mem a", header("/proc/self/mem"),
     "/proc/self/mem: unable to read.\n", 7},
    {"original_unreadable", abcd_wxyz(), "{bin} a /proc/self/mem", header("a"),
     "/proc/self/mem: unable to read.\n", 8},
    {"both_unreadable_reports_changed",
     {},
     "{bin} /proc/self/mem /proc/self/mem",
     header("/proc/self/mem"),
     "/proc/self/mem: unable to read.\n",
     7},
    {"empty_changed_never_reads_original",
     {{"e", ""}},
     "{bin} e /proc/self/mem",
     header("e") + kIdentical,
     "",
     0},
};

// Writes to /dev/full fail for want of space, so a listing, a refusal, the usage text and the
// identical line must each end with 9. A run with nothing for stdout keeps its own status, 5. In
// the last row the ignored SIGPIPE is inherited by the tool, so that its write fails instead of
// killing it. The listing of big_pair is too long for the pipe to hold once `head` has left with
// one byte. The tool's status goes through a file, as the pipeline's own would be that of `head`.
const std::vector<Case> kOutputFailureCases = {
    {"full_device_listing", abcd_wxyz(), "{bin} a b >/dev/full", "", kCannotWrite, 9},
    {"full_device_refusal", abcd_wxyz(), "{bin} -2 a b >/dev/full", "", kCannotWrite, 9},
    {"full_device_usage", {}, "{bin} >/dev/full", "", kCannotWrite, 9},
    {"full_device_identical", abcd_wxyz(), "{bin} a a >/dev/full", "", kCannotWrite, 9},
    {"full_device_unused_on_open_error", abcd_wxyz(), "{bin} nosuch a >/dev/full", "",
     "nosuch: unable to open.\n", 5},
    {"closed_stdout", abcd_wxyz(), "{bin} a b >&-", "", kCannotWrite, 9},
    {"reader_gone_with_sigpipe_ignored", big_pair(),
     "(trap '' PIPE; {bin} big1 big2; echo $? >status) | head -c 1; exit \"$(cat status)\"", "F",
     kCannotWrite, 9},
};

// One pair read from files, from stdin on either side, from two pipes and from a fifo has to give
// one listing, with only the name in the header changed. Process substitution needs bash, as plain
// sh need not have it. The writer of the fifo runs in the background because its open waits for a
// reader; in the foreground the tool would not be started.
const std::vector<Case> kStreamCases = {
    {"files", piped_pair(), "{bin} pa pb", header("pa") + kPipedListing, "", 1},
    {"changed_from_a_pipe", piped_pair(), "cat pa | {bin} /dev/stdin pb",
     header("/dev/stdin") + kPipedListing, "", 1},
    {"original_from_a_pipe", piped_pair(), "cat pb | {bin} pa /dev/stdin",
     header("pa") + kPipedListing, "", 1},
    {"process_substitution", piped_pair(), "cat pa | bash -c '{bin} /dev/stdin <(cat pb)'",
     header("/dev/stdin") + kPipedListing, "", 1},
    {"fifo", piped_pair(), "mkfifo f && { cat pb >f & } && {bin} pa f",
     header("pa") + kPipedListing, "", 1},
    {"refusal_from_a_pipe", limit_pair(4), "cat a | {bin} -4 /dev/stdin b",
     header("/dev/stdin") + "000000: 01 01 01 01\t[ 81 81 81 81 ]\n" +
         "000007: Difference is too great! (5 bytes found.)\n",
     "", 2},
};

// A 16-byte header that always differs, then data that differs at data offset 4 and, in
// the changed file only, goes on for three bytes more.
std::vector<Fixture> headed_pair() {
    // After the 16 bytes of header the changed file holds "dataXdata++" and the original
    // "datadata". At data offset 4, "Xdat" faces "data" and all four bytes differ, so the label is
    // 16 + 4 = 20, or 0x14. Eight bytes are compared, and the changed file has 11 - 8 = 3 left
    // over.
    return {{"new", "HEADER-new-00001dataXdata++"}, {"old", "HEADER-old-00002datadata"}};
}
// The same data, after a header of another length in the original.
std::vector<Fixture> shifted_pair() {
    // The difference lies at data offset 4 on both sides, so its label tells which file is
    // counted: 10 + 4 = 14, or 0x0E, in the changed file, and 4 + 4 = 8 in the original, which -o
    // selects.
    return {{"new", "0123456789dataXdata"}, {"old", "0123datadata"}};
}

// Skips and --bytes narrow what is compared, while labels stay offsets in the whole file. With
// --bytes=6 after the 16-byte header, the four differing bytes are cut to two, 58 64 against 64
// 61. The summary counts differing bytes and not region sizes: "aXcXe" against "abcde" is one
// region of three bytes with two that differ. It is left out after a refusal. A bad value is found
// before any file is opened, as the row with two missing files shows; 8E is 2^63, one more than a
// signed 64-bit number holds.
const std::vector<Case> kRangeCases = {
    {"skip_both_labels_stay_file_offsets", headed_pair(), "{bin} --ignore-initial=16 new old",
     header("new") + "000014: \"Xdat\"\t[ \"data\" ]\n", "", 1},
    {"skip_as_next_argument_in_hex", headed_pair(), "{bin} --ignore-initial 0x10 new old",
     header("new") + "000014: \"Xdat\"\t[ \"data\" ]\n", "", 1},
    {"unequal_skips_label_in_the_changed_file", shifted_pair(),
     "{bin} --ignore-initial=10:4 new old", header("new") + "00000E: \"Xdat\"\t[ \"data\" ]\n", "",
     1},
    {"unequal_skips_label_in_the_original_with_o", shifted_pair(),
     "{bin} -o --ignore-initial=10:4 new old", header("old") + "000008: \"Xdat\"\t[ \"data\" ]\n",
     "", 1},
    {"limit_ends_a_region_at_its_last_difference_before_it", headed_pair(),
     "{bin} -b --ignore-initial=16 --bytes=6 new old", header("new") + "000014: 58 64\t[ 64 61 ]\n",
     "", 1},
    {"limit_before_the_first_difference", headed_pair(),
     "{bin} --ignore-initial=16 --bytes=4 new old", header("new") + kIdentical, "", 0},
    {"skip_past_the_end_is_identical", headed_pair(), "{bin} --ignore-initial=1M new old",
     header("new") + kIdentical, "", 0},
    {"with_b_and_a_small_limit", headed_pair(), "{bin} --bytes=16 -b -2 --ignore-initial=0 new old",
     header("new") + "000007: Difference is too great! (3 bytes found.)\n", "", 2},
    {"summary_after_a_listing_with_the_longer_file", headed_pair(),
     "{bin} --summary --ignore-initial=16 new old",
     header("new") + "000014: \"Xdat\"\t[ \"data\" ]\n" +
         "Summary: 1 region, 4 differing bytes, 8 bytes compared; the changed file is 3 bytes "
         "longer.\n",
     "", 1},
    {"summary_singular_and_the_original_longer",
     {{"a", "x"}, {"b", "yz"}},
     "{bin} --summary a b",
     header("a") + "000000: 78\t[ 79 ]\n" +
         "Summary: 1 region, 1 differing byte, 1 byte compared; the original file is 1 byte "
         "longer.\n",
     "",
     1},
    {"summary_of_identical_files_within_the_limit", headed_pair(),
     "{bin} --summary --bytes=4 --ignore-initial=16 new old",
     header("new") + kIdentical + "Summary: 0 regions, 0 differing bytes, 4 bytes compared.\n", "",
     0},
    {"summary_counts_pairs_not_region_sizes",
     {{"a", "aXcXe"}, {"b", "abcde"}},
     "{bin} -b --summary a b",
     header("a") + "000001: 58 63 58\t[ 62 63 64 ]\n" +
         "Summary: 1 region, 2 differing bytes, 5 bytes compared.\n",
     "",
     1},
    {"no_summary_after_a_refusal", limit_pair(4), "{bin} --summary -4 a b",
     header("a") + "000000: 01 01 01 01\t[ 81 81 81 81 ]\n" +
         "000007: Difference is too great! (5 bytes found.)\n",
     "", 2},
    {"summary_reads_a_pipe_to_its_end", headed_pair(),
     "cat new | {bin} --summary --ignore-initial=16 /dev/stdin old",
     header("/dev/stdin") + "000014: \"Xdat\"\t[ \"data\" ]\n" +
         "Summary: 1 region, 4 differing bytes, 8 bytes compared; the changed file is 3 bytes "
         "longer.\n",
     "", 1},
    {"skip_of_a_pipe_is_read_and_dropped", shifted_pair(),
     "cat new | {bin} --ignore-initial=10:4 /dev/stdin old",
     header("/dev/stdin") + "00000E: \"Xdat\"\t[ \"data\" ]\n", "", 1},
    {"bad_value", abcd_wxyz(), "{bin} --bytes=abc a b", "", "Invalid value for --bytes: abc\n", 3},
    {"bad_suffix", abcd_wxyz(), "{bin} --ignore-initial=1X a b", "",
     "Invalid value for --ignore-initial: 1X\n", 3},
    {"bad_skip_pair", abcd_wxyz(), "{bin} --ignore-initial=1:2:3 a b", "",
     "Invalid value for --ignore-initial: 1:2:3\n", 3},
    {"overflowing_value", abcd_wxyz(), "{bin} --bytes=8E a b", "",
     "Invalid value for --bytes: 8E\n", 3},
    {"missing_value", {}, "{bin} -o --bytes", "", "Missing value for --bytes\n", 3},
    {"value_for_a_switch", abcd_wxyz(), "{bin} --summary=1 a b", "",
     "Invalid value for --summary: 1\n", 3},
    {"misuse_opens_no_file",
     {},
     "{bin} --bytes=x missing missing",
     "",
     "Invalid value for --bytes: x\n",
     3},
    {"unknown_long_option", abcd_wxyz(), "{bin} --frobnicate a b", "",
     "Unknown option: --frobnicate\n", 3},
};

// Writes the bytes printf makes of `text` into `file` at `offset`, over what is there.
std::string write_at(const std::string& file, std::uint64_t offset, const std::string& text) {
    // Makes one step of a shell command. With bs=1 the seek counts bytes, and conv=notrunc keeps
    // what lies after the written bytes, which dd would otherwise cut off. `text` is printf's
    // format inside single quotes, so escapes such as \\007 work, but a `%` or a single quote
    // would change the command. The trailing `&& ` lets calls be strung together, and something
    // must follow the last one.
    return "printf '" + text + "' | dd of=" + file + " bs=1 seek=" + std::to_string(offset) +
           " conv=notrunc status=none && ";
}

// Two sparse files of 16 MiB, large enough to be searched on threads, holes in both but
// where written: the same bytes with one changed at 1 MiB, stored zeros facing a hole at
// 2 MiB, data with a non-zero byte facing a hole at 3 MiB (in the changed file) and at
// 3.5 MiB (in the original), a byte changed at 12 MiB after a long shared hole, and 3
// bytes more of hole at the original's end.
const std::string kSparsePair =
    "truncate -s 16M a && truncate -s 16777219 b && " + write_at("a", 0x100000, "ABCD") +
    write_at("b", 0x100000, "ABxD") + write_at("b", 0x200000, "\\000\\000\\000\\000") +
    write_at("a", 0x300000, "\\000\\007\\000") + write_at("b", 0x380000, "\\001") +
    write_at("a", 0xC00000, "x") + write_at("b", 0xC00000, "y");
// Four lines, one for each place where the values differ. ABCD against ABxD differs in its third
// byte, so at 0x100002. The stored zeros at 0x200000 face a hole and give no line. Of the three
// bytes written at 0x300000 only the middle one is not zero, hence 300001. Either side may hold
// the hole, and it is listed as 00.
const std::string kSparseListing =
    "100002: 43\t[ 78 ]\n300001: 07\t[ 00 ]\n380000: 00\t[ 01 ]\nC00000: 78\t[ 79 ]\n";

// Holes are zeros, passed over where both files have one and never read: the listing is
// what reading every byte gives.
const std::vector<Case> kHoleCases = {
    {"sparse_pair", {}, kSparsePair + "{bin} a b", header("a") + kSparseListing, "", 1},
    {"sparse_pair_summary",
     {},
     kSparsePair + "{bin} --summary a b",
     header("a") + kSparseListing +
         "Summary: 4 regions, 4 differing bytes, 16777216 bytes compared; the original file is 3 "
         "bytes longer.\n",
     "",
     1},
    {"sparse_pair_after_a_skip",
     {},
     kSparsePair + "{bin} --ignore-initial=0x100003 a b",
     header("a") + "300001: 07\t[ 00 ]\n380000: 00\t[ 01 ]\nC00000: 78\t[ 79 ]\n",
     "",
     1},
    // The changed file 512 KiB on: every stretch of data faces a hole.
    {"sparse_pair_after_unequal_skips",
     {},
     kSparsePair + "{bin} --summary --ignore-initial=512K:0 a b",
     header("a") + "100000: \"ABCD\"\t[ 00 00 00 00 ]\n180000: 00 00 00 00\t[ \"ABxD\" ]\n" +
         "300001: 07\t[ 00 ]\n400000: 00\t[ 01 ]\nC00000: 78\t[ 00 ]\nC80000: 00\t[ 79 ]\n" +
         "Summary: 6 regions, 12 differing bytes, 16252928 bytes compared; the original file is "
         "524291 bytes longer.\n",
     "",
     1},
};

// git runs its driver as: path old-file old-hex old-mode new-file new-hex new-mode.
const std::vector<Case> kGitCases = {
    {"git_changed_file",
     {{"old", "abcdef"}, {"new", "abXdefgh"}},
     "{bin} --git f.bin old 1111 100644 new 2222 100644",
     header("f.bin") + "000002: 58\t[ 63 ]\n" + "The changed file is 2 bytes longer.\n" +
         "Summary: 1 region, 1 differing byte, 6 bytes compared; the changed file is 2 bytes "
         "longer.\n",
     "",
     0},
    {"git_identical_content",
     {{"old", "same"}, {"new", "same"}},
     "{bin} --git f.bin old 1111 100644 new 1111 100755",
     header("f.bin") + "Mode changed from 100644 to 100755.\n" + kIdentical +
         "Summary: 0 regions, 0 differing bytes, 4 bytes compared.\n",
     "",
     0},
    {"git_renamed_shows_the_new_path_quoted",
     {{"old", "abcd"}, {"new", "abce"}},
     "{bin} --git a.bin old 1111 100644 new 2222 100644 'b c.bin' 'similarity index 75%'",
     header("\"b c.bin\"") + "Renamed from a.bin.\n" + "000003: 65\t[ 64 ]\n" +
         "Summary: 1 region, 1 differing byte, 4 bytes compared.\n",
     "",
     0},
    {"git_added_file",
     {{"new", "123456789"}},
     "{bin} --git n.bin /dev/null . . new 2222 100644",
     header("n.bin") + "New file, 9 bytes.\n",
     "",
     0},
    {"git_deleted_file",
     {{"old", "x"}},
     "{bin} --git d.bin old 1111 100644 /dev/null . .",
     header("d.bin") + "Deleted file, 1 byte.\n",
     "",
     0},
    {"git_renamed_with_a_space_and_a_new_mode",
     {{"old", "abcd"}, {"new", "abcd"}},
     "{bin} --git 'old name.bin' old 1111 100644 new 1111 100755 new.bin 'similarity index 100%'",
     header("new.bin") + "Renamed from \"old name.bin\".\n" +
         "Mode changed from 100644 to 100755.\n" + kIdentical +
         "Summary: 0 regions, 0 differing bytes, 4 bytes compared.\n",
     "",
     0},
    {"git_cut_short_agreeing_as_far_as_it_goes",
     {{"old", "abcdef"}, {"new", "abc"}},
     "{bin} --git f.bin old 1111 100644 new 2222 100644",
     header("f.bin") + "The original file is 3 bytes longer.\n" +
         "Summary: 0 regions, 0 differing bytes, 3 bytes compared; the original file is 3 bytes "
         "longer.\n",
     "",
     0},
    {"git_brief_names_both_paths_of_a_rename",
     {{"old", "abcd"}, {"new", "abcdX"}},
     "{bin} --brief --git a.bin old 1111 100644 new 2222 100644 b.bin 'similarity index 80%'",
     "Files b.bin and a.bin differ\n",
     "",
     0},
    {"git_brief_added_file",
     {{"new", "1"}},
     "{bin} --brief --git n.bin /dev/null . . new 2 100644",
     "Files n.bin and /dev/null differ\n",
     "",
     0},
    {"git_mode_that_git_never_gives",
     {{"old", "a"}, {"new", "b"}},
     "{bin} --json --git f.bin old 1111 '100\"644' new 2222 100644",
     "",
     "--git: not a file mode: 100\"644\n",
     3},
    {"git_unmerged_path", {}, "{bin} --git u.bin", header("u.bin") + "Unmerged path.\n", "", 0},
    {"git_refusal_ends_zero", limit_pair(4), "{bin} -4 --git f.bin b 1 100644 a 2 100644",
     header("f.bin") + "000000: 01 01 01 01\t[ 81 81 81 81 ]\n" +
         "000007: Difference is too great! (5 bytes found.)\n",
     "", 0},
    {"git_missing_file_keeps_its_status",
     {{"old", "x"}},
     "{bin} --git f.bin old 1 100644 gone 2 100644",
     "",
     "gone: unable to open.\n",
     5},
    {"git_wrong_argument_count",
     {},
     "{bin} --git a b c",
     "",
     "--git takes the 1, 7 or 9 arguments git gives a diff driver.\n",
     3},
    // git's text of a copy says "copy from", of a rename "rename from".
    {"git_copied_is_not_renamed",
     {{"old", "abcd"}, {"new", "abce"}},
     "{bin} --git 'a b.bin' old 1111 100644 new 2222 100644 c.bin "
     "\"$(printf 'similarity index 75%%\\ncopy from a b.bin\\ncopy to c.bin\\n')\"",
     header("c.bin") + "Copied from \"a b.bin\".\n" + "000003: 65\t[ 64 ]\n" +
         "Summary: 1 region, 1 differing byte, 4 bytes compared.\n",
     "",
     0},
    {"git_renamed_with_git_s_whole_text",
     {{"old", "abcd"}, {"new", "abcd"}},
     "{bin} --git a.bin old 1111 100644 new 1111 100644 c.bin "
     "\"$(printf 'similarity index 100%%\\nrename from a.bin\\nrename to c.bin\\n')\"",
     header("c.bin") + "Renamed from a.bin.\n" + kIdentical +
         "Summary: 0 regions, 0 differing bytes, 4 bytes compared.\n",
     "",
     0},
    {"git_json_added_file_differs",
     {{"new", "123456789"}},
     "{bin} --json --git n.bin /dev/null . . new 2222 100644",
     "{\"type\":\"begin\",\"changed\":{\"path\":{\"text\":\"n.bin\"}},"
     "\"original\":{\"path\":{\"text\":\"n.bin\"}}}\n"
     "{\"type\":\"end\",\"status\":1,\"regions\":0,\"differing_bytes\":0,\"compared\":0,"
     "\"changed\":{\"length\":9},\"original\":{\"length\":0}}\n",
     "",
     0},
    {"git_json_deleted_file_differs",
     {{"old", "x"}},
     "{bin} --json --git d.bin old 1111 100644 /dev/null . .",
     "{\"type\":\"begin\",\"changed\":{\"path\":{\"text\":\"d.bin\"}},"
     "\"original\":{\"path\":{\"text\":\"d.bin\"}}}\n"
     "{\"type\":\"end\",\"status\":1,\"regions\":0,\"differing_bytes\":0,\"compared\":0,"
     "\"changed\":{\"length\":0},\"original\":{\"length\":1}}\n",
     "",
     0},
    {"git_json_added_file_that_cannot_be_opened_ends",
     {},
     "{bin} --json --git n.bin /dev/null . . gone 2222 100644",
     "{\"type\":\"begin\",\"changed\":{\"path\":{\"text\":\"n.bin\"}},"
     "\"original\":{\"path\":{\"text\":\"n.bin\"}}}\n"
     "{\"type\":\"error\",\"path\":{\"text\":\"gone\"},\"message\":\"unable to open\","
     "\"status\":5}\n"
     "{\"type\":\"end\",\"status\":5}\n",
     "gone: unable to open.\n",
     5},
    {"git_brief_unmerged_path_is_quiet", {}, "{bin} --brief --git u.bin", "", "", 0},
    {"git_json_brief_unmerged_path_is_quiet", {}, "{bin} --json --brief --git u.bin", "", "", 0},
    // git writes a mode as six octal digits.
    {"git_mode_of_three_digits",
     {{"old", "a"}, {"new", "b"}},
     "{bin} --json --git f.bin old 1111 644 new 2222 644",
     "",
     "--git: not a file mode: 644\n",
     3},
    {"git_mode_of_seven_digits",
     {{"old", "a"}, {"new", "b"}},
     "{bin} --git f.bin old 1111 100644 new 2222 1006440",
     "",
     "--git: not a file mode: 1006440\n",
     3},
    // diff.NAME.command = vextal --git --brief: git appends its arguments to it.
    {"git_long_options_after_git",
     {{"old", "abcd"}, {"new", "abXd"}},
     "{bin} --git --brief --bytes 2 f.bin old 1111 100644 new 2222 100644 && "
     "{bin} --git --brief --bytes=3 f.bin old 1111 100644 new 2222 100644",
     "Files f.bin and f.bin differ\n",
     "",
     0},
    {"git_short_option_after_git_is_git_s_path",
     {{"old", "abcd"}, {"new", "abXd"}},
     "{bin} --git -b -- --f.bin old 1111 100644 new 2222 100644",
     "",
     "--git: not a file mode: old\n",
     3},
    {"git_double_dash_for_a_path_like_an_option",
     {{"old", "abcd"}, {"new", "abXd"}},
     "{bin} --git --bytes=3 -- --f.bin old 1111 100644 new 2222 100644",
     header("--f.bin") + "000002: 58\t[ 63 ]\n" +
         "Summary: 1 region, 1 differing byte, 3 bytes compared.\n",
     "",
     0},
    {"git_unknown_long_option_after_git",
     {{"old", "abcd"}, {"new", "abXd"}},
     "{bin} --git --f.bin old 1111 100644 new 2222 100644",
     "",
     "Unknown option: --f.bin\n",
     3},
};

// Colour into a pipe only when asked for; the sequences, and where they go.
const std::vector<Case> kColourCases = {
    {"colour_only_when_asked_into_a_pipe", abcd_wxyz(), "env -u GIT_PAGER_IN_USE {bin} a b | cat",
     header("a") + kAbcdStrings, "", 0},
    // git's pager (git sets GIT_PAGER_IN_USE for it) is coloured as a terminal would be,
    // unless NO_COLOR or TERM says otherwise.
    {"colour_at_gits_pager", abcd_wxyz(),
     "env -u NO_COLOR GIT_PAGER_IN_USE=true TERM=xterm {bin} a b | cat",
     header("a") + "\x1b[36m000000:\x1b[32m \"abcd\"\t\x1b[31m[ \"wxyz\" ]\x1b[0m\n", "", 0},
    {"colour_at_gits_pager_as_git_reads_true", abcd_wxyz(),
     "env -u NO_COLOR GIT_PAGER_IN_USE=Yes TERM=xterm {bin} a b | cat",
     header("a") + "\x1b[36m000000:\x1b[32m \"abcd\"\t\x1b[31m[ \"wxyz\" ]\x1b[0m\n", "", 0},
    {"colour_at_gits_pager_not_in_use", abcd_wxyz(),
     "env -u NO_COLOR GIT_PAGER_IN_USE=false TERM=xterm {bin} a b | cat",
     header("a") + kAbcdStrings, "", 0},
    {"colour_at_gits_pager_with_no_color", abcd_wxyz(),
     "NO_COLOR=1 GIT_PAGER_IN_USE=true TERM=xterm {bin} a b | cat", header("a") + kAbcdStrings, "",
     0},
    {"colour_at_gits_pager_on_a_dumb_terminal", abcd_wxyz(),
     "env -u NO_COLOR GIT_PAGER_IN_USE=1 TERM=dumb {bin} a b | cat", header("a") + kAbcdStrings, "",
     0},
    {"colour_at_gits_pager_never", abcd_wxyz(),
     "env -u NO_COLOR GIT_PAGER_IN_USE=true TERM=xterm {bin} --color=never a b | cat",
     header("a") + kAbcdStrings, "", 0},
    {"colour_always", abcd_wxyz(), "{bin} --color=always a b",
     header("a") + "\x1b[36m000000:\x1b[32m \"abcd\"\t\x1b[31m[ \"wxyz\" ]\x1b[0m\n", "", 1},
    {"colour_refusal", limit_pair(4), "{bin} --colour always -3 a b",
     header("a") + "\x1b[36m000000:\x1b[1;31m Difference is too great! (4 bytes found.)\x1b[0m\n",
     "", 2},
    {"colour_always_items", abcd_wxyz(), "{bin} -b --color=always a b",
     header("a") + "\x1b[36m000000:\x1b[32m 61 62 63 64\t\x1b[31m[ 77 78 79 7A ]\x1b[0m\n", "", 1},
    {"colour_never", abcd_wxyz(), "{bin} --colour=never a b", header("a") + kAbcdStrings, "", 1},
    {"colour_misuse", abcd_wxyz(), "{bin} --color=sometimes a b", "",
     "Invalid value for --color: sometimes\n", 3},
    {"progress_switches_are_taken", abcd_wxyz(), "{bin} --progress --no-progress a b",
     header("a") + kAbcdStrings, "", 1},
};

// Two trees: the same, one changed and one refused file, a name on each side only, a
// folder on one side only, and a folder beside a file of the same name.
std::vector<Fixture> two_trees() {
    // Parents come before their contents, as each directory is made on its own. For the summary
    // this makes four pairs: kind, same, sub/changed and sub/refused. All but `same` differ, which
    // gives 3, and only_a, only_dir and only_b give the 3 found in one tree only.
    return {directory("a"),
            directory("b"),
            directory("a/sub"),
            directory("b/sub"),
            directory("a/only_dir"),
            directory("a/kind"),
            {"b/kind", "k"},
            {"a/same", "same"},
            {"b/same", "same"},
            {"a/sub/changed", "abcd"},
            {"b/sub/changed", "abXd"},
            {"a/sub/refused", "0123456789"},
            {"b/sub/refused", "9876543210"},
            {"a/only_a", "x"},
            {"b/sub/only_b", "y"}};
}
// The names of each folder appear in sorted order, both trees merged: kind, only_a, only_dir, then
// what lies in sub. `same` stands between them and leaves no trace, and only_dir is reported by
// its name alone. The last pair differs in all ten bytes, more than the limit of 8 with which the
// rows run.
const std::string kTreeListing =
    "File a/kind is a directory while file b/kind is a regular file\n"
    "Only in a: only_a\n"
    "Only in a: only_dir\n" +
    header("a/sub/changed") + "000002: 63\t[ 58 ]\n" + "Only in b/sub: only_b\n" +
    header("a/sub/refused") + "000000: Difference is too great! (10 bytes found.)\n";

// A tree gives 0 when nothing differs, 1 for a difference or a name on one side only, and 2 when a
// region was refused. Equal files are silent, so equal trees print nothing or just the summary.
// Links are compared by the target they name, so two links to t1 and t2 differ although neither
// target exists. The fifos have no writer, so a tool that opened one to read would wait on it and
// the row would hang. A slash typed after a root is kept in "Only in a/" but not doubled in a/y.
const std::vector<Case> kTreeCases = {
    {"tree_walk", two_trees(), "{bin} --recursive -8 a b", kTreeListing, "", 2},
    {"tree_against_its_hard_linked_copy",
     {directory("a"), directory("a/d"), {"a/x", "1"}, {"a/d/y", "22"}},
     "cp -al a b && {bin} --recursive --summary a b",
     "Summary: 2 pairs compared, 0 differing, 0 only in one tree, 0 errors.\n",
     "",
     0},
    {"tree_summary", two_trees(), "{bin} --recursive -8 --summary a b",
     kTreeListing + "Summary: 4 pairs compared, 3 differing, 3 only in one tree, 0 errors.\n", "",
     2},
    {"tree_root_with_a_slash",
     {directory("a"), directory("b"), {"a/x", "1"}, {"a/y", "2"}, {"b/y", "3"}},
     "{bin} --recursive a/ b",
     "Only in a/: x\n" + header("a/y") + "000000: 32\t[ 33 ]\n",
     "",
     1},
    {"tree_shows_the_original_with_o",
     {directory("a"), directory("b"), {"a/y", "2"}, {"b/y", "3"}},
     "{bin} -o --recursive a b",
     header("b/y") + "000000: 32\t[ 33 ]\n",
     "",
     1},
    {"identical_trees_print_nothing",
     {directory("a"), directory("b"), {"a/x", "1"}, {"b/x", "1"}},
     "{bin} --recursive a b",
     "",
     "",
     0},
    {"identical_trees_summary",
     {directory("a"), directory("b"), {"a/x", "1"}, {"b/x", "1"}},
     "{bin} --summary --recursive a b",
     "Summary: 1 pair compared, 0 differing, 0 only in one tree, 0 errors.\n",
     "",
     0},
    {"tree_needs_two_directories",
     {directory("a"), {"b", "1"}},
     "{bin} --recursive a b",
     "",
     "a: unable to open.\n",
     5},
    {"tree_links_by_their_targets",
     {directory("a"), directory("b")},
     "ln -s t1 a/l && ln -s t2 b/l && ln -s same a/m && ln -s same b/m && "
     "ln -s /etc/passwd a/out && ln -s /etc/passwd b/out && {bin} --recursive a b",
     "Symbolic links a/l and b/l differ\n",
     "",
     1},
    {"tree_never_opens_a_fifo",
     {directory("a"), directory("b")},
     "mkfifo a/f b/f && {bin} --recursive a b",
     "File a/f is a fifo while file b/f is a fifo\n",
     "",
     1},
};

// ---- runner ---------------------------------------------------------------

void expect_usage(const std::string& out) {
    // Reads the text from the front, with `pos` at the first byte not yet checked: three banner
    // lines, the fixed body, then the option list to the end. A failed ASSERT returns from this
    // helper only, so the calling test still goes on to compare stderr and the status.
    std::size_t pos = 0;
    // The wording of these lines is free, so they are stepped over. The search is for LF alone,
    // which finds the end of a CR LF line as well.
    for (int line = 0; line < 3; ++line) {
        const std::size_t end = out.find('\n', pos);
        // Must stop here on a failure: npos + 1 is 0, and the search would begin again at the
        // first line.
        ASSERT_NE(end, std::string::npos) << "usage text has fewer than three banner lines:\n"
                                          << out;
        pos = end + 1;
    }
    // rfind with position 0 can match at the very start only, which makes it a test for a prefix
    // without a search through the text.
    EXPECT_EQ(out.rfind("vextal ", 0), 0u) << "first banner line must name the tool:\n" << out;
    // The added "\n" is the blank line between the body and the option list. Line ends are
    // converted after the join, so that this one is converted too.
    const std::string body = as_written(kUsageBody + "\n");
    // If the output is shorter, substr returns what is left and the comparison fails. It has to be
    // an ASSERT, as the loop below moves `pos` on by the full size of the body.
    ASSERT_EQ(out.substr(pos, body.size()), body);
    // Then a line for each long option of the table, none left out, none too wide.
    const std::string line_end = as_written("\n");
    std::vector<std::string> listed;
    // Takes one whole line a round and moves `pos` behind its line end before any check, so the
    // `continue` below cannot repeat a line. The loop ends when `pos` reaches the size of the
    // output.
    for (pos += body.size(); pos < out.size();) {
        std::size_t end = out.find(line_end, pos);
        ASSERT_NE(end, std::string::npos) << "the help ends without a line end";
        // Cut before the whole line end, CR included for the Windows tool, so the width checked
        // next is that of the visible text.
        std::string line = out.substr(pos, end - pos);
        pos = end + line_end.size();
        // Counts bytes, which are columns as long as the help is plain ASCII.
        EXPECT_LE(line.size(), 79u) << line;
        // Six spaces mark the wrapped rest of the option above, so such a line adds no name. As
        // the first line it would belong to no option.
        if (line.rfind("      ", 0) == 0) {
            EXPECT_FALSE(listed.empty()) << "a continuation line comes first";
            continue;
        }
        // A line that neither continues one nor starts an option ends the check, as the cut below
        // relies on the four characters before the name.
        ASSERT_EQ(line.rfind("  --", 0), 0u) << line;
        // The name runs from index 4 to the first `=`, `[` or space. For a line that starts with "
        // --bytes=" the search stops at 9, and 9 - 4 = 5 characters give "bytes". With none of the
        // three in the line, the count is huge and substr takes the rest.
        listed.push_back(line.substr(4, line.find_first_of("=[ ", 4) - 4));
    }
    std::vector<std::string> table;
    // The expected names come from the tool's own option table, so an option added there without a
    // line of help fails this test with no edit here.
    for (const LongOptionRow& row : LONG_OPTIONS) {
        table.emplace_back(row.name);
    }
    // Vectors are compared in order, so a help line out of the table's order or given twice fails
    // as well as a missing one.
    EXPECT_EQ(listed, table);
}

// Adds nothing to the gtest base; it gives the rows a suite name of their own, so that the
// coloured test can use the same tables under another.
class CasesTest : public testing::TestWithParam<Case> {};

// Runs one row and compares all three results. Only the stdout check has variants: the usage text
// is examined piece by piece, the version is held against a second run, JSON is compared as it is,
// and other text after its line ends are adapted.
TEST_P(CasesTest, OutputsAndStatus) {
    const Case& c = GetParam();
    // The set is consulted for a Windows tool only; elsewhere its rows run like the others.
    if (kWindowsTool && kPosixOnly.count(c.name) != 0) {
        GTEST_SKIP() << "needs a POSIX system";
    }
    // Each row gets a temp folder of its own, so rows share no files and may run in any order or
    // side by side.
    const cases::Outcome got = cases::run_in_temp_dir(c.files, c.command);
    // Has to come before the status check: after a signal `status` holds the signal's number, and
    // 9 would pass for the status of an output failure.
    ASSERT_TRUE(got.exited) << "killed by signal " << got.status;
    if (c.out == kUsage) {
        expect_usage(got.out);
    } else if (c.out == kVersion) {
        // The usage text from a run without arguments supplies the expected line, so the two
        // outputs are held to each other and not to a copy kept here.
        const cases::Outcome usage = cases::run_in_temp_dir({}, "{bin}");
        // The + 1 keeps the line end in the comparison. If there is no LF at all, npos + 1 wraps
        // to 0, the line is empty and the prefix check below fails.
        std::string first_line = usage.out.substr(0, usage.out.find('\n') + 1);
        EXPECT_EQ(first_line.rfind("vextal ", 0), 0u) << usage.out;
        // Needs no as_written, as both sides come from the same tool and have its line ends.
        EXPECT_EQ(got.out, first_line);
    } else if (c.command.find("--json") != std::string::npos) {
        // Chosen by the text of the command, after the version check, so the version row that also
        // has --json is not judged as JSON.
        EXPECT_EQ(got.out, c.out);  // JSON Lines end in "\n" everywhere
    } else {
        EXPECT_EQ(got.out, as_written(c.out));
    }
    // Messages go through the conversion even when stdout is JSON: the row with the missing added
    // file expects JSON on one stream and "gone: unable to open." on the other.
    EXPECT_EQ(got.err, as_written(c.err));
    EXPECT_EQ(got.status, c.status);
}

// Colour takes no column: with every colour sequence taken out, a coloured run writes
// exactly what a plain one does, into a pipe as anywhere.
class ColouredCasesTest : public testing::TestWithParam<Case> {};

// Runs the rows of the plain test again with colour forced on and holds them to the same texts, so
// no coloured copy of the tables is needed. The expected status and stderr stay as they are.
TEST_P(ColouredCasesTest, StrippedAreThePlainOutputs) {
    const Case& c = GetParam();
    if (kWindowsTool && kPosixOnly.count(c.name) != 0) {
        GTEST_SKIP() << "needs a POSIX system";
    }
    // A status above 2 means that a message stands in place of a listing, so there is nothing to
    // colour.
    if (c.status > 2 || c.out == kUsage) {
        GTEST_SKIP() << "no listing";
    }
    std::string command = c.command;
    // The 5 is the length of "{bin}", and the mark is put back for the runner to replace. The
    // option goes in front of the row's own, before any file name. Only the first mark is changed:
    // in the row that runs the tool twice, the second run stays plain and still matches.
    command.replace(command.find("{bin}"), 5, "{bin} --color=always");
    const cases::Outcome got = cases::run_in_temp_dir(c.files, command);
    ASSERT_TRUE(got.exited) << "killed by signal " << got.status;
    bool json = c.command.find("--json") != std::string::npos;  // "\n" everywhere
    // The colour is taken from the output first, so an escape sequence that pushed an item to
    // another column would show up as a difference in spaces.
    EXPECT_EQ(without_colour(got.out), json ? c.out : as_written(c.out));
    EXPECT_EQ(got.err, as_written(c.err));
    EXPECT_EQ(got.status, c.status);
    // Without this check a tool that ignored --color would pass, as its plain output equals the
    // expected text. A label is six or more hex digits and a colon at the start of a line after
    // the first, so rows for identical files or plain trees are not asked for colour.
    if (std::regex_search(c.out, std::regex("\n[0-9A-F]{6,}:"))) {  // a label is coloured
        EXPECT_NE(got.out.find("\x1b["), std::string::npos);
    }
}

// gtest calls this once for each row. Without it tests would be known by their index, and a row
// put in the middle would rename those after it.
std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Help is recognised as the first argument only: after an option, -? and --help are unknown, and
// /? is a file name. No argument or a single one gives the usage text with 0, even for -k or
// --version alone, while options that leave fewer than two names give the same text with 3.
INSTANTIATE_TEST_SUITE_P(Usage, CasesTest, testing::ValuesIn(kUsageCases), case_name);
// The prefix, suite, test and row name make up the full name, as in
// Options/CasesTest.OutputsAndStatus/decimal_limit, by which a single row can be picked with
// --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Options, CasesTest, testing::ValuesIn(kOptionCases), case_name);
INSTANTIATE_TEST_SUITE_P(Header, CasesTest, testing::ValuesIn(kHeaderCases), case_name);
INSTANTIATE_TEST_SUITE_P(Identical, CasesTest, testing::ValuesIn(kIdenticalCases), case_name);
INSTANTIATE_TEST_SUITE_P(Labels, CasesTest, testing::ValuesIn(kLabelCases), case_name);
// The byte patterns trace when a region ends. For 01 EE EE 04 the two equal bytes are kept, as a
// difference follows, and the region has four bytes. For 01 EE EE at the end of the shorter file
// none follows, so they are dropped and the region is 01 alone. A third equal byte ends the region
// even if more differences come later.
INSTANTIATE_TEST_SUITE_P(Regions, CasesTest, testing::ValuesIn(kRegionCases), case_name);
INSTANTIATE_TEST_SUITE_P(Limit, CasesTest, testing::ValuesIn(kLimitCases), case_name);
INSTANTIATE_TEST_SUITE_P(Listing, CasesTest, testing::ValuesIn(kListingCases), case_name);
INSTANTIATE_TEST_SUITE_P(Failures, CasesTest, testing::ValuesIn(kFailureCases), case_name);
INSTANTIATE_TEST_SUITE_P(OutputFailures, CasesTest, testing::ValuesIn(kOutputFailureCases),
                         case_name);
// Most of these rows need pipes or a fifo and are skipped for a Windows tool.
INSTANTIATE_TEST_SUITE_P(Streams, CasesTest, testing::ValuesIn(kStreamCases), case_name);
// The two rows that read a pipe hold a skipped range to the same result as from a file, though the
// skipped bytes must be read and dropped there.
INSTANTIATE_TEST_SUITE_P(Ranges, CasesTest, testing::ValuesIn(kRangeCases), case_name);
// A skip of 0x100003 starts just behind the difference at 0x100002 and leaves three regions. With
// skips 512K:0 each original offset lies 0x80000 lower than the changed one it meets: the
// original's 01 at 0x380000 is listed at 400000. The written bytes then face holes, and 4 + 4 + 1
// + 1 + 1 + 1 gives the 12 differing bytes. 16777216 - 524288 bytes are compared, and the original
// has 524288 + 3 left.
INSTANTIATE_TEST_SUITE_P(Holes, CasesTest, testing::ValuesIn(kHoleCases), case_name);
// git names the old file first, yet it is the original here: for "abcdef" becoming "abXdefgh" the
// new 58 stands on the left. Differences end with 0, as git takes any other status of its driver
// for a failure; misuse and a file that cannot be opened keep 3 and 5. One argument after the path
// options means an unmerged path, seven a plain change and nine a rename or copy.
INSTANTIATE_TEST_SUITE_P(Git, CasesTest, testing::ValuesIn(kGitCases), case_name);
// --brief counts length as a difference: "abc" and "abcd" give 1, although the listing calls a
// prefix identical. With skips 1:0 and --bytes=3 both sides come down to "abc" and agree.
INSTANTIATE_TEST_SUITE_P(Brief, CasesTest, testing::ValuesIn(kBriefCases), case_name);
// The label, the changed side and the bracketed side each begin with their own sequence, and the
// reset stands before the line end. The rows for git's pager set or clear GIT_PAGER_IN_USE,
// NO_COLOR and TERM in the command, so the shell from which the tests are started does not sway
// them.
INSTANTIATE_TEST_SUITE_P(Colour, CasesTest, testing::ValuesIn(kColourCases), case_name);
INSTANTIATE_TEST_SUITE_P(Trees, CasesTest, testing::ValuesIn(kTreeCases), case_name);
INSTANTIATE_TEST_SUITE_P(Trees, ColouredCasesTest, testing::ValuesIn(kTreeCases), case_name);
INSTANTIATE_TEST_SUITE_P(Options, ColouredCasesTest, testing::ValuesIn(kOptionCases), case_name);
INSTANTIATE_TEST_SUITE_P(Header, ColouredCasesTest, testing::ValuesIn(kHeaderCases), case_name);
// These rows have few labels, so for most of them the test shows only that forced colour leaves
// the plain text and the status as they were.
INSTANTIATE_TEST_SUITE_P(Identical, ColouredCasesTest, testing::ValuesIn(kIdenticalCases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Labels, ColouredCasesTest, testing::ValuesIn(kLabelCases), case_name);
INSTANTIATE_TEST_SUITE_P(Regions, ColouredCasesTest, testing::ValuesIn(kRegionCases), case_name);
INSTANTIATE_TEST_SUITE_P(Limit, ColouredCasesTest, testing::ValuesIn(kLimitCases), case_name);
INSTANTIATE_TEST_SUITE_P(Listing, ColouredCasesTest, testing::ValuesIn(kListingCases), case_name);
INSTANTIATE_TEST_SUITE_P(Streams, ColouredCasesTest, testing::ValuesIn(kStreamCases), case_name);
INSTANTIATE_TEST_SUITE_P(Ranges, ColouredCasesTest, testing::ValuesIn(kRangeCases), case_name);
// Files are made by the row's own shell steps, which contain no {bin}, so the first mark found is
// that of the tool's run.
INSTANTIATE_TEST_SUITE_P(Holes, ColouredCasesTest, testing::ValuesIn(kHoleCases), case_name);
// The JSON rows are among these and must come out unchanged, colour or not. The usage, failure,
// output failure and brief tables have no coloured run, as they expect no label that could carry
// colour, and the colour table already spells out its sequences.
INSTANTIATE_TEST_SUITE_P(Git, ColouredCasesTest, testing::ValuesIn(kGitCases), case_name);

}  // namespace
