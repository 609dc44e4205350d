#!/usr/bin/env bash
# Makes the Windows zip with cpack in a temporary folder, checks what it holds, and runs
# the tool from it under Wine on the example pair.
# Usage: package.sh WINE_SH WINE_DIR CPACK WINDOWS_BUILD_DIR SOURCE_DIR VERSION
# WINE_DIR is a Wine folder whose server wine.sh has started.
set -eu
. "$(dirname "$0")/../install/lib.sh"
wine_sh=$1 wine_dir=$2 cpack=$3 build=$4 src=$5 version=$6
need python3 x86_64-w64-mingw32-objdump

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && "$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
top=vextal-$version-win64
zip=$work/out/$top.zip
[ -f "$zip" ] || fail "no $top.zip; cpack made: $(ls "$work/out")"

# The tool, its page, the README, the schema of --json and the licence under one top
# folder, and nothing else.
listed=$(python3 - "$zip" "$work/unpacked" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    archive.extractall(sys.argv[2])
    print("\n".join(sorted(n for n in archive.namelist() if not n.endswith("/"))))
PY
) || fail "$top.zip does not unpack"
wanted=$(printf "$top/%s\n" LICENSE.txt README.md vextal.exe vextal.html vextal.schema.json)
[ "$listed" = "$wanted" ] || fail "$top.zip holds:"$'\n'"$listed"

dir=$work/unpacked/$top
# One .exe: everything it imports is Windows' own (libarchive and the compression
# libraries are linked in, like the C++ runtime).
imports=$(x86_64-w64-mingw32-objdump -p "$dir/vextal.exe" | sed -n 's/^\s*DLL Name: //p')
[ -n "$imports" ] || fail "vextal.exe imports no DLL at all: objdump did not read it"
others=$(grep -viE '^(kernel32|msvcrt|advapi32|user32|bcrypt|ws2_32|shell32|ntdll)\.dll$' \
    <<<"$imports" || true)
[ -z "$others" ] || fail "vextal.exe needs DLLs that Windows does not have:"$'\n'"$others"
cmp "$src/LICENSE" "$dir/LICENSE.txt" || fail "LICENSE.txt is not the LICENSE"
cmp "$src/README.md" "$dir/README.md" || fail "README.md is not the README"
cmp "$src/doc/vextal.schema.json" "$dir/vextal.schema.json" ||
    fail "vextal.schema.json is not doc/vextal.schema.json"
grep -q '<html' "$dir/vextal.html" || fail "vextal.html is not HTML"
grep -qF "vextal $version" "$dir/vextal.html" || fail "vextal.html does not carry vextal $version"

# The README's listing, with the CR LF line ends of a Windows program's text.
example_listing "$src" | sed 's/$/\r/' >"$work/expected"
[ -s "$work/expected" ] || fail "no example listing found in README.md"
status=0
(cd "$src" && bash "$wine_sh" "$wine_dir" run "$dir/vextal.exe" \
    examples/patched.bin examples/original.bin) >"$work/actual" 2>"$work/stderr" || status=$?
[ "$status" -eq 1 ] || fail "vextal.exe on the example pair exited $status, wanted 1"
[ ! -s "$work/stderr" ] || fail "vextal.exe wrote to standard error: $(cat "$work/stderr")"
cmp -s "$work/expected" "$work/actual" || {
    diff -u <(cat -A "$work/expected") <(cat -A "$work/actual")
    fail "vextal.exe's listing differs from the README's (line ends shown as ^M\$)"
}
