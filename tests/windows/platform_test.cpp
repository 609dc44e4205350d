// The Windows platform layer where it differs from the POSIX one: identities of files,
// entries opened relative to their directory's handle, reads by position on a handle of
// their own, and names held losslessly between UTF-16 and UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "platform/wide_text.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of its own, removed with everything in it.
struct Folder {
    fs::path path = fs::temp_directory_path() / "vextal-windows-platform-test";
    Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string name_of(const fs::path& entry) const {
        std::u8string name = (path / entry).u8string();
        return {name.begin(), name.end()};
    }
    void write(const fs::path& entry, const std::string& bytes) const {
        std::ofstream(path / entry, std::ios::binary) << bytes;
    }
};

std::string read_sequentially(FileHandle file) {
    std::string seen;
    unsigned char block[7];
    for (std::int64_t got; (got = read_some(file, block, sizeof block)) > 0;) {
        seen.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(got));
    }
    return seen;
}

std::string read_by_position(FileHandle file, std::uint64_t offset, std::size_t n) {
    std::string into(n, '\0');
    std::int64_t got = read_at(file, reinterpret_cast<unsigned char*>(into.data()), n, offset);
    into.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return into;
}

TEST(Identity, NamesOfOneFileShareItAndEqualFilesDoNot) {
    Folder folder;
    folder.write("first", "same bytes");
    folder.write("twin", "same bytes");
    fs::create_hard_link(folder.path / "first", folder.path / "hard link");
    std::optional<FileIdentity> identities[3];
    const char* names[] = {"first", "hard link", "twin"};
    for (int i = 0; i < 3; ++i) {
        FileFacts facts;
        FileHandle file = open_for_reading(folder.name_of(names[i]).c_str(), &facts);
        ASSERT_NE(file, NO_FILE) << names[i];
        identities[i] = file_identity(file);
        ASSERT_TRUE(identities[i].has_value()) << names[i];
        EXPECT_EQ(facts.identity, identities[i]) << names[i];
        close_file(file);
    }
    EXPECT_EQ(identities[0], identities[1]);
    EXPECT_NE(identities[0], identities[2]);

    // A directory opened from its parent's handle is the one opened by name.
    fs::create_directory(folder.path / "inner");
    FileHandle parent = open_directory(folder.name_of("").c_str());
    FileHandle by_name = open_directory(folder.name_of("inner").c_str());
    ASSERT_NE(parent, NO_FILE);
    ASSERT_NE(by_name, NO_FILE);
    OpenedEntry inner = open_in_directory(parent, "inner", EntryKind::directory);
    ASSERT_EQ(inner.kind, EntryKind::directory);
    EXPECT_EQ(inner.facts.identity, file_identity(by_name));
    for (FileHandle file : {parent, by_name, inner.file}) {
        close_file(file);
    }
}

// The walk's directory is moved away and another put in its place: its entries are still
// the moved one's, however the path it was opened by reads now.
TEST(Walk, EntriesComeFromTheOpenDirectoryNotItsOldPath) {
    Folder folder;
    fs::create_directories(folder.path / "walked" / "sub");
    folder.write("walked/entry", "listed");
    folder.write("walked/sub/deeper", "one level down");
    FileHandle walked = open_directory(folder.name_of("walked").c_str());
    ASSERT_NE(walked, NO_FILE);
    fs::rename(folder.path / "walked", folder.path / "moved");
    fs::create_directory(folder.path / "walked");
    folder.write("walked/entry", "put in its place");
    folder.write("walked/stranger", "");

    OpenedEntry entry = open_in_directory(walked, "entry", EntryKind::regular);
    ASSERT_EQ(entry.kind, EntryKind::regular);
    EXPECT_EQ(entry.facts.size, 6);
    EXPECT_EQ(read_sequentially(entry.file), "listed");
    close_file(entry.file);

    std::optional<std::vector<DirectoryEntry>> entries = directory_entries(walked);
    ASSERT_TRUE(entries.has_value());
    std::set<std::string> names;
    for (const DirectoryEntry& listed : *entries) {
        names.insert(listed.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"entry", "sub"}));
    // Listed again, from the start.
    EXPECT_EQ(directory_entries(walked)->size(), 2U);

    // A name is one entry of the directory: never a path into another.
    for (const char* path : {"sub\\deeper", "sub/deeper", "..\\moved\\entry", "..", ".", ""}) {
        SCOPED_TRACE(path);
        OpenedEntry opened = open_in_directory(walked, path, EntryKind::regular);
        EXPECT_EQ(opened.kind, EntryKind::missing);
        EXPECT_EQ(opened.file, NO_FILE);
    }
    EXPECT_EQ(open_in_directory(walked, "stranger", EntryKind::regular).kind, EntryKind::missing);
    close_file(walked);
}

