#!/usr/bin/env python3
"""Runs the native tool and the Windows tool on the same generated comparisons; the
Windows tool must write exactly what the native one writes, each line ended by CR LF,
and end with the same status.

Usage: same_as_native.py NATIVE_TOOL WINDOWS_TOOL COUNT
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

ALPHABET = b'abcdefgh "\x00\x01\r\n\x1a\x7f\x80\xff'
NAMES = ["changed.bin", "new file.bin", "änderung.bin", "原本.bin"]
LIMITS = ["-1", "-4", "-10", "-88", "-200", "-0x20", "-020", "--5", "-k", "-0"]


def random_bytes(rng, size):
    return bytes(rng.choice(ALPHABET) for _ in range(size))


def changed_from(rng, original):
    changed = bytearray(original)
    for _ in range(rng.randrange(0, 12)):
        if not changed:
            break
        at = rng.randrange(len(changed))
        run = rng.choice([1, 1, 2, 3, 5, 40, 120])
        changed[at:at + run] = random_bytes(rng, len(changed[at:at + run]))
    if rng.random() < 0.2:
        del changed[rng.randrange(len(changed) + 1):]
    elif rng.random() < 0.2:
        changed += random_bytes(rng, rng.randrange(1, 50))
    return bytes(changed)


def make_case(rng, folder, index):
    """Writes one pair into its own folder and returns (folder, arguments)."""
    here = os.path.join(folder, str(index))
    os.mkdir(here)
    os.mkdir(os.path.join(here, "folder"))
    original = random_bytes(rng, rng.choice([0, 1, 10, 300, 3000]))
    changed_name = rng.choice(NAMES)
    with open(os.path.join(here, changed_name), "wb") as f:
        f.write(changed_from(rng, original))
    with open(os.path.join(here, "original.bin"), "wb") as f:
        f.write(original)
    options = []
    for _ in range(rng.randrange(0, 4)):
        options.append(rng.choice(["-b", "-o", rng.choice(LIMITS)]))
    names = [changed_name, "original.bin"]
    roll = rng.random()
    if roll < 0.05:
        names = names[:1]
    elif roll < 0.1:
        names[rng.randrange(2)] = "missing.bin"
    elif roll < 0.15:
        names[rng.randrange(2)] = "folder"
    elif roll < 0.18:
        options = [rng.choice(["/?", "-?", "--help"])]
    return here, options + names


def run(tool, folder, arguments):
    done = subprocess.run([tool] + arguments, cwd=folder, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def main():
    native, windows, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = random.Random(int(os.environ.get("VEXTAL_SEED", "1")))
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        cases = [make_case(rng, folder, i) for i in range(count)]

        def compare(case):
            here, arguments = case
            status, out, err = run(native, here, arguments)
            wanted = (status, out.replace(b"\n", b"\r\n"), err.replace(b"\n", b"\r\n"))
            got = run(windows, here, arguments)
            if got != wanted:
                # Wine itself now and then fails a process under load (its loader's exit
                # asserts, or the process ends with nothing written): the tool's output
                # is the same every time, so a second run tells the two apart.
                again = run(windows, here, arguments)
                if again == wanted:
                    print("under Wine, once:", arguments, got)
                    got = again
            return arguments, wanted, got

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            for arguments, wanted, got in pool.map(compare, cases):
                if got != wanted:
                    failed += 1
                    if failed <= 5:
                        print("differs:", arguments)
                        print("  native, as CR LF:", wanted)
                        print("  Windows:         ", got)
    print(f"{count - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
