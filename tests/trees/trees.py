#!/usr/bin/env python3
"""`--recursive` walks two directories: a table of small trees built here, each with the
whole stdout, stderr and status it must give (nested folders, names with spaces, entries
on one side only, kinds that differ, symbolic links that must not be followed, FIFOs and
sockets that must not be opened, a refused pair, files that cannot be opened, roots given
with a trailing "/"); the same with one and with four threads; and generated pairs of
trees, whose walk must write what single runs of the tool on each pair write, in the walk's
order, with the Only-in lines between them.

Usage: trees.py VEXTAL CASE   (one CTest test per case_ function; VEXTAL_SEED=N repeats
a run, whose seed is printed)
"""
import os
import random
import shlex
import socket
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case  # noqa: E402

VEXTAL = os.path.abspath(sys.argv[1])
TIMEOUT = 20  # a walk that opens a FIFO or follows a link in a loop hangs: shows it
SHOWN_FAILURES = 5


# ---- building trees ----------------------------------------------------------
# A tree is a dict of names: bytes are a regular file, a dict a folder, and the classes
# below the other kinds.


class Link:
    def __init__(self, target):
        self.target = target


class Unreadable:
    """A file or folder (`content` as above) left with mode 000."""

    def __init__(self, content):
        self.content = content


class Fifo:
    pass


class Socket:
    pass


class Device:
    def __init__(self, kind, major, minor):
        self.kind, self.major, self.minor = kind, major, minor


def build(path, node, sockets):
    if isinstance(node, bytes):
        with open(path, "wb") as f:
            f.write(node)
    elif isinstance(node, dict):
        os.mkdir(path)
        for name, child in node.items():
            build(os.path.join(path, name), child, sockets)
    elif isinstance(node, Link):
        os.symlink(node.target, path)
    elif isinstance(node, Unreadable):
        build(path, node.content, sockets)
        os.chmod(path, 0)
    elif isinstance(node, Fifo):
        os.mkfifo(path)
    elif isinstance(node, Socket):
        # Bound from the folder itself: a socket's name has room for 107 bytes only.
        listener = socket.socket(socket.AF_UNIX)
        here = os.getcwd()
        os.chdir(os.path.dirname(path))
        try:
            listener.bind(os.path.basename(path))
        finally:
            os.chdir(here)
        sockets.append(listener)
    elif isinstance(node, Device):
        os.mknod(path, 0o644 | node.kind, os.makedev(node.major, node.minor))


def make_writable(path):
    """Gives folders of mode 000 their modes back, so that the temporary folder can go."""
    for top, folders, _ in os.walk(path):
        for name in folders:
            if not os.path.islink(os.path.join(top, name)):
                os.chmod(os.path.join(top, name), 0o755)


def run(arguments, folder, environment=None):
    try:
        done = subprocess.run([VEXTAL] + arguments, cwd=folder, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=environment)
    except subprocess.TimeoutExpired:
        raise Failure(f"{shlex.join(arguments)}: still running after {TIMEOUT} s")
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


# ---- the table ---------------------------------------------------------------

NESTED_NEW = {
    "B": b"same\n",
    "Z": b"z",
    "a": {"x": b"abcd", "deep": {"er": {"f": b"0123456789"}}, "same": b"1"},
    "a b": {"c d": b"q"},
    # "d-x" and "d.txt" sort after the folder "d" by name, before it by path ("-" and "."
    # are below "/"): the folder's entries come first.
    "d": {"in": b"abcd"},
    "d-x": b"abcd",
    "d.txt": b"xyz",
    "z": b"zz",
    "\u00e9": b"\x01\xff",
}
NESTED_OLD = {
    "B": b"same\n",
    "Z": b"z",
    "a": {"x": b"abce", "deep": {"er": {"f": b"0123X56789"}}, "same": b"1"},
    "a b": {"c d": b"r"},
    "d": {"in": b"abcX"},
    "d-x": b"abce",
    "d.txt": b"xyZ",
    "z": b"zz",
    "\u00e9": b"\x02\x00",
}
NESTED_LISTINGS = [
    ("a/deep/er/f", "000004: 34\t[ 58 ]\n"),
    ("a/x", "000003: 64\t[ 65 ]\n"),
    ("a b/c d", "000000: 71\t[ 72 ]\n"),
    ("d/in", "000003: 64\t[ 58 ]\n"),
    ("d-x", "000003: 64\t[ 65 ]\n"),
    ("d.txt", "000002: 7A\t[ 5A ]\n"),
    ("\u00e9", "000000: 01 FF\t[ 02 00 ]\n"),
]


