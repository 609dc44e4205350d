// What the build's libarchive reads: each sample that bsdtar made at build time, opened
// from memory with every filter and format enabled, must be told for the filter and the
// format it was written with and give back its members' bytes. On Windows this is the
// libarchive that cmake/build-libarchive-mingw.sh cross-builds, so a filter or format
// that lost its library there fails here by name.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive_samples.hpp"

void PrintTo(const ArchiveSample& sample, std::ostream* out) { *out << sample.name; }

namespace {

struct Reading {
    int filter = -1;
    int format = -1;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::string error;                                       // empty when all was read
};

Reading read_sample(const ArchiveSample& sample) {
    Reading reading;
    archive* reader = archive_read_new();
    archive_read_support_filter_all(reader);
    archive_read_support_format_all(reader);
    if (archive_read_open_memory(reader, sample.bytes, sample.size) != ARCHIVE_OK) {
        reading.error = archive_error_string(reader);
        archive_read_free(reader);
        return reading;
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG) {
            continue;  // an ISO image's root folder
        }
        std::string bytes;
        char block[4096];
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader, block, sizeof block)) > 0) {
            bytes.append(block, static_cast<std::size_t>(got));
        }
        if (got < 0) {
            status = ARCHIVE_FATAL;
            break;
        }
        reading.files.emplace_back(archive_entry_pathname(entry), bytes);
    }
    if (status != ARCHIVE_EOF) {
        const char* message = archive_error_string(reader);
        reading.error = message != nullptr ? message : "no message";
    }
    // Known once the first header is read.
    reading.filter = archive_filter_code(reader, 0);
    reading.format = archive_format(reader);
    archive_read_free(reader);
    return reading;
}

class ArchiveRead : public testing::TestWithParam<ArchiveSample> {};

TEST_P(ArchiveRead, NamesItsFilterAndFormatAndGivesBackTheMembers) {
    const ArchiveSample& sample = GetParam();
    Reading reading = read_sample(sample);
    EXPECT_EQ(reading.error, "");
    EXPECT_EQ(reading.filter, sample.filter);
    EXPECT_EQ(reading.format, sample.format);
    std::vector<std::pair<std::string, std::string>> wanted;
    for (std::size_t i = 0; i < archive_member_count; ++i) {
        std::string text = archive_members[i].text;
        const std::string& read = i < reading.files.size() ? reading.files[i].second : text;
        if (sample.padded && read.size() > text.size()) {
            text.resize(read.size(), '\0');  // what a reader pads with is still held to zeros
        }
        wanted.emplace_back(archive_members[i].name, text);
    }
    EXPECT_EQ(reading.files, wanted);
}

INSTANTIATE_TEST_SUITE_P(Samples, ArchiveRead,
                         testing::ValuesIn(archive_samples, archive_samples + archive_sample_count),
                         [](const testing::TestParamInfo<ArchiveSample>& row) {
                             return std::string(row.param.name);
                         });

// Each compression library is linked in, not left to an outside program: libarchive
// names the ones it was built with.
TEST(ArchiveLibraries, AllCompressionLibrariesAreBuiltIn) {
    std::string details = archive_version_details();
    RecordProperty("libarchive", details);
    for (const char* library : {"zlib/", "liblzma/", "bz2lib/", "liblz4/", "libzstd/"}) {
        EXPECT_NE(details.find(library), std::string::npos) << library << " in " << details;
    }
}

}  // namespace
