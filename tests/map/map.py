#!/usr/bin/env python3
"""`vextal --map[=ROWS] CHANGED ORIGINAL` draws, in place of the listing, rows of cells
that show how many of their bytes differ. The oracle: a model of the map made from the
bytes here (the rows and cells sized from the longer side's compared length, each cell's
level from its differing bytes, bytes past the shorter side's end differing, pairs under
--ignore equal), checked by hand on a few pairs first. Then the ways the bytes come: a
pair large enough to be counted on threads (and on one), a pipe and a FIFO, a walk, the
ASCII levels of a locale that is not UTF-8, colour, and a terminal's width.

Usage: map.py VEXTAL CASE   (one CTest test per case_ function; 77 means the case
cannot run here)
"""
import fcntl
import os
import pty
import random
import re
import select
import struct
import subprocess
import sys
import termios
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case  # noqa: E402

VEXTAL = os.path.abspath(sys.argv[1])
TIMEOUT = 60
MIB = 1 << 20
UTF8_LEVELS = " ▁▂▃▄▅▆▇█"
ASCII_LEVELS = " .:-=+*%#"
UTF8_ENV = {"LC_ALL": "C.UTF-8"}


def run(arguments, folder, env=None, stdin=subprocess.DEVNULL):
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("LC_ALL", "LC_CTYPE", "LANG", "NO_COLOR")}
    environment.update(UTF8_ENV if env is None else env)
    done = subprocess.run([VEXTAL] + arguments, cwd=folder, capture_output=True, stdin=stdin,
                          env=environment, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode(errors="replace")


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def ceil_div(n, d):
    return -(-n // d)


def differing(changed, original, start, end, masked=lambda offset: False):
    """The differing bytes of [start, end): pairs that differ and are not masked, and
    every byte past the shorter side's end."""
    common = max(start, min(end, len(changed), len(original)))
    count = (end - common) if end > common else 0
    a = changed[start:common]
    b = original[start:common]
    if not a:
        return count
    x = (int.from_bytes(a, "big") ^ int.from_bytes(b, "big")).to_bytes(len(a), "big")
    for i in range(len(x)):
        if x[i] and masked(start + i):
            x = x[:i] + b"\0" + x[i + 1:]
    return count + len(x) - x.count(0)


def model(changed, original, rows=16, cells=64, first_label=0, masked=lambda offset: False,
          levels=UTF8_LEVELS):
    """The map's lines for the compared bytes of both sides, the Map line last."""
    length = max(len(changed), len(original))
    if length == 0:
        return "Map: 0 bytes a row, 0 bytes a cell, 0 differing bytes.\n"
    row_bytes = ceil_div(length, rows)
    last_label = first_label + (ceil_div(length, row_bytes) - 1) * row_bytes
    if cells is None:  # a terminal's columns, given as a negative count
        cells = 64
    elif cells < 0:
        cells = max(1, -cells - max(6, len(f"{last_label:X}")) - 2)
    cell_bytes = ceil_div(row_bytes, cells)
    lines = []
    total = 0
    for start in range(0, length, row_bytes):
        end = min(length, start + row_bytes)
        line = f"{first_label + start:06X}: "
        for cell in range(start, end, cell_bytes):
            bytes_ = min(end, cell + cell_bytes) - cell
            count = differing(changed, original, cell, cell + bytes_, masked)
            total += count
            level = 0 if count == 0 else 8 if count == bytes_ else ceil_div(7 * count, bytes_)
            line += levels[level]
        lines.append(line + "\n")

    def counted(n, one, many):
        return f"{n} {one if n == 1 else many}"
    lines.append(f"Map: {counted(row_bytes, 'byte', 'bytes')} a row, "
                 f"{counted(cell_bytes, 'byte', 'bytes')} a cell, "
                 f"{counted(total, 'differing byte', 'differing bytes')}.\n")
    return "".join(lines)


def flip(data, offsets):
    changed = bytearray(data)
    for offset in offsets:
        changed[offset] ^= 0x5A
    return bytes(changed)


def check(folder, arguments, changed, original, expected_status, expected_map, header="c"):
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    got = run(arguments + ["c", "o"], folder)
    expected = (expected_status, f"File: {header}\n" + expected_map, "")
    expect(got == expected, f"vextal {' '.join(arguments)} c o", f"got {got!r}",
           f"expected {expected!r}")


# ---- the map by hand -----------------------------------------------------------------


def case_cells_by_hand(folder):
    """4096 bytes in 16 rows of 256: cells of 4 bytes. A cell is non-blank exactly where
    one of its bytes differs, at the level of its share, a full block where all do."""
    original = bytes(random.Random(1).randbytes(4096))
    # Row 0 cell 0: 1 of 4 (level 2); row 3 cell 58 (offset 1000): 1 of 4; row 5 cell 1:
    # all 4; row 15's last cell: 3 of 4 (level 6).
    changed = flip(original, [0, 1000, 1284, 1285, 1286, 1287, 4093, 4094, 4095])
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    status, stdout, stderr = run(["--map=16", "c", "o"], folder)
    lines = stdout.splitlines()
    expect(status == 1 and stderr == "" and len(lines) == 18, "status, rows", status, stdout)
    expect(lines[0] == "File: c", "the header first", lines[0])
    rows = lines[1:17]
    for number, row in enumerate(rows):
        expect(row.startswith(f"{number * 256:06X}: ") and len(row) == 8 + 64,
               f"row {number}: its label and 64 cells", row)
    marks = {(number, column): cell for number, row in enumerate(rows)
             for column, cell in enumerate(row[8:]) if cell != " "}
    expect(marks == {(0, 0): "▂", (3, 58): "▂", (5, 1): "█", (15, 63): "▆"},
           "the non-blank cells", marks)
    expect(lines[17] == "Map: 256 bytes a row, 4 bytes a cell, 9 differing bytes.",
           "the Map line", lines[17])


def case_singular_and_small(folder):
    """One byte of each: "1 byte a row, 1 byte a cell, 1 differing byte"; a pair shorter
    than ROWS bytes has one row a byte, fewer than ROWS."""
    check(folder, ["--map=16"], b"x", b"y", 1,
          "000000: █\nMap: 1 byte a row, 1 byte a cell, 1 differing byte.\n")
    check(folder, ["--map=16"], b"abcdefghij", b"abcdXfghij", 1,
          "".join(f"{i:06X}: {'█' if i == 4 else ' '}\n" for i in range(10)) +
          "Map: 1 byte a row, 1 byte a cell, 1 differing byte.\n")


# ---- the map by the model ------------------------------------------------------------


def case_model_table(folder):
    """A table of pairs against the model: sizes that leave a short last row and a short
    last cell, a pair smaller than ROWS x 64, one side empty, both empty, one side longer,
    identical files (blank rows and the Map line, no "Files are identical."), rows from 1
    to 1000, the skip and the limit (labels are file offsets, -o shows the original's),
    and --ignore."""
    rng = random.Random(7)
    base = rng.randbytes(70001)
    scattered = flip(base, sorted(rng.sample(range(70001), 300)))
    burst = flip(base, range(20000, 20500))
    cases = [
        ("scattered, 16 rows", ["--map"], scattered, base, {}),
        ("scattered, 1 row", ["--map=1"], scattered, base, {}),
        ("scattered, 7 rows", ["--map=7"], scattered, base, {}),
        ("scattered, 1000 rows", ["--map=1000"], scattered, base, {}),
        ("a burst", ["--map=16"], burst, base, {}),
        ("smaller than ROWS x 64", ["--map=16"], scattered[:700], base[:700], {}),
        ("the changed side empty", ["--map=16"], b"", base[:5000], {}),
        ("the original empty", ["--map=16"], base[:333], b"", {}),
        ("both empty", ["--map=16"], b"", b"", {}),
        ("the changed side longer", ["--map=16"], scattered + b"tail" * 900, base, {}),
        ("identical", ["--map=16"], base, base, {}),
        ("the skip and the limit", ["--map=5", "--ignore-initial=100:40", "--bytes=9000"],
         scattered, base, {"skip": (100, 40), "limit": 9000}),
        ("the original's labels", ["--map=5", "-o", "--ignore-initial=100:40"], scattered,
         base, {"skip": (100, 40), "shown": 1}),
        ("--ignore over the burst", ["--map=16", "--ignore=20100:300"], burst, base,
         {"masks": [(20100, 300)]}),
    ]
    for name, arguments, changed, original, how in cases:
        skip = how.get("skip", (0, 0))
        limit = how.get("limit", None)
        sides = [changed[skip[0]:], original[skip[1]:]]
        if limit is not None:
            sides = [side[:limit] for side in sides]
        masks = how.get("masks", [])

        def masked(offset, masks=masks, skip=skip):
            return any(start <= skip[0] + offset < start + length for start, length in masks)
        rows = 16
        for argument in arguments:
            if argument.startswith("--map="):
                rows = int(argument[6:])
        header = "o" if how.get("shown") == 1 else "c"
        # As the listing's status: bytes past the shorter side's end alone leave it 0.
        status = 1 if differing(sides[0], sides[1], 0, min(map(len, sides)), masked) else 0
        try:
            check(folder, arguments, changed, original, status,
                  model(sides[0], sides[1], rows, 64, skip[how.get("shown", 0)], masked),
                  header)
        except Failure as failure:
            raise Failure(f"{name}: {failure}")


def case_threads(folder):
    """A pair of 24 MiB, large enough to be counted on threads, gives the map the model
    does, on 1, 2 and 6 threads, identical and not."""
    rng = random.Random(3)
    block = rng.randbytes(MIB)
    original = block * 24
    changed = bytearray(original)
    for offset in rng.sample(range(len(original)), 5000):
        changed[offset] ^= 1
    changed[3 * MIB:3 * MIB + 200000] = bytes(200000)
    changed = bytes(changed) + b"longer" * 1000
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    write_file(os.path.join(folder, "same"), original)
    expected = "File: c\n" + model(changed, original, 16)
    expected_same = "File: same\n" + model(original, original, 16)
    for threads in ("1", "2", "6"):
        env = dict(UTF8_ENV, VEXTAL_THREADS=threads)
        got = run(["--map", "c", "o"], folder, env)
        expect(got == (1, expected, ""), f"VEXTAL_THREADS={threads}", got, expected)
        got = run(["--map", "same", "o"], folder, env)
        expect(got == (0, expected_same, ""), f"identical, VEXTAL_THREADS={threads}", got)


def feed_fifo(path, data):
    def feed():
        with open(path, "wb") as writer:
            writer.write(data)
    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    return writer


def case_pipe_and_fifo(folder):
    """Either side through a pipe or a FIFO, whose length is known only at its end: the
    same map as from the files, also where the pipe is the longer side."""
    rng = random.Random(5)
    original = rng.randbytes(300000)
    changed = flip(original, sorted(rng.sample(range(300000), 40))) + b"more" * 100
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    expected = "File: {}\n" + model(changed, original, 16)
    with open(os.path.join(folder, "c"), "rb") as pipe_source:
        feeder = subprocess.Popen(["cat"], stdin=pipe_source, stdout=subprocess.PIPE)
        got = run(["--map", "/dev/stdin", "o"], folder, stdin=feeder.stdout)
        feeder.wait(TIMEOUT)
    expect(got == (1, expected.format("/dev/stdin"), ""), "the changed side through a pipe",
           got)
    os.mkfifo(os.path.join(folder, "fifo"))
    writer = feed_fifo(os.path.join(folder, "fifo"), original)
    got = run(["--map", "c", "fifo"], folder)
    writer.join(TIMEOUT)
    expect(got == (1, expected.format("c"), ""), "the original through a FIFO", got)


def case_walk(folder):
    """In a walk each differing pair's header comes before its map; an identical pair
    writes nothing; a pair that differs only in length differs there."""
    rng = random.Random(9)
    base = rng.randbytes(10000)
    files = {"differs": (flip(base, [5, 6000]), base), "same": (base, base),
             "shorter": (base[:9000], base)}
    for side in ("new", "old"):
        os.mkdir(os.path.join(folder, side))
    for name, (changed, original) in files.items():
        write_file(os.path.join(folder, "new", name), changed)
        write_file(os.path.join(folder, "old", name), original)
    got = run(["--map=4", "--recursive", "new", "old"], folder)
    expected = ("File: new/differs\n" + model(*files["differs"], 4) +
                "File: new/shorter\n" + model(*files["shorter"], 4))
    expect(got == (1, expected, ""), "the walk's maps", got, expected)


def case_ascii_levels(folder):
    """Where the locale is not UTF-8 (LC_ALL=C, or LC_ALL over a UTF-8 LANG, or nothing
    set), the levels are " .:-=+*%#"; LC_CTYPE or LANG naming UTF-8 gives the blocks."""
    original = bytes(range(256)) * 4
    # Cells of 16 bytes: 1 to 16 bytes differing in the first 16 cells.
    changed = flip(original, [cell * 16 + i for cell in range(16) for i in range(cell + 1)])
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    ascii_map = "File: c\n" + model(changed, original, 1, levels=ASCII_LEVELS)
    utf8_map = "File: c\n" + model(changed, original, 1)
    expect(any(c in ascii_map for c in ".:-=+*%#"), "the pair shows the ASCII levels")
    for env, expected in (({"LC_ALL": "C"}, ascii_map),
                          ({"LC_ALL": "C", "LANG": "en_US.UTF-8"}, ascii_map),
                          ({}, ascii_map),
                          ({"LC_CTYPE": "en_US.utf8"}, utf8_map),
                          ({"LANG": "de_DE.UTF-8"}, utf8_map)):
        got = run(["--map=1", "c", "o"], folder, env)
        expect(got == (1, expected, ""), f"with {env}", got, expected)


def case_colour(folder):
    """Coloured, each cell's level has its colour (dim for the lowest), every row ends
    plain, and without the sequences the map is the plain one."""
    original = bytes(64 * 8)
    changed = flip(original, [0] + list(range(8 * 10, 8 * 10 + 5)) + list(range(8 * 20, 8 * 21)))
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    status, coloured, _ = run(["--map=1", "--color=always", "c", "o"], folder)
    plain = run(["--map=1", "c", "o"], folder)[1]
    sgr = re.compile("\x1b\\[[0-9;]*m")
    expect(status == 1 and sgr.sub("", coloured) == plain, "the colours alone added", coloured)
    row = coloured.splitlines()[1]
    expect("\x1b[2;33m▁" in row and "\x1b[33m▅" in row and "\x1b[31m█" in row and
           row.endswith("\x1b[0m"), "dim, middle and high levels, the row ending plain", row)


def case_terminal_width(folder):
    """On a terminal a row fills its width: the label, ": " and the cells."""
    original = random.Random(11).randbytes(100000)
    changed = flip(original, [10, 50000, 99999])
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    columns = 100
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.environ.update(UTF8_ENV)
        os.execv(VEXTAL, [VEXTAL, "--map=8", "--color=never", "--no-progress", "c", "o"])
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    output = b""
    while True:
        ready, _, _ = select.select([master], [], [], TIMEOUT)
        if not ready:
            break
        try:
            part = os.read(master, 65536)
        except OSError:
            break
        if not part:
            break
        output += part
    _, wait_status = os.waitpid(pid, 0)
    text = output.decode("utf-8").replace("\r\n", "\n")
    expected = "File: c\n" + model(changed, original, 8, -columns)
    expect(os.waitstatus_to_exitcode(wait_status) == 1 and text == expected,
           f"a terminal of {columns} columns", text, expected)


if __name__ == "__main__":
    sys.exit(run_case(globals(), sys.argv[2]))