TEST(ReadingByPosition, LeavesThePositionOfSequentialReadsWhereItWas) {
    Folder folder;
    folder.write("digits", "0123456789");
    FileHandle file = open_for_reading(folder.name_of("digits").c_str());
    ASSERT_NE(file, NO_FILE);
    EXPECT_EQ(read_by_position(file, 5, 3), "567");
    EXPECT_EQ(file_position(file), 0);
    unsigned char first[3];
    ASSERT_EQ(read_some(file, first, sizeof first), 3);
    EXPECT_EQ(std::string(first, first + 3), "012");
    EXPECT_EQ(read_by_position(file, 8, 10), "89");
    EXPECT_EQ(read_by_position(file, 10, 4), "");
    EXPECT_EQ(read_by_position(file, 1ULL << 40, 4), "");
    EXPECT_EQ(file_position(file), 3);
    EXPECT_EQ(read_sequentially(file), "3456789");
    close_file(file);

    // A file opened after another was closed (the system may give it the same handle)
    // is read by position as itself.
    for (const char* bytes : {"first file", "second file", "third"}) {
        folder.write("again", bytes);
        FileHandle again = open_for_reading(folder.name_of("again").c_str());
        ASSERT_NE(again, NO_FILE);
        EXPECT_EQ(read_by_position(again, 0, 64), bytes);
        close_file(again);
    }
}

// Several threads read one file by position at once, each its own pieces, and each gets
// its own bytes: every read waits for its own completion, not another's.
TEST(ReadingByPosition, ThreadsReadOneFileAtOnce) {
    Folder folder;
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    folder.write("large", bytes);
    FileHandle file = open_for_reading(folder.name_of("large").c_str());
    ASSERT_NE(file, NO_FILE);
    constexpr std::size_t THREADS = 4;
    constexpr std::size_t PIECE = 4096 + 17;
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t at = t * PIECE; at < bytes.size(); at += THREADS * PIECE) {
                if (read_by_position(file, at, PIECE) != bytes.substr(at, PIECE)) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(THREADS, 0));
    EXPECT_EQ(file_position(file), 0);
    close_file(file);
}

// A name read from a directory goes to UTF-8 and back as it was, a surrogate that pairs
// with none too, so that it can be opened again.
TEST(Names, UTF16ComesBackAsItWas) {
    const std::wstring names[] = {
        L"plain",
        L"\u00e4nderung \u539f\u672c",
        std::wstring{L'a', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), L'b'},
        std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'},  // a high half alone
        std::wstring{static_cast<wchar_t>(0xDFFF)},              // a low half alone
        std::wstring{static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)},  // reversed
        std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xD83D),
                     static_cast<wchar_t>(0xDE00)},
    };
    for (const std::wstring& name : names) {
        std::string narrow = narrowed(name);
        EXPECT_EQ(widened(narrow.c_str()), name) << narrow;
    }
    // Text that is UTF-8 stays so; a half alone is the three bytes of its code point.
    EXPECT_EQ(narrowed(names[2]),
              "a\xF0\x9F\x98\x80"
              "b");
    EXPECT_EQ(narrowed(names[3]),
              "a\xED\xA0\x80"
              "b");
    EXPECT_EQ(narrowed(names[4]), "\xED\xBF\xBF");
}

TEST(Names, TextThatIsNoNameIsRefused) {
    const char* refused[] = {
        "\xFF",
        "a\x80",
        "\xC0\x80",                  // an overlong NUL
        "\xE0\x80\xAF",              // an overlong '/'
        "\xF4\x90\x80\x80",          // past U+10FFFF
        "\xE4\xB8",                  // cut short
        "\xED\xA0\xBD\xED\xB8\x80",  // a pair as two halves: a second spelling of one name
        "",
    };
    for (const char* text : refused) {
        EXPECT_EQ(widened(text), L"") << text;
    }
    EXPECT_EQ(widened("\xED\x9F\xBF"), std::wstring(1, static_cast<wchar_t>(0xD7FF)));
}

// What is written stays UTF-8: a half alone in a name is shown as U+FFFD, as it was shown
// before names kept it.
TEST(Names, AHalfAloneIsShownAsTheReplacementCharacter) {
    Folder folder;
    std::string written = folder.name_of("written");
    const std::string text = "a\xED\xA0\x80 and \xED\xBF\xBF\n\xED\x9F\xBF\xF0\x9F\x98\x80\xED";
    for (bool lf_only : {false, true}) {
        SCOPED_TRACE(lf_only);
        FileHandle file = open_for_writing(written.c_str());
        ASSERT_NE(file, NO_FILE);
        ASSERT_TRUE(write_text(file, text.data(), text.size(), {lf_only, false}));
        close_file(file);
        std::ifstream in(written, std::ios::binary);
        std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string line_end = lf_only ? "\n" : "\r\n";
        EXPECT_EQ(got,
                  "a\xEF\xBF\xBD and \xEF\xBF\xBD" + line_end + "\xED\x9F\xBF\xF0\x9F\x98\x80\xED");
    }
}

}  // namespace
