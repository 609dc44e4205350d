#!/usr/bin/env python3
"""A range of two files must be listed as the same bytes cut out into files of their own:
`--ignore-initial=A:B --bytes=N changed original` writes what the tool writes for files
holding changed[A:A+N] and original[B:B+N], with the header's name put back and every
label moved by the skip of the file the header names (A, or B with -o). With --summary
one more line follows, counted here from the cut bytes. The pairs are generated: scattered
regions, other lengths, skips past an end, limits inside, at and after a region, unequal
skips, -o, -b and small -<n> limits that refuse; read as regular files, through pipes, and
large enough for the parallel search.

Usage: ranges.py VEXTAL CASE   (one CTest test per case_ function; VEXTAL_SEED=N repeats
a run, whose seed is printed)
"""
import difflib
import os
import random
import re
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import expect, run_case  # noqa: E402

VEXTAL = os.path.abspath(sys.argv[1])
KIB = 1024
MIB = 1024 * KIB
CHUNK = 512 * KIB  # what a worker of the parallel search takes at a time
ALPHABET = b'abcdefgh "\x00\x01\r\n\x7f\x80\xff'  # runs of letters become strings
LABEL = re.compile(rb"^([0-9A-F]{6,}):")
SHOWN_FAILURES = 5


# ---- the pairs -------------------------------------------------------------


class Side:
    """A file of `pad` zero bytes, written as a hole, then `data`."""

    def __init__(self, data, pad=0):
        self.data, self.pad = bytes(data), pad

    def size(self):
        return self.pad + len(self.data)

    def cut(self, skip, limit):
        piece = bytes(max(0, self.pad - skip)) + self.data[max(0, skip - self.pad):]
        return piece if limit is None else piece[:limit]

    def write(self, path):
        with open(path, "wb") as f:
            f.truncate(self.pad)
            f.seek(self.pad)
            f.write(self.data)


def random_bytes(rng, size):
    return bytes(rng.choices(ALPHABET, k=size))


def scatter(rng, data, count, runs):
    """`data` with `count` runs of changed bytes; most of them differ, a few may not, so
    that regions hold equal bytes too."""
    changed = bytearray(data)
    for _ in range(count):
        if not changed:
            break
        at = rng.randrange(len(changed))
        for i in range(at, min(len(changed), at + rng.choice(runs))):
            changed[i] = (changed[i] + rng.randrange(1, 256)) % 256 if rng.random() < 0.8 \
                else rng.choice(ALPHABET)
    return bytes(changed)


def differences(a, b):
    """Where the common length of `a` and `b` differs, compared a page at a time so that
    large equal stretches cost little here."""
    length = min(len(a), len(b))
    for start in range(0, length, 4096):
        end = min(length, start + 4096)
        if a[start:end] != b[start:end]:
            yield from (i for i in range(start, end) if a[i] != b[i])


def regions(a, b):
    """(first, last, differing pairs) of each region: runs of one or two equal bytes stay
    inside one, three end it."""
    found = []
    for i in differences(a, b):
        if found and i - found[-1][1] <= 3:
            found[-1] = (found[-1][0], i, found[-1][2] + 1)
        else:
            found.append((i, i, 1))
    return found


def counted(n, word):
    return f"{n} {word}" + ("" if n == 1 else "s")


def summary_line(changed, original, limit):
    """The Summary line for the cut bytes, or None where a region is refused."""
    found = regions(changed, original)
    if any(last - first + 1 > limit for first, last, _ in found):
        return None
    compared = min(len(changed), len(original))
    line = (f"Summary: {counted(len(found), 'region')}, "
            f"{counted(sum(pairs for _, _, pairs in found), 'differing byte')}, "
            f"{counted(compared, 'byte')} compared")
    if len(changed) != len(original):
        longer = "changed" if len(changed) > len(original) else "original"
        more = counted(abs(len(changed) - len(original)), "byte")
        line += f"; the {longer} file is {more} longer"
    return (line + ".\n").encode()


def spell(rng, value):
    """A count as a user may type it: decimal, hexadecimal or with a suffix."""
    ways = [str(value), hex(value), f"{value:#X}".replace("0X", "0x")]
    for suffix, unit in (("K", KIB), ("KiB", KIB), ("k", KIB), ("kB", 1000), ("M", MIB),
                         ("MB", 1000 * 1000)):
        if value and value % unit == 0:
            ways.append(f"{value // unit}{suffix}")
    return rng.choice(ways)


