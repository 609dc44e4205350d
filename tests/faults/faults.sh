#!/usr/bin/env bash
# Fault cases, end to end: reads that fail part way, standard output that cannot be
# written, FIFOs and pipes for inputs, an endless input, and (case_large_*, CTest label
# large) offsets and a region past 4 GiB in sparse files. Every case_ function is one
# CTest test, run as:  faults.sh VEXTAL CASE
# With VEXTAL_LINE_END=crlf the expected outputs end their lines with CR LF, as a
# Windows build writes them.
# A run whose output is lost must never end as if it had been seen (status 0, 1 or 2);
# what was listed before a failed read must stay listed.
set -u

vextal=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM  # so that the files go too when CTest stops the case
cd "$work" || exit 1

failures=0
status=0

# Runs a command with its standard output and error in out and err.
run() {
    "$@" >out 2>err
    status=$?
}

# Holds the last run to a status and to its standard output and error, given as printf
# formats.
expect() {
    local label=$1 want_status=$2
    # shellcheck disable=SC2059
    printf -- "$3" >want_out
    # shellcheck disable=SC2059
    printf -- "$4" >want_err
    if [ "${VEXTAL_LINE_END:-}" = crlf ]; then  # a Windows build ends its lines so
        perl -pi -e 's/\n/\r\n/' want_out want_err
    fi
    if [ "$status" = "$want_status" ] && cmp -s out want_out && cmp -s err want_err; then
        echo "ok   $label"
        return
    fi
    echo "FAIL $label: status $status, wanted $want_status"
    diff want_out out | head -20
    diff want_err err | head -20
    failures=$((failures + 1))
}

# Writes `text` (a printf format) into `file` at `offset`, leaving the rest as it is.
poke() {
    # shellcheck disable=SC2059
    printf -- "$3" | dd of="$1" bs=1M seek="$2" oflag=seek_bytes conv=notrunc status=none
}

# A 1 MiB pair with three regions: one in the first block of 256 KiB, one across the
# end of that block, and one in the third block.
# `size` bytes of zeros written into `file`, none of them a hole: a file whose every
# block is read, so that a read made to fail is met where the case says.
written_zeros() {
    head -c "$2" /dev/zero >"$1"
}

make_pair() {
    written_zeros original 1M
    cp original changed
    poke changed 1000 X
    poke changed 262142 ABCD
    poke changed 600000 Y
}
PAIR_LISTING='0003E8: 58\t[ 00 ]\n03FFFE: "ABCD"\t[ 00 00 00 00 ]\n0927C0: 59\t[ 00 ]\n'

# A 1 MiB pair whose listing, one line for every fourth byte, is 4.5 MiB: larger than
# any pipe the tool grows (1 MiB) with what a reader takes, so that not all of it can be
# written before a reader that stops early has gone.
make_long_listing_pair() {
    printf '\001\000\000\000' >long_changed
    local i
    for i in $(seq 18); do
        cat long_changed long_changed >doubled && mv doubled long_changed
    done
    truncate -s 1M long_original
}

# Runs a command under strace, with every read of `file` from the `when`-th one on
# failing with EIO. LeakSanitizer cannot work under ptrace, so a sanitized tool skips its
# leak check there.
with_failing_reads() {
    local file=$1 when=$2
    shift 2
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -o /dev/null \
        -P "$work/$file" -e trace=read -e inject=read:error=EIO:when="$when"+ "$@"
}

need() {
    if ! command -v "$1" >/dev/null; then
        echo "SKIP: $1 is not installed"
        exit 77
    fi
}

