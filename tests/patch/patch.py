#!/usr/bin/env python3
"""`vextal --patch=FILE CHANGED ORIGINAL` writes a patch that turns ORIGINAL into CHANGED,
in the format FILE's suffix names: VCDIFF for .vcdiff, .vcd and .xd3, BPS for .bps, in
any case. The oracle: the patch applied to ORIGINAL gives CHANGED byte for byte, by the
BPS applier below (written from the format: every CRC checked, every byte used) and by
`xdelta3 -d -s` for VCDIFF where xdelta3 is installed; the run says nothing on either
stream and its status is 0 for identical files, 1 otherwise. Checked that way: a table of
pairs (edits of 1 byte to 20 KiB, lines put in and taken out, substitutions, identical and
empty files, grown and cut ones, unrelated ones, runs of one byte, a pair of several
MiB), each suffix, --summary, either side through a pipe or a FIFO. And the runs that must
write nothing: a bad suffix, a patch named as an input, an option that cannot go with
--patch, a missing value, a missing input (an old patch stays as it was), a missing
folder, and SIGINT in the middle of a run, none of which may leave a temporary file.

Usage: patch.py VEXTAL CASE   (one CTest test per case_ function; 77 means the case
cannot run here)
"""
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case, run_tool  # noqa: E402

VEXTAL = os.path.abspath(sys.argv[1])
TIMEOUT = 60
KIB = 1024
MIB = 1024 * KIB
XDELTA3 = shutil.which("xdelta3")
VCDIFF_MAGIC = b"\xd6\xc3\xc4\x00"


# ---- the tool ------------------------------------------------------------------


def run(arguments, folder, stdin=subprocess.DEVNULL, timeout=TIMEOUT):
    """The tool's status, stdout and stderr, once it is clear that it took --patch."""
    got = run_tool([VEXTAL] + arguments, folder, stdin=stdin, timeout=timeout)
    expect("Unknown option: --patch" not in got[2],
           f"vextal {shlex.join(arguments)}: --patch is not an option of this tool", got[2])
    return got


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(folder):
    """Every name under `folder` with its bytes, or what it is when it is no file."""
    found = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[relative] = "link to " + os.readlink(path)
            elif os.path.isfile(path):
                found[relative] = read_file(path)
            else:
                found[relative] = "folder"
    return found


# ---- applying a patch ----------------------------------------------------------


def bps_number(patch, at, end):
    """A BPS number at `at`: seven bits a byte, least significant first, the last byte
    marked by its high bit, each further byte adding one. Returns it and where it ends."""
    value, shift = 0, 1
    while True:
        expect(at < end, f"BPS: a number runs past the actions, at {at}")
        byte = patch[at]
        at += 1
        value += (byte & 0x7F) * shift
        if byte & 0x80:
            return value, at
        shift <<= 7
        value += shift


def apply_bps(patch, source):
    """The target that the BPS patch makes of `source`; a Failure unless the header, the
    sizes and all three CRCs agree and the actions use every byte up to the footer."""
    expect(len(patch) >= 4 + 3 + 12, f"BPS: {len(patch)} bytes is too short for a patch")
    expect(patch[:4] == b"BPS1", f"BPS: the header is {patch[:4]!r}, not b'BPS1'")
    end = len(patch) - 12
    source_crc, target_crc, patch_crc = (int.from_bytes(patch[end + i:end + i + 4], "little")
                                         for i in (0, 4, 8))
    expect(patch_crc == zlib.crc32(patch[:-4]), "BPS: the patch's own CRC32 is wrong")
    expect(source_crc == zlib.crc32(source), "BPS: the source's CRC32 is wrong")
    source_size, at = bps_number(patch, 4, end)
    target_size, at = bps_number(patch, at, end)
    metadata_size, at = bps_number(patch, at, end)
    expect(source_size == len(source),
           f"BPS: the source is {len(source)} bytes, the patch says {source_size}")
    expect(metadata_size <= end - at, f"BPS: {metadata_size} bytes of metadata run past the end")
    at += metadata_size
    target = bytearray()
    source_copy = target_copy = 0
    while at < end:
        action, at = bps_number(patch, at, end)
        command, length = action & 3, (action >> 2) + 1
        written = len(target)
        expect(written + length <= target_size,
               f"BPS: an action of {length} at {written} runs past the target's {target_size}")
        if command == 0:  # SourceRead
            expect(written + length <= len(source),
                   f"BPS: SourceRead of {length} at {written} past the source's end")
            target += source[written:written + length]
        elif command == 1:  # TargetRead
            expect(length <= end - at, f"BPS: TargetRead of {length} past the actions' end")
            target += patch[at:at + length]
            at += length
        else:
            stored, at = bps_number(patch, at, end)
            distance = -(stored >> 1) if stored & 1 else stored >> 1
            if command == 2:  # SourceCopy
                source_copy += distance
                expect(0 <= source_copy and source_copy + length <= len(source),
                       f"BPS: SourceCopy of {length} from {source_copy} outside the source")
                target += source[source_copy:source_copy + length]
                source_copy += length
            else:  # TargetCopy, which may overlap what it writes
                target_copy += distance
                expect(0 <= target_copy < written,
                       f"BPS: TargetCopy from {target_copy}, with {written} written")
                for i in range(length):
                    target.append(target[target_copy + i])
                target_copy += length
    expect(len(target) == target_size,
           f"BPS: the actions wrote {len(target)} bytes, the patch says {target_size}")
    expect(target_crc == zlib.crc32(target), "BPS: the target's CRC32 is wrong")
    return bytes(target)