def header(path):
    return f'File: "{path}"\n' if " " in path else f"File: {path}\n"


def nested_listing(root):
    return "".join(header(f"{root}/{path}") + lines for path, lines in NESTED_LISTINGS)


ONE_SIDED_NEW = {
    "both": {"gone": {"deep": b"x"}, "k": b"1", "only_new": b"n", "empty": {}},
    "m": b"m",
    "new only dir": {"f": b"x", "g": {"h": b"y"}},
}
ONE_SIDED_OLD = {
    "both": {"k": b"1", "only_old": b"o", "sub": {}, "empty": {}},
    "m": b"m",
    "old file": b"o",
}
ONE_SIDED = ("Only in new/both: gone\n"
             "Only in new/both: only_new\n"
             "Only in old/both: only_old\n"
             "Only in old/both: sub\n"
             "Only in new: new only dir\n"
             "Only in old: old file\n")

SLASH_NEW = {"d": {"f": b"abcd", "y": b"1"}, "f": b"abcd", "x": b"x"}
SLASH_OLD = {"d": {"f": b"abce"}, "f": b"abce", "w": b"w"}

LINKS_NEW = {
    "dangling": Link("nowhere"),
    "dangling2": Link("nowhere/1"),
    "l m": Link("1"),
    "moved": Link("x"),
    "out": Link("../outside"),
    "out2": Link("../outside"),
    "same": Link("x"),
    "up": Link(".."),  # followed, the walk would go round through new and old
    "x": b"abcd",
}
LINKS_OLD = {
    "dangling": Link("nowhere"),
    "dangling2": Link("nowhere/2"),
    "l m": Link("2"),
    "moved": Link("./x"),  # the same file, but not the same target
    "out": Link("../outside"),
    "out2": Link("../elsewhere"),
    "same": Link("x"),
    "up": Link(".."),
    "x": b"abce",
}
# Where the links outside point: folders that differ, and would show if entered.
LINKS_AROUND = {"outside": {"secret": b"1"}, "elsewhere": {"secret": b"2"}}
LINK_LINES = ("Symbolic links new/dangling2 and old/dangling2 differ\n"
              "Symbolic links new/l m and old/l m differ\n"
              "Symbolic links new/moved and old/moved differ\n"
              "Symbolic links new/out2 and old/out2 differ\n")

KINDS_NEW = {
    "dir_file": {"f": b"1"},
    "fifo": Fifo(),
    "fifo_file": Fifo(),
    "fifo_only": Fifo(),
    "file_dir": b"1",
    "file_link": b"x",
    "link_dir": Link("file_dir"),
    "link_file": Link("file_dir"),
    "sock": Socket(),
    "x y": b"abc",
}
KINDS_OLD = {
    "dir_file": b"1",
    "fifo": Fifo(),
    "fifo_file": b"abc",
    "file_dir": {"f": b"1"},
    "file_link": Link("x"),
    "link_dir": {"f": b"1"},
    "link_file": b"abc",
    "sock": Socket(),
    "x y": Fifo(),
}
KIND_LINES = (
    "File new/dir_file is a directory while file old/dir_file is a regular file\n"
    "File new/fifo is a fifo while file old/fifo is a fifo\n"
    "File new/fifo_file is a fifo while file old/fifo_file is a regular file\n"
    "Only in new: fifo_only\n"
    "File new/file_dir is a regular file while file old/file_dir is a directory\n"
    "File new/file_link is a regular file while file old/file_link is a symbolic link\n"
    "File new/link_dir is a symbolic link while file old/link_dir is a directory\n"
    "File new/link_file is a symbolic link while file old/link_file is a regular file\n"
    "File new/sock is a socket while file old/sock is a socket\n"
    "File new/x y is a regular file while file old/x y is a fifo\n")

