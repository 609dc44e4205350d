# Makes the sample archives of the archive reading test with bsdtar, each of the same two
# members, and writes them into a C++ source as bytes, beside the filter and format that
# libarchive must report for each and the members it must give back:
#   cmake -DBSDTAR=bsdtar -DWORK=DIR -DOUTPUT=archive_samples.cpp -P archive_samples.cmake
# One row a sample: its name, libarchive's filter and format codes, whether its readers
# pad each member with zero bytes past its end (libarchive 3.6 does so for xar and warc,
# as bsdtar -x shows too), and bsdtar's options. rar and cab have no writer, so they are
# not among them.
set(rows
    "tar_gz ARCHIVE_FILTER_GZIP ARCHIVE_FORMAT_TAR_USTAR 0 --format=ustar -z"
    "tar_bz2 ARCHIVE_FILTER_BZIP2 ARCHIVE_FORMAT_TAR_USTAR 0 --format=ustar -j"
    "tar_xz ARCHIVE_FILTER_XZ ARCHIVE_FORMAT_TAR_USTAR 0 --format=ustar -J"
    "tar_lzma ARCHIVE_FILTER_LZMA ARCHIVE_FORMAT_TAR_USTAR 0 --format=ustar --lzma"
    "tar_lz ARCHIVE_FILTER_LZIP ARCHIVE_FORMAT_TAR_USTAR 0 --format=ustar --lzip"
    "tar_zst ARCHIVE_FILTER_ZSTD ARCHIVE_FORMAT_TAR_USTAR 0 --format=ustar --zstd"
    "tar_lz4 ARCHIVE_FILTER_LZ4 ARCHIVE_FORMAT_TAR_USTAR 0 --format=ustar --lz4"
    "tar_Z ARCHIVE_FILTER_COMPRESS ARCHIVE_FORMAT_TAR_USTAR 0 --format=ustar -Z"
    "pax ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE 0 --format=pax"
    "gnutar ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_TAR_GNUTAR 0 --format=gnutar"
    "cpio_odc ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_CPIO_POSIX 0 --format=cpio"
    "cpio_newc ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_CPIO_SVR4_NOCRC 0 --format=newc"
    "ar ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_AR 0 --format=ar"
    "iso_gz ARCHIVE_FILTER_GZIP ARCHIVE_FORMAT_ISO9660_ROCKRIDGE 0 --format=iso9660 -z"
    "zip ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_ZIP 0 --format=zip"
    "7z ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_7ZIP 0 --format=7zip"
    "7z_ppmd ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_7ZIP 0 --format=7zip --options=7zip:compression=ppmd"
    "xar ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_XAR 1 --format=xar"
    "warc ARCHIVE_FILTER_NONE ARCHIVE_FORMAT_WARC 1 --format=warc")

# Two members: a short line, and lines enough that every compressor has work to do.
set(members ${WORK}/members)
file(REMOVE_RECURSE ${members})
file(WRITE ${members}/notes.txt "Two almost-identical files.\n")
set(data "")
foreach(line RANGE 1 60)
    string(APPEND data "line ${line} of the second member\n")
endforeach()
file(WRITE ${members}/data.txt "${data}")
set(member_names notes.txt data.txt)

set(source "// Made by tests/windows/archive_samples.cmake with bsdtar; do not edit.\n")
string(APPEND source "#include \"archive_samples.hpp\"\n\n#include <archive.h>\n\nnamespace {\n")
set(table "")
string(REPEAT "0x..," 16 sixteen)  # bytes a line
set(index 0)
foreach(row IN LISTS rows)
    separate_arguments(words UNIX_COMMAND "${row}")
    list(POP_FRONT words name filter format padded)
    set(sample ${WORK}/${name}.bin)
    file(REMOVE ${sample})
    execute_process(COMMAND ${BSDTAR} -c -f ${sample} ${words} ${member_names}
        WORKING_DIRECTORY ${members} RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "bsdtar could not make the ${name} sample: ${error}")
    endif()
    file(READ ${sample} bytes HEX)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${bytes}")
    string(REGEX REPLACE "(${sixteen})" "\\1\n" bytes "${bytes}")
    string(APPEND source "const unsigned char sample_${index}[] = {\n${bytes}};\n")
    string(APPEND table "    {\"${name}\", ${filter}, ${format}, ${padded}, sample_${index}, sizeof sample_${index}},\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND source "} // namespace\n\nconst ArchiveSample archive_samples[] = {\n${table}};\n")
string(APPEND source "const std::size_t archive_sample_count = ${index};\n\n")

string(APPEND source "const ArchiveMember archive_members[] = {\n")
foreach(member IN LISTS member_names)
    file(READ ${members}/${member} text)
    string(REPLACE "\n" "\\n" text "${text}")
    string(APPEND source "    {\"${member}\", \"${text}\"},\n")
endforeach()
list(LENGTH member_names member_count)
string(APPEND source "};\nconst std::size_t archive_member_count = ${member_count};\n")

file(WRITE ${OUTPUT} "${source}")