def apply_vcdiff(patch_path, original_path, folder):
    """The target that xdelta3 makes of the original with the VCDIFF patch, or None where
    xdelta3 is not installed."""
    if XDELTA3 is None:
        return None
    out = os.path.join(folder, "applied")
    done = subprocess.run([XDELTA3, "-d", "-f", "-s", original_path, patch_path, out],
                          capture_output=True, timeout=TIMEOUT)
    expect(done.returncode == 0, f"xdelta3 -d -s {original_path} {patch_path}: status "
           f"{done.returncode}", done.stderr.decode(errors="replace"))
    applied = read_file(out)
    os.remove(out)
    return applied


def vcdiff_note():
    if XDELTA3 is None:
        print("note: xdelta3 is not installed; the VCDIFF patches were not applied")


def check_patch(label, patch_path, original, changed, folder):
    """The patch at `patch_path` applied to `original` gives `changed`: BPS by the applier
    here, VCDIFF by xdelta3. Returns whether it was applied."""
    patch = read_file(patch_path)
    if patch_path.lower().endswith(".bps"):
        try:
            applied = apply_bps(patch, original)
        except Failure as failure:
            raise Failure(f"{label}: {failure}")
    else:
        expect(patch[:4] == VCDIFF_MAGIC, f"{label}: no VCDIFF header: {patch[:8]!r}")
        original_path = os.path.join(folder, "original-for-xdelta3")
        write_file(original_path, original)
        applied = apply_vcdiff(patch_path, original_path, folder)
        os.remove(original_path)
        if applied is None:
            return False
    expect(applied == changed, f"{label}: the patch makes {len(applied)} bytes, not the "
           f"{len(changed)} of the changed file" + first_difference(applied, changed))
    return True


def first_difference(got, wanted):
    for at, (a, b) in enumerate(zip(got, wanted)):
        if a != b:
            return f"; they first differ at {at}: {a:#04x}, wanted {b:#04x}"
    return ""


# ---- the pairs ---------------------------------------------------------------------


def random_bytes(generator, size):
    return generator.getrandbits(8 * size).to_bytes(size, "little") if size else b""


def text_lines(generator, count):
    words = [bytes(generator.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(
        generator.randrange(1, 10))) for _ in range(300)]
    return [b" ".join(generator.choice(words) for _ in range(generator.randrange(0, 14))) + b"\n"
            for _ in range(count)]


