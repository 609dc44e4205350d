#include "walk/archive_reader.hpp"

#include <cerrno>
#include <type_traits>
#include <vector>

#include "walk/archive_library.hpp"

namespace {

// The library's functions; only called once archive_library() has given them.
const ArchiveLibrary& library() { return *archive_library(); }

la_ssize_t read_source(struct archive* reader, void* data, const void** buffer) {
    auto* source = static_cast<Source*>(data);
    if (source->bytes != nullptr) {
        *buffer = source->bytes + source->at;
        std::size_t given = source->size - source->at;
        source->at = source->size;
        return static_cast<la_ssize_t>(given);
    }
    std::int64_t got = read_some(source->file, source->block, SOURCE_BLOCK);
    if (got < 0) {
        library().set_error(reader, EIO, "%s",
                            got == READ_INTERRUPTED ? "interrupted" : "read failed");
        return -1;
    }
    *buffer = source->block;
    return static_cast<la_ssize_t>(got);
}

la_int64_t seek_source(struct archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<Source*>(data);
    bool in_memory = source->bytes != nullptr;
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = in_memory ? static_cast<std::int64_t>(source->at) : file_position(source->file);
    } else if (whence == SEEK_END) {
        base = in_memory ? static_cast<std::int64_t>(source->size) : file_size(source->file);
    }
    std::int64_t wanted = base + offset;
    if (in_memory) {
        if (wanted < 0 || wanted > static_cast<std::int64_t>(source->size)) {
            return ARCHIVE_FATAL;
        }
        source->at = static_cast<std::size_t>(wanted);
        return wanted;
    }
    if (base < 0 || wanted < 0 || !move_to(source->file, static_cast<std::uint64_t>(wanted))) {
        return ARCHIVE_FATAL;
    }
    return wanted;
}

using FilterSupport = std::remove_reference_t<decltype(ArchiveLibrary::filters[0])>;

// The compression filters libarchive reads in the process: one built without a library
// falls back on running a program of that name (and says so with a warning), which a
// file's first bytes must never make the tool do. Asked once, on a reader of their own.
std::vector<FilterSupport> find_in_process_filters() {
    std::vector<FilterSupport> usable;
    for (FilterSupport support : library().filters) {
        struct archive* trial = library().read_new();
        if (trial != nullptr && support(trial) == ARCHIVE_OK) {
            usable.push_back(support);
        }
        if (trial != nullptr) {
            library().read_free(trial);
        }
    }
    return usable;
}

const std::vector<FilterSupport>& in_process_filters() {
    static const std::vector<FilterSupport> filters = find_in_process_filters();
    return filters;
}

// What a reader looks for: an archive in any format read here, or bytes in no format
// (raw), how a compressed file of plain bytes is read as its one member.
enum class Looking { archive_or_bytes, bytes };

// A reader on `source` that knows the formats `looking` asks for, never mtree (it names
// files on disk), and only the filters read in the process, never those that run another
// program. Looking for bytes alone, it knows the empty format too: the library's raw
// format wants at least one byte, and a compressed file of none is still one.
struct archive* open_reader(Source& source, Looking looking) {
    struct archive* reader = library().read_new();
    if (reader == nullptr) {
        return nullptr;
    }
    for (FilterSupport support : in_process_filters()) {
        (void)support(reader);
    }
    if (looking == Looking::archive_or_bytes) {
        for (auto support : library().formats) {
            (void)support(reader);
        }
    } else {
        (void)library().format_empty(reader);
    }
    (void)library().format_raw(reader);
    library().set_read_callback(reader, read_source);
    library().set_seek_callback(reader, seek_source);
    library().set_callback_data(reader, &source);
    if (library().open1(reader) != ARCHIVE_OK) {
        library().read_free(reader);
        return nullptr;
    }
    return reader;
}

bool is_raw(struct archive* reader) {
    return (library().format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
}

bool is_compressed(struct archive* reader) {
    return library().filter_count(reader) > 1 &&
           library().filter_code(reader, 0) != ARCHIVE_FILTER_NONE;
}

// Whether `source` is compressed, read as bytes in no format. Where no archive with a
// member was found in it, this tells a compressed file (of no bytes, or of zeros that
// read as an empty tar) from a file as it is.
bool holds_compressed_bytes(Source& source) {
    struct archive* reader = open_reader(source, Looking::bytes);
    bool compressed = reader != nullptr && is_compressed(reader);
    if (reader != nullptr) {
        library().read_free(reader);
    }
    return compressed;
}

}  // namespace

struct archive* open_members(Source& source, ArchiveKind kind) {
    return open_reader(
        source, kind == ArchiveKind::compressed ? Looking::bytes : Looking::archive_or_bytes);
}

bool plain_bytes(const std::string& first, bool whole) {
    if (first.empty()) {
        return whole;  // an empty file is no archive
    }
    Source source;
    source.bytes = reinterpret_cast<const unsigned char*>(first.data());
    source.size = first.size();
    struct archive* reader = open_reader(source, Looking::archive_or_bytes);
    int status = ARCHIVE_FATAL;
    if (reader != nullptr) {
        struct archive_entry* entry = nullptr;
        status = library().next_header(reader, &entry);
        if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
            bool plain = is_raw(reader) && !is_compressed(reader);
            library().read_free(reader);
            return plain;
        }
        library().read_free(reader);
    }
    // An archive of no member at all is no archive (zeros read as an empty tar), unless
    // it is compressed; a format that fails on the first bytes alone may be one once all
    // are there.
    if (!whole && status != ARCHIVE_EOF) {
        return false;
    }
    source.at = 0;
    return !holds_compressed_bytes(source);
}

ArchiveKind archive_kind(FileHandle file) {
    if (archive_library() == nullptr) {
        return ArchiveKind::none;
    }
    unsigned char* block = allocate_pages(SOURCE_BLOCK);
    if (block == nullptr) {
        return ArchiveKind::none;
    }
    Source source{file, block};
    ArchiveKind kind = ArchiveKind::none;
    bool found = false;  // an entry, in an archive or as bytes
    if (struct archive* reader = open_reader(source, Looking::archive_or_bytes);
        reader != nullptr) {
        struct archive_entry* entry = nullptr;
        int status = library().next_header(reader, &entry);
        found = status == ARCHIVE_OK || status == ARCHIVE_WARN;
        if (found && !is_raw(reader)) {
            kind = ArchiveKind::archive;
        } else if (found && is_compressed(reader)) {
            kind = ArchiveKind::compressed;
        }
        library().read_free(reader);
    }
    // An archive of no member at all is taken for the file it is: bytes that are zeros
    // alone read as an empty tar, and a disk image of zeros is no archive. Compressed,
    // though, those bytes (or none at all) are the one member of a compressed file.
    if (!found && move_to(file, 0)) {
        Source again{file, block};
        if (holds_compressed_bytes(again)) {
            kind = ArchiveKind::compressed;
        }
    }
    free_pages(block, SOURCE_BLOCK);
    (void)move_to(file, 0);
    return kind;
}