DEVICES_NEW = {"block": Device(stat.S_IFBLK, 7, 0), "char": Device(stat.S_IFCHR, 1, 3),
               "mixed": Device(stat.S_IFCHR, 1, 3)}
DEVICES_OLD = {"block": Device(stat.S_IFBLK, 7, 0), "char": Device(stat.S_IFCHR, 1, 3),
               "mixed": Device(stat.S_IFBLK, 7, 0)}
DEVICE_LINES = (
    "File new/block is a block special file while file old/block is a block special file\n"
    "File new/char is a character special file while file old/char is a character special file\n"
    "File new/mixed is a character special file while file old/mixed is a block special file\n")

IDENTICAL = {"a": b"abc", "a b": {"c": b"", "d": {"e": bytes(range(256)) * 20}},
             "empty": {}, "link": Link("a"), "dangling": Link("nowhere")}

REFUSED_NEW = {"a": b"abcdefgh", "b": b"0123", "c": b"abcd", "only": b""}
REFUSED_OLD = {"a": b"aXXXXfgh", "b": b"0124", "c": b"abcd"}
REFUSED = ("File: new/a\n000001: Difference is too great! (4 bytes found.)\n"
           "File: new/b\n000003: 33\t[ 34 ]\n"
           "Only in new: only\n")

UNREADABLE_NEW = {"a": b"abcd", "b": Unreadable(b"x"), "c": b"1",
                  "locked only": Unreadable({"f": b"1"})}  # one side only: never opened
UNREADABLE_OLD = {"a": b"abce", "b": b"x", "c": b"2"}
UNREADABLE = "File: new/a\n000003: 64\t[ 65 ]\nFile: new/c\n000000: 31\t[ 32 ]\n" \
    "Only in new: locked only\n"
# The first failure is on the original side, a later one on the changed side; a folder
# that cannot be opened is one more error, and the walk goes on past it.
UNREADABLE2_NEW = {"a": b"1", "c": Unreadable(b"3"), "d": {"f": b"1"}, "e": b"abcd"}
UNREADABLE2_OLD = {"a": Unreadable(b"1"), "c": b"3", "d": Unreadable({"f": b"1"}),
                   "e": b"abce"}


def summary(pairs, differing, only, errors):
    return (f"Summary: {pairs} pair{'' if pairs == 1 else 's'} compared, {differing} "
            f"differing, {only} only in one tree, {errors} error{'' if errors == 1 else 's'}.\n")