def pairs():
    """(name, changed, original) for each kind of edit."""
    generator = random.Random(20240611)
    base = random_bytes(generator, 64 * KIB)
    middle = len(base) // 2
    rows = []
    for size in (1, 2, 17, 300, 4 * KIB, 20 * KIB):
        rows.append((f"inserted_{size}", base[:middle] + random_bytes(generator, size)
                     + base[middle:], base))
        rows.append((f"deleted_{size}", base[:middle] + base[middle + size:], base))
    rows.append(("inserted_at_start", b"new front " + base, base))
    rows.append(("deleted_at_start", base[100:], base))
    substituted = bytearray(base)
    for at in generator.sample(range(len(base)), 40):
        substituted[at] ^= 1 + generator.randrange(255)
    substituted[-1] ^= 0xFF
    substituted[0] ^= 0xFF
    rows.append(("substituted", bytes(substituted), base))
    lines = text_lines(generator, 2000)
    edited = list(lines)
    for _ in range(30):
        at = generator.randrange(len(edited))
        if generator.random() < 0.5:
            del edited[at:at + generator.randrange(1, 6)]
        else:
            edited[at:at] = text_lines(generator, generator.randrange(1, 6))
    rows.append(("lines_in_and_out", b"".join(edited), b"".join(lines)))
    rows.append(("identical", base, base))
    rows.append(("identical_one_byte", b"x", b"x"))
    rows.append(("both_empty", b"", b""))
    rows.append(("changed_empty", b"", base))
    rows.append(("original_empty", base, b""))
    rows.append(("grown", base + random_bytes(generator, 10 * KIB), base))
    rows.append(("cut", base[:len(base) - 10 * KIB], base))
    rows.append(("unrelated", random_bytes(generator, 200 * KIB),
                 random_bytes(generator, 150 * KIB)))
    runs = b"\0" * 30000 + b"\xff" * 5000 + b"\0" * 30000
    rows.append(("runs_of_one_byte", b"\0" * 12345 + b"\xff" * 7000 + b"\0" * 50000, runs))
    rows.append(("run_against_data", b"a" * 40000, base[:40000]))
    # Past any one window or block: edits at both ends and between, one insertion.
    large = random_bytes(generator, 6 * MIB)
    large_changed = bytearray(large)
    for at in (0, 1 * MIB - 1, 4 * MIB, 6 * MIB - 1):
        large_changed[at] ^= 0x5A
    large_changed[3 * MIB:3 * MIB] = b"put in" * 1000
    rows.append(("several_mib", bytes(large_changed), large))
    return rows


# ---- the cases ---------------------------------------------------------------------


def patch_pair(folder, name, changed, original, suffix, extra=()):
    """Writes the pair, runs `--patch` into a folder of its own and checks the run: no
    output, the status, and the patch applied. Returns the patch's size."""
    changed_path, original_path = os.path.join(folder, "changed"), os.path.join(folder, "original")
    write_file(changed_path, changed)
    write_file(original_path, original)
    out = os.path.join(folder, "out")
    shutil.rmtree(out, ignore_errors=True)  # what a failed row left
    os.mkdir(out)
    patch_path = os.path.join(out, "patch" + suffix)
    arguments = list(extra) + [f"--patch={patch_path}", "changed", "original"]
    status, stdout, stderr = run(arguments, folder)
    label = f"{name}: vextal {shlex.join(arguments)}"
    expect(status == (0 if changed == original else 1), f"{label}: status {status}", stderr)
    expect(stdout == "" and stderr == "", f"{label}: it wrote", stdout[:300], stderr[:300])
    expect(sorted(os.listdir(out)) == ["patch" + suffix],
           f"{label}: the patch's folder holds {sorted(os.listdir(out))}")
    check_patch(label, patch_path, original, changed, folder)
    expect(read_file(changed_path) == changed and read_file(original_path) == original,
           f"{label}: an input was changed")
    size = os.path.getsize(patch_path)
    os.remove(patch_path)
    return size


def case_pairs(folder):
    """Every pair of the table in both formats."""
    failures = []
    for name, changed, original in pairs():
        for suffix in (".bps", ".vcdiff"):
            try:
                size = patch_pair(folder, name, changed, original, suffix)
            except Failure as failure:
                failures.append(f"{name} ({suffix}): {failure}")
                continue
            # Even a patch of no use costs no more than the changed file and a margin.
            if size > len(changed) + 64 * KIB:
                failures.append(f"{name} ({suffix}): a patch of {size} bytes for a changed "
                                f"file of {len(changed)}")
    vcdiff_note()
    expect(not failures, f"{len(failures)} of the pairs failed:", *failures[:8])


def case_suffixes(folder):
    """The suffix names the format whatever its case; the patch is written under FILE's
    name as given."""
    generator = random.Random(5)
    original = random_bytes(generator, 10 * KIB)
    changed = original[:5000] + b"changed" + original[5003:]
    for suffix, magic in ((".vcdiff", VCDIFF_MAGIC), (".vcd", VCDIFF_MAGIC),
                          (".xd3", VCDIFF_MAGIC), (".VCDIFF", VCDIFF_MAGIC),
                          (".Vcd", VCDIFF_MAGIC), (".XD3", VCDIFF_MAGIC), (".bps", b"BPS1"),
                          (".BPS", b"BPS1"), (".bPs", b"BPS1"), (".tar.bps", b"BPS1")):
        changed_path, original_path = os.path.join(folder, "c"), os.path.join(folder, "o")
        write_file(changed_path, changed)
        write_file(original_path, original)
        patch_path = os.path.join(folder, "p" + suffix)
        status, stdout, stderr = run([f"--patch=p{suffix}", "c", "o"], folder)
        expect((status, stdout, stderr) == (1, "", ""),
               f"--patch=p{suffix}: status {status}", stdout, stderr)
        expect(read_file(patch_path)[:4] == magic,
               f"--patch=p{suffix}: the patch starts {read_file(patch_path)[:8]!r}")
        check_patch(f"--patch=p{suffix}", patch_path, original, changed, folder)
        os.remove(patch_path)
    vcdiff_note()


