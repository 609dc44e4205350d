# Checks shared by the release tests; sourced, not run.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Skips the test (CTest's SKIP_RETURN_CODE) when a tool it needs is missing.
need() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool not found" >&2
            exit 77
        fi
    done
}

# check_banner BINARY VERSION: run with no arguments, the tool shows its usage text, whose
# first line names it and the version, and exits 0 with nothing on standard error.
check_banner() {
    local out err errors status=0
    err=$(mktemp)
    out=$("$1" 2>"$err") || status=$?
    errors=$(cat "$err")
    rm -f "$err"
    [ "$status" -eq 0 ] || fail "$1 with no arguments exited $status"
    [ -z "$errors" ] || fail "$1 with no arguments wrote to standard error: $errors"
    local first=${out%%$'\n'*}
    case "$first " in
        "vextal $2 "*) ;;
        *) fail "banner line is '$first', wanted 'vextal $2' at its start" ;;
    esac
}

# example_listing SOURCE_DIR: prints the listing of the example pair that the README shows.
example_listing() {
    awk '/^```/ && on { exit }
         on { print }
         $0 == "$ vextal examples/patched.bin examples/original.bin" { on = 1 }' \
        "$1/README.md"
}

# check_example BINARY SOURCE_DIR WORK_DIR: the example pair gives exactly the listing the
# README shows, with status 1 and nothing on standard error.
check_example() {
    local bin=$1 src=$2 work=$3 status=0
    example_listing "$src" >"$work/expected"
    [ -s "$work/expected" ] || fail "no example listing found in README.md"
    (cd "$src" && "$bin" examples/patched.bin examples/original.bin) \
        >"$work/actual" 2>"$work/stderr" || status=$?
    [ "$status" -eq 1 ] || fail "$bin on the example pair exited $status, wanted 1"
    [ ! -s "$work/stderr" ] || fail "$bin wrote to standard error: $(cat "$work/stderr")"
    diff -u "$work/expected" "$work/actual" || fail "$bin's listing differs from the README's"
}

# check_man_page PAGE VERSION: the page (plain or gzipped) has a .TH line with the version.
check_man_page() {
    [ -f "$1" ] || fail "no manual page at $1"
    local th
    case "$1" in
        *.gz) th=$(gzip -dc "$1" | grep -m1 '^\.TH ') || fail "$1: not gzip, or no .TH line" ;;
        *) th=$(grep -m1 '^\.TH ' "$1") || fail "$1: no .TH line" ;;
    esac
    case "$th" in
        *"\"vextal $2\""*) ;;
        *) fail "$1: .TH line '$th' does not carry \"vextal $2\"" ;;
    esac
}