# name, changed tree, original tree, trees beside them, arguments, status, stdout, stderr,
# and what the row needs: "user" (root reads a file of mode 000), "mknod".
TABLE = [
    ("nested", NESTED_NEW, NESTED_OLD, {}, ["--recursive", "new", "old"],
     1, nested_listing("new"), "", ""),
    ("nested_o", NESTED_NEW, NESTED_OLD, {}, ["-o", "--recursive", "new", "old"],
     1, nested_listing("old"), "", ""),
    ("nested_summary", NESTED_NEW, NESTED_OLD, {}, ["--recursive", "--summary", "new", "old"],
     1, nested_listing("new") + summary(11, 7, 0, 0), "", ""),
    ("one_sided", ONE_SIDED_NEW, ONE_SIDED_OLD, {}, ["--recursive", "new", "old"],
     1, ONE_SIDED, "", ""),
    ("one_sided_summary", ONE_SIDED_NEW, ONE_SIDED_OLD, {},
     ["--summary", "--recursive", "new", "old"], 1, ONE_SIDED + summary(2, 0, 6, 0), "", ""),
    ("changed_root_with_slash", SLASH_NEW, SLASH_OLD, {}, ["--recursive", "new/", "old"], 1,
     "File: new/d/f\n000003: 64\t[ 65 ]\nOnly in new/d: y\n"
     "File: new/f\n000003: 64\t[ 65 ]\nOnly in old: w\nOnly in new/: x\n", "", ""),
    ("original_root_with_slash_o", SLASH_NEW, SLASH_OLD, {},
     ["--recursive", "-o", "new", "old/"], 1,
     "File: old/d/f\n000003: 64\t[ 65 ]\nOnly in new/d: y\n"
     "File: old/f\n000003: 64\t[ 65 ]\nOnly in old/: w\nOnly in new: x\n", "", ""),
    ("links", LINKS_NEW, LINKS_OLD, LINKS_AROUND, ["--recursive", "new", "old"], 1,
     LINK_LINES + "File: new/x\n000003: 64\t[ 65 ]\n", "", ""),
    # The link lines name the changed side first whatever -o says; links count in no total.
    ("links_o_summary", LINKS_NEW, LINKS_OLD, LINKS_AROUND,
     ["-o", "--summary", "--recursive", "new", "old"], 1,
     LINK_LINES + "File: old/x\n000003: 64\t[ 65 ]\n" + summary(1, 1, 0, 0), "", ""),
    ("kinds", KINDS_NEW, KINDS_OLD, {}, ["--recursive", "new", "old"], 1, KIND_LINES, "", ""),
    ("kinds_o_summary", KINDS_NEW, KINDS_OLD, {}, ["--recursive", "--summary", "-o", "new", "old"],
     1, KIND_LINES + summary(0, 0, 1, 0), "", ""),
    ("devices", DEVICES_NEW, DEVICES_OLD, {}, ["--recursive", "new", "old"],
     1, DEVICE_LINES, "", "mknod"),
    ("identical", IDENTICAL, IDENTICAL, {}, ["--recursive", "new", "old"], 0, "", "", ""),
    ("identical_summary", IDENTICAL, IDENTICAL, {}, ["--recursive", "--summary", "new/", "old/"],
     0, summary(3, 0, 0, 0), "", ""),
    ("refused", REFUSED_NEW, REFUSED_OLD, {}, ["-2", "--recursive", "new", "old"],
     2, REFUSED, "", ""),
    ("refused_summary", REFUSED_NEW, REFUSED_OLD, {}, ["--recursive", "-2", "--summary", "new", "old"],
     2, REFUSED + summary(3, 2, 1, 0), "", ""),
    ("unreadable_changed", UNREADABLE_NEW, UNREADABLE_OLD, {},
     ["--recursive", "--summary", "new", "old"], 5,
     UNREADABLE + summary(2, 2, 1, 1), "new/b: unable to open.\n", "user"),
    ("unreadable_original_first", UNREADABLE2_NEW, UNREADABLE2_OLD, {},
     ["--recursive", "--summary", "-2", "new", "old"], 6,
     "File: new/e\n000003: 64\t[ 65 ]\n" + summary(1, 1, 0, 3),
     "old/a: unable to open.\nnew/c: unable to open.\nold/d: unable to open.\n", "user"),
    # Without --recursive a folder is still a name that cannot be opened.
    ("folders_without_recursive", IDENTICAL, IDENTICAL, {}, ["new", "old"],
     5, "", "new: unable to open.\n", ""),
    ("folder_and_file", {"f": b"1"}, {"f": b"1"}, {}, ["--recursive", "new/f", "old"],
     6, "", "old: unable to open.\n", ""),
]


def unmet(needs):
    if needs == "user" and os.geteuid() == 0:
        return "running as root, which reads a file of mode 000"
    if needs == "mknod":
        try:
            with tempfile.TemporaryDirectory() as folder:
                os.mknod(os.path.join(folder, "n"), 0o644 | stat.S_IFCHR, os.makedev(1, 3))
        except OSError as error:
            return f"no device nodes here: {error}"
    return None


def build_row(folder, changed, original, around):
    """The row's trees in `folder`: new, old and what lies beside them."""
    sockets = []
    os.makedirs(folder)
    build(os.path.join(folder, "new"), changed, sockets)
    build(os.path.join(folder, "old"), original, sockets)
    for name, node in around.items():
        build(os.path.join(folder, name), node, sockets)
    return sockets