def case_value_as_next_argument(folder):
    """`--patch FILE` is `--patch=FILE`."""
    write_file(os.path.join(folder, "c"), b"one two three\n")
    write_file(os.path.join(folder, "o"), b"one 2 three\n")
    status, stdout, stderr = run(["--patch", "p.bps", "c", "o"], folder)
    expect((status, stdout, stderr) == (1, "", ""), f"--patch p.bps: status {status}", stdout,
           stderr)
    check_patch("--patch p.bps", os.path.join(folder, "p.bps"), b"one 2 three\n",
                b"one two three\n", folder)


def case_summary(folder):
    """With --summary the run writes its one summary line, and the same patch."""
    generator = random.Random(9)
    original = random_bytes(generator, 30 * KIB)
    changed = original[:100] + b"in" + original[100:20000] + original[20010:]
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    for suffix in (".bps", ".vcdiff"):
        for options in (["--summary", f"--patch=p{suffix}"], [f"--patch=p{suffix}", "--summary"]):
            status, stdout, stderr = run(options + ["c", "o"], folder)
            label = f"vextal {shlex.join(options)} c o"
            expect(status == 1 and stderr == "", f"{label}: status {status}", stderr)
            lines = stdout.split("\n")
            expect(len(lines) == 2 and lines[0].startswith("Summary: ") and lines[1] == "",
                   f"{label}: stdout is not one summary line", stdout[:500])
            check_patch(label, os.path.join(folder, "p" + suffix), original, changed, folder)
    vcdiff_note()


def feed_fifo(path, data):
    """Opens the FIFO at `path` for writing from a thread of its own, writes `data` and
    closes it."""
    def write():
        try:
            with open(path, "wb") as fifo:
                fifo.write(data)
        except BrokenPipeError:
            pass
    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


def case_pipe_and_fifo(folder):
    """The changed side read through a pipe as /dev/stdin, the original through a FIFO,
    and both through FIFOs: sizes unknown until the end."""
    generator = random.Random(13)
    original = random_bytes(generator, 3 * MIB)
    changed = original[:MIB] + b"through a pipe" + original[MIB + 5:2 * MIB] \
        + original[2 * MIB + 4000:] + b"tail"
    write_file(os.path.join(folder, "c"), changed)
    write_file(os.path.join(folder, "o"), original)
    for suffix in (".bps", ".vcdiff"):
        patch = f"p{suffix}"
        with subprocess.Popen(["cat", "c"], cwd=folder, stdout=subprocess.PIPE) as cat:
            status, stdout, stderr = run([f"--patch={patch}", "/dev/stdin", "o"], folder,
                                         stdin=cat.stdout)
        label = f"cat c | vextal --patch={patch} /dev/stdin o"
        expect((status, stdout, stderr) == (1, "", ""), f"{label}: status {status}", stdout,
               stderr)
        check_patch(label, os.path.join(folder, patch), original, changed, folder)

        fifos = [os.path.join(folder, "fifo-c"), os.path.join(folder, "fifo-o")]
        for fifo in fifos:
            os.mkfifo(fifo)
        for names, feeds in ((["c", "fifo-o"], [(fifos[1], original)]),
                             (["fifo-c", "fifo-o"], [(fifos[0], changed), (fifos[1], original)])):
            writers = [feed_fifo(path, data) for path, data in feeds]
            status, stdout, stderr = run([f"--patch={patch}"] + names, folder)
            for writer in writers:
                writer.join(TIMEOUT)
            label = f"vextal --patch={patch} {' '.join(names)}"
            expect((status, stdout, stderr) == (1, "", ""), f"{label}: status {status}", stdout,
                   stderr)
            check_patch(label, os.path.join(folder, patch), original, changed, folder)
        for fifo in fifos:
            os.remove(fifo)
    vcdiff_note()


