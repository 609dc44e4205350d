// The reading layer on every platform: names as a user types them, directories, and
// bytes read exactly as they are stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "input.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of its own for files made by name, removed with everything in it.
struct Folder {
    // The name is fixed, so two Folders alive at once would share one directory, and the first
    // destroyed would take the other's files with it. A test holds a single one for its whole
    // body.
    fs::path path = fs::temp_directory_path() / fs::path(u8"vextal-input-test");
    Folder() { fs::create_directories(path); }
    ~Folder() {
        // With an error code, a failed removal is ignored instead of thrown: an exception leaving
        // a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string name_of(const fs::path& entry) const {
        // The name goes out as UTF-8 bytes on every platform. u8string() yields char8_t units,
        // which are copied one by one into plain chars.
        std::u8string name = (path / entry).u8string();
        return {name.begin(), name.end()};
    }
};

// The handle goes to the stream, and callers do not close it afterwards. Anything but data ends
// the loop, a failure too, so a failed read shows up as missing text. Only `length` bytes of a
// block count: "abc" read with a block of 16 arrives as one block of length 3.
std::string everything_read(FileHandle file, std::size_t block) {
    InputStream input = make_input(file, block);
    std::string seen;
    while (fill_block(input) == Fill::data) {
        seen.append(reinterpret_cast<const char*>(input.block), input.length);
    }
    release_input(input);
    return seen;
}

TEST(Opening, NamesAsTypedOpenDirectoriesAndMissingNamesDoNot) {
    Folder folder;
    for (const char8_t* name : {u8"plain.bin", u8"new file.bin", u8"änderung.bin", u8"原本.bin"}) {
        SCOPED_TRACE(reinterpret_cast<const char*>(name));
        // The unnamed stream is destroyed at the end of this statement, so the bytes are written
        // out and the file closed before it is opened for reading.
        std::ofstream(folder.path / fs::path(name), std::ios::binary) << "abc";
        FileHandle file = open_for_reading(folder.name_of(name).c_str());
        ASSERT_NE(file, NO_FILE);
        EXPECT_EQ(everything_read(file, 16), "abc");
    }
    fs::create_directory(folder.path / "folder");
    EXPECT_EQ(open_for_reading(folder.name_of("folder").c_str()), NO_FILE);
    EXPECT_EQ(open_for_reading(folder.name_of("no such file, surely").c_str()), NO_FILE);
    // The bytes 0xFF and 0xFE occur in no valid UTF-8 text.
    EXPECT_EQ(open_for_reading("\xff\xfe not UTF-8"), NO_FILE);
}

// A directory's entries come with the kinds a look at each one gives.
TEST(Directories, EntriesComeWithTheirKinds) {
    Folder folder;
    fs::create_directories(folder.path / "listed");
    std::ofstream(folder.path / "listed" / fs::path(u8"änderung.bin"), std::ios::binary) << "a";
    std::ofstream(folder.path / "listed" / "plain", std::ios::binary) << "b";
    fs::create_directory(folder.path / "listed" / fs::path(u8"原本"));
    FileHandle listed = open_directory(folder.name_of("listed").c_str());
    ASSERT_NE(listed, NO_FILE);
    std::optional<std::vector<DirectoryEntry>> entries = directory_entries(listed);
    // Closed before the assertion, which would leave the test early with the handle still open.
    close_file(listed);
    ASSERT_TRUE(entries.has_value());
    std::map<std::string, EntryKind> kinds;
    for (const DirectoryEntry& entry : *entries) {
        // The map makes the comparison independent of the order in which the system lists entries.
        // An extra name, such as "." or "..", would still make it fail.
        kinds[entry.name] = entry.kind;
        std::string path = folder.name_of("listed") + "/" + entry.name;
        EXPECT_EQ(entry.kind, entry_kind(path.c_str(), false)) << entry.name;
    }
    std::map<std::string, EntryKind> wanted = {
        {reinterpret_cast<const char*>(u8"änderung.bin"), EntryKind::regular},
        {"plain", EntryKind::regular},
        {reinterpret_cast<const char*>(u8"原本"), EntryKind::directory}};
    EXPECT_EQ(kinds, wanted);
    EXPECT_EQ(open_directory(folder.name_of("no such folder").c_str()), NO_FILE);
    EXPECT_EQ(open_directory(folder.name_of("listed/plain").c_str()), NO_FILE);
}