def table_runs(folder, environments):
    """Each row that can run here, once with each environment: the failures."""
    failures, ran = [], 0
    for index, (name, changed, original, around, arguments, status, out, err, needs) \
            in enumerate(TABLE):
        why = unmet(needs)
        if why:
            print(f"skipped {name}: {why}")
            continue
        row = os.path.join(folder, str(index))
        sockets = build_row(row, changed, original, around)
        try:
            for label, environment in environments:
                got = run(arguments, row, environment)
                if got != (status, out, err):
                    failures.append(
                        f"{name} ({label}): vextal {shlex.join(arguments)}\n"
                        f"  status {got[0]}, wanted {status}\n"
                        f"  stdout {got[1]!r}\n  wanted {out!r}\n"
                        f"  stderr {got[2]!r}\n  wanted {err!r}")
        finally:
            for listener in sockets:
                listener.close()
            make_writable(row)
        ran += 1
    print(f"{ran} of {len(TABLE)} rows ran")
    return failures


# ---- generated trees ---------------------------------------------------------

NAME_LETTERS = "abcXYZ019 -._\u00e9"


def random_name(rng, taken):
    while True:
        name = "".join(rng.choice(NAME_LETTERS) for _ in range(rng.randint(1, 6)))
        if name not in taken and name.strip("."):
            taken.add(name)
            return name


def changed_copy(rng, data):
    """`data` unchanged, with a few bytes changed, or cut or grown at the end."""
    roll = rng.random()
    if roll < 0.25 or not data:
        return data
    changed = bytearray(data)
    if roll < 0.85:
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(changed))
            for i in range(at, min(len(changed), at + rng.choice([1, 1, 2, 5, 9]))):
                changed[i] = (changed[i] + rng.randrange(1, 256)) % 256
    elif roll < 0.95:
        del changed[rng.randrange(len(changed)):]
    else:
        changed += rng.randbytes(rng.randint(1, 20))
    return bytes(changed)