def long_option(rng, name, value):
    return [f"--{name}={value}"] if rng.random() < 0.7 else [f"--{name}", value]


class Pair:
    """Two sides, the skips, the limit and the short options of one comparison."""

    def __init__(self, changed, original, skips, limit, short):
        self.changed, self.original = changed, original
        self.skips, self.limit, self.short = skips, limit, short

    def cuts(self):
        return (self.changed.cut(self.skips[0], self.limit),
                self.original.cut(self.skips[1], self.limit))

    def shift(self):
        return self.skips[1] if "-o" in self.short else self.skips[0]

    def region_limit(self):
        for option in self.short:
            if option not in ("-o", "-b"):
                return int(option[1:])
        return 88

    def options(self, rng, summary):
        """The short options mixed with --ignore-initial, --bytes and --summary in a random
        order."""
        skip, skip2 = self.skips
        longs = [["--summary"]] if summary else []
        if skip or skip2 or rng.random() < 0.2:
            value = spell(rng, skip) if skip == skip2 and rng.random() < 0.6 \
                else f"{spell(rng, skip)}:{spell(rng, skip2)}"
            longs.append(long_option(rng, "ignore-initial", value))
        if self.limit is not None:
            longs.append(long_option(rng, "bytes", spell(rng, self.limit)))
        if rng.random() < 0.3:  # colour into the pipe, which must take nothing away
            longs.append(long_option(rng, "color", "always"))
        groups = [[option] for option in self.short] + longs
        rng.shuffle(groups)
        return [argument for group in groups for argument in group]


def short_options(rng):
    short = []
    if rng.random() < 0.3:
        short.append("-o")
    if rng.random() < 0.3:
        short.append("-b")
    if rng.random() < 0.3:
        short.append(rng.choice(["-1", "-2", "-4", "-10", "-40"]))
    rng.shuffle(short)
    return short


def choose_limit(rng, changed, original, skips):
    """No limit, or one inside, at or after a region of what follows the skips, or any."""
    roll = rng.random()
    if roll < 0.3:
        return None
    rest = (changed.cut(skips[0], None), original.cut(skips[1], None))
    found = regions(*rest)
    if found and roll < 0.8:
        first, last, _ = rng.choice(found)
        return max(0, rng.choice([first, first + 1, (first + last) // 2 + 1, last, last + 1,
                                  last + 3, last + 4]))
    return rng.choice([0, 1, rng.randrange(max(len(rest[0]), len(rest[1])) + 10), 1 << 40])


SMALL = ([0, 1, 5, 40, 300, 2000], [0, 0, 1, 7, 512, 3000])
# Past the tool's 256 KiB block, so that a pipe's skip takes more than one read.
MEDIUM = ([300 * KIB, 700 * KIB], [0, 1, 300 * KIB])


def small_pair(rng, sparse=False, sizes=SMALL):
    """Bodies that differ in scattered regions, after headers that may differ in length;
    the skips land in step with the bodies, or anywhere, or past an end. A sparse pair
    puts its bodies near 16 MiB, where the labels grow a seventh digit."""
    body = random_bytes(rng, rng.choice(sizes[0]))
    body_changed = scatter(rng, body, rng.randrange(0, 10), [1, 1, 2, 3, 4, 6, 40, 100])
    roll = rng.random()
    if roll < 0.2:
        body_changed = body_changed[:rng.randrange(len(body_changed) + 1)]
    elif roll < 0.4:
        body_changed += random_bytes(rng, rng.randrange(1, 50))
    elif roll < 0.5:
        body += random_bytes(rng, rng.randrange(1, 50))
    if sparse:
        pad = 0xFFFFFF - rng.randrange(0, 40)
        changed, original = Side(body_changed, pad), Side(body, pad)
        skip = pad - rng.randrange(0, 8)
        skips = (skip, skip)
    else:
        heads = [rng.choice(sizes[1]) for _ in range(2)]
        changed = Side(random_bytes(rng, heads[0]) + body_changed)
        original = Side(random_bytes(rng, heads[1]) + body)
        roll = rng.random()
        if roll < 0.15:
            skips = (0, 0)
        elif roll < 0.7:
            step = rng.choice([0, 0, 1, 2, rng.randrange(len(body) + 1)])
            skips = (heads[0] + step, heads[1] + step)
        elif roll < 0.85:
            skips = (rng.randrange(changed.size() + 5), rng.randrange(original.size() + 5))
        else:  # past an end of one side or of both
            past = [changed.size() + rng.choice([0, 1, 100]),
                    original.size() + rng.choice([0, 1, 100])]
            which = rng.randrange(3)
            skips = tuple(past[i] if which in (i, 2) else rng.randrange(past[i] + 1)
                          for i in range(2))
    limit = choose_limit(rng, changed, original, skips)
    return Pair(changed, original, skips, limit, short_options(rng))