def case_bad_use(folder):
    """Each misuse is one line on stderr, status 3, nothing on stdout, nothing written and
    the inputs as they were."""
    write_file(os.path.join(folder, "c.bps"), b"changed side\n")
    write_file(os.path.join(folder, "o.vcdiff"), b"original side\n")
    os.symlink("o.vcdiff", os.path.join(folder, "link.xd3"))
    os.link(os.path.join(folder, "c.bps"), os.path.join(folder, "hard.vcd"))
    os.mkdir(os.path.join(folder, "sub"))
    os.symlink("..", os.path.join(folder, "up"))
    suffix = "the name must end in .vcdiff, .vcd, .xd3 or .bps."
    git = ["path", "old.bps", "0" * 40, "100644", "c.bps", "1" * 40, "100644"]
    write_file(os.path.join(folder, "old.bps"), b"git's old side\n")
    rows = [
        (["--patch=out.patch", "c.bps", "o.vcdiff"], f"--patch: out.patch: {suffix}"),
        (["--patch=out", "c.bps", "o.vcdiff"], f"--patch: out: {suffix}"),
        (["--patch=outbps", "c.bps", "o.vcdiff"], f"--patch: outbps: {suffix}"),
        (["--patch=out.bps.txt", "c.bps", "o.vcdiff"], f"--patch: out.bps.txt: {suffix}"),
        (["--patch=out.vcdif", "c.bps", "o.vcdiff"], f"--patch: out.vcdif: {suffix}"),
        (["--patch", "sub/out.diff", "c.bps", "o.vcdiff"], f"--patch: sub/out.diff: {suffix}"),
        (["--patch=c.bps", "c.bps", "o.vcdiff"], "--patch: c.bps is one of the files compared."),
        (["--patch=o.vcdiff", "c.bps", "o.vcdiff"],
         "--patch: o.vcdiff is one of the files compared."),
        (["--patch=./sub/../o.vcdiff", "c.bps", "o.vcdiff"],
         "--patch: ./sub/../o.vcdiff is one of the files compared."),
        (["--patch=link.xd3", "c.bps", "o.vcdiff"],
         "--patch: link.xd3 is one of the files compared."),
        (["--patch=hard.vcd", "c.bps", "o.vcdiff"],
         "--patch: hard.vcd is one of the files compared."),
        (["--patch=up/" + os.path.basename(folder) + "/c.bps", "c.bps", "o.vcdiff"],
         f"--patch: up/{os.path.basename(folder)}/c.bps is one of the files compared."),
        # Alone, an argument is the usage text: a missing value needs another before it.
        (["-b", "--patch"], "Missing value for --patch"),
        (["-b", "--patch="], "Invalid value for --patch: "),
    ]
    for option in ("--recursive", "--archives", "--json", "--brief"):
        message = f"--patch cannot be used with {option}."
        rows.append(([option, "--patch=out.bps", "c.bps", "o.vcdiff"], message))
        rows.append((["--patch=out.bps", option, "c.bps", "o.vcdiff"], message))
    for option in ("--ignore-initial=1", "--ignore-initial=1:2", "--bytes=10", "--bytes=1K"):
        message = f"--patch cannot be used with {option.split('=')[0]}."
        rows.append(([option, "--patch=out.vcdiff", "c.bps", "o.vcdiff"], message))
        rows.append((["--patch=out.vcdiff", option, "c.bps", "o.vcdiff"], message))
    rows.append((["--patch=out.bps", "--git"] + git, "--patch cannot be used with --git."))
    rows.append((["--git", "--patch=out.bps"] + git, "--patch cannot be used with --git."))
    before = snapshot(folder)
    failures = []
    for arguments, message in rows:
        got = run(arguments, folder)
        if got != (3, "", message + "\n"):
            failures.append(f"vextal {shlex.join(arguments)}: status {got[0]}, stdout "
                            f"{got[1][:200]!r}, stderr {got[2][:300]!r}; wanted {message!r}")
        after = snapshot(folder)
        if after != before:
            changed = sorted(set(after) ^ set(before)) or \
                sorted(name for name in after if after[name] != before.get(name))
            failures.append(f"vextal {shlex.join(arguments)}: the folder changed: {changed}")
            before = after
    expect(not failures, f"{len(failures)} of {len(rows)} misuses went wrong:", *failures)


OLD_PATCH = b"an older patch, to be kept whole\n"