def random_trees(rng, files, depth=3):
    """Two trees of about `files` files in folders up to `depth` deep, mostly on both
    sides, some only on one."""
    def folder(level, budget):
        new, old, taken = {}, {}, set()
        while budget > 0:
            name = random_name(rng, taken)
            roll = rng.random()
            if roll < 0.2 and level < depth:
                share = rng.randint(1, max(1, budget // 2))
                sub_new, sub_old = folder(level + 1, share)
                budget -= share
                side = rng.random()
                if side < 0.85:
                    new[name], old[name] = sub_new, sub_old
                else:
                    (new if side < 0.93 else old)[name] = sub_new
            else:
                data = rng.randbytes(rng.randint(0, 4096)) if rng.random() < 0.5 \
                    else bytes(rng.choices(b"abcdefgh \n", k=rng.randint(0, 4096)))
                side = rng.random()
                if side < 0.9:
                    new[name], old[name] = changed_copy(rng, data), data
                else:
                    (new if side < 0.95 else old)[name] = data
                budget -= 1
        return new, old
    return folder(0, files)


def joined(root, name):
    return root + name if root.endswith("/") else root + "/" + name


def composed(changed, original, roots, options, folder, single):
    """What the walk must write, from single runs of the tool on each pair (kept in
    `single`): status, stdout, stderr and the counts of the summary."""
    counts = {"pairs": 0, "differing": 0, "only": 0}
    worst = [0]
    out = []
    pair_options = [option for option in options if option != "--summary"]

    def walk(new, old, new_path, old_path):
        for name in sorted(set(new) | set(old), key=os.fsencode):
            if name in new and name in old:
                paths = joined(new_path, name), joined(old_path, name)
                if isinstance(new[name], dict):
                    walk(new[name], old[name], *paths)
                    continue
                counts["pairs"] += 1
                key = (folder, tuple(pair_options), paths)
                if key not in single:
                    single[key] = run(pair_options + list(paths), folder)
                status, listing, err = single[key]
                expect(status in (0, 1, 2) and err == "",
                       f"single run: vextal {shlex.join(pair_options + list(paths))}",
                       single[key])
                if status:
                    counts["differing"] += 1
                    out.append(listing)
                    worst[0] = max(worst[0], status)
            else:
                counts["only"] += 1
                out.append(f"Only in {new_path if name in new else old_path}: {name}\n")
                worst[0] = max(worst[0], 1)

    walk(changed, original, *roots)
    if "--summary" in options:
        out.append(summary(counts["pairs"], counts["differing"], counts["only"], 0))
    return worst[0], "".join(out), "", counts


OPTION_SETS = [[], ["-o"], ["-b"], ["--summary"], ["-o", "-b", "--summary"],
               ["-3", "--summary"], ["--ignore-initial=7:5", "--bytes=2K", "-o"]]


def seeded():
    seed = int(os.environ.get("VEXTAL_SEED", random.randrange(1 << 32)))
    print(f"seed {seed} (VEXTAL_SEED={seed} repeats it)")
    return random.Random(seed)


def short_diff(wanted, got):
    """The first lines where two outputs part."""
    wanted_lines, got_lines = wanted.split("\n"), got.split("\n")
    for n, (a, b) in enumerate(zip(wanted_lines, got_lines)):
        if a != b:
            return f"  line {n + 1}: wanted {a!r}\n  line {n + 1}:    got {b!r}"
    return f"  wanted {len(wanted_lines)} lines, got {len(got_lines)}"


# ---- cases -------------------------------------------------------------------


def case_table(folder):
    failures = table_runs(folder, [("threads as set", None)])
    expect(not failures, f"{len(failures)} rows differ", *failures[:SHOWN_FAILURES])


def case_threads(folder):
    """The table with one and with four threads, and a generated walk of many pairs, some
    large enough to be searched in parallel, whose two outputs must be the same."""
    one = dict(os.environ, VEXTAL_THREADS="1")
    four = dict(os.environ, VEXTAL_THREADS="4")
    failures = table_runs(os.path.join(folder, "table"), [("1 thread", one), ("4 threads", four)])
    expect(not failures, f"{len(failures)} rows differ", *failures[:SHOWN_FAILURES])
    rng = seeded()
    changed, original = random_trees(rng, 300)
    # Past the size where one pair is searched on several threads.
    big = bytearray(rng.randbytes(9 * 1024 * 1024))
    original["big"] = bytes(big)
    for at in (1000, 5 * 1024 * 1024 + 3, len(big) - 1):
        big[at] ^= 0x20
    changed["big"] = bytes(big)
    build_row(os.path.join(folder, "walk"), changed, original, {})
    for options in ([], ["--summary", "-3"], ["-b", "-o", "--summary"]):
        arguments = options + ["--recursive", "new", "old"]
        got = [run(arguments, os.path.join(folder, "walk"), e) for e in (one, four)]
        expect(got[0] == got[1], f"vextal {shlex.join(arguments)}: 4 threads differ from 1",
               f"  status {got[1][0]}, wanted {got[0][0]}; stderr {got[1][2]!r}, "
               f"wanted {got[0][2]!r}", short_diff(got[0][1], got[1][1]))
        expect(got[0][0] in (1, 2) and got[0][1].count("File: ") > 20,
               "the walk did not list the differing pairs", got[0][0], got[0][1][:300])


def case_generated(folder):
    rng = seeded()
    failures, statuses, single = [], {}, {}
    for index in range(4):
        changed, original = random_trees(rng, rng.randint(30, 80))
        row = os.path.join(folder, str(index))
        build_row(row, changed, original, {})
        roots = ("new/", "old/") if index % 2 else ("new", "old")
        for options in OPTION_SETS:
            arguments = options + ["--recursive", *roots]
            status, out, err, counts = composed(changed, original, roots, options, row, single)
            statuses[status] = statuses.get(status, 0) + 1
            got = run(arguments, row)
            if got != (status, out, err):
                failures.append(f"trees {index}: vextal {shlex.join(arguments)}\n"
                                f"  status {got[0]}, wanted {status}; stderr {got[2]!r}\n"
                                + short_diff(out, got[1]))
        print(f"trees {index}: {counts['pairs']} pairs, {counts['only']} only in one tree")
    print(f"statuses of the walks: {dict(sorted(statuses.items()))}")
    expect(not failures, f"{len(failures)} walks differ from the single runs",
           *failures[:SHOWN_FAILURES])
    expect(statuses.get(1) and statuses.get(2), "no walk listed and none refused", statuses)


def main():
    return run_case(globals(), sys.argv[2], after=make_writable)


if __name__ == "__main__":
    sys.exit(main())
