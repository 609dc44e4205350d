#!/usr/bin/env python3
"""Masks: `--ignore=OFFSET:LENGTH` and `--ignore-stamps` take bytes of both files as equal.
The oracle for ranges: the listing of a pair with masks is the listing of the same pair
with the masked bytes made equal, but for the regions a mask cuts (a mask ends a region
as the files' end does), which a model of the region rule gives; every masked byte that
differs is counted once in --summary and in the JSON end object, and each mask in which
bytes differ has its ignored object in its place among the regions. A pair that differs
only under masks is identical, also in a walk and with --brief. For stamps: two builds of
one program (ELF with two build IDs, MinGW a second apart, gzip at two times) are
identical under --ignore-stamps, and a byte changed just beside a field is still listed.

Usage: masks.py VEXTAL CASE   (one CTest test per case_ function; 77 means the case
cannot run here)
"""
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import expect, run_case, run_tool  # noqa: E402

VEXTAL = os.path.abspath(sys.argv[1])
TIMEOUT = 60


class Skipped(Exception):
    """What a case needs is missing here: the case exits with 77."""


def run(arguments, folder, environment=None):
    return run_tool([VEXTAL] + arguments, folder, environment, timeout=TIMEOUT)


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def model_regions(changed, original, masked):
    """The regions of the positional listing (changed offset, size): a region opens at a
    differing pair, takes in runs of one or two equal pairs, and ends at its last differing
    pair before three equal pairs, the end of either file, or a masked pair."""
    regions, at, n = [], 0, min(len(changed), len(original))
    while at < n:
        if at in masked or changed[at] == original[at]:
            at += 1
            continue
        start = last = at
        at += 1
        while at < n and at not in masked and at - last <= 3:
            if changed[at] != original[at]:
                last = at
            at += 1
        regions.append((start, last + 1 - start))
        at = last + 1
    return regions


def masked_offsets(masks):
    return {at for offset, length in masks for at in range(offset, offset + length)}