def large_pairs(rng):
    """Three pairs past the size where the search runs on several threads, with regions
    across the skip, the limit, the boundaries of 512 KiB chunks and 16 MiB."""
    pairs = []
    # Equal skips, the limit inside a region; labels cross 0xFFFFFF.
    skip, limit = MIB + 3, 15 * MIB + 5
    marks = [skip - 2, skip, skip + CHUNK - 1, 2 * MIB - 2, 3 * MIB + 7, skip + 4 * CHUNK - 3,
             0xFFFFF0, skip + limit - 2]
    pairs.append(large_pair(rng, 17 * MIB, 0, 0, marks, (skip, skip), limit, []))
    # Unequal skips, no limit, the changed file longer, the labels in the original (-o).
    marks = [5, 5 * CHUNK, 9 * CHUNK - 1, 10 * MIB + 1, 12 * MIB - 2]
    pairs.append(large_pair(rng, 12 * MIB, 777, 1234, marks, (777 + 300, 300), None, ["-o"]))
    # A small region limit that lists two regions, then refuses one across a chunk.
    marks = [CHUNK + 1, 3 * CHUNK]
    pair = large_pair(rng, 10 * MIB, 0, 0, marks, (4096, 4096), 9 * MIB + 1, ["-b", "-40"])
    data = bytearray(pair.changed.data)
    for i in range(6 * CHUNK - 20, 6 * CHUNK + 30):
        data[i] ^= 0x55
    pair.changed = Side(data)
    pairs.append(pair)
    return pairs


def large_pair(rng, size, front, tail, marks, skips, limit, short):
    """An original of `size` random bytes and a changed file with `front` bytes more in
    front and `tail` after; each mark opens a short region, offsets in the original."""
    original = rng.randbytes(size)
    changed = bytearray(rng.randbytes(front) + original + rng.randbytes(tail))
    for mark in marks:
        for i, flip in enumerate((0xFF, 0x01, 0, 0x80, 0, 0, 0x10)):
            if 0 <= mark + i < size:
                changed[front + mark + i] ^= flip
    return Pair(Side(changed), Side(original), skips, limit, short)


# ---- running and comparing -------------------------------------------------


def run(command, folder, environment=None, shell=False):
    done = subprocess.run(["bash", "-c", command] if shell else command, cwd=folder,
                          capture_output=True, timeout=120, env=environment)
    return done.returncode, done.stdout, done.stderr


def moved_labels(listing, shift, header):
    """The cut files' listing as the range's: its header line, and labels `shift` on."""
    lines = listing.split(b"\n")
    if lines and lines[0].startswith(b"File: "):
        lines[0] = header
    for n, line in enumerate(lines[1:], 1):
        match = LABEL.match(line)
        if match and not line.startswith(b"       "):
            label = b"%06X" % (int(match.group(1), 16) + shift)
            lines[n] = label + line[match.end(1):]
    return b"\n".join(lines)


def short_diff(wanted, got):
    lines = difflib.unified_diff(wanted.decode(errors="backslashreplace").splitlines(),
                                 got.decode(errors="backslashreplace").splitlines(),
                                 "wanted", "got", lineterm="", n=1)
    return "\n".join(list(lines)[:30])


