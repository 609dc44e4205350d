// libarchive loaded when it is first needed, from the system's shared library.
#include "walk/archive_library.hpp"

#include "platform/platform.hpp"

namespace {

// Each function of the library by its name; false if one is missing.
template <typename Function>
bool find(void* library, const char* name, Function& function) {
    // The pointer's type comes from the field passed in, and nothing checks it against the
    // function behind the name. A name paired with a field of another signature still compiles and
    // goes wrong only when called.
    function = reinterpret_cast<Function>(library_symbol(library, name));
    return function != nullptr;
}

// Fills the table field by field and stops looking at the first name missing, so after false it
// may be half filled. archive_library() then gives out null instead of the table.
bool load(ArchiveLibrary& functions) {
    void* library = load_library(VEXTAL_ARCHIVE_LIBRARY);
    // A system without the library is an ordinary case: archive_kind() then answers none for every
    // file, and archives are taken as plain files.
    if (library == nullptr) {
        return false;
    }
    // A name's place here is its index in `functions.formats`, and open_reader() calls every slot
    // there. The list and that array must therefore keep the same length, or a slot is left
    // unfilled. The raw and empty formats are looked up apart, as open_reader() chooses them by
    // what it looks for.
    const char* const FORMATS[] = {
        "archive_read_support_format_7zip",    "archive_read_support_format_ar",
        "archive_read_support_format_cab",     "archive_read_support_format_cpio",
        "archive_read_support_format_iso9660", "archive_read_support_format_lha",
        "archive_read_support_format_rar",     "archive_read_support_format_rar5",
        "archive_read_support_format_tar",     "archive_read_support_format_xar",
        "archive_read_support_format_zip"};
    // Matched by index with `functions.filters` in the same way. Being found here does not put a
    // filter to use: find_in_process_filters() first tries each and keeps those that answer
    // ARCHIVE_OK.
    const char* const FILTERS[] = {
        "archive_read_support_filter_gzip", "archive_read_support_filter_bzip2",
        "archive_read_support_filter_xz",   "archive_read_support_filter_lzma",
        "archive_read_support_filter_lzip", "archive_read_support_filter_zstd",
        "archive_read_support_filter_lz4",  "archive_read_support_filter_compress"};
    bool found = find(library, "archive_read_new", functions.read_new) &&
                 find(library, "archive_read_free", functions.read_free) &&
                 find(library, "archive_read_set_read_callback", functions.set_read_callback) &&
                 find(library, "archive_read_set_seek_callback", functions.set_seek_callback) &&
                 find(library, "archive_read_set_callback_data", functions.set_callback_data) &&
                 find(library, "archive_read_open1", functions.open1) &&
                 find(library, "archive_read_next_header", functions.next_header) &&
                 find(library, "archive_read_data_block", functions.data_block) &&
                 find(library, "archive_read_data_skip", functions.data_skip) &&
                 find(library, "archive_error_string", functions.error_string) &&
                 find(library, "archive_set_error", functions.set_error) &&
                 find(library, "archive_format", functions.format) &&
                 find(library, "archive_filter_count", functions.filter_count) &&
                 find(library, "archive_filter_code", functions.filter_code) &&
                 find(library, "archive_entry_filetype", functions.entry_filetype) &&
                 find(library, "archive_entry_hardlink", functions.entry_hardlink) &&
                 find(library, "archive_entry_pathname", functions.entry_pathname) &&
                 find(library, "archive_entry_pathname_utf8", functions.entry_pathname_utf8) &&
                 find(library, "archive_entry_size", functions.entry_size) &&
                 find(library, "archive_entry_size_is_set", functions.entry_size_is_set) &&
                 find(library, "archive_entry_symlink", functions.entry_symlink) &&
                 find(library, "archive_entry_pathname_w", functions.entry_pathname_w) &&
                 find(library, "archive_entry_hardlink_utf8", functions.entry_hardlink_utf8) &&
                 find(library, "archive_entry_hardlink_w", functions.entry_hardlink_w) &&
                 find(library, "archive_entry_symlink_utf8", functions.entry_symlink_utf8) &&
                 find(library, "archive_entry_symlink_w", functions.entry_symlink_w) &&
                 find(library, "archive_entry_nlink", functions.entry_nlink) &&
                 find(library, "archive_read_support_format_raw", functions.format_raw) &&
                 find(library, "archive_read_support_format_empty", functions.format_empty);
    for (std::size_t i = 0; i < std::size(FORMATS); ++i) {
        // `found` comes first so that an earlier miss is kept and no later lookup can turn it back
        // to true.
        found = found && find(library, FORMATS[i], functions.formats[i]);
    }
    for (std::size_t i = 0; i < std::size(FILTERS); ++i) {
        found = found && find(library, FILTERS[i], functions.filters[i]);
    }
    return found;
}

}  // namespace

// The first call loads the library and later calls reuse the outcome, a failure included, so it is
// not tried again. Callers check for null before using the table.
const ArchiveLibrary* archive_library() {
    static ArchiveLibrary functions{};
    // Initialized once even if several threads come here together: the others wait until the table
    // is filled. It must follow `functions`, which load() writes into.
    static const bool loaded = load(functions);
    return loaded ? &functions : nullptr;
}
