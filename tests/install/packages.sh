#!/usr/bin/env bash
# Makes the packages with cpack in a temporary folder, unpacks the Debian package and
# checks its layout, its control data and the tool in it; lists the tarball.
# Usage: packages.sh CPACK BUILD_DIR SOURCE_DIR VERSION
set -eu
. "$(dirname "$0")/lib.sh"
cpack=$1 build=$2 src=$3 version=$4
need dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }

# Debian's file name: package_version_architecture.deb.
deb=$work/out/vextal_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vextal ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -gt 1 ] || fail "no long description"
# Worked out by dpkg-shlibdeps, so the C library must be among them.
depends=$(field Depends)
[[ ", $depends," =~ ,\ libc6[\ ,] ]] || fail "Depends is '$depends', without libc6"
# Where the build links the C++ runtime in (not the sanitizer builds), the package needs
# no more than the C library.
if [[ -n ${VEXTAL_RUNTIME_LINKED_IN:-} && ($depends == *libstdc++* || $depends == *libgcc*) ]]; then
    fail "Depends is '$depends': the tool links its C++ runtime in"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/vextal" ] || fail "no executable usr/bin/vextal in the package"
check_man_page "$root/usr/share/man/man1/vextal.1.gz" "$version"
# Debian looks for the licence under this name only.
cmp "$src/LICENSE" "$root/usr/share/doc/vextal/copyright" ||
    fail "usr/share/doc/vextal/copyright in the package is not the LICENSE"
# The changelog's latest entry is the release being packaged.
gzip -dc "$root/usr/share/doc/vextal/changelog.gz" >"$work/changelog" ||
    fail "no gzipped usr/share/doc/vextal/changelog.gz in the package"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version) || fail "the changelog does not parse"
[ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, not $version"
for completion in bash-completion/completions/vextal zsh/vendor-completions/_vextal \
    fish/vendor_completions.d/vextal.fish; do
    [ -f "$root/usr/share/$completion" ] || fail "no usr/share/$completion in the package"
done
cmp "$src/doc/vextal.schema.json" "$root/usr/share/vextal/vextal.schema.json" ||
    fail "usr/share/vextal/vextal.schema.json in the package is not doc/vextal.schema.json"
check_banner "$root/usr/bin/vextal" "$version"
check_example "$root/usr/bin/vextal" "$src" "$work"

# The tarball holds the tool, its page, the licence, the schema and the completions under
# one top folder, as installed.
tarball=$(find "$work/out" -maxdepth 1 -name "vextal-$version-*.tar.gz")
[ -n "$tarball" ] || fail "no tarball; cpack made: $(ls "$work/out")"
top=$(basename "$tarball" .tar.gz)
listed=$(tar -tzf "$tarball" | grep -v '/$' | sort)
wanted=$(printf '%s\n' "$top/bin/vextal" "$top/share/bash-completion/completions/vextal" \
    "$top/share/doc/vextal/LICENSE" "$top/share/fish/vendor_completions.d/vextal.fish" \
    "$top/share/man/man1/vextal.1" "$top/share/vextal/vextal.schema.json" \
    "$top/share/zsh/vendor-completions/_vextal")
[ "$listed" = "$wanted" ] || fail "the tarball holds:"$'\n'"$listed"
tar -xzf "$tarball" -C "$work" "$top/share/doc/vextal/LICENSE"
cmp "$src/LICENSE" "$work/$top/share/doc/vextal/LICENSE" ||
    fail "the tarball's share/doc/vextal/LICENSE is not the LICENSE"
