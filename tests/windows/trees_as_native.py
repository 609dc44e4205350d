#!/usr/bin/env python3
"""The Windows tool walks two trees through its own platform layer and must write what the
native tool writes, each line ended by CR LF, with the same status: names that are not
ASCII (wide names to Windows) and names with spaces, nested folders, entries on one side
only, equal, differing and refused pairs, on one thread and on four; the same trees in
nested archives with --archives. A link to a folder outside the trees is a reparse point
there and must never be entered.

Usage: trees_as_native.py NATIVE_TOOL WINDOWS_TOOL
"""
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile

NATIVE, WINDOWS = sys.argv[1], sys.argv[2]

CHANGED = {
    "änderung.bin": b"abc\x00\xff",
    "原本": {"файл": b"x" * 100, "same": b"s" * 3000},
    "new file.bin": b"\r\n\x1a" * 20,
    "sub": {"deep": {"x": b"1" * 70, "only here": {"y": b"y"}}, "gone.bin": b"g"},
    "refused": bytes(range(256)) * 2,
}
ORIGINAL = {
    "änderung.bin": b"abd\x00\xfe",
    "原本": {"файл": b"x" * 99 + b"z", "same": b"s" * 3000},
    "new file.bin": b"\r\n\x1b" * 20,
    "sub": {"deep": {"x": b"1" * 70}, "extra ünï": b"e"},
    "refused": bytes(255 - b for b in range(256)) * 2,
}


def build(path, node):
    if isinstance(node, bytes):
        with open(path, "wb") as f:
            f.write(node)
        return
    os.mkdir(path)
    for name, child in node.items():
        build(os.path.join(path, name), child)


def run(tool, arguments, folder, threads):
    environment = dict(os.environ, VEXTAL_THREADS=str(threads))
    done = subprocess.run([tool] + arguments, cwd=folder, capture_output=True,
                          env=environment, timeout=120)
    return done.returncode, done.stdout, done.stderr


def as_native(windows_output):
    """What a Windows tool writes, with its CR LF line ends made LF; None if a line ends
    otherwise."""
    lines = windows_output.split(b"\n")
    if any(not line.endswith(b"\r") for line in lines[:-1]) or b"\r" in lines[-1]:
        return None
    return b"\n".join(line[:-1] for line in lines[:-1]) + b"\n" if len(lines) > 1 else lines[0]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        build(os.path.join(folder, "a"), CHANGED)
        build(os.path.join(folder, "b"), ORIGINAL)
        for arguments in (["--recursive", "a", "b"], ["--recursive", "-o", "-b", "a/", "b"],
                          ["--recursive", "--summary", "a", "b"]):
            status, out, err = run(NATIVE, arguments, folder, 1)
            if status != 2:
                failures.append(f"{arguments}: the native tool ended with {status}, not 2")
            for threads in (1, 4):
                got = run(WINDOWS, arguments, folder, threads)
                if (got[0], as_native(got[1]), as_native(got[2])) != (status, out, err):
                    failures.append(f"{arguments}, {threads} threads: the Windows tool wrote\n"
                                    f"{got}\nthe native one\n{(status, out, err)}")

        # The same trees packed, a gzipped tar inside a tar beside a zip: archives read as
        # folders of their members, through the Windows build's own libarchive, bytes of
        # every value kept as they are.
        for side in ("a", "b"):
            tree = os.path.join(folder, side)
            with tarfile.open(os.path.join(folder, f"{side}.tar.gz"), "w:gz") as packed:
                packed.add(tree, arcname=".")
            with zipfile.ZipFile(os.path.join(folder, f"{side}.zip"), "w",
                                 zipfile.ZIP_DEFLATED) as packed:
                for here, _, names in os.walk(tree):
                    for name in names:
                        path = os.path.join(here, name)
                        packed.write(path, os.path.relpath(path, tree))
            with tarfile.open(os.path.join(folder, f"{side}.tar"), "w") as outer:
                outer.add(os.path.join(folder, f"{side}.tar.gz"), arcname="inner.tar.gz")
                outer.add(os.path.join(folder, f"{side}.zip"), arcname="inner.zip")
        for arguments in (["--archives", "a.tar", "b.tar"],
                          ["--archives", "--summary", "-b", "a.tar", "b.tar"]):
            wanted = run(NATIVE, arguments, folder, 1)
            if wanted[0] != 2 or b"a.tar!/inner.tar.gz!/" not in wanted[1]:
                failures.append(f"{arguments}: the native tool wrote {wanted}")
            for threads in (1, 4):
                got = run(WINDOWS, arguments, folder, threads)
                if (got[0], as_native(got[1]), as_native(got[2])) != wanted:
                    failures.append(f"{arguments}, {threads} threads: the Windows tool wrote\n"
                                    f"{got}\nthe native one\n{wanted}")

        # Folders outside the trees that differ: a walk that entered the links would
        # list their file. Wine shows a link to a folder as a reparse point but cannot
        # tell what it says, so there the pair is one that cannot be read; Windows tells
        # the two targets apart.
        for side, content in (("a", b"1"), ("b", b"2")):
            os.mkdir(os.path.join(folder, "outside " + side))
            with open(os.path.join(folder, "outside " + side, "x"), "wb") as f:
                f.write(content)
            os.symlink(os.path.join("..", "outside " + side), os.path.join(folder, side, "link"))
        status, out, err = run(WINDOWS, ["--recursive", "a", "b"], folder, 4)
        if b"link/" in out or b"link/" in err:
            failures.append(f"a link to a folder was entered:\n{out}\n{err}")
        told_apart = b"Symbolic links a/link and b/link differ\r\n" in out
        unreadable = err.endswith(b"a/link: unable to read.\r\n") and status == 7
        if not (told_apart or unreadable):
            failures.append(f"the links were neither told apart nor reported:\n{status}\n{out}\n{err}")

    for failure in failures:
        print("FAIL " + failure)
    if failures:
        sys.exit(1)
    print("the Windows walks wrote what the native ones did")


if __name__ == "__main__":
    main()