def case_missing_input_keeps_the_old_patch(folder):
    """A run that cannot open a side ends with that side's status and leaves the patch
    that was there as it was, and nothing else beside it."""
    write_file(os.path.join(folder, "c"), b"changed\n")
    write_file(os.path.join(folder, "o"), b"original\n")
    out = os.path.join(folder, "out")
    os.mkdir(out)
    for suffix in (".bps", ".vcdiff"):
        patch_path = os.path.join(out, "p" + suffix)
        write_file(patch_path, OLD_PATCH)
        for names, status in ((["missing", "o"], 5), (["c", "missing"], 6),
                              (["missing", "missing-too"], 5)):
            arguments = [f"--patch=out/p{suffix}"] + names
            got = run(arguments, folder)
            label = f"vextal {shlex.join(arguments)}"
            expect(got[0] == status and got[1] == "" and got[2].count("\n") == 1,
                   f"{label}: status {got[0]}, wanted {status}, and one line on stderr", got)
            expect(read_file(patch_path) == OLD_PATCH, f"{label}: the old patch was changed")
            expect(os.listdir(out) == ["p" + suffix], f"{label}: the patch's folder holds "
                   f"{sorted(os.listdir(out))}")
        os.remove(patch_path)
    expect(read_file(os.path.join(folder, "c")) == b"changed\n", "an input was changed")


def case_missing_folder(folder):
    """A patch into a folder that does not exist: status 9, one line on stderr, nothing
    made, neither the folder nor a file beside it."""
    write_file(os.path.join(folder, "c"), b"changed\n")
    write_file(os.path.join(folder, "o"), b"original\n")
    before = snapshot(folder)
    for name in ("absent/p.bps", "absent/deeper/p.vcdiff", "c/p.bps"):
        got = run([f"--patch={name}", "c", "o"], folder)
        expect(got[0] == 9 and got[1] == "" and got[2].count("\n") == 1 and got[2] != "",
               f"--patch={name}: status {got[0]}, wanted 9 with one line on stderr", got)
        expect(snapshot(folder) == before,
               f"--patch={name}: the folder changed: {sorted(set(snapshot(folder)) - set(before))}")


def case_interrupt_keeps_the_old_patch(folder):
    """SIGINT while the changed side, a FIFO, has given a part of itself and stalls: the
    run dies by the signal and the patch that was there stays as it was, alone."""
    original = random_bytes(random.Random(17), 16 * MIB)
    write_file(os.path.join(folder, "o"), original)
    fifo = os.path.join(folder, "fifo")
    os.mkfifo(fifo)
    out = os.path.join(folder, "out")
    os.mkdir(out)
    for suffix in (".bps", ".vcdiff"):
        patch_path = os.path.join(out, "p" + suffix)
        write_file(patch_path, OLD_PATCH)
        given = threading.Event()
        release = threading.Event()

        def feed():
            try:
                with open(fifo, "wb") as writer:
                    writer.write(original[:8 * MIB] + b"a change half way")
                    given.set()  # the tool has read all but a pipe's worth of it
                    release.wait(TIMEOUT)
            except BrokenPipeError:
                given.set()

        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        with open(os.path.join(folder, "err"), "wb") as err:
            tool = subprocess.Popen([VEXTAL, f"--patch=out/p{suffix}", "fifo", "o"], cwd=folder,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err)
        try:
            started = time.monotonic()
            while not given.wait(0.05) and tool.poll() is None:
                expect(time.monotonic() - started < TIMEOUT,
                       f"{suffix}: the tool did not read the FIFO in {TIMEOUT} s")
            time.sleep(0.3)
            errors = read_file(os.path.join(folder, "err")).decode(errors="replace")
            expect("Unknown option: --patch" not in errors,
                   "--patch is not an option of this tool", errors)
            expect(tool.poll() is None,
                   f"{suffix}: the tool ended before the signal: {tool.returncode}", errors)
            tool.send_signal(signal.SIGINT)
            tool.wait(TIMEOUT)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
            release.set()
            if not given.is_set():
                # a writer still waiting for a reader to open the FIFO is let go
                os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
            writer.join(TIMEOUT)
        errors = read_file(os.path.join(folder, "err")).decode(errors="replace")
        expect(tool.returncode == -signal.SIGINT, f"{suffix}: ended with {tool.returncode}, "
               "not by SIGINT", errors)
        expect(read_file(patch_path) == OLD_PATCH, f"{suffix}: the old patch was changed")
        expect(os.listdir(out) == ["p" + suffix],
               f"{suffix}: the patch's folder holds {sorted(os.listdir(out))}")
        os.remove(patch_path)


def main():
    return run_case(globals(), sys.argv[-1])


if __name__ == "__main__":
    sys.exit(main())
