// Fuzzes the reading of stamped fields: fuzzed bytes, written to a file, are looked at as
// an ELF, PE/COFF or gzip file. It must never crash or hang, every field found must lie
// inside the file, the fields must come sorted, the file's position must stay where it
// was, and however large the tables claim to be, no more than STAMP_READ_LIMIT bytes may
// be read (counted by the system, where it tells).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "masks/stamps.hpp"

namespace {

// The bytes this process has read so far, as Linux counts them; -1 where it does not tell.
long long bytes_read_so_far() {
    int io = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (io < 0) {
        return -1;
    }
    char text[512] = {};
    ssize_t got = read(io, text, sizeof text - 1);
    close(io);
    const char* field = got > 0 ? std::strstr(text, "rchar: ") : nullptr;
    return field == nullptr ? -1 : std::atoll(field + 7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = memfd_create("vextal-stamps-fuzz", MFD_CLOEXEC);
    check(fd >= 0, "a memory file can be made");
    for (std::size_t done = 0; done < size;) {
        ssize_t written = write(fd, data + done, size - done);
        check(written > 0, "the fuzzed bytes can be written");
        done += static_cast<std::size_t>(written);
    }
    check(lseek(fd, 0, SEEK_SET) == 0, "the file can be rewound");

    long long before = bytes_read_so_far();
    std::vector<ByteMask> masks = stamp_fields(fd, static_cast<std::int64_t>(size));
    long long after = bytes_read_so_far();
    if (before >= 0 && after >= 0) {
        // The second look at /proc/self/io counts the first one's text too.
        check(static_cast<unsigned long long>(after - before) <= STAMP_READ_LIMIT + 4096,
              "the reads stay bounded");
    }
    check(lseek(fd, 0, SEEK_CUR) == 0, "the file's position has not moved");
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const ByteMask& mask = masks[i];
        check(mask.length > 0 && mask.offset <= size && mask.length <= size - mask.offset,
              "every field lies inside the file");
        check(mask.field != MaskField::range, "every field is one that builds stamp");
        check(i == 0 || masks[i - 1].offset <= mask.offset, "the fields come sorted");
    }
    check(common_stamps(masks, masks).size() == masks.size(),
          "a file holds all its fields in common with itself");
    check(stamp_fields(fd, -1).empty(), "a file of unknown size has no fields");
    close(fd);
    return 0;
}