def case_ranges(folder):
    """Random pairs with masks drawn over them, some overlapping, some beside a region:
    the regions are the model's, the counts and the ignored objects are the masks'."""
    rng = random.Random(33)
    for round_ in range(40):
        size = rng.randrange(1, 3000)
        original = bytearray(rng.randbytes(size))
        changed = bytearray(original)
        for _ in range(rng.randrange(0, 40)):
            at = rng.randrange(size)
            for k in range(rng.randrange(1, 6)):
                if at + k < size:
                    changed[at + k] ^= rng.randrange(1, 256)
        masks = [(rng.randrange(size), rng.randrange(1, 60)) for _ in range(rng.randrange(1, 5))]
        write_file(os.path.join(folder, "c"), changed)
        write_file(os.path.join(folder, "o"), original)
        options = [f"--ignore={offset}:{length}" if rng.random() < 0.5
                   else f"--ignore={offset:#x}:{length}" for offset, length in masks]
        label = f"round {round_}: vextal {shlex.join(options)} -b -1000000 --json c o"
        got = run(options + ["-b", "-1000000", "--json", "c", "o"], folder)
        masked = masked_offsets(masks)
        differing = {at for at in range(size) if changed[at] != original[at]}
        wanted_regions = model_regions(changed, original, masked)
        lines = [json.loads(line) for line in got[1].splitlines()]
        regions = [(o["changed"]["offset"], len(o["changed"]["bytes"]) // 2)
                   for o in lines if o["type"] == "region"]
        expect(regions == wanted_regions, f"{label}: not the model's regions",
               regions, wanted_regions)
        ignored = [(o["offset"], o["length"], o["field"]) for o in lines
                   if o["type"] == "ignored"]
        wanted_ignored = sorted((offset, length, "range") for offset, length in masks
                                if any(offset <= at < offset + length for at in differing))
        expect(sorted(ignored) == wanted_ignored, f"{label}: not the ignored objects of the "
               "masks in which bytes differ", ignored, wanted_ignored)
        # In their places: an ignored object comes after the regions before its mask.
        places = [o["offset"] if o["type"] == "ignored" else o["changed"]["offset"]
                  for o in lines if o["type"] in ("ignored", "region")]
        expect(places == sorted(places), f"{label}: objects out of offset order", places)
        end = lines[-1]
        expect(end["ignored_bytes"] == len(differing & masked),
               f"{label}: ignored_bytes is not the differing bytes under the masks, once each",
               end, len(differing & masked))
        status = 1 if wanted_regions else 0
        expect(got[0] == status and got[2] == "", f"{label}: status {got[0]}, not {status}",
               got[2])
        summary = run(options + ["-1000000", "--summary", "c", "o"], folder)[1].splitlines()[-1]
        count = len(differing & masked)
        expect(summary.endswith(f", {count} differing byte{'s' if count != 1 else ''} "
                                "ignored."), f"{label}: the summary does not end with the "
               "count ignored", summary)


def case_masked_only(folder):
    """A pair that differs only under masks is identical: "Files are identical.", status
    0, nothing with --brief (no ignored object with --json either); in a walk it is compared, not differing. A mask is counted,
    0 too, whenever one is given."""
    original = bytes(range(256)) * 4
    changed = bytearray(original)
    changed[10] ^= 1
    changed[500:520] = b"x" * 20
    for side, data in (("c", changed), ("o", original)):
        write_file(os.path.join(folder, side), data)
        os.makedirs(os.path.join(folder, side + "d"), exist_ok=True)
        write_file(os.path.join(folder, side + "d", "f"), data)
    masks = ["--ignore=10:1", "--ignore=500:20"]
    got = run(masks + ["--summary", "c", "o"], folder)
    expect(got == (0, "File: c\nFiles are identical.\nSummary: 0 regions, 0 differing bytes, "
                      "1024 bytes compared, 21 differing bytes ignored.\n", ""),
           "masked differences are not an identical pair", got)
    walk = ["--recursive", "cd", "od"]
    walk_summary = ('{"type":"summary","status":0,"pairs":1,"differing":0,"only_in_one":0,'
                    '"errors":0}\n')
    for options, wanted in ((["--brief", "c", "o"], ""), (["--brief"] + walk, ""),
                            (["--brief", "--json", "c", "o"], ""),
                            (["--brief", "--json"] + walk, walk_summary)):
        got = run(masks + options, folder)
        expect(got == (0, wanted, ""),
               f"{shlex.join(options)} lists a pair that differs only under masks", got)
    for threads in ("1", "4"):
        walk = run(masks + ["--recursive", "--summary", "cd", "od"], folder,
                   dict(os.environ, VEXTAL_THREADS=threads))
        expect(walk == (0, "Summary: 1 pair compared, 0 differing, 0 only in one tree, "
                           "0 errors, 21 differing bytes ignored.\n", ""),
               f"in a walk on {threads} threads the pair is not identical, or its masks not "
               "counted", walk)
    got = run(["--ignore=2000:5", "--summary", "c", "o"], folder)
    expect(got[1].splitlines()[-1].endswith(", 0 differing bytes ignored."),
           "a mask past the end is not counted as 0", got)


def case_file_offsets(folder):
    """A mask is at file offsets whatever the skip: with --ignore-initial=100 a mask at
    110 still takes the byte at 110."""
    original = bytes(300)
    changed = bytearray(original)
    changed[110] = 1
    changed[200] = 1
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    got = run(["--ignore-initial=100", "--ignore=110:1", "c", "o"], folder)
    expect(got == (1, "File: c\n0000C8: 01\t[ 00 ]\n", ""), "the mask is not at file offsets",
           got)


def case_after_a_skip_through_pipes(folder):
    """Through pipes, a skip reads its bytes before the masks set where the comparison
    stops: the masks must still hold where they do in files, whatever the skip read."""
    original = bytes(range(256)) + bytes(44)
    changed = bytearray(original)
    for at in (5, 11, 50, 110, 200):
        changed[at] ^= 0xFF
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    for skip, masks in ((2, ["--ignore=10:4"]), (2, ["--ignore=0:12"]),
                        (100, ["--ignore=110:1", "--ignore=199:3"]), (0, ["--ignore=10:4"])):
        options = [f"--ignore-initial={skip}"] + masks + ["--summary"]
        files = run(options + ["c", "o"], folder)
        expect(re.search(r", [1-9]\d* differing bytes? ignored\.$", files[1].splitlines()[-1]),
               f"{options}: no mask took effect", files)
        piped = run_tool(["bash", "-c", f'exec "$0" {shlex.join(options)} <(cat c) <(cat o)',
                          VEXTAL], folder)
        expect(piped[0] == files[0] and piped[1].split("\n", 1)[1] == files[1].split("\n", 1)[1]
               and piped[2] == "", f"{options}: through pipes, not what the files give",
               piped, files)


def case_bad_values(folder):
    """A value that cannot be read, or --ignore with --align: status 3, one line, nothing
    on standard output."""
    write_file(os.path.join(folder, "c"), b"a")
    write_file(os.path.join(folder, "o"), b"b")
    for arguments, message in ((["--ignore=5", "c", "o"], "Invalid value for --ignore: 5"),
                               (["--ignore=5:0", "c", "o"], "Invalid value for --ignore: 5:0"),
                               (["--ignore=x:1", "c", "o"], "Invalid value for --ignore: x:1"),
                               (["--ignore=1:2", "--align", "c", "o"],
                                "--ignore cannot be used with --align."),
                               (["--align", "--ignore-stamps", "c", "o"],
                                "--ignore-stamps cannot be used with --align.")):
        got = run(arguments, folder)
        expect(got == (3, "", message + "\n"), f"vextal {shlex.join(arguments)}", got)


def build(command, folder):
    """Runs a build command with SOURCE_DATE_EPOCH unset (with it, MinGW's stamps are
    fixed); False when its tool is missing."""
    if shutil.which(command[0]) is None:
        return False
    environment = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    done = subprocess.run(command, cwd=folder, capture_output=True, env=environment)
    expect(done.returncode == 0, f"{shlex.join(command)} failed", done.stderr.decode())
    return True


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def changed_at(folder, source, target, offset):
    """A copy of `source` named `target` with the byte at `offset` changed."""
    data = bytearray(read_file(os.path.join(folder, source)))
    data[offset] ^= 0x40
    write_file(os.path.join(folder, target), data)


def identical_under_stamps(folder, pair, label):
    got = run(["--ignore-stamps", "--summary"] + list(pair), folder)
    lines = got[1].splitlines()
    expect(got[0] == 0 and lines[1:2] == ["Files are identical."],
           f"{label}: not identical under --ignore-stamps", got)
    return lines[-1]


def case_stamps(folder):
    """Builds that stamp: two ELF builds with two build IDs (20 bytes ignored), a byte
    changed just after the build ID (listed), a debuglink pair; two MinGW builds a second
    apart (identical, two regions without) and a byte changed in the linker version beside
    the stamp (listed), two MinGW builds with their CodeView GUIDs; two gzip files of one
    file at two times, and one whose OS byte differs (listed)."""
    write_file(os.path.join(folder, "hello.c"), b"int main(void) { return 0; }\n")
    ran = []
    if build(["gcc", "-Wl,--build-id=0x" + "11" * 20, "hello.c", "-o", "e1"], folder):
        build(["gcc", "-Wl,--build-id=0x" + "22" * 20, "hello.c", "-o", "e2"], folder)
        plain = run(["e1", "e2"], folder)
        expect(plain[0] == 1 and "\n000368: " in plain[1], "the build IDs do not differ at 0x368",
               plain)
        summary = identical_under_stamps(folder, ("e1", "e2"), "ELF build IDs")
        expect(summary.endswith(", 20 differing bytes ignored."), "not 20 bytes ignored", summary)
        got = run(["--ignore=0x368:20", "--json", "e1", "e2"], folder)
        expect(got[0] == 0 and '"type":"ignored","offset":872,"length":20,"field":"range"'
               in got[1] and '"ignored_bytes":20' in got[1], "--ignore=0x368:20 is not the "
               "build ID's mask", got)
        stamps = run(["--ignore-stamps", "--json", "e1", "e2"], folder)
        expect('"field":"build-id"' in stamps[1], "the build ID is not named", stamps)
        changed_at(folder, "e2", "e3", 0x368 + 20)
        got = run(["--ignore-stamps", "e1", "e3"], folder)
        expect(got[0] == 1 and f"\n{0x368 + 20:06X}: " in got[1],
               "the byte after the build ID is not listed", got)
        for name, debug in (("d1", b"one\n"), ("d2", b"two\n")):
            write_file(os.path.join(folder, "x.debug"), debug)
            shutil.copyfile(os.path.join(folder, "e1"), os.path.join(folder, name))
            build(["objcopy", "--add-gnu-debuglink=x.debug", name], folder)
        identical_under_stamps(folder, ("d1", "d2"), "ELF debuglinks")
        ran.append("ELF")
    mingw = "x86_64-w64-mingw32-gcc"
    if build([mingw, "-Wl,--insert-timestamp", "hello.c", "-o", "w1.exe"], folder):
        # Builds a second apart, so that the link times differ.
        stamp = os.path.getmtime(os.path.join(folder, "w1.exe"))
        while stamp + 1.05 > time.time():
            time.sleep(0.05)
        build([mingw, "-Wl,--insert-timestamp", "hello.c", "-o", "w2.exe"], folder)
        plain = run(["w1.exe", "w2.exe"], folder)
        regions = [line for line in plain[1].splitlines()[1:] if ": " in line]
        expect(len(regions) == 2, "two MinGW builds a second apart are not two regions", plain,
               stamp)
        identical_under_stamps(folder, ("w1.exe", "w2.exe"), "MinGW link times")
        data = read_file(os.path.join(folder, "w1.exe"))
        pe = int.from_bytes(data[0x3C:0x40], "little")
        changed_at(folder, "w2.exe", "w3.exe", pe + 24 + 2)  # the linker's major version
        got = run(["--ignore-stamps", "w1.exe", "w3.exe"], folder)
        expect(got[0] == 1 and f"\n{pe + 26:06X}: " in got[1],
               "a byte beside the stamps is not listed", got)
        build([mingw, "-Wl,--build-id=0x" + "11" * 20, "hello.c", "-o", "b1.exe"], folder)
        build([mingw, "-Wl,--build-id=0x" + "22" * 20, "hello.c", "-o", "b2.exe"], folder)
        identical_under_stamps(folder, ("b1.exe", "b2.exe"), "MinGW CodeView GUIDs")
        ran.append("PE")
    if shutil.which("gzip"):
        write_file(os.path.join(folder, "z"), b"data\n")
        os.utime(os.path.join(folder, "z"), (1_500_000_000, 1_500_000_000))
        write_file(os.path.join(folder, "z1.gz"),
                   subprocess.run(["gzip", "-c", "z"], cwd=folder, capture_output=True).stdout)
        os.utime(os.path.join(folder, "z"), (1_600_000_000, 1_600_000_000))
        write_file(os.path.join(folder, "z2.gz"),
                   subprocess.run(["gzip", "-c", "z"], cwd=folder, capture_output=True).stdout)
        identical_under_stamps(folder, ("z1.gz", "z2.gz"), "gzip times")
        changed_at(folder, "z2.gz", "z3.gz", 9)  # the OS byte, beside MTIME and XFL
        got = run(["--ignore-stamps", "z1.gz", "z3.gz"], folder)
        expect(got[0] == 1 and "\n000009: " in got[1], "gzip's OS byte is not listed", got)
        ran.append("gzip")
    if not ran:
        raise Skipped("no gcc, MinGW or gzip here")


def main():
    try:
        return run_case(globals(), sys.argv[-1])
    except Skipped as why:
        print(f"SKIP: {why}")
        return 77


if __name__ == "__main__":
    sys.exit(main())
