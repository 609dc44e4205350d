// The sample archives that tests/windows/archive_samples.cmake makes with bsdtar at build
// time, and the members that each of them holds.
#pragma once

#include <cstddef>

struct ArchiveSample {
    const char* name;
    int filter;   // the ARCHIVE_FILTER_ code libarchive must report
    int format;   // the ARCHIVE_FORMAT_ code
    bool padded;  // each member comes back followed by zero bytes
    const unsigned char* bytes;
    std::size_t size;
};

struct ArchiveMember {
    const char* name;
    const char* text;
};

extern const ArchiveSample archive_samples[];
extern const std::size_t archive_sample_count;
extern const ArchiveMember archive_members[];
extern const std::size_t archive_member_count;
