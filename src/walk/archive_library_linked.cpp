// libarchive linked into the tool: its functions as they are.
#include "walk/archive_library.hpp"

// Fills the function table with the addresses of the libarchive functions linked into the program,
// so callers reach them through the same pointers as in a build that loads the library at run
// time.
const ArchiveLibrary* archive_library() {
    // Values are matched to the struct's fields by position alone, so the order here must follow
    // the declaration. Several neighbours share a type, such as entry_hardlink and entry_pathname,
    // and swapping those would still compile but call the wrong function.
    static const ArchiveLibrary functions{
        archive_read_new,
        archive_read_free,
        archive_read_set_read_callback,
        archive_read_set_seek_callback,
        archive_read_set_callback_data,
        archive_read_open1,
        archive_read_next_header,
        archive_read_data_block,
        archive_read_data_skip,
        archive_error_string,
        archive_set_error,
        archive_format,
        archive_filter_count,
        archive_filter_code,
        archive_entry_filetype,
        archive_entry_hardlink,
        archive_entry_pathname,
        archive_entry_pathname_utf8,
        archive_entry_size,
        archive_entry_size_is_set,
        archive_entry_symlink,
        archive_entry_pathname_w,
        archive_entry_hardlink_utf8,
        archive_entry_hardlink_w,
        archive_entry_symlink_utf8,
        archive_entry_symlink_w,
        archive_entry_nlink,
        {archive_read_support_format_7zip, archive_read_support_format_ar,
         archive_read_support_format_cab, archive_read_support_format_cpio,
         archive_read_support_format_iso9660, archive_read_support_format_lha,
         archive_read_support_format_rar, archive_read_support_format_rar5,
         archive_read_support_format_tar, archive_read_support_format_xar,
         archive_read_support_format_zip, archive_read_support_format_raw},
        {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
         archive_read_support_filter_xz, archive_read_support_filter_lzma,
         archive_read_support_filter_lzip, archive_read_support_filter_zstd,
         archive_read_support_filter_lz4, archive_read_support_filter_compress}};
    // Never null here, so archives_readable() is true and read_archive() does not take its failure
    // branch for a library that cannot be loaded. Being static, the table outlives the call.
    return &functions;
}
