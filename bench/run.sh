#!/usr/bin/env bash
# Benchmark vextal against peers that read the same data (cmp, cat, or vextal
# itself without the option a row measures).
#
#   bench/run.sh [path/to/vextal]
#
# Environment:
#   VEXTAL_BENCH_GIB   size of the large files in GiB (default 1; the small
#                      pairs, "every 64th byte" and "every 4th", are 64 MiB
#                      times this)
#   VEXTAL_BENCH_RUNS  timed runs per command (default 5, after 1 warmup)
#   VEXTAL_BENCH_ROWS  the rows to run, e.g. "12 18" (default all); a number
#                      takes its variants too (12 runs 12 and 12.t1), and data
#                      no chosen row needs is not made
#   TMPDIR             where the data is made (default /tmp)
#
# Progress goes to stderr; the Markdown table and machine line go to stdout.
# The figures are reported, never judged: exit status 0 means the runs completed.

set -euo pipefail

die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }
note() { printf '%s\n' "$*" >&2; }

script_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
repo_root=$(cd -- "$script_dir/.." && pwd)

(($# <= 1)) || die "usage: bench/run.sh [path/to/vextal]"
vextal=${1:-$repo_root/build/vextal}
[[ -f $vextal && -x $vextal ]] || die "no executable vextal at '$vextal' (build it first, or pass its path)"
vextal=$(cd -- "$(dirname -- "$vextal")" && pwd)/$(basename -- "$vextal")

command -v hyperfine >/dev/null || die "hyperfine is not installed (Debian: apt-get install hyperfine)"
for tool in python3 cmp cat df; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done
time_bin=/usr/bin/time
if [[ ! -x $time_bin ]]; then
    note "note: $time_bin (GNU time) not found; peak RSS will be shown as n/a"
    time_bin=
fi

gib=${VEXTAL_BENCH_GIB:-1}
runs=${VEXTAL_BENCH_RUNS:-5}
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "VEXTAL_BENCH_RUNS must be a positive integer, not '$runs'"
rows=${VEXTAL_BENCH_ROWS:-}
rows=" ${rows//,/ } "
[[ $rows =~ ^[[:space:]0-9]*$ ]] || die "VEXTAL_BENCH_ROWS must be row numbers, not '${VEXTAL_BENCH_ROWS:-}'"
[[ -n ${rows// /} ]] || rows=""

# wanted ID... -> whether any of the rows is chosen; a row's number is its id up to
# the first dot, so choosing 12 runs 12.t1 too.
wanted() {
    [[ -z $rows ]] && return 0
    local id
    for id; do
        [[ $rows == *" ${id%%.*} "* ]] && return 0
    done
    return 1
}

# Sizes in bytes, multiples of 64 KiB. The large size must leave room for
# 1,000 regions spaced 16 bytes apart.
sizes=$(python3 - "$gib" <<'PY'
import sys
try:
    g = float(sys.argv[1])
except ValueError:
    g = -1.0
if not g > 0:
    sys.exit("VEXTAL_BENCH_GIB must be a positive number")
unit = 64 << 10
big = max(16, round(g * (1 << 30) / unit)) * unit
small = max(1, round(g * (64 << 20) / unit)) * unit
def label(n):
    for name, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if n >= size:
            return f"{n / size:g} {name}"
    return f"{n} B"
print(big, small, label(big), label(small), f"{small // 64:,}", sep="\n")
PY
) || die "bad VEXTAL_BENCH_GIB '$gib'"
mapfile -t size_fields <<<"$sizes"
big=${size_fields[0]} small=${size_fields[1]} big_label=${size_fields[2]} small_label=${size_fields[3]}
small_regions=${size_fields[4]}
# Half the large size, as a --ignore-initial value with a binary suffix.
half=$((big / 2))
if ((half % (1 << 20) == 0)); then skip_half="$((half >> 20))M"; else skip_half="$((half >> 10))K"; fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vextal-bench.XXXXXX")
trap 'rm -rf -- "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The largest moment on disk (and in the page cache): three large files, or the
# pair of 512 MiB of row 20 when that is more.
need_kib=$(( 3 * big / 1024 + 65536 ))
((need_kib >= 2 * 524288 + 65536)) || need_kib=$((2 * 524288 + 65536))
avail_kib=$(df -Pk -- "$tmp" | awk 'NR == 2 { print $4 }')
((avail_kib >= need_kib)) ||
    die "needs about $((need_kib / 1024)) MiB free in $tmp, only $((avail_kib / 1024)) MiB there (lower VEXTAL_BENCH_GIB)"
mem_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
if ((mem_kib > 0 && mem_kib < need_kib)); then
    note "warning: the data may not fit in the page cache (${mem_kib} KiB available); timings may include disk reads"
fi

# Data generator. Random content is a seeded 32 MiB block written repeatedly:
# the period is far beyond any CPU cache, and it is quick to write.
gen() {
    python3 - "$@" <<'PY'
import bisect, random, sys

BLOCK = 32 << 20
mode, size = sys.argv[1], int(sys.argv[2])

def chunks(data):
    for start in range(0, size, len(data)):
        yield start, data[: min(len(data), size - start)]

if mode == "fill":                       # fill SIZE BYTE OUT
    value, out = int(sys.argv[3]), sys.argv[4]
    with open(out, "wb") as f:
        for _, piece in chunks(bytes([value]) * BLOCK):
            f.write(piece)

elif mode == "pair":                     # pair SIZE SEED ORIGINAL COPY SCATTERED
    seed, original, copy, scattered = int(sys.argv[3]), *sys.argv[4:7]
    rng = random.Random(seed)
    block = rng.randbytes(min(BLOCK, size))
    # 1,000 regions of 1-8 bytes, each in its own 16-byte slot, so no two
    # regions touch; every byte in a region is changed (XOR with 1..255).
    slots = sorted(rng.sample(range(size // 16), 1000))
    edits = [(s * 16, [rng.randint(1, 255) for _ in range(rng.randint(1, 8))]) for s in slots]
    offsets = [pos for pos, _ in edits]
    with open(original, "wb") as fo, open(copy, "wb") as fc, open(scattered, "wb") as fs:
        for start, piece in chunks(block):
            fo.write(piece)
            fc.write(piece)
            lo = bisect.bisect_left(offsets, start)
            hi = bisect.bisect_left(offsets, start + len(piece))
            if lo == hi:
                fs.write(piece)
                continue
            changed = bytearray(piece)
            for pos, xors in edits[lo:hi]:
                for i, x in enumerate(xors):
                    changed[pos - start + i] ^= x
            fs.write(changed)

elif mode == "every":                    # every SIZE SEED STEP WIDTH CHANGED ORIGINAL
    seed, step, width = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    changed, original = sys.argv[6], sys.argv[7]
    block = random.Random(seed).randbytes(min(BLOCK, size))
    flip = bytes(range(256))[::-1]       # x -> x ^ 0xFF
    with open(changed, "wb") as fc, open(original, "wb") as fo:
        for _, piece in chunks(block):
            fo.write(piece)
            edited = bytearray(piece)
            # WIDTH bytes from the middle of every STEP (byte 32 of every 64)
            for at in range(step // 2, step // 2 + width):
                edited[at::step] = edited[at::step].translate(flip)
            fc.write(edited)
elif mode == "sparse":                   # sparse SIZE SEED CHANGED ORIGINAL
    # All hole (the size set, then the data written) but for 32 extents of 1 MiB in the
    # same places with a byte changed in four of them, and on each side an extent of
    # stored zeros and one of zeros with two other bytes, facing a hole in the other.
    seed, changed, original = int(sys.argv[3]), sys.argv[4], sys.argv[5]
    rng = random.Random(seed)
    extent, step = 1 << 20, size // 32
    with open(changed, "wb") as fc, open(original, "wb") as fo:
        for f in (fc, fo):
            f.truncate(size)
        for k in range(32):
            data = rng.randbytes(extent)
            fo.seek(k * step + step // 4)
            fo.write(data)
            if k % 8 == 3:
                edited = bytearray(data)
                edited[1000 + k] ^= rng.randint(1, 255)
                data = bytes(edited)
            fc.seek(k * step + step // 4)
            fc.write(data)
        two = bytearray(extent)
        two[100], two[200] = 0x11, 0x22
        for k, f, data in ((0, fc, bytes(extent)), (1, fo, bytes(extent)), (2, fc, two), (3, fo, two)):
            f.seek(k * step + 3 * step // 4)
            f.write(data)
elif mode == "longer":                   # longer SIZE SEED CHANGED ORIGINAL
    # The same bytes, and one more at the end of the changed file.
    seed, changed, original = int(sys.argv[3]), sys.argv[4], sys.argv[5]
    block = random.Random(seed).randbytes(min(BLOCK, size))
    with open(changed, "wb") as fc, open(original, "wb") as fo:
        for _, piece in chunks(block):
            fo.write(piece)
            fc.write(piece)
        fc.write(b"\n")
elif mode == "random":                   # random SIZE SEED OUT
    # Seeded bytes with no period: each MiB its own, so a tool that looks for matches
    # anywhere in the file finds none but the real ones.
    seed, out = int(sys.argv[3]), sys.argv[4]
    rng = random.Random(seed)
    with open(out, "wb") as f:
        for start in range(0, size, 1 << 20):
            f.write(rng.randbytes(min(1 << 20, size - start)))
elif mode == "edits":                    # edits SIZE SEED CHANGED ORIGINAL
    # The original (SIZE bytes, made first) with 100 edits of 1-2,000 bytes, each an
    # insertion, a deletion or a substitution of bytes that all differ, in slots of
    # 128 KiB so that no two come within the 64 KiB a shift may span.
    seed, changed, original = int(sys.argv[3]), sys.argv[4], sys.argv[5]
    rng = random.Random(seed)
    with open(original, "rb") as fo:
        data = fo.read()
    slot = 128 << 10
    places = sorted(s * slot for s in rng.sample(range(1, size // slot), 100))
    with open(changed, "wb") as fc:
        done = 0
        for place in places:
            kind, n = rng.choice(("insert", "delete", "substitute")), rng.randint(1, 2000)
            fc.write(data[done:place])
            if kind == "insert":
                fc.write(rng.randbytes(n))
                done = place
            elif kind == "delete":
                done = place + n
            else:
                fc.write(bytes(x ^ rng.randint(1, 255) for x in data[place:place + n]))
                done = place + n
        fc.write(data[done:])
else:
    sys.exit(f"unknown mode {mode}")
PY
}

# Read files once so that every timed run finds them in the page cache.
warm() { cat -- "$@" >/dev/null; }

# Drops files from the page cache (no root needed: the kernel drops clean pages it is
# told will not be needed), so that the next run reads them from the device.
evict_command() {
    printf 'python3 -c %q' 'import os, sys
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)'
    printf ' %q' "$@"
}

q() { printf '%q' "$1"; }

declare -A label vmed pmed peer vrss prss
warnings=()
order=()       # workload ids in the order they ran
tool_env=""    # put before the tool's command, e.g. VEXTAL_THREADS=1
prepare=""     # run before every timed run of either command, e.g. evicting the files

# run_workload ID LABEL PEER_NAME EXPECTED_VEXTAL_STATUS PREFIX VEXTAL_ARGS PEER_CMD
#   PREFIX is put before both commands (e.g. "cat a |"); VEXTAL_ARGS and
#   PEER_CMD are already quoted for the shell. Both commands write their
#   stdout into a pipe read by `wc -c` (cmp takes a shortcut when stdout is
#   /dev/null, and a file would add disk writes to the peer `cat`); pipefail
#   keeps the tool's own exit status. The one exception is the peer `cat`:
#   its output is the data itself, so it goes to /dev/null (cat takes no
#   shortcut there) and the figure is what reading the two files costs.
run_workload() {
    local id=$1 lab=$2 peer_name=$3 expect=$4 prefix=$5 vargs=$6 pcmd=$7
    local vcmd out r vtime ptime
    wanted "$id" || return 0
    vcmd="${tool_env:+env $tool_env }$(q "$vextal") $vargs"
    out=$tmp/out
    order+=("$id")
    label[$id]=$lab
    peer[$id]=$peer_name
    note "workload $id: $lab  ($runs runs each after 1 warmup, alternating)"

    vtime="set -o pipefail; $prefix $vcmd | wc -c > $(q "$out.vextal")"
    ptime="set -o pipefail; $prefix $pcmd | wc -c > $(q "$out.peer")"
    for ((r = 0; r <= runs; r++)); do
        hyperfine --shell=bash --style=none --ignore-failure --runs 1 \
            ${prepare:+--prepare "$prepare"} \
            --export-json "$tmp/round$r.json" -- "$vtime" "$ptime" \
            >"$tmp/hyperfine.log" 2>&1 || {
            cat -- "$tmp/hyperfine.log" >&2
            die "hyperfine failed on workload $id"
        }
    done

    local stats vstatus pstatus vbytes pbytes
    stats=$(python3 - "$tmp" "$runs" <<'PY'
import json, statistics, sys
tmp, runs = sys.argv[1], int(sys.argv[2])
v, p = [], []
for r in range(1, runs + 1):          # round 0 is the warmup
    res = json.load(open(f"{tmp}/round{r}.json"))["results"]
    v += res[0]["times"]
    p += res[1]["times"]
    codes = (res[0]["exit_codes"][0], res[1]["exit_codes"][0])
print(f"{statistics.median(v):.3f} {statistics.median(p):.3f} {codes[0]} {codes[1]}")
PY
    )
    read -r "vmed[$id]" "pmed[$id]" vstatus pstatus <<<"$stats"
    rm -f -- "$tmp"/round*.json
    vbytes=$(<"$out.vextal") pbytes=$(<"$out.peer")

    vrss[$id]=$(peak_rss "$prefix" "$vcmd" "$out.vextal")
    prss[$id]=$(peak_rss "$prefix" "$pcmd" "$out.peer")
    rm -f -- "$out.vextal" "$out.peer"

    note "  vextal ${vmed[$id]} s (status $vstatus, $vbytes bytes out), ${peer_name//\\/} ${pmed[$id]} s (status $pstatus, $pbytes bytes out)"
    if [[ $vstatus != "$expect" ]]; then
        warnings+=("workload $id: vextal exited with status $vstatus, expected $expect")
        note "  warning: ${warnings[-1]#*: }"
    fi
}

# peak_rss PREFIX CMD OUTFILE -> MiB of the tool's own process (not the shell).
peak_rss() {
    [[ -n $time_bin ]] || { echo n/a; return; }
    local rss=$tmp/rss
    bash -c "$1 $(q "$time_bin") -f %M -o $(q "$rss") $2 | wc -c > $(q "$3")" 2>/dev/null || true
    # GNU time puts a "Command exited with non-zero status" line first.
    if [[ -s $rss ]]; then
        awk 'END { printf "%.1f\n", $1 / 1024 }' "$rss"
    else
        echo n/a
    fi
    rm -f -- "$rss"
}

# same_output ID CMD1 CMD2: a peer that should print what vextal prints is doing the
# same work only if it does; a warning says when the outputs differ.
same_output() {
    wanted "$1" || return 0
    bash -c "$2" >"$tmp/same.1" 2>/dev/null || true
    bash -c "$3" >"$tmp/same.2" 2>/dev/null || true
    if ! cmp -s -- "$tmp/same.1" "$tmp/same.2"; then
        warnings+=("workload $1: vextal's output differs from the peer's")
        note "  warning: ${warnings[-1]#*: }"
    fi
    rm -f -- "$tmp/same.1" "$tmp/same.2"
}

# patch_sizes ID VEXTAL_ARGS PEER_CMD VEXTAL_PATCH PEER_PATCH GOAL: makes both patches once
# more, outside the timing, and notes their sizes and their ratio against GOAL (vextal's
# at most GOAL times the peer's; a peer of "" holds vextal's to GOAL bytes).
declare -a sizes_order=()
declare -A sizes_row=()
patch_sizes() {
    local id=$1 vargs=$2 pcmd=$3 vpatch=$4 ppatch=$5 goal=$6 vsize psize ratio
    wanted "${id%%.*}" || return 0
    bash -c "$(q "$vextal") $vargs" >/dev/null 2>&1 || true
    vsize=$(stat -c %s -- "$vpatch" 2>/dev/null || echo 0)
    if [[ -n $pcmd ]]; then
        bash -c "$pcmd" >/dev/null 2>&1 || true
        psize=$(stat -c %s -- "$ppatch" 2>/dev/null || echo 0)
        ratio=$(python3 -c 'import sys; v, p = map(int, sys.argv[1:]); print(f"{v / p:.2f}" if p else "n/a")' "$vsize" "$psize")
        sizes_row[$id]="| $id | $vsize | $psize | $ratio | ≤ $goal |"
        if python3 -c 'import sys; r, g = sys.argv[1:]; sys.exit(0 if r != "n/a" and float(r) <= float(g) else 1)' "$ratio" "$goal"; then :; else
            warnings+=("workload $id: the patch is $ratio times the peer's, above $goal")
        fi
    else
        sizes_row[$id]="| $id | $vsize | | | ≤ $goal bytes |"
        ((vsize <= goal)) || warnings+=("workload $id: the patch is $vsize bytes, above $goal")
    fi
    sizes_order+=("$id")
    rm -f -- "$vpatch" "$ppatch"
}

A=$tmp/a B=$tmp/b S=$tmp/s
qa=$(q "$A") qb=$(q "$B") qs=$(q "$S")
threads=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))' 2>/dev/null || nproc)

# Each row below skips itself when it is not chosen; data is made only for chosen rows.
if wanted 1 2 4 6 7 8 9 15 23 31 33; then
    note "making the $big_label files in $tmp ..."
    gen pair "$big" 1 "$B" "$A" "$S"
    warm "$A" "$B" "$S"
fi
run_workload 1 "identical, $big_label" "\`cmp a b\`" 0 "" \
    "$qa $qb" "cmp $qa $qb"
run_workload 2 "identical, $big_label" "\`cat a b > /dev/null\`" 0 "" \
    "$qa $qb" "cat $qa $qb >/dev/null"
# The skipped first half is positioned past, never read: the peer is the full
# run of vextal on the same pair, so the ratio is the share of its cost left.
run_workload 8 "identical, $big_label, \`--ignore-initial=$skip_half\` (second half only)" \
    "\`vextal a b\` (whole files)" 0 "" "--ignore-initial=$skip_half $qa $qb" "$(q "$vextal") $qa $qb"
# Files that never fall out of step: the peer is the same run without --align, so the
# ratio is what watching for a shift costs where there is none.
# An identical pair as a patch: at most 1.2 times the plain run, a patch of at most 64 KiB.
run_workload 31 "identical, $big_label, \`--patch=p.vcdiff\`" "\`vextal a b\`" 0 "" \
    "--patch=$(q "$tmp/p.vcdiff") $qa $qb" "$(q "$vextal") $qa $qb"
patch_sizes 31 "--patch=$(q "$tmp/p.vcdiff") $qa $qb" "" "$tmp/p.vcdiff" "" 65536
# An identical pair's map: every cell counted, on threads, at most 1.1 times the plain run.
run_workload 33 "identical, $big_label, \`--map\`" "\`vextal a b\`" 0 "" \
    "--map $qa $qb" "$(q "$vextal") $qa $qb"
run_workload 23 "identical, $big_label, \`--align\`" "\`vextal a b\` (no \`--align\`)" 0 "" \
    "--align $qa $qb" "$(q "$vextal") $qa $qb"
for n in 1 2 4 8 16; do
    tool_env="VEXTAL_THREADS=$n"
    run_workload "2.t$n" "identical, $big_label, \`VEXTAL_THREADS=$n\` ($threads CPUs)" \
        "\`cat a b > /dev/null\`" 0 "" "$qa $qb" "cat $qa $qb >/dev/null"
done
tool_env=""
run_workload 4 "identical, $big_label, changed file through a pipe" \
    "\`cat a \\| cmp - b\`" 0 "cat $qa |" \
    "/dev/stdin $qb" "cmp - $qb"
run_workload 6 "$big_label, 1,000 scattered regions of 1–8 bytes" "\`cmp -l a b\`" 1 "" \
    "$qs $qb" "cmp -l $qs $qb"
# The peer is the same run without --summary: the ratio is what counting costs.
run_workload 9 "$big_label, 1,000 scattered regions, \`--summary\`" "\`vextal a b\` (no \`--summary\`)" 1 "" \
    "--summary $qs $qb" "$(q "$vextal") $qs $qb"
tool_env="VEXTAL_THREADS=1"
run_workload 6.t1 "$big_label, 1,000 scattered regions, \`VEXTAL_THREADS=1\`" "\`cmp -l a b\`" 1 "" \
    "$qs $qb" "cmp -l $qs $qb"
tool_env=""

# A sparse pair of 4 GiB whatever GIB is (it stores 34 MiB each): its holes are passed
# over or taken as zeros, never read, where the peer reads every byte. Only where the
# file system keeps holes, else its 8 GiB would be written out.
probe=$tmp/probe
truncate -s 64M -- "$probe"
if ! wanted 14; then
    :   # not chosen
elif (($(stat -c "%b * %B" -- "$probe") < 64 << 20)); then
    SA=$tmp/sa SB=$tmp/sb
    note "making the 4 GiB sparse pair ..."
    gen sparse $((4 << 30)) 3 "$SA" "$SB"
    run_workload 14 "4 GiB sparse pair, 32 extents of 1 MiB, 8 differing bytes" "\`cmp -l a b\`" 1 "" \
        "$(q "$SA") $(q "$SB")" "cmp -l $(q "$SA") $(q "$SB")"
    rm -f -- "$SA" "$SB"
else
    note "note: $tmp keeps no holes; the sparse pair (workload 14) is left out"
fi
rm -f -- "$probe"

# One file under two names is identical without a byte read: the peer reads it once.
if wanted 15; then
    ln -- "$A" "$tmp/a-link"
    run_workload 15 "$big_label file against its own hard link" "\`cat a > /dev/null\`" 0 "" \
        "$qa $(q "$tmp/a-link")" "cat $qa >/dev/null"
    rm -f -- "$tmp/a-link"
fi

# Cold cache: both files are dropped from the page cache before every run of either
# command, so each reads them from the device.
prepare=$(evict_command "$A" "$B")
run_workload 7 "identical, $big_label, cold cache" "\`cat a b > /dev/null\`" 0 "" \
    "$qa $qb" "cat $qa $qb >/dev/null"
tool_env="VEXTAL_THREADS=1"
run_workload 7.t1 "identical, $big_label, cold cache, \`VEXTAL_THREADS=1\`" \
    "\`cat a b > /dev/null\`" 0 "" "$qa $qb" "cat $qa $qb >/dev/null"
tool_env=""
run_workload 7.cmp "identical, $big_label, cold cache" "\`cmp a b\`" 0 "" \
    "$qa $qb" "cmp $qa $qb"
prepare=""
rm -f -- "$A" "$B" "$S"

if wanted 3 10 16 25 30 32; then
    note "making the $small_label files ..."
    gen every "$small" 2 64 1 "$A" "$B"
    warm "$A" "$B"
fi
run_workload 3 "$small_label, one byte in every 64 differs ($small_regions regions)" "\`cmp -l a b\`" 1 "" \
    "$qa $qb" "cmp -l $qa $qb"
tool_env="VEXTAL_THREADS=1"
run_workload 3.t1 "$small_label, one byte in every 64, \`VEXTAL_THREADS=1\`" "\`cmp -l a b\`" 1 "" \
    "$qa $qb" "cmp -l $qa $qb"
tool_env=""
# The peer is the same dense listing without colour: the ratio is what colour costs,
# nearly twice the bytes through the pipe.
run_workload 10 "$small_label, one byte in every 64, \`--color=always\`" \
    "\`vextal a b\` (plain)" 1 "" "--color=always $qa $qb" "$(q "$vextal") $qa $qb"
# The same regions as JSON Lines through the pipe: about seven times the bytes cmp writes.
run_workload 16 "$small_label, one byte in every 64, \`--json\`" "\`cmp -l a b\`" 1 "" \
    "--json $qa $qb" "cmp -l $qa $qb"
# Substitutions only: each search finds the sides in step one pair on, so --align must
# list exactly what the positional run lists, at about its cost.
run_workload 25 "$small_label, one byte in every 64, \`--align\`" "\`vextal a b\` (no \`--align\`)" 1 "" \
    "--align $qa $qb" "$(q "$vextal") $qa $qb"
same_output 25 "$(q "$vextal") --align $qa $qb" "$(q "$vextal") $qa $qb"
# The dense pair as a map in place of its listing: counting without writing a region,
# on threads, at most half the listing's time.
run_workload 32 "$small_label, one byte in every 64, \`--map\`" "\`vextal a b\` (the listing)" 1 "" \
    "--map $qa $qb" "$(q "$vextal") $qa $qb"
# The dense pair as a VCDIFF patch: at most 1.25 times xdelta3's without secondary
# compression.
if wanted 30 && [[ -n $(command -v xdelta3 || true) ]]; then
    dense_peer="$(q "$(command -v xdelta3)") -e -f -S none -s $qb $qa $(q "$tmp/delta")"
    run_workload 30 "$small_label, one byte in every 64, \`--patch=p.vcdiff\`" \
        "\`xdelta3 -e -f -S none -s b a delta\`" 1 "" "--patch=$(q "$tmp/p.vcdiff") $qa $qb" "$dense_peer"
    patch_sizes 30 "--patch=$(q "$tmp/p.vcdiff") $qa $qb" "$dense_peer" "$tmp/p.vcdiff" "$tmp/delta" 1.25
fi
rm -f -- "$A" "$B"

# Denser still, one byte in every 4: no run in step anywhere, so every look ahead finds
# nothing within its window and the loop lists on past it. The peer is the same run
# without --align, whose listing it must be (a warning says when it is not), also at the
# largest limit with the counts, and as JSON Lines.
if wanted 27; then
    note "making the $small_label pair that differs in every fourth byte ..."
    gen every "$small" 2 4 1 "$A" "$B"
    warm "$A" "$B"
fi
run_workload 27 "$small_label, one byte in every 4 differs, \`--align\`" "\`vextal a b\` (no \`--align\`)" 1 "" \
    "--align $qa $qb" "$(q "$vextal") $qa $qb"
same_output 27 "$(q "$vextal") --align $qa $qb" "$(q "$vextal") $qa $qb"
same_output 27 "$(q "$vextal") --align -2147483647 --summary $qa $qb" \
    "$(q "$vextal") -2147483647 --summary $qa $qb"
same_output 27 "$(q "$vextal") --align --json $qa $qb" "$(q "$vextal") --json $qa $qb"
rm -f -- "$A" "$B"

# Two bytes in every 64: each region is more than the one byte the loop passes by itself,
# so every one is looked ahead from, and each look finds the sides in step two pairs on.
# What that costs must stay far below what a look over the whole window would.
if wanted 28; then
    note "making the $small_label pair that differs in two bytes of every 64 ..."
    gen every "$small" 2 64 2 "$A" "$B"
    warm "$A" "$B"
fi
run_workload 28 "$small_label, two bytes in every 64 differ, \`--align\`" "\`vextal a b\` (no \`--align\`)" 1 "" \
    "--align $qa $qb" "$(q "$vextal") $qa $qb"
same_output 28 "$(q "$vextal") --align $qa $qb" "$(q "$vextal") $qa $qb"
rm -f -- "$A" "$B"

if wanted 5; then
    note "making the $big_label 0xFF and zero files ..."
    gen fill "$big" 255 "$A"
    gen fill "$big" 0 "$B"
    warm "$A" "$B"
fi
run_workload 5 "$big_label of 0xFF vs zeros (one region, refused)" "\`cat a b > /dev/null\`" 2 "" \
    "$qa $qb" "cat $qa $qb >/dev/null"
rm -f -- "$A" "$B"

# Many small pairs (find -exec, build checks): start-up is all there is. Each side runs
# 500 times in one shell loop, on a pair of 12 bytes with one region.
printf 'hello world\n' >"$A"
printf 'hello World\n' >"$B"
cat >"$tmp/times500" <<'LOOP'
#!/usr/bin/env bash
status=0
for ((i = 0; i < 500; i++)); do "$@"; status=$?; done
exit $status
LOOP
chmod +x "$tmp/times500"
real_vextal=$vextal
vextal=$tmp/times500-vextal
printf '#!/usr/bin/env bash\nexec %q %q "$@"\n' "$tmp/times500" "$real_vextal" >"$vextal"
chmod +x "$vextal"
run_workload 11 "tiny pair ×500 (12 bytes, one region)" "\`cmp -l a b\` ×500" 1 "" \
    "$qa $qb" "$(q "$tmp/times500") cmp -l $qa $qb"
vextal=$real_vextal
rm -f -- "$A" "$B"

# Two trees: 10,000 files of 1-32 KiB in 1,000 folders, 1 % of them differing in a few
# bytes, against diff -r, which stops at a pair's first difference and lists nothing;
# then the same trees with a few files of 256 MiB beside them.
tree() {
    python3 - "$@" <<'PY'
import os, random, sys
root, files, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(64)
for n in range(files):
    folder = f"d{n // 10:04}"
    data = bytearray(rng.randbytes(rng.randint(1024, 32 * 1024)))
    for side in ("a", "b"):
        os.makedirs(os.path.join(root, side, folder), exist_ok=True)
    with open(os.path.join(root, "a", folder, f"f{n % 10}"), "wb") as f:
        f.write(data)
    if rng.random() < 0.01:
        for _ in range(3):
            data[rng.randrange(len(data))] ^= 0x55
    with open(os.path.join(root, "b", folder, f"f{n % 10}"), "wb") as f:
        f.write(data)
block = rng.randbytes(1 << 20)
for n in range(large):
    for side in ("a", "b"):
        with open(os.path.join(root, side, f"large{n}"), "wb") as f:
            for _ in range(256):
                f.write(block)
PY
}
T=$tmp/trees
qta=$(q "$T/a") qtb=$(q "$T/b")
warm_tree() { find "$1" -type f -exec cat {} + >/dev/null; }

# System calls per entry of a walk, counted by strace -f -c over every thread in one
# run of each command. An entry is a name in either tree (a pair, or a name on one
# side only), the roots aside; the columns are calls per entry.
strace_bin=$(command -v strace || true)
if wanted 21 && [[ -n $strace_bin ]] && ! "$strace_bin" -f -c -o /dev/null true >/dev/null 2>&1; then
    note "note: strace cannot trace here (ptrace not allowed?); workload 21 is left out"
    strace_bin=
elif wanted 21 && [[ -z $strace_bin ]]; then
    note "note: strace is not installed; workload 21 (system calls per entry) is left out"
fi
declare -A calls_row
calls_order=()
calls_kinds="openat|fstat, newfstatat, statx|fcntl|read, pread64|close|getdents64|write|poll, ppoll|futex"

# count_calls ID LABEL ENTRIES EXPECTED_STATUS CMD -- CMD is quoted for the shell; it
# runs under LC_ALL=C with its stdout into a pipe read by wc -c, as in the timed rows
# (strace exits with the traced command's status).
count_calls() {
    local id=$1 lab=$2 entries=$3 expect=$4 cmd=$5 status=0
    wanted "$id" || return 0
    bash -c "export LC_ALL=C; set -o pipefail
        $(q "$strace_bin") -f -c -o $(q "$tmp/strace") $cmd | wc -c >/dev/null" 2>/dev/null || status=$?
    note "workload $id: $lab  (strace -f -c, one run): status $status"
    if [[ $status != "$expect" ]]; then
        warnings+=("workload $id: the traced command exited with status $status, expected $expect")
        note "  warning: ${warnings[-1]#*: }"
    fi
    calls_order+=("$id")
    calls_row[$id]=$(python3 - "$tmp/strace" "$entries" "$id. $lab" "$calls_kinds" <<'PY'
import collections, sys
path, entries, label, kinds = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4].split("|")
counts = collections.Counter()
try:
    lines = open(path).read().splitlines()
except OSError:
    lines = []
for line in lines:
    t = line.split()
    if len(t) >= 5 and t[3].isdigit() and t[-1] != "total":
        try:
            float(t[0])
        except ValueError:
            continue
        counts[t[-1]] += int(t[3])
total = sum(counts.values())
if not total:
    print(f"| {label} | {entries:,} |" + " n/a |" * (len(kinds) + 3))
    sys.exit()
cells, named = [], set()
for kind in kinds:
    names = [n.strip() for n in kind.split(",")]
    named.update(names)
    cells.append(f"{sum(counts[n] for n in names) / entries:.2f}")
rest = sorted(((c, n) for n, c in counts.items() if n not in named), reverse=True)
other = sum(c for c, _ in rest)
most = ", ".join(f"{n} {c / entries:.2f}" for c, n in rest[:3] if c / entries >= 0.005)
cells.append(f"{other / entries:.2f}" + (f" ({most})" if most else ""))
cells += [f"{total / entries:.2f}", f"{total:,}"]
print(f"| {label} | {entries:,} | " + " | ".join(cells) + " |")
PY
    )
    rm -f -- "$tmp/strace"
}

if wanted 12 17 18 21; then
    note "making two trees of 10,000 files ..."
    tree "$T" 10000 0
    warm_tree "$T"
fi
run_workload 12 "two trees of 10,000 files of 1–32 KiB, 1 % differing ($threads CPUs)" \
    "\`diff -r a b\`" 1 "" "--recursive $qta $qtb" "diff -r $qta $qtb"
run_workload 17 "the same trees, \`--json --recursive\`" "\`diff -r a b\`" 1 "" \
    "--json --recursive $qta $qtb" "diff -r $qta $qtb"
tool_env="VEXTAL_THREADS=1"
run_workload 12.t1 "two trees of 10,000 files, \`VEXTAL_THREADS=1\`" "\`diff -r a b\`" 1 "" \
    "--recursive $qta $qtb" "diff -r $qta $qtb"
tool_env=""
# Only the names of the differing pairs, as diff -rq prints them: the pairs that differ
# stop at their first difference on both sides, the others are read whole.
run_workload 18 "the same trees, \`--brief --recursive\` ($threads CPUs)" \
    "\`LC_ALL=C diff -rq --no-dereference a b\`" 1 "LC_ALL=C" \
    "--brief --recursive $qta $qtb" "diff -rq --no-dereference $qta $qtb"
same_output 18 "LC_ALL=C $(q "$vextal") --brief --recursive $qta $qtb" \
    "LC_ALL=C diff -rq --no-dereference $qta $qtb"
if wanted 21 && [[ -n $strace_bin ]]; then
    entries=$(python3 -c 'import os, sys
names = set()
for root in sys.argv[1:]:
    for top, dirs, files in os.walk(root):
        names.update(os.path.relpath(os.path.join(top, n), root) for n in dirs + files)
print(len(names))' "$T/a" "$T/b")
    count_calls 21.1 "\`vextal --recursive a b\` ($threads CPUs)" "$entries" 1 \
        "$(q "$vextal") --recursive $qta $qtb"
    count_calls 21.2 "\`VEXTAL_THREADS=1 vextal --recursive a b\`" "$entries" 1 \
        "env VEXTAL_THREADS=1 $(q "$vextal") --recursive $qta $qtb"
    count_calls 21.3 "\`diff -r a b\`" "$entries" 1 "diff -r $qta $qtb"
    count_calls 21.4 "\`vextal --brief --recursive a b\` ($threads CPUs)" "$entries" 1 \
        "$(q "$vextal") --brief --recursive $qta $qtb"
    count_calls 21.5 "\`diff -rq --no-dereference a b\`" "$entries" 1 "diff -rq --no-dereference $qta $qtb"
fi
if wanted 13 && ((avail_kib >= 2 * 4 * 262144 + 65536)); then
    note "adding four files of 256 MiB to each tree ..."
    rm -rf -- "$T"
    tree "$T" 10000 4
    warm_tree "$T"
    run_workload 13 "the same trees with four identical files of 256 MiB each" "\`diff -r a b\`" 1 "" \
        "--recursive $qta $qtb" "diff -r $qta $qtb"
fi
rm -rf -- "$T"

# A wide walk: 100,000 files of 1 B-4 KiB in 5,000 folders, 20 pairs differing (10 in a
# byte, 10 in length) and one name only in each tree. What it shows is the walk's own
# cost and that its memory does not grow with the number of entries.
wide_tree() {
    python3 - "$@" <<'PY'
import os, random, sys
root, files, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(100)
block = rng.randbytes(1 << 20)
differ = sorted(rng.sample(range(files), 20))
per = files // folders
for n in range(files):
    folder = f"d{n // per:04}"
    if n % per == 0:
        for side in ("a", "b"):
            os.makedirs(os.path.join(root, side, folder))
    size = rng.randint(1, 4096)
    start = rng.randrange(len(block) - size)
    data = bytearray(block[start:start + size])
    with open(os.path.join(root, "a", folder, f"f{n % per:03}"), "wb") as f:
        f.write(data)
    if n in differ:
        if differ.index(n) % 2:
            data.append(0x0A)
        else:
            data[rng.randrange(size)] ^= 0x55
    with open(os.path.join(root, "b", folder, f"f{n % per:03}"), "wb") as f:
        f.write(data)
for side, folder in (("a", "d0000"), ("b", f"d{folders - 1:04}")):
    with open(os.path.join(root, side, folder, "only"), "wb") as f:
        f.write(b"one side\n")
PY
}
W=$tmp/wide
qwa=$(q "$W/a") qwb=$(q "$W/b")
if wanted 19; then
    note "making two trees of 100,000 files in 5,000 folders ..."
    wide_tree "$W" 100000 5000
    warm_tree "$W"
    run_workload 19 "two trees of 100,000 files of 1 B–4 KiB in 5,000 folders, 20 differing, \`--brief --recursive\` ($threads CPUs)" \
        "\`LC_ALL=C diff -rq --no-dereference a b\`" 1 "LC_ALL=C" \
        "--brief --recursive $qwa $qwb" "diff -rq --no-dereference $qwa $qwb"
    same_output 19 "LC_ALL=C $(q "$vextal") --brief --recursive $qwa $qwb" \
        "LC_ALL=C diff -rq --no-dereference $qwa $qwb"
    rm -rf -- "$W"
fi

# Files whose lengths differ differ: with --brief neither is read, so the run costs
# what a start-up and two opens cost, against the peer reading one of the files.
if wanted 20; then
    note "making a pair of 512 MiB, one a byte longer ..."
    gen longer $((512 << 20)) 4 "$A" "$B"
    warm "$A" "$B"
    run_workload 20 "512 MiB pair, the changed file 1 byte longer, \`--brief\`" \
        "\`cat a > /dev/null\`" 1 "" "--brief $qa $qb" "cat $qa >/dev/null"
    rm -f -- "$A" "$B"
fi

# Bytes inserted and deleted: 256 MiB whatever GIB is, 100 edits of 1-2,000 bytes, each
# listed as one region with --align, beside a delta encoder that finds the same moves
# (it writes its delta to a file, and nothing to the pipe). Then the same size against
# an unrelated file, where no shift is found: the first region is refused, at the default
# limit and at 100,000, and the run must end there, its time and memory bounded.
xdelta3_bin=$(command -v xdelta3 || true)
if wanted 22 && [[ -z $xdelta3_bin ]]; then
    note "note: xdelta3 is not installed; workload 22 (insertions and deletions) is left out"
fi
if { wanted 22 29 && [[ -n $xdelta3_bin ]]; } || wanted 24; then
    note "making a random file of 256 MiB ..."
    gen random $((256 << 20)) 5 "$B"
fi
if wanted 22 29 && [[ -n $xdelta3_bin ]]; then
    note "making a copy of it with 100 insertions, deletions and substitutions ..."
    gen edits $((256 << 20)) 7 "$A" "$B"
    warm "$A" "$B"
    run_workload 22 "256 MiB pair, 100 insertions, deletions and substitutions of 1–2,000 bytes, \`--align -2147483647 --summary\`" \
        "\`xdelta3 -e -f -s b a delta\`" 1 "" "--align -2147483647 --summary $qa $qb" \
        "$(q "$xdelta3_bin") -e -f -s $qb $qa $(q "$tmp/delta")"
    rm -f -- "$tmp/delta"
fi
# The same pair carried as a patch: VCDIFF against xdelta3's encoder (the goals: at most
# half its time, a patch at most 1.1 times the size of its own without secondary
# compression), and BPS against the same.
if wanted 29 && [[ -n $xdelta3_bin ]]; then
    [[ -s $A ]] || gen edits $((256 << 20)) 7 "$A" "$B"
    warm "$A" "$B"
    xdelta_cmd="$(q "$xdelta3_bin") -e -f -S none -s $qb $qa $(q "$tmp/delta")"
    run_workload 29 "256 MiB pair, 100 edits, \`--patch=p.vcdiff\`" "\`xdelta3 -e -f -S none -s b a delta\`" 1 "" \
        "--patch=$(q "$tmp/p.vcdiff") $qa $qb" "$xdelta_cmd"
    patch_sizes 29 "--patch=$(q "$tmp/p.vcdiff") $qa $qb" "$xdelta_cmd" "$tmp/p.vcdiff" "$tmp/delta" 1.1
    run_workload 29.b "256 MiB pair, 100 edits, \`--patch=p.bps\`" "\`xdelta3 -e -f -S none -s b a delta\`" 1 "" \
        "--patch=$(q "$tmp/p.bps") $qa $qb" "$xdelta_cmd"
    patch_sizes 29.b "--patch=$(q "$tmp/p.bps") $qa $qb" "$xdelta_cmd" "$tmp/p.bps" "$tmp/delta" 1.1
fi
rm -f -- "$A"
if wanted 24; then
    note "making an unrelated random file of 256 MiB ..."
    gen random $((256 << 20)) 6 "$A"
    warm "$A" "$B"
    run_workload 24.1 "256 MiB against an unrelated 256 MiB, \`--align\` (refused)" \
        "\`cat a b > /dev/null\`" 2 "" "--align $qa $qb" "cat $qa $qb >/dev/null"
    run_workload 24.2 "256 MiB against an unrelated 256 MiB, \`--align -100000\` (refused)" \
        "\`cat a b > /dev/null\`" 2 "" "--align -100000 $qa $qb" "cat $qa $qb >/dev/null"
fi
rm -f -- "$A" "$B"

# Two compressed tar archives read as directories: each holds an image of half the large
# size, 100 bytes changed in it, and 2,000 files of 1-8 KiB in 20 folders, 50 of them
# changed in a byte, the members in the same order in both. The peer unpacks both with
# bsdtar into folders named as the walk names them (NAME!), walks those with
# --recursive and removes them, so the ratio is the archive walk against that round.
archive_trees() {
    python3 - "$@" <<'PY'
import os, random, sys
root, image = sys.argv[1], int(sys.argv[2])
rng = random.Random(26)
names = ["image"]
for side in ("a", "b"):
    os.makedirs(os.path.join(root, side))
# The image: seeded MiBs, so zstd finds nothing to squeeze; 100 single bytes changed.
changed = sorted(rng.sample(range(image), 100))
with open(os.path.join(root, "a", "image"), "wb") as fa, open(os.path.join(root, "b", "image"), "wb") as fb:
    k = 0
    for start in range(0, image, 1 << 20):
        piece = rng.randbytes(min(1 << 20, image - start))
        fb.write(piece)
        edited = bytearray(piece)
        while k < len(changed) and changed[k] < start + len(piece):
            edited[changed[k] - start] ^= rng.randint(1, 255)
            k += 1
        fa.write(edited)
differ = set(rng.sample(range(2000), 50))
for n in range(2000):
    folder = f"d{n // 100:02}"
    if n % 100 == 0:
        names.append(folder)
        for side in ("a", "b"):
            os.makedirs(os.path.join(root, side, folder))
    name = f"{folder}/f{n % 100:02}"
    names.append(name)
    data = bytearray(rng.randbytes(rng.randint(1024, 8192)))
    with open(os.path.join(root, "b", name), "wb") as f:
        f.write(data)
    if n in differ:
        data[rng.randrange(len(data))] ^= 0x55
    with open(os.path.join(root, "a", name), "wb") as f:
        f.write(data)
with open(os.path.join(root, "list"), "w") as f:
    f.write("".join(n + "\n" for n in names))
PY
}
bsdtar_bin=$(command -v bsdtar || true)
if wanted 26 && [[ -z $bsdtar_bin ]]; then
    note "note: bsdtar is not installed; workload 26 (archives) is left out"
fi
if wanted 26 && [[ -n $bsdtar_bin ]]; then
    R=$tmp/archives
    ZA=$tmp/a.tar.zst ZB=$tmp/b.tar.zst
    qza=$(q "$ZA") qzb=$(q "$ZB")
    note "making two .tar.zst archives of a $((big / 2 >> 20)) MiB image and 2,000 small files ..."
    archive_trees "$R" $((big / 2))
    # The list names every member in one order, folders unrecursed, for both archives.
    for side in a b; do
        "$bsdtar_bin" --zstd -cf "$tmp/$side.tar.zst" -n -C "$R/$side" -T "$R/list"
    done
    rm -rf -- "$R"
    warm "$ZA" "$ZB"
    # Unpack both into fresh folders NAME!, walk them, remove them; the walk's status.
    cat >"$tmp/unpack-walk" <<'UNPACK'
#!/usr/bin/env bash
bsdtar=$1 vextal=$2 a=$3 b=$4
mkdir -- "$a!" "$b!" && "$bsdtar" -xf "$a" -C "$a!" && "$bsdtar" -xf "$b" -C "$b!" || exit 9
"$vextal" --recursive "$a!" "$b!"
status=$?
rm -rf -- "$a!" "$b!"
exit $status
UNPACK
    chmod +x "$tmp/unpack-walk"
    unpack_walk="$(q "$tmp/unpack-walk") $(q "$bsdtar_bin") $(q "$vextal") $qza $qzb"
    run_workload 26 "two .tar.zst of a $((big / 2 >> 20)) MiB image (100 bytes changed) and 2,000 files of 1–8 KiB (50 changed), \`--archives\`" \
        "\`bsdtar -xf\` both into \`NAME!\`, \`vextal --recursive\`, \`rm -rf\`" 1 "" \
        "--archives $qza $qzb" "$unpack_walk"
    same_output 26 "$(q "$vextal") --archives $qza $qzb" "$unpack_walk"

    # A peer that reads archives as trees too, where it is installed.
    diffoscope_bin=$(command -v diffoscope || true)
    if [[ -n $diffoscope_bin ]]; then
        run_workload 26.d "the archives of row 26, \`--archives\`" "\`diffoscope a b\`" 1 "" \
            "--archives $qza $qzb" "$(q "$diffoscope_bin") $qza $qzb"
    else
        note "note: diffoscope is not installed; workload 26.d (against it) is left out"
    fi
    rm -f -- "$ZA" "$ZB" "$tmp/unpack-walk"
fi

# The table.
cpu=$(awk -F': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
[[ -n $cpu ]] || cpu=$(uname -m)
cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
ram=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo 2>/dev/null || echo "? GiB")
hf_version=$(hyperfine --version | awk '{ print $2 }')
cmp_version=$(cmp --version | awk 'NR == 1 { print $NF }')
diff_version=$(diff --version 2>/dev/null | awk 'NR == 1 { print $NF }')

if ((${#order[@]})); then
    echo
    echo "| workload | vextal median (s) | peer | peer median (s) | ratio | vextal peak RSS (MiB) | peer peak RSS (MiB) |"
    echo "|---|---:|---|---:|---:|---:|---:|"
    for id in "${order[@]}"; do
        ratio=$(python3 -c 'import sys; v, p = map(float, sys.argv[1:]); print(f"{v / p:.2f}" if p > 0 else "n/a")' \
            "${vmed[$id]}" "${pmed[$id]}")
        printf '| %s. %s | %s | %s | %s | %s | %s | %s |\n' "$id" "${label[$id]}" "${vmed[$id]}" \
            "${peer[$id]}" "${pmed[$id]}" "$ratio" "${vrss[$id]}" "${prss[$id]}"
    done
fi
if ((${#sizes_order[@]})); then
    echo
    echo "Patch sizes (bytes):"
    echo
    echo "| workload | vextal's patch | peer's | ratio | goal |"
    echo "|---|---:|---:|---:|---:|"
    for id in "${sizes_order[@]}"; do
        echo "${sizes_row[$id]}"
    done
fi
if ((${#calls_order[@]})); then
    echo
    echo "System calls per entry of the walk (strace -f -c, all threads, one run each):"
    echo
    echo "| workload | entries | ${calls_kinds//|/ | } | other | all | calls |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for id in "${calls_order[@]}"; do
        echo "${calls_row[$id]}"
    done
fi
echo
printf 'Machine: %s, %s logical CPUs, %s RAM, %s; hyperfine %s, GNU cmp %s, GNU diff %s; median of %s runs each, alternating, after 1 warmup.\n' \
    "$cpu" "$cores" "$ram" "$(uname -sr)" "$hf_version" "$cmp_version" "${diff_version:-?}" "$runs"

if ((${#warnings[@]})); then
    note
    for w in "${warnings[@]}"; do note "warning: $w"; done
fi
exit 0