class Checker:
    """Runs each pair on its range and on its cut files, and keeps what differed."""

    def __init__(self, rng, folder):
        self.rng, self.folder = rng, folder
        self.failures, self.statuses = [], {}

    def check(self, index, pair, way, environment=None, reference_environment=None):
        folder = os.path.join(self.folder, str(index))
        os.mkdir(folder)
        pair.changed.write(os.path.join(folder, "changed"))
        pair.original.write(os.path.join(folder, "original"))
        cut_changed, cut_original = pair.cuts()
        Side(cut_changed).write(os.path.join(folder, "cut_changed"))
        Side(cut_original).write(os.path.join(folder, "cut_original"))
        reference = run([VEXTAL] + pair.short + ["cut_changed", "cut_original"], folder,
                        reference_environment)
        self.statuses[reference[0]] = self.statuses.get(reference[0], 0) + 1
        summary = summary_line(cut_changed, cut_original, pair.region_limit())
        for with_summary in (False, True):
            command, shell, header = way(pair.options(self.rng, with_summary), "-o" in pair.short)
            got = run(command, folder, environment, shell)
            if "always" in (command if shell else " ".join(command)):
                got = (got[0], re.sub(rb"\x1b\[[0-9;]*m", b"", got[1]), got[2])
            if header is None:  # a process substitution's name: /dev/fd/N
                header = got[1].split(b"\n")[0]
                if not re.fullmatch(rb"File: /dev/fd/[0-9]+", header):
                    header = b"File: /dev/fd/N"
            wanted = list(reference)
            wanted[1] = moved_labels(reference[1], pair.shift(), header)
            if with_summary and summary is not None:
                wanted[1] += summary
            if with_summary and (summary is None) != (reference[0] == 2):
                self.failed(index, pair, command, wanted, got,
                            "the count here and the tool disagree on a refusal")
            elif got != tuple(wanted):
                self.failed(index, pair, command, wanted, got)

    def failed(self, index, pair, command, wanted, got, why=""):
        text = command if isinstance(command, str) else shlex.join(command)
        self.failures.append(
            f"pair {index} (changed {pair.changed.size()} bytes, original "
            f"{pair.original.size()} bytes): {text}\n{why}"
            f"  status {got[0]}, wanted {wanted[0]}; stderr {got[2]!r}, wanted {wanted[2]!r}\n"
            + short_diff(wanted[1], got[1]))

    def finish(self, count):
        print(f"{count} pairs; statuses of the cut files: {dict(sorted(self.statuses.items()))}")
        expect(not self.failures, f"{len(self.failures)} runs differ from the cut files'",
               *self.failures[:SHOWN_FAILURES])


def as_files(options, with_o):
    return [VEXTAL] + options + ["changed", "original"], False, \
        b"File: original" if with_o else b"File: changed"


# Ways to give a pipe: the command, whether it goes through bash, and the header (None for
# a name bash makes).
def changed_on_stdin(options, with_o):
    return (f"cat changed | {shlex.join([VEXTAL] + options)} /dev/stdin original", True,
            b"File: original" if with_o else b"File: /dev/stdin")


def changed_substituted(options, with_o):
    return (f"{shlex.join([VEXTAL] + options)} <(cat changed) original", True,
            b"File: original" if with_o else None)


def original_on_stdin(options, with_o):
    return (f"cat original | {shlex.join([VEXTAL] + options)} changed /dev/stdin", True,
            b"File: /dev/stdin" if with_o else b"File: changed")


def both_substituted(options, with_o):
    return (f"{shlex.join([VEXTAL] + options)} <(cat changed) <(cat original)", True, None)


PIPE_WAYS = [changed_on_stdin, changed_substituted, original_on_stdin, both_substituted]


def seeded():
    seed = int(os.environ.get("VEXTAL_SEED", random.randrange(1 << 32)))
    print(f"seed {seed} (VEXTAL_SEED={seed} repeats it)")
    return random.Random(seed)


# ---- cases -----------------------------------------------------------------


def case_regular_files(folder):
    rng = seeded()
    checker = Checker(rng, folder)
    count = 200
    for index in range(count):
        checker.check(index, small_pair(rng, sparse=index % 10 == 0), as_files)
    checker.finish(count)
    expect(all(checker.statuses.get(s) for s in (0, 1, 2)),
           "the pairs did not give identical, listed and refused files", checker.statuses)


def case_pipes(folder):
    if shutil.which("bash") is None or shutil.which("cat") is None:
        print("SKIP: bash or cat is not installed")
        sys.exit(77)
    rng = seeded()
    checker = Checker(rng, folder)
    count = 120
    for index in range(count):
        pair = small_pair(rng, sizes=MEDIUM if index % 20 == 19 else SMALL)
        checker.check(index, pair, PIPE_WAYS[index % len(PIPE_WAYS)])
    checker.finish(count)


def case_parallel_search(folder):
    rng = seeded()
    checker = Checker(rng, folder)
    threads = dict(os.environ, VEXTAL_THREADS="4")
    one_thread = dict(os.environ, VEXTAL_THREADS="1")
    pairs = large_pairs(rng)
    for index, pair in enumerate(pairs):
        checker.check(index, pair, as_files, threads, one_thread)
    checker.finish(len(pairs))


def main():
    return run_case(globals(), sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
