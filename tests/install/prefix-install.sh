#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs what was installed.
# Usage: prefix-install.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -eu
. "$(dirname "$0")/lib.sh"
cmake=$1 build=$2 src=$3 version=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install failed"; }

# The tool, its page, the licence, the schema of --json and the shells' completions, and
# nothing else: no library, headers or test programs.
installed=$(cd "$prefix" && find . -type f | sort)
wanted=$'./bin/vextal\n./share/bash-completion/completions/vextal\n./share/doc/vextal/LICENSE'
wanted+=$'\n./share/fish/vendor_completions.d/vextal.fish\n./share/man/man1/vextal.1'
wanted+=$'\n./share/vextal/vextal.schema.json\n./share/zsh/vendor-completions/_vextal'
[ "$installed" = "$wanted" ] || fail "installed files are:"$'\n'"$installed"
[ -x "$prefix/bin/vextal" ] || fail "bin/vextal is not executable"
cmp "$src/LICENSE" "$prefix/share/doc/vextal/LICENSE" ||
    fail "share/doc/vextal/LICENSE is not the LICENSE"
cmp "$src/doc/vextal.schema.json" "$prefix/share/vextal/vextal.schema.json" ||
    fail "share/vextal/vextal.schema.json is not doc/vextal.schema.json"

check_man_page "$prefix/share/man/man1/vextal.1" "$version"
check_banner "$prefix/bin/vextal" "$version"
check_example "$prefix/bin/vextal" "$src" "$work"