TEST(Reading, BytesComeAsStoredWhateverTheyMeanAsText) {
    // Line ends and the old end-of-file mark stay bytes like any other.
    const std::string stored =
        "ab\r\ncd\x1a"
        "ef\n\r\x1a";
    Bytes bytes(stored.begin(), stored.end());
    // The 12 bytes come singly, in four blocks of 3, and in one short block. Blocks of 3 part the
    // first line end: "ab\r", then "\ncd".
    for (std::size_t block : {1U, 3U, 4096U}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(everything_read(file_holding(bytes), block), stored);
    }
}

TEST(Reading, TheEndStaysTheEnd) {
    InputStream input = make_input(file_holding(Bytes{1, 2, 3}), 2);
    EXPECT_EQ(fill_block(input), Fill::data);
    EXPECT_EQ(input.length, 2U);
    // Marks the block as used up before the next one is asked for.
    input.position = input.length;
    EXPECT_EQ(fill_block(input), Fill::data);
    EXPECT_EQ(input.length, 1U);
    input.position = input.length;
    EXPECT_EQ(fill_block(input), Fill::end);
    EXPECT_EQ(fill_block(input), Fill::end);
    release_input(input);
}

// Blocks read ahead on a thread are the blocks read in turn: the same bytes, the same end,
// the same limit. Handed over to reads by position, the stream goes on from there.
TEST(Reading, ReadAheadGivesWhatReadingInTurnGives) {
    Bytes bytes(10000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The term i * 7 alone repeats every 256 bytes; i / 256 shifts each repetition by one, so
        // a block from the wrong place is noticed. Byte 0 is 0, byte 256 is 1793 modulo 256, which
        // is 1.
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 256);
    }
    const std::string stored(bytes.begin(), bytes.end());
    for (std::size_t block : {1U, 3U, 4096U}) {
        // No limit, nothing at all, and a limit inside a block: 5000 bytes in blocks of 4096 are
        // one full block and 904 bytes.
        for (std::uint64_t limit : {UINT64_MAX, std::uint64_t{0}, std::uint64_t{5000}}) {
            SCOPED_TRACE(testing::Message() << "blocks of " << block << ", limit " << limit);
            InputStream input = make_input(file_holding(bytes), block);
            input.never_waits = true;
            input.limit = limit;
            ASSERT_TRUE(read_ahead(input));
            std::string seen;
            while (fill_block(input) == Fill::data) {
                seen.append(reinterpret_cast<const char*>(input.block), input.length);
            }
            EXPECT_EQ(seen, stored.substr(0, limit < stored.size() ? limit : stored.size()));
            EXPECT_EQ(fill_block(input), Fill::end);
            release_input(input);
        }
    }
    InputStream input = make_input(file_holding(bytes), 4096);
    input.never_waits = true;
    ASSERT_TRUE(read_ahead(input));
    ASSERT_EQ(fill_block(input), Fill::data);
    // Bytes 0 to 4095 have been delivered and are left out of `seen`. The stream must now skip
    // 4096 to 5999, and deliver nothing read ahead from there, so exactly the last 4000 bytes are
    // expected.
    read_by_position_from(input, 6000, UINT64_MAX);
    std::string seen;
    while (fill_block(input) == Fill::data) {
        seen.append(reinterpret_cast<const char*>(input.block), input.length);
    }
    EXPECT_EQ(seen, stored.substr(6000));
    release_input(input);
}

}  // namespace
