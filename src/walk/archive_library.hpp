// libarchive's functions as the archive reader calls them. Where the system has the
// library to share, it is loaded only when --archives is given: a run of two small
// files, the commonest of all, starts without it and all it loads (libxml2, ICU, the C++
// runtime), which took four times what the rest of a small run takes. Where the library
// is linked in (the Windows build), these are its own functions.
#pragma once

#include <archive.h>
#include <archive_entry.h>

struct ArchiveLibrary {
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_set_read_callback) set_read_callback;
    decltype(&archive_read_set_seek_callback) set_seek_callback;
    decltype(&archive_read_set_callback_data) set_callback_data;
    decltype(&archive_read_open1) open1;
    decltype(&archive_read_next_header) next_header;
    decltype(&archive_read_data_block) data_block;
    decltype(&archive_read_data_skip) data_skip;
    decltype(&archive_error_string) error_string;
    decltype(&archive_set_error) set_error;
    decltype(&archive_format) format;
    decltype(&archive_filter_count) filter_count;
    decltype(&archive_filter_code) filter_code;
    decltype(&archive_entry_filetype) entry_filetype;
    decltype(&archive_entry_hardlink) entry_hardlink;
    decltype(&archive_entry_pathname) entry_pathname;
    decltype(&archive_entry_pathname_utf8) entry_pathname_utf8;
    decltype(&archive_entry_size) entry_size;
    decltype(&archive_entry_size_is_set) entry_size_is_set;
    decltype(&archive_entry_symlink) entry_symlink;
    decltype(&archive_entry_pathname_w) entry_pathname_w;
    decltype(&archive_entry_hardlink_utf8) entry_hardlink_utf8;
    decltype(&archive_entry_hardlink_w) entry_hardlink_w;
    decltype(&archive_entry_symlink_utf8) entry_symlink_utf8;
    decltype(&archive_entry_symlink_w) entry_symlink_w;
    decltype(&archive_entry_nlink) entry_nlink;
    // The formats an archive may be in: never mtree (it names files on disk).
    decltype(&archive_read_support_format_tar) formats[11];
    // A compressed file's bytes in no format: raw for some, empty for none at all.
    decltype(&archive_read_support_format_raw) format_raw;
    decltype(&archive_read_support_format_empty) format_empty;
    // The compression filters, each to be tried for whether it is read in the process.
    decltype(&archive_read_support_filter_gzip) filters[8];
};

/// The library, loaded on the first call where it is shared; null if it cannot be had.
const ArchiveLibrary* archive_library();
