#!/usr/bin/env bash
# Runs the Windows build under Wine, in a prefix of the build folder's own:
#   wine.sh DIR start          make the prefix and start one lasting wineserver
#   wine.sh DIR stop           end the wineserver and everything Wine started
#   wine.sh DIR run EXE ARG..  run a Windows program
#   wine.sh DIR unit EXE       run a GoogleTest program; it must pass every test
# Every run shares the one server, which saves the seconds a fresh one costs and keeps
# no server holding a test's pipes open.
set -u

dir=$1
command=$2
shift 2
wine64=${VEXTAL_WINE64:-/usr/lib/wine/wine64}
wineserver=${VEXTAL_WINESERVER:-/usr/lib/wine/wineserver}

export WINEPREFIX=$dir/prefix
export TMPDIR=$dir/tmp       # Wine leaves a folder here for every server it starts
export WINEDEBUG=-all        # Wine's own messages would be taken for the tool's
export LC_ALL=C.UTF-8        # else Wine drops the top bit of every argument byte
# A crash would start Wine's debugger, and the process would then exit 0.
export WINEDLLOVERRIDES=winedbg.exe=d

case $command in
    start)
        mkdir -p "$WINEPREFIX" "$TMPDIR"
        "$wineserver" -p </dev/null >/dev/null 2>&1
        "$wine64" wineboot -i </dev/null >/dev/null 2>&1
        ;;
    stop)
        "$wineserver" -k </dev/null >/dev/null 2>&1
        "$wineserver" -w </dev/null >/dev/null 2>&1
        exit 0
        ;;
    run)
        exec "$wine64" "$@"
        ;;
    unit)
        log=$(mktemp)
        trap 'rm -f "$log"' EXIT
        "$wine64" "$@" >"$log" 2>&1
        status=$?
        cat "$log"
        if grep -q 'wine: Unhandled' "$log"; then
            echo "the program crashed"
            exit 1
        fi
        if [ "$status" != 0 ] || ! grep -q '^\[  PASSED  \]' "$log" || grep -q '^\[  FAILED  \]' "$log"; then
            echo "the program ended with status $status and not every test passed"
            exit 1
        fi
        ;;
    *)
        echo "unknown command: $command" >&2
        exit 2
        ;;
esac
