#!/usr/bin/env python3
"""--context=N against a model: each region's context is computed here from the regions
of a plain --json run of the same pair, and must be exactly what the tool shows.

In the listing, a context block (a line labelled "XXXXXX=" and the indented lines under
it) holds the changed file's bytes at its offsets, and the blocks are, in order: up to N
bytes before each region and N after it, never reaching into a neighbouring region, a
mask or past the compared range, the bytes between two regions closer than 2N shown once,
after the first. With --json each region object has its own N bytes on each side,
clipped only at the neighbouring regions, masks and the compared range.

Usage: context.py VEXTAL CASE   (one CTest test per case_ function; VEXTAL_SEED=N repeats
a run, whose seed is printed)
"""
import json
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import expect, run_case  # noqa: E402

VEXTAL = os.path.abspath(sys.argv[1])
MIB = 1024 * 1024
ALPHABET = b'abcdefgh "\x00\x01\r\n\x7f\x80\xff'  # runs of letters become strings
CONTEXT_LABEL = re.compile(rb"^([0-9A-F]{6,})=(.*)$")
TOKEN = re.compile(rb' ([0-9A-F]{2})(?![0-9A-F])| "((?:[^"]|"")*)"')


def run(arguments, folder, fed=None):
    """Status, output and errors of a run; with `fed`, bytes written into its standard
    input through a pipe in small pieces, so that its reads get blocks of many sizes."""
    if fed is None:
        done = subprocess.run([VEXTAL] + arguments, cwd=folder, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        return done.returncode, done.stdout, done.stderr
    with open(os.path.join(folder, "out"), "wb") as out, \
            open(os.path.join(folder, "err"), "wb") as err:
        process = subprocess.Popen([VEXTAL] + arguments, cwd=folder, stdin=subprocess.PIPE,
                                   stdout=out, stderr=err)
        pieces = random.Random(len(fed))
        at = 0
        while at < len(fed):
            n = pieces.randint(1, 3000)
            process.stdin.write(fed[at:at + n])
            process.stdin.flush()
            at += n
        process.stdin.close()
        status = process.wait(timeout=120)
    with open(os.path.join(folder, "out"), "rb") as out, \
            open(os.path.join(folder, "err"), "rb") as err:
        return status, out.read(), err.read()


def decoded(items):
    """The bytes a listing's items and quoted strings show."""
    out, at = bytearray(), 0
    while at < len(items):
        token = TOKEN.match(items, at)
        expect(token is not None, f"not an item or a string at {at}", items)
        if token.group(1) is not None:
            out.append(int(token.group(1), 16))
        else:
            out += token.group(2).replace(b'""', b'"')
        at = token.end()
    return bytes(out)


def context_blocks(listing):
    """The context blocks of a listing, (offset, bytes), and its other lines."""
    blocks, others, current = [], [], None
    for line in listing.split(b"\n"):
        label = CONTEXT_LABEL.match(line)
        if label:
            current = [int(label.group(1), 16), bytearray(decoded(label.group(2)))]
            blocks.append(current)
        elif current is not None and line.startswith(b" " * 7) and b"[" not in line:
            current[1] += decoded(line[7:])
        else:
            current = None
            others.append(line)
    return [(offset, bytes(data)) for offset, data in blocks], others


def stretches(compared, masks):
    """The compared stretches between the masks, as (from, to) of the changed file."""
    lo, hi = compared
    out = []
    for offset, length in sorted(masks):
        if offset > lo:
            out.append((lo, min(offset, hi)))
        lo = max(lo, offset + length)
    if lo < hi:
        out.append((lo, hi))
    return [s for s in out if s[0] < s[1]]


def with_stretches(regions, compared, masks):
    """Each region (start, end) with its stretch's bounds and its neighbours in it."""
    out = []
    for lo, hi in stretches(compared, masks):
        inside = [r for r in regions if lo <= r[0] < hi]
        for k, (start, end) in enumerate(inside):
            before = inside[k - 1][1] if k > 0 else lo
            after = inside[k + 1][0] if k + 1 < len(inside) else hi
            out.append((start, end, before, after))
    return out


def listing_model(regions, compared, masks, n):
    """The context blocks a listing shows, (from, to), in order."""
    blocks = []
    for lo, hi in stretches(compared, masks):
        inside = [r for r in regions if lo <= r[0] < hi]
        shown_to = lo  # nothing shown twice, nothing before the stretch
        for k, (start, end) in enumerate(inside):
            blocks.append((max(start - n, shown_to), start))
            following = inside[k + 1][0] if k + 1 < len(inside) else None
            if following is not None and following - end <= 2 * n:
                blocks.append((end, following))  # once, after the first of the two
            else:
                blocks.append((end, min(end + n, hi)))
            shown_to = max(end, blocks[-1][1])
    return [b for b in blocks if b[0] < b[1]]


def json_model(regions, compared, masks, n):
    return {start: (max(start - n, before), start, end, min(end + n, after))
            for start, end, before, after in with_stretches(regions, compared, masks)}


def plain_regions(tool, arguments):
    status, stdout, stderr = tool(["--json"] + arguments)
    expect(status in (0, 1), f"plain run of {arguments} exited {status}", stderr)
    objects = [json.loads(line) for line in stdout.splitlines()]
    regions = [(o["changed"]["offset"], o["changed"]["offset"] + len(o["changed"]["bytes"]) // 2)
               for o in objects if o["type"] == "region"]
    return regions, objects


def write_file(path, data, hole):
    """`data` in a file, its bytes in `hole` (from, to), zeros, left a hole."""
    with open(path, "wb") as f:
        if hole is None:
            f.write(data)
            return
        f.write(data[:hole[0]])
        f.seek(hole[1])
        f.write(data[hole[1]:])


def check_pair(folder, changed, original, n, options=(), masks=(), skip=0, stdin=False,
               hole=None):
    """Runs the pair with --context=n in both listing modes and with --json, against the
    model; `options` go to every run, masks as --ignore."""
    write_file(os.path.join(folder, "c"), changed, hole)
    write_file(os.path.join(folder, "o"), original, hole)
    common = list(options) + [f"--ignore={o}:{l}" for o, l in masks]
    if skip:
        common.append(f"--ignore-initial={skip}")
    compared = (skip, min(len(changed), len(original)))

    def tool(arguments):
        if not stdin:
            return run(arguments + ["c", "o"], folder)
        return run(arguments + ["/dev/stdin", "o"], folder, changed)

    regions, plain_objects = plain_regions(tool, common)

    wanted = listing_model(regions, compared, masks, n)
    for mode in (["-b"], []):
        _, plain, _ = tool(mode + common)
        status, listing, stderr = tool(mode + common + [f"--context={n}"])
        expect(status in (0, 1), f"--context={n} {mode} exited {status}", stderr)
        blocks, others = context_blocks(listing)
        _, plain_others = context_blocks(plain)
        expect(others == plain_others, f"{mode}: the regions' lines change with --context")
        for offset, data in blocks:
            expect(data == changed[offset:offset + len(data)],
                   f"{mode}: the context at {offset:X} is not the changed file's bytes",
                   data, changed[offset:offset + len(data)])
        got = [(offset, offset + len(data)) for offset, data in blocks]
        expect(got == wanted, f"{mode} --context={n}: the context shown differs from the model",
               f"regions {regions}", f"wanted {wanted}", f"got    {got}")
        if not mode and any(b"\"" in line for line in listing.split(b"\n")
                            if CONTEXT_LABEL.match(line)):
            check_pair.strings_seen = True
    status, stdout, stderr = tool(["--json", f"--context={n}"] + common)
    expect(status in (0, 1), f"--json --context={n} exited {status}", stderr)
    objects = [json.loads(line) for line in stdout.splitlines()]
    model = json_model(regions, compared, masks, n)
    got_regions = [o for o in objects if o["type"] == "region"]
    expect(len(got_regions) == len(regions), "--json --context lists other regions")
    for o in got_regions:
        start = o["changed"]["offset"]
        before_from, _, end, after_to = model[start]
        expect(o["before"] == changed[before_from:start].hex(),
               f"--json: the bytes before the region at {start}", o["before"],
               changed[before_from:start].hex())
        expect(o["after"] == changed[end:after_to].hex(),
               f"--json: the bytes after the region at {start}", o["after"],
               changed[end:after_to].hex())
    stripped = [{k: v for k, v in o.items() if k not in ("before", "after")} for o in objects]
    expect(stripped == plain_objects, "--json --context changes the other objects")


check_pair.strings_seen = False


def scattered(rng, data, count, runs=(1, 6)):
    """A copy of `data` with `count` short runs of bytes changed."""
    out = bytearray(data)
    for _ in range(count):
        at = rng.randrange(len(out))
        for k in range(at, min(len(out), at + rng.randint(*runs))):
            out[k] = (out[k] + rng.randint(1, 255)) % 256
    return bytes(out)


def seeded():
    seed = int(os.environ.get("VEXTAL_SEED", random.randrange(1 << 30)))
    print(f"seed {seed}")
    return random.Random(seed)


def case_generated_pairs(folder):
    rng = seeded()
    for _ in range(40):
        size = rng.randint(1, 3000)
        original = bytes(rng.choices(ALPHABET, k=size))
        changed = scattered(rng, original, rng.randint(1, 30))
        extra = bytes(rng.choices(ALPHABET, k=rng.choice([0, 0, 5])))
        check_pair(folder, changed + extra, original, rng.choice([1, 3, 8, 8, 40, 300]))
    expect(check_pair.strings_seen, "no context line showed a string")


def case_clipping(folder):
    base = bytes(b"abcdefgh"[i % 8] for i in range(200))

    def changed_at(*offsets):
        out = bytearray(base)
        for at in offsets:
            out[at] ^= 0x20
        return bytes(out)

    rows = [
        # name, changed, context, masks
        ("a region at the start", changed_at(0), 8, ()),
        ("a region at the end", changed_at(199), 8, ()),
        ("closer than 2N", changed_at(50, 60), 8, ()),
        ("exactly 2N apart", changed_at(50, 67), 8, ()),
        ("one more than 2N apart", changed_at(50, 68), 8, ()),
        ("N wider than the file", changed_at(100), 4096, ()),
        ("a mask just after a region", changed_at(50), 8, ((53, 10),)),
        ("a mask just before a region", changed_at(70), 8, ((60, 10),)),
        ("a mask between two close regions", changed_at(50, 60), 8, ((55, 2),)),
        ("differing bytes under a mask", changed_at(50, 56, 62), 8, ((55, 3),)),
    ]
    for name, changed, n, masks in rows:
        try:
            check_pair(folder, changed, base, n, masks=masks)
        except Exception as failure:
            raise type(failure)(f"{name}: {failure}")
    check_pair(folder, changed_at(10, 90), base, 8, skip=5)


def case_through_a_pipe(folder):
    # Pipe blocks are as the writer makes them: the context before a region may span many.
    rng = seeded()
    original = bytes(rng.choices(ALPHABET, k=300 * 1024))
    changed = scattered(rng, original, 60)
    check_pair(folder, changed, original, 100, stdin=True)


def case_after_the_search(folder):
    # Long equal stretches are the parallel search's: the bytes before the difference it
    # finds were never read by the loop, and a hole shared by both files is passed over.
    rng = seeded()
    original = bytearray(rng.choices(ALPHABET, k=24 * MIB))
    original[2 * MIB:6 * MIB] = bytes(4 * MIB)
    original = bytes(original)
    changed = bytearray(original)
    for at in (100, 1 * MIB + 7, 6 * MIB + 3, 6 * MIB + 5000, 15 * MIB, 24 * MIB - 2):
        changed[at] ^= 0x01
    hole = (2 * MIB, 6 * MIB)
    for threads in (None, "1"):
        if threads is not None:
            os.environ["VEXTAL_THREADS"] = threads  # the loop alone, passing the hole
        check_pair(folder, bytes(changed), original, 4096, hole=hole)
        check_pair(folder, bytes(changed), original, 9, hole=hole)


def case_colour_and_misuse(folder):
    base = bytes(b"Version 1.2.3 of the file "[i % 26] for i in range(120))
    changed = bytearray(base)
    changed[40] = ord("X")
    write_file(os.path.join(folder, "c"), bytes(changed), None)
    write_file(os.path.join(folder, "o"), base, None)
    _, plain, _ = run(["--context=8", "c", "o"], folder)
    _, coloured, _ = run(["--color=always", "--context=8", "c", "o"], folder)
    expect(re.sub(rb"\x1b\[[0-9;]*m", b"", coloured) == plain,
           "the coloured listing is not the plain one with colour", coloured, plain)
    context_lines = [line for line in coloured.split(b"\n") if b"=" in line]
    expect(len(context_lines) == 2 and
           all(line.startswith(b"\x1b[2m") and line.endswith(b"\x1b[0m")
               for line in context_lines), "context lines are not dimmed", coloured)
    for arguments in (["--context=4", "--align"], ["--context=4097"], ["--context=x"]):
        status, stdout, stderr = run(arguments + ["c", "o"], folder)
        expect(status == 3 and stdout == b"" and stderr.count(b"\n") == 1,
               f"{arguments}: not one line of misuse", status, stdout, stderr)


def case_a_walk(folder):
    # A tree's pair begins with its first region: its header comes before the context.
    base = bytes(b"abcdefghijklmnopqrstuvwxyz"[i % 26] for i in range(100))
    changed = bytearray(base)
    changed[50] = ord("X")
    for side, data in (("a", bytes(changed)), ("b", base)):
        os.mkdir(os.path.join(folder, side))
        write_file(os.path.join(folder, side, "same"), base, None)
        write_file(os.path.join(folder, side, "f"), data, None)
    status, stdout, stderr = run(["--recursive", "--context=4", "a", "b"], folder)
    wanted = b'File: a/f\n00002E= "uvwx"\n000032: 58\t[ 79 ]\n000033= "zabc"\n'
    expect(status == 1 and stdout == wanted, "a walk's context is not in its pair", status,
           stdout, stderr)


if __name__ == "__main__":
    sys.exit(run_case(globals(), sys.argv[2]))
