#!/usr/bin/env bash
# Makes the Debian package with cpack in a temporary folder and runs lintian on it: no
# error and no warning may be reported.
# Usage: lintian.sh CPACK BUILD_DIR
set -eu
. "$(dirname "$0")/lib.sh"
cpack=$1 build=$2
need lintian dpkg-shlibdeps

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A group-writable umask, common on desktops, must not leak into the package's modes.
umask 0002
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no .deb: $(ls "$work/out")"

# No warning is kept. Lintian 2.116 reports only these, at the info level, which does not
# fail the test: binary-has-unneeded-section (.comment: CPack strips with plain strip),
# hardening-no-bindnow and hardening-no-fortify-functions (the build takes the compiler
# flags its user gives it, not dpkg-buildflags').
if ! lintian --fail-on error,warning --display-info "${debs[@]}" 2>"$work/stderr"; then
    grep -v 'running with root privileges' "$work/stderr" >&2 || true
    fail "lintian reported errors or warnings, or could not run"
fi
