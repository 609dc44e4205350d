#!/usr/bin/env bash
# Cross-builds libarchive for the Windows build, with the libraries it decompresses and
# parses through, as static libraries from Debian's own sources (a static link takes in
# only the reading side that the tool calls):
#   cmake/build-libarchive-mingw.sh PREFIX
# PREFIX (CMake's VEXTAL_ARCHIVE_PREFIX, the Windows build's third_party folder by default)
# gets include/ and lib/; the sources are built in PREFIX/src, removed once all is built.
# A prefix already built by this very script is left as it is, so a rerun costs nothing.
# Needs: deb-src entries in apt's sources (and apt-get update), dpkg-dev, cmake, ninja-build,
# g++-mingw-w64-x86-64-posix and libz-mingw-w64-dev (zlib, which Debian builds for MinGW).
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 PREFIX" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
toolchain=$here/mingw-w64.cmake
sysroot=/usr/x86_64-w64-mingw32

# The stamp holds the script's own digest: a changed recipe builds again.
stamp=$prefix/built-by
recipe=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ]; then
    echo "libarchive for Windows: already built in $prefix"
    exit 0
fi
rm -rf "$prefix/include" "$prefix/lib" "$prefix/src" "$stamp"
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/src"
src=$prefix/src

if [ ! -f $sysroot/lib/libz.a ] || [ ! -f $sysroot/include/zlib.h ]; then
    echo "no zlib for MinGW in $sysroot (Debian: libz-mingw-w64-dev)" >&2
    exit 1
fi

# Source package names, not binary ones, so that each name means one source.
(cd "$src" && apt-get source --only-source -qq \
    libarchive xz-utils libzstd bzip2 lz4 expat 2>&1 | grep -v '^W: Download is performed unsandboxed') ||
    { echo "apt-get source failed: apt needs deb-src entries and apt-get update" >&2; exit 1; }
folder() { find "$src" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

jobs=$(nproc)
# Optimised, and without the runtime checks of a debug build, like the tool.
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
    -Wno-dev --log-level=WARNING)
cmake_library() {  # NAME SOURCE_FOLDER [TARGET] -- CMAKE_ARGUMENTS...
    local name=$1 source=$2 target=$3 started=$SECONDS
    shift 4
    cmake -S "$source" -B "$src/build-$name" "${common[@]}" "$@" >"$src/$name.log" 2>&1 ||
        { cat "$src/$name.log"; echo "configuring $name failed" >&2; exit 1; }
    cmake --build "$src/build-$name" -j "$jobs" ${target:+--target "$target"} \
        >>"$src/$name.log" 2>&1 ||
        { tail -n 40 "$src/$name.log"; echo "building $name failed" >&2; exit 1; }
    if [ -z "$target" ]; then
        cmake --install "$src/build-$name" >>"$src/$name.log" 2>&1 ||
            { tail -n 40 "$src/$name.log"; echo "installing $name failed" >&2; exit 1; }
    fi
    echo "$name built in $((SECONDS - started)) s"
}

# liblzma (xz, lzma), without the xz and xzdec programs: they are built only where
# getopt_long is found.
cmake_library lzma "$(folder xz-utils)" "" -- -DHAVE_GETOPT_LONG=OFF

# zstd: the library alone, single-threaded; decompression never uses threads.
cmake_library zstd "$(folder libzstd)/build/cmake" "" -- -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_MULTITHREAD_SUPPORT=OFF

# lz4: the library alone.
cmake_library lz4 "$(folder lz4)/build/cmake" "" -- -DLZ4_BUILD_CLI=OFF \
    -DLZ4_BUILD_LEGACY_LZ4C=OFF -DBUILD_STATIC_LIBS=ON

# expat: the XML parser that the xar format reads its table of contents with. Debian's
# patches test XML_DTD == 1, as the autotools build defines it; CMake's configuration
# header defines it empty, so it is given the value too.
expat=$(folder expat)/expat
sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$expat/expat_config.h.cmake"
cmake_library expat "$expat" "" -- -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF \
    -DEXPAT_SHARED_LIBS=OFF

# bzip2 has only a Makefile for the host: its seven library sources compiled directly.
bzip2=$(folder bzip2)
mkdir -p "$src/build-bzip2"
(
    cd "$src/build-bzip2"
    for part in blocksort huffman crctable randtable compress decompress bzlib; do
        x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$bzip2/$part.c" &
    done
    wait
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libbz2.a" ./*.o
) >"$src/bzip2.log" 2>&1 || { cat "$src/bzip2.log"; echo "building bzip2 failed" >&2; exit 1; }
cp "$bzip2/bzlib.h" "$prefix/include/"

# libarchive's library alone: no bsdtar, bsdcpio or bsdcat, no tests, and no libraries
# that are neither here nor in the MinGW sysroot (OpenSSL, Nettle, mbed TLS, libxml2,
# iconv, libb2, LZO, PCRE; regular expressions serve bsdtar alone). Without a crypto
# library or CNG, zip members encrypted with AES are not read; Windows' own code pages
# stand in for iconv. Each compression library is named by its file, so that none is
# looked for on the host, and their folder of headers is given to the checks too (xar's
# reader is left out where expat.h is not seen); they are static, hence no import
# declarations. Debian's zlib for MinGW uses the C calling convention: said here, since
# the check for it would have to run a Windows program (and makes CMake crash when
# cross-compiling).
libarchive=$(folder libarchive)
cmake_library libarchive "$libarchive" archive_static -- \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_INSTALL=OFF -DENABLE_OPENSSL=OFF -DENABLE_NETTLE=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=ON -DENABLE_ICONV=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LZO=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE \
    -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_CNG=OFF -DWINDOWS_VERSION=WIN7 \
    -DCMAKE_C_FLAGS="-I$prefix/include -DLZMA_API_STATIC -DXML_STATIC" \
    -DZLIB_LIBRARY=$sysroot/lib/libz.a -DZLIB_LIBRARY_RELEASE=$sysroot/lib/libz.a \
    -DZLIB_INCLUDE_DIR=$sysroot/include \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB=$sysroot/lib/libz.a \
    -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include" \
    -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
    -DZSTD_LIBRARY="$prefix/lib/libzstd.a" -DZSTD_INCLUDE_DIR="$prefix/include" \
    -DLZ4_LIBRARY="$prefix/lib/liblz4.a" -DLZ4_INCLUDE_DIR="$prefix/include" \
    -DEXPAT_LIBRARY="$prefix/lib/libexpat.a" -DEXPAT_INCLUDE_DIR="$prefix/include"
cp "$src/build-libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$libarchive/libarchive/archive.h" "$libarchive/libarchive/archive_entry.h" \
    "$prefix/include/"
# What this libarchive was built with, for anyone who wonders why a format is missing.
grep -E '^#define HAVE_(LIB(LZMA|BZ2|Z|ZSTD|LZ4|EXPAT|XML2|CRYPTO)|(LZMA|BZLIB|ZLIB|ZSTD|LZ4|EXPAT|BCRYPT|WINCRYPT)_H|ICONV)\b' \
    "$src/build-libarchive/config.h" >"$prefix/features.txt" || true

# The sources and their builds are 200 MB that nothing needs any more.
rm -rf "$src"
echo "$recipe" >"$stamp"
echo "libarchive for Windows: built in $prefix"