case_read_fails_part_way() {
    need strace
    make_pair
    if ! strace -o /dev/null true 2>/dev/null; then
        echo "SKIP: strace cannot trace here"
        exit 77
    fi
    # side, the read of that file from which on every read fails, what stays listed.
    # The file is read in 256 KiB blocks: the 2nd read fails inside the region across
    # the first block's end, which is then not listed; the 3rd fails after it.
    local rows=(
        "changed 3 0003E8: 58\t[ 00 ]\n03FFFE: \"ABCD\"\t[ 00 00 00 00 ]\n"
        "original 3 0003E8: 58\t[ 00 ]\n03FFFE: \"ABCD\"\t[ 00 00 00 00 ]\n"
        "changed 2 0003E8: 58\t[ 00 ]\n"
        "original 2 0003E8: 58\t[ 00 ]\n"
        "changed 1 "
    )
    local row side when listed want_status
    for row in "${rows[@]}"; do
        read -r side when listed <<<"$row"
        listed=${row#"$side $when "}
        want_status=7
        [ "$side" = original ] && want_status=8
        run with_failing_reads "$side" "$when" "$vextal" changed original
        expect "read $when of $side fails" "$want_status" "File: changed\n$listed" \
            "$side: unable to read.\n"
    done
    # Equal files whose last block cannot be read are not called identical.
    cp original same
    run with_failing_reads original 4 "$vextal" same original
    expect "the last read of equal files fails" 8 "File: same\n" "original: unable to read.\n"
}

# A pair large enough for the parallel search: regions in the first chunk, across the
# end of the first chunk of 512 KiB, and far on, where the changed file also ends first.
make_large_pair() {
    written_zeros original 16M
    cp original changed
    poke changed 100 X
    poke changed 524286 ABCD
    poke changed 12582912 Y
    truncate -s $((16 * 1024 * 1024 - 1)) changed
}
LARGE_PAIR_LISTING='000064: 58\t[ 00 ]\n07FFFE: "ABCD"\t[ 00 00 00 00 ]\nC00000: 59\t[ 00 ]\n'

case_parallel_search() {
    make_large_pair
    local threads
    for threads in 1 2 4 8; do
        run env VEXTAL_THREADS="$threads" "$vextal" changed original
        expect "$threads threads" 1 "File: changed\n$LARGE_PAIR_LISTING" ""
    done
    cp original same
    run env VEXTAL_THREADS=4 "$vextal" same original
    expect "equal files on 4 threads" 0 "File: same\nFiles are identical.\n" ""
    # A region of 64 MiB across every chunk, counted in full before it is refused.
    rm same changed
    head -c 64M /dev/zero | tr '\0' '\377' >ones
    truncate -s 64M original
    run env VEXTAL_THREADS=4 "$vextal" ones original
    expect "a refused region across every chunk" 2 \
        "File: ones\n000000: Difference is too great! (67108864 bytes found.)\n" ""
}

case_parallel_read_fails_in_a_middle_chunk() {
    need strace
    make_large_pair
    if ! strace -o /dev/null true 2>/dev/null; then
        echo "SKIP: strace cannot trace here"
        exit 77
    fi
    # From the third positional read of one file on, every one a thread makes fails (strace
    # counts per thread): the loop has listed the region in the first block, read by
    # itself, and the workers have read chunks ahead, the later ones failed. Which chunks
    # fail varies from run to run; the outcome must not.
    local side want_status
    for side in changed original; do
        want_status=7
        [ "$side" = original ] && want_status=8
        run env VEXTAL_THREADS=4 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
            strace -f -o /dev/null -P "$work/$side" -e trace=pread64 \
            -e inject=pread64:error=EIO:when=3+ "$vextal" changed original
        expect "positional reads of $side fail from the 20th on" "$want_status" \
            "File: changed\n000064: 58\t[ 00 ]\n" "$side: unable to read.\n"
    done
}

case_read_ahead_fails_part_way() {
    need strace
    if ! strace -o /dev/null true 2>/dev/null; then
        echo "SKIP: strace cannot trace here"
        exit 77
    fi
    # A pair large enough for threads, one byte in 64 differing in its first block of
    # 256 KiB, so that the loop lists it all without handing over to the search: with
    # threads, each file's blocks are read ahead on a thread of its own. What is listed
    # before the failed read must be what one thread lists.
    { head -c 32 /dev/zero; printf '\001'; head -c 31 /dev/zero; } >changed
    local i
    for i in $(seq 12); do
        cat changed changed >doubled && mv doubled changed
    done
    head -c $((9 * 1024 * 1024 - 256 * 1024)) /dev/zero >>changed
    written_zeros original 9M
    "$vextal" --bytes=256K changed original >first_block
    local listing side threads want_status
    listing="$(cat first_block)\n"
    for side in changed original; do
        want_status=7
        [ "$side" = original ] && want_status=8
        for threads in 1 4; do
            # strace counts reads per thread: the second read of this file fails.
            run env VEXTAL_THREADS=$threads \
                ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
                strace -f -o /dev/null -P "$work/$side" -e trace=read \
                -e inject=read:error=EIO:when=2+ "$vextal" changed original
            expect "the second block of $side fails, $threads threads" "$want_status" \
                "$listing" "$side: unable to read.\n"
        done
    done
}

case_output_device_full() {
    make_pair
    make_long_listing_pair
    # status, arguments, what goes to standard error. A run that writes nothing to
    # standard output keeps its own status; every other one ends with status 9.
    local rows=(
        "9|changed original|Unable to write output.\n"
        "9|original original|Unable to write output.\n"
        "9||Unable to write output.\n"
        "9|-? x y|Unable to write output.\n"
        "9|-2 changed original|Unable to write output.\n"
        "9|long_changed long_original|Unable to write output.\n"
        "3|-x changed original|Unknown option: -x\n"
        "6|changed missing|missing: unable to open.\n"
    )
    local row want_status arguments
    for row in "${rows[@]}"; do
        IFS='|' read -r want_status arguments _ <<<"$row"
        # shellcheck disable=SC2086
        "$vextal" $arguments >/dev/full 2>err
        status=$?
        : >out
        expect "'$arguments' to a full device" "$want_status" "" "${row##*|}"
    done
}

case_output_device_full_after_a_failed_read() {
    need strace
    make_pair
    with_failing_reads changed 3 "$vextal" changed original >/dev/full 2>err
    status=$?
    : >out
    expect "a failed read, then a failed write" 9 "" \
        "changed: unable to read.\nUnable to write output.\n"
}

case_output_closed() {
    make_pair
    "$vextal" changed original >&- 2>err
    status=$?
    : >out
    expect "closed standard output" 9 "" "Unable to write output.\n"
    "$vextal" original original >&- 2>err
    status=$?
    expect "closed standard output, identical files" 9 "" "Unable to write output.\n"
}

case_output_reader_gone() {
    make_long_listing_pair
    # SIGPIPE ignored, a write fails with EPIPE instead once the reader has gone. head
    # takes 100 bytes and the pipe at most 1 MiB, so some write of the listing comes after
    # head has gone, however late head is to read.
    (
        trap '' PIPE
        "$vextal" long_changed long_original 2>err
        echo $? >status
    ) | head -c 100 >/dev/null
    status=$(cat status)
    : >out
    expect "a reader that stops early" 9 "" "Unable to write output.\n"
    # A FIFO whose only reader closed before the run began: the two lines of equal files
    # are lost as surely as a long listing.
    cp long_original same
    mkfifo gone
    (
        trap '' PIPE
        # Opened for reading and writing, so that the open for writing need not wait for
        # a reader, then the reading end closed.
        # shellcheck disable=SC2094
        exec 3<>gone 4>gone 3<&-
        "$vextal" same long_original >&4 2>err
    )
    status=$?
    expect "a reader gone before the first write" 9 "" "Unable to write output.\n"
}

case_fifos_and_pipes() {
    make_pair
    mkfifo changed.fifo original.fifo
    cat changed >changed.fifo &
    local writers=$!
    cat original >original.fifo &
    writers="$writers $!"
    run "$vextal" changed.fifo original.fifo
    # shellcheck disable=SC2086
    kill $writers 2>/dev/null
    wait
    expect "two FIFOs" 1 "File: changed.fifo\n$PAIR_LISTING" ""

    run "$vextal" <(cat changed) <(cat original)
    sed -i 1d out
    expect "two process substitutions" 1 "$PAIR_LISTING" ""
    run "$vextal" changed <(cat original)
    expect "a file and a pipe" 1 "File: changed\n$PAIR_LISTING" ""
}

# Runs a command like run(), and sets `peak` to its peak resident memory in KiB.
run_measured() {
    /usr/bin/time -q -f %M -o rss "$@" >out 2>err
    status=$?
    peak=$(cat rss)
}

case_endless_input() {
    need /usr/bin/time
    local size=$((50 * 1024 * 1024)) bound=$((16 * 1024)) base=0 peak=0
    # A sanitized build carries tens of MiB of its own, so there the bound is on growth.
    if [ -n "${VEXTAL_SANITIZED:-}" ]; then
        run_measured "$vextal" /dev/null /dev/null
        base=$peak
    fi
    local refusal="000000: Difference is too great! ($size bytes found.)\n"
    run_measured "$vextal" /dev/zero <(yes | head -c "$size")
    expect "an endless changed side against a long one" 2 "File: /dev/zero\n$refusal" ""
    echo "peak memory $peak KiB (a run on two empty files: $base KiB)"
    [ $((peak - base)) -lt $bound ] || { echo "FAIL memory"; failures=$((failures + 1)); }
    run_measured "$vextal" <(yes | head -c "$size") /dev/zero
    sed -i 1d out
    expect "a long changed side against an endless one" 2 "$refusal" ""
    echo "peak memory $peak KiB"
    [ $((peak - base)) -lt $bound ] || { echo "FAIL memory"; failures=$((failures + 1)); }
}

# A sparse file of zeros, `size` bytes long, that takes next to no room on the disk.
sparse_zeros() {
    truncate -s "$2" "$1"
    if [ "$(du -k "$1" | cut -f1)" -gt 1024 ]; then
        echo "SKIP: the temporary folder's file system has no sparse files"
        exit 77
    fi
}

# Holes are passed over and the data after them read by position: a read that fails in
# the data after a hole is met there, never taken for zeros, on one thread and on four.
case_read_fails_in_data_after_a_hole() {
    need strace
    if ! strace -o /dev/null true 2>/dev/null; then
        echo "SKIP: strace cannot trace here"
        exit 77
    fi
    local mib=$((1024 * 1024)) side threads want_status
    sparse_zeros original $((12 * mib))
    head -c 2M /dev/urandom | dd of=original bs=1M seek=8 conv=notrunc status=none
    poke original $((8 * mib + 100)) A
    cp --sparse=always original changed
    poke changed $((8 * mib + 100)) X
    if [ "$(du -k changed | cut -f1)" -gt 4096 ]; then
        echo "SKIP: cp made no holes here"
        exit 77
    fi
    for side in changed original; do
        want_status=7
        [ "$side" = original ] && want_status=8
        for threads in 1 4; do
            run env VEXTAL_THREADS="$threads" \
                ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
                strace -f -o /dev/null -P "$work/$side" -e trace=pread64 \
                -e inject=pread64:error=EIO:when=1+ "$vextal" changed original
            expect "every read of $side's data fails, $threads threads" "$want_status" \
                "File: changed\n" "$side: unable to read.\n"
        done
    done
    # The first block of data is read, the next one fails: what was found before is listed.
    run env VEXTAL_THREADS=1 ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -o /dev/null -P "$work/changed" -e trace=pread64 \
        -e inject=pread64:error=EIO:when=2+ "$vextal" changed original
    expect "the second read of data fails" 7 \
        "File: changed\n800064: 58\t[ 41 ]\n" "changed: unable to read.\n"
}

# A sparse file is asked for its holes as the read reaches them: a byte written into a
# hole after the run has met it is listed. The other side comes through a pipe that
# pauses once the run has had its first block, and goes on only after the write.
case_hole_written_during_the_run() {
    sparse_zeros changed 4M
    run "$vextal" changed /dev/stdin < <(
        head -c 256K /dev/zero
        sleep 0.4
        poke changed 3000000 Z
        head -c $((4 * 1024 * 1024 - 256 * 1024)) /dev/zero
    )
    expect "a byte written into a hole that was met" 1 "File: changed\n2DC6C0: 5A\t[ 00 ]\n" ""
}

case_large_offsets_past_4_gib() {
    local gib=$((1024 * 1024 * 1024))
    sparse_zeros original $((5 * gib))
    cp --sparse=always original changed
    # Regions across 2^31 and across 2^32 (which is also a block end), one just past
    # 2^32, and one of two lines at a nine-digit offset, whose continuation keeps the
    # indent of seven.
    poke changed $((2 * gib - 1)) '\001\002'
    poke changed $((4 * gib - 2)) '\001\002\003\004'
    poke changed $((4 * gib + 5)) '\005'
    poke changed $((4 * gib + 1024 * 1024)) '\252\252\252\252\252\252\252\252\252\252\252\252'
    run "$vextal" changed original
    rm changed original  # their page cache goes with them
    expect "regions past 2 GiB and 4 GiB in 5 GiB files" 1 "File: changed
7FFFFFFF: 01 02\t[ 00 00 ]
FFFFFFFE: 01 02 03 04\t[ 00 00 00 00 ]
100000005: 05\t[ 00 ]
100100000: AA AA AA AA AA AA AA AA AA AA AA  [ 00 00 00 00 00 00 00 00 00 00 00 ]
        AA                                [ 00 ]
" ""
    # A region at exactly 2^31, ended by the end of the shorter file.
    sparse_zeros original $((2 * gib + 4096))
    sparse_zeros changed $((2 * gib))
    printf '\001' >>changed
    run "$vextal" changed original
    rm changed original
    expect "a region at 2^31 that the end of the shorter file ends" 1 \
        "File: changed\n80000000: 01\t[ 00 ]\n" ""
}

case_large_region_past_4_gib() {
    # Every byte of `yes` differs from a zero, so the region is as long as the zeros,
    # 4.5 GiB; its true size must be counted past 2^31 and 2^32.
    local size=$((9 * 512 * 1024 * 1024))
    sparse_zeros original "$size"
    run "$vextal" -o <(yes) original
    rm original
    expect "a region of 4.5 GiB" 2 \
        "File: original\n000000: Difference is too great! ($size bytes found.)\n" ""
}

"case_$2"
echo "$failures failed"
[ "$failures" = 0 ]
