#!/usr/bin/env bash
# Lint a manual page with mandoc and groff.
# Usage: check-man.sh PAGE
# Prints whatever the linters report and fails if either reports anything
# or exits with an error.  Exits 77 when a linter is not installed, so that
# CTest can mark the test as skipped (SKIP_RETURN_CODE 77).

set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 PAGE" >&2
    exit 2
fi

page=$1
if [ ! -r "$page" ]; then
    echo "$0: cannot read $page" >&2
    exit 2
fi

for tool in mandoc groff; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool not found" >&2
        exit 77
    fi
done

status=0

run() {
    local name=$1
    shift
    local out rc
    out=$(LC_ALL=C "$@" 2>&1)
    rc=$?
    if [ -n "$out" ]; then
        printf '%s:\n%s\n' "$name" "$out"
    fi
    if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
        echo "$name: failed (exit status $rc)" >&2
        status=1
    fi
}

run "mandoc -Tlint" mandoc -Tlint "$page"
run "groff -man -ww -z" groff -man -ww -z "$page"

exit "$status"
