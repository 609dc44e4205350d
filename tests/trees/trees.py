#!/usr/bin/env python3
"""`--recursive` walks two directories: a table of small trees built here, each with the
whole stdout, stderr and status it must give (nested folders, names with spaces, entries
on one side only, kinds that differ, symbolic links that must not be followed, FIFOs and
sockets that must not be opened, a refused pair, files that cannot be opened, roots given
with a trailing "/", pairs whose lengths differ, --brief, patterns of --exclude and
--exclude-from); the same with one and with four threads; generated pairs of trees,
whose walk must write what single runs of the tool on each pair write, in the walk's
order, with the Only-in lines between them; generated trees of every kind of entry, whose
walk with --brief and patterns must write what `diff -rq` writes with them; a table of
patterns whose sets glibc's fnmatch reads in its own way, and of files of patterns with
NULs and on standard input, with what diff writes for them; an entry changed into a FIFO
or a symbolic link between the walk's listing and its open, and a folder moved while the
walk is below it; entries of mode 000 against `diff -rq`; trees deeper than a path may be
long; walks under small limits of open files; the threads and memory of a walk of large
pairs at many threads; and a file of the system that says it is empty while it is not.

Usage: trees.py VEXTAL [SWAP_LIBRARY] CASE   (one CTest test per case_ function; 77 means
the case cannot run here; VEXTAL_SEED=N repeats a run, whose seed is printed)
"""
import os
import random
import resource
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case  # noqa: E402
from tree_fixtures import Device, Fifo, Link, Socket, Unreadable, build  # noqa: E402


class Skipped(Exception):
    """What a case needs is missing here: the case exits with 77."""


VEXTAL = os.path.abspath(sys.argv[1])
SWAP_AT_OPEN = os.path.abspath(sys.argv[2]) if len(sys.argv) > 3 else None  # Linux only
MIB = 1024 * 1024
TIMEOUT = 20  # a walk that opens a FIFO or follows a link in a loop hangs: shows it
SHOWN_FAILURES = 5


# ---- building trees ----------------------------------------------------------
# A tree is a dict of names: bytes are a regular file, a dict a folder, and the classes of
# tree_fixtures the other kinds.


def make_writable(path):
    """Gives folders of mode 000 their modes back, so that the temporary folder can go."""
    for top, folders, _ in os.walk(path):
        for name in folders:
            if not os.path.islink(os.path.join(top, name)):
                os.chmod(os.path.join(top, name), 0o755)


def standard_input(given):
    """subprocess.run's arguments for a standard input of the bytes `given`, or none."""
    return {"stdin": subprocess.DEVNULL} if given is None else {"input": given}


def run(arguments, folder, environment=None, timeout=TIMEOUT, given=None):
    try:
        done = subprocess.run([VEXTAL] + arguments, cwd=folder, capture_output=True,
                              timeout=timeout, env=environment, **standard_input(given))
    except subprocess.TimeoutExpired:
        raise Failure(f"{shlex.join(arguments)}: still running after {timeout} s")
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


# A pair is any two entries of one name but two folders: each kind line and each two
# links count, as the regular files do.
COUNTED_NEW = {"fifo": Fifo(), "file_dir": b"1", "link": Link("x"), "moved": Link("x"),
               "only": b"o", "same": b"abc", "x": b"abcd"}
COUNTED_OLD = {"fifo": Fifo(), "file_dir": {"f": b"1"}, "link": Link("x"), "moved": Link("y"),
               "same": b"abc", "x": b"abce"}
COUNTED = ("File new/fifo is a fifo while file old/fifo is a fifo\n"
           "File new/file_dir is a regular file while file old/file_dir is a directory\n"
           "Symbolic links new/moved and old/moved differ\n"
           "Only in new: only\n"
           "File: new/x\n000003: 64\t[ 65 ]\n")


# Pairs of regular files whose lengths differ: a walk compares their common part, lists
# its regions, then says which file goes on longer, in the place of agreeing.
LENGTHS_NEW = {"a b": b"ab", "cut": b"abcdef", "empty": b"", "grown": b"abcdefgh0123456789ABCDEF",
               "one": b"abc", "regions": b"0X23456Y89abc", "same": b"same"}
LENGTHS_OLD = {"a b": b"", "cut": b"abcdefgh", "empty": b"x", "grown": b"abcdefgh",
               "one": b"abcd", "regions": b"0123456789", "same": b"same"}
LENGTHS = ('File: "new/a b"\nThe changed file is 2 bytes longer.\n'
           "File: new/cut\nThe original file is 2 bytes longer.\n"
           "File: new/empty\nThe original file is 1 byte longer.\n"
           "File: new/grown\nThe changed file is 16 bytes longer.\n"
           "File: new/one\nThe original file is 1 byte longer.\n"
           "File: new/regions\n000001: 58\t[ 31 ]\n000007: 59\t[ 37 ]\n"
           "The changed file is 3 bytes longer.\n")
LENGTHS_BRIEF = "".join(f"Files new/{name} and old/{name} differ\n"
                        for name in ("a b", "cut", "empty", "grown", "one", "regions"))
# A refused pair says nothing of its length; the walk goes on to the next.
REFUSED_LONGER_NEW = {"a": b"aXXXXfgh-tail", "b": b"01"}
REFUSED_LONGER_OLD = {"a": b"abcdefgh", "b": b"0123"}
REFUSED_LONGER = ("File: new/a\n000001: Difference is too great! (4 bytes found.)\n"
                  "File: new/b\nThe original file is 2 bytes longer.\n")
# The lengths are those from the skip, within --bytes: f and h come out equal, g does not.
WINDOW_NEW = {"f": b"XYabcdef", "g": b"XYab", "h": b"XYabcdZZZ"}
WINDOW_OLD = {"f": b"abcdefgh", "g": b"abcdefgh", "h": b"abcd"}

# An empty regular file has a kind of its own in the kind lines.
EMPTY_KINDS_NEW = {"both": b"", "dir_e": {}, "e_dir": b"", "e_fifo": b"", "e_full": b"",
                   "e_link": b""}
EMPTY_KINDS_OLD = {"both": b"", "dir_e": b"", "e_dir": {}, "e_fifo": Fifo(), "e_full": b"1",
                   "e_link": Link("both")}


def empty_kind_lines(e_full):
    return ("File new/dir_e is a directory while file old/dir_e is a regular empty file\n"
            "File new/e_dir is a regular empty file while file old/e_dir is a directory\n"
            "File new/e_fifo is a regular empty file while file old/e_fifo is a fifo\n"
            + e_full +
            "File new/e_link is a regular empty file while file old/e_link is a symbolic link\n")


def brief_lines(paths):
    return "".join(f"Files new/{path} and old/{path} differ\n" for path in paths)


# --exclude-from reads a pattern a line: trailing white space goes, a blank line is no
# pattern, leading white space stays (" sp" is left out, "sp" is not).
PATTERN_FILE = b"*.o  \n\n \t \nbuild*\t\n sp\n"
EXCLUDE_FROM_NEW = {" sp": b"1", "a.o": b"1", "build": {"f": b"1"}, "build.log": b"new",
                    "keep": b"abcd", "sp": b"1", "x.o": b"only new"}
EXCLUDE_FROM_OLD = {" sp": b"2", "a.o": b"2", "build": {"f": b"2"}, "keep": b"abce",
                    "sp": b"2", "old.o": b""}
# Left out at any depth, as a folder, a file or a folder against a file.
EXCLUDE_DEEP_NEW = {"build": b"one side",
                    "src": {"build": b"1", "lib": {"build": {"f": b"1", "g": {"h": b"1"}},
                                                   "g": b"1"}}}
EXCLUDE_DEEP_OLD = {"src": {"build": {"x": b"1"}, "lib": {"build": {"f": b"2"}, "g": b"2"}}}
# Patterns that match the roots' names leave out the entries of those names inside only.
ROOT_NAMED_NEW = {"f": b"abcd", "new": b"1", "old": {"x": b"1"},
                  "sub": {"f": b"1", "sub": b"1"}}
ROOT_NAMED_OLD = {"f": b"abce", "new": b"2", "sub": {"f": b"2", "sub": {}}}
# "*" and "?" match a leading dot; a backslash makes "*" itself; "[!b]" is any but b.
GLOBS_NEW = {"*": b"star", ".bashrc": b"1", ".git": {"HEAD": b"a"}, "a1": b"1", "b1": b"1",
             "c1": b"1", "keep": b"1"}
GLOBS_OLD = {"*": b"STAR", ".bashrc": b"2", ".git": {"HEAD": b"b", "index": b""}, "a1": b"2",
             "b1": b"2", "c1": b"2", "keep": b"2"}
SINGLE_NEW = {"f": b"abcd", "g": b"same"}
SINGLE_OLD = {"f": b"abce", "g": b"same"}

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
    # Below a root, one "/" before a name however many the root ends with; the root's own
    # lines name it as given.
    ("roots_with_slashes", SLASH_NEW, SLASH_OLD, {}, ["--recursive", "new//", "old///"], 1,
     "File: new/d/f\n000003: 64\t[ 65 ]\nOnly in new/d: y\n"
     "File: new/f\n000003: 64\t[ 65 ]\nOnly in old///: w\nOnly in new//: x\n", "", ""),
    ("links", LINKS_NEW, LINKS_OLD, LINKS_AROUND, ["--recursive", "new", "old"], 1,
     LINK_LINES + "File: new/x\n000003: 64\t[ 65 ]\n", "", ""),
    # The link lines name the changed side first whatever -o says; each two links are a
    # pair, differing when their targets do.
    ("links_o_summary", LINKS_NEW, LINKS_OLD, LINKS_AROUND,
     ["-o", "--summary", "--recursive", "new", "old"], 1,
     LINK_LINES + "File: old/x\n000003: 64\t[ 65 ]\n" + summary(9, 5, 0, 0), "", ""),
    ("kinds", KINDS_NEW, KINDS_OLD, {}, ["--recursive", "new", "old"], 1, KIND_LINES, "", ""),
    ("kinds_o_summary", KINDS_NEW, KINDS_OLD, {}, ["--recursive", "--summary", "-o", "new", "old"],
     1, KIND_LINES + summary(9, 9, 1, 0), "", ""),
    ("counted_summary", COUNTED_NEW, COUNTED_OLD, {}, ["--summary", "--recursive", "new", "old"],
     1, COUNTED + summary(6, 4, 1, 0), "", ""),
    ("devices", DEVICES_NEW, DEVICES_OLD, {}, ["--recursive", "new", "old"],
     1, DEVICE_LINES, "", "mknod"),
    ("identical", IDENTICAL, IDENTICAL, {}, ["--recursive", "new", "old"], 0, "", "", ""),
    ("identical_summary", IDENTICAL, IDENTICAL, {}, ["--recursive", "--summary", "new/", "old/"],
     0, summary(5, 0, 0, 0), "", ""),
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
    # The length rule in a walk.
    ("lengths", LENGTHS_NEW, LENGTHS_OLD, {}, ["--recursive", "new", "old"],
     1, LENGTHS, "", ""),
    ("lengths_summary", LENGTHS_NEW, LENGTHS_OLD, {}, ["--summary", "--recursive", "new", "old"],
     1, LENGTHS + summary(7, 6, 0, 0), "", ""),
    ("lengths_brief", LENGTHS_NEW, LENGTHS_OLD, {}, ["--brief", "--recursive", "new", "old"],
     1, LENGTHS_BRIEF, "", ""),
    ("refused_longer", REFUSED_LONGER_NEW, REFUSED_LONGER_OLD, {},
     ["-2", "--recursive", "new", "old"], 2, REFUSED_LONGER, "", ""),
    ("refused_longer_summary", REFUSED_LONGER_NEW, REFUSED_LONGER_OLD, {},
     ["-2", "--summary", "--recursive", "new", "old"],
     2, REFUSED_LONGER + summary(2, 2, 0, 0), "", ""),
    ("lengths_from_skip_within_bytes", WINDOW_NEW, WINDOW_OLD, {},
     ["--ignore-initial=2:0", "--bytes=4", "--summary", "--recursive", "new", "old"],
     1, "File: new/g\nThe original file is 2 bytes longer.\n" + summary(3, 1, 0, 0), "", ""),
    # A single run keeps its own rule: the common part agrees, the files are identical.
    ("lengths_single_run", LENGTHS_NEW, LENGTHS_OLD, {}, ["--summary", "new/grown", "old/grown"],
     0, "File: new/grown\nFiles are identical.\nSummary: 0 regions, 0 differing bytes, 8 bytes "
     "compared; the changed file is 16 bytes longer.\n", "", ""),
    ("empty_kinds", EMPTY_KINDS_NEW, EMPTY_KINDS_OLD, {}, ["--recursive", "new", "old"], 1,
     empty_kind_lines("File: new/e_full\nThe original file is 1 byte longer.\n"), "", ""),
    ("empty_kinds_brief", EMPTY_KINDS_NEW, EMPTY_KINDS_OLD, {},
     ["--brief", "--recursive", "new", "old"], 1,
     empty_kind_lines("Files new/e_full and old/e_full differ\n"), "", ""),
    # --brief: one line a differing pair, the changed side first whatever -o says; found at
    # the first difference, so a region past -n is no refusal.
    ("nested_brief_o", NESTED_NEW, NESTED_OLD, {}, ["--brief", "-o", "--recursive", "new", "old"],
     1, brief_lines(path for path, _ in NESTED_LISTINGS), "", ""),
    ("links_brief", LINKS_NEW, LINKS_OLD, LINKS_AROUND, ["--brief", "--recursive", "new", "old"],
     1, LINK_LINES + brief_lines(["x"]), "", ""),
    ("kinds_brief_summary", KINDS_NEW, KINDS_OLD, {},
     ["--recursive", "--brief", "--summary", "new", "old"], 1, KIND_LINES + summary(9, 9, 1, 0),
     "", ""),
    ("refused_brief", REFUSED_NEW, REFUSED_OLD, {}, ["-2", "--brief", "--recursive", "new", "old"],
     1, brief_lines(["a", "b"]) + "Only in new: only\n", "", ""),
    ("single_brief_o", SINGLE_NEW, SINGLE_OLD, {}, ["-o", "--brief", "new/f", "old/f"],
     1, "Files new/f and old/f differ\n", "", ""),
    ("single_brief_identical", SINGLE_NEW, SINGLE_OLD, {}, ["--brief", "new/g", "old/g"],
     0, "", "", ""),
    ("single_brief_summary", SINGLE_NEW, SINGLE_OLD, {}, ["--brief", "--summary", "new/f", "old/f"],
     1, "Files new/f and old/f differ\n" + summary(1, 1, 0, 0), "", ""),
    ("single_brief_summary_identical", SINGLE_NEW, SINGLE_OLD, {},
     ["--summary", "--brief", "new/g", "old/g"], 0, summary(1, 0, 0, 0), "", ""),
    # --exclude and --exclude-from.
    ("exclude_from", EXCLUDE_FROM_NEW, EXCLUDE_FROM_OLD, {"patterns": PATTERN_FILE},
     ["--summary", "--exclude-from", "patterns", "--recursive", "new", "old"], 1,
     "File: new/keep\n000003: 64\t[ 65 ]\nFile: new/sp\n000000: 31\t[ 32 ]\n"
     + summary(2, 2, 0, 0), "", ""),
    ("exclude_at_depth", EXCLUDE_DEEP_NEW, EXCLUDE_DEEP_OLD, {},
     ["--summary", "--recursive", "--exclude", "build", "new", "old"], 1,
     "File: new/src/lib/g\n000000: 31\t[ 32 ]\n" + summary(1, 1, 0, 0), "", ""),
    ("exclude_roots_names", ROOT_NAMED_NEW, ROOT_NAMED_OLD, {},
     ["--exclude=new", "--exclude=old", "--exclude=sub", "--recursive", "new", "old"], 1,
     "File: new/f\n000003: 64\t[ 65 ]\n", "", ""),
    ("exclude_inner_roots_name", ROOT_NAMED_NEW, ROOT_NAMED_OLD, {},
     ["--exclude=sub", "--recursive", "new/sub", "old/sub/"], 1,
     "File: new/sub/f\n000000: 31\t[ 32 ]\n", "", ""),
    ("exclude_globs", GLOBS_NEW, GLOBS_OLD, {},
     ["--exclude=*rc", "--exclude=?git", "--exclude=\\*", "--exclude=[!b]1", "--recursive",
      "new", "old"], 1, "File: new/b1\n000000: 31\t[ 32 ]\nFile: new/keep\n000000: 31\t[ 32 ]\n",
     "", ""),
    ("exclude_from_missing", NESTED_NEW, NESTED_OLD, {},
     ["--recursive", "--exclude-from=absent", "new", "old"],
     3, "", "--exclude-from: absent: unable to open.\n", ""),
    ("exclude_single_pair", SINGLE_NEW, SINGLE_OLD, {},
     ["--exclude=f", "--exclude=*", "new/f", "old/f"],
     1, "File: new/f\n000003: 64\t[ 65 ]\n", "", ""),
    ("exclude_single_pair_brief", SINGLE_NEW, SINGLE_OLD, {},
     ["--exclude=*", "--brief", "new/f", "old/f"], 1, "Files new/f and old/f differ\n", "", ""),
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


def compared_lengths(options, changed, original):
    """The lengths of two files' contents from the skip, within --bytes (as OPTION_SETS
    write them)."""
    skips, limit = (0, 0), None
    for option in options:
        name, _, value = option.partition("=")
        if name == "--ignore-initial":
            first, _, second = value.partition(":")
            skips = int(first), int(second or first)
        elif name == "--bytes":
            limit = int(value.removesuffix("K")) * (1024 if value.endswith("K") else 1)
    lengths = [max(len(data) - skip, 0) for data, skip in zip((changed, original), skips)]
    return [length if limit is None else min(length, limit) for length in lengths]


def length_line(changed, original):
    longer, by = ("changed", changed - original) if changed > original \
        else ("original", original - changed)
    return f"The {longer} file is {by} byte{'' if by == 1 else 's'} longer.\n"


def composed(changed, original, roots, options, folder, single):
    """What the walk must write, from single runs of the tool on each pair (kept in
    `single`) and a line of their lengths where those differ: status, stdout, stderr and
    the counts of the summary."""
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
                lengths = compared_lengths(options, new[name], old[name])
                if lengths[0] != lengths[1] and status != 2:
                    # A single run finds such a pair identical when the common part
                    # agrees; a walk tells the lengths instead.
                    status = 1
                    listing = listing.removesuffix("Files are identical.\n") + \
                        length_line(*lengths)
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


# ---- against diff -rq --------------------------------------------------------
# --brief --recursive writes what `diff -rq --no-dereference` writes, with the same
# patterns: generated trees of every kind of pair that tool knows, walked by both.

PEER_NAMES = ["a", "b", "ab", "x", "x1", "xy", "main.c", "main.o", "build", "build dir",
              "c d", " lead", ".hidden", ".o", ".x", "z.txt", "\u00e9"]
PEER_PATTERNS = ["*.o", "build*", "x?", "[ab]*", ".*"]
PEER_KINDS = ["file", "empty", "folder", "link", "fifo"]


def peer_data(rng):
    return rng.randbytes(rng.randint(1, 40))


def peer_node(rng, kind, level):
    if kind == "file":
        return peer_data(rng)
    if kind == "empty":
        return b""
    if kind == "folder":
        return peer_folder(rng, level + 1)[0] if level < 2 else {}
    if kind == "link":
        return Link(rng.choice(["a", "x", "../a", "nowhere"]))
    return Fifo()


def peer_pair(rng, level):
    """The two entries of one name, None where a side has none."""
    roll = rng.randrange(12)
    data = peer_data(rng)
    if roll == 0:
        return data, data
    if roll == 1:  # contents differ, lengths agree
        changed = bytearray(data)
        changed[rng.randrange(len(changed))] ^= 1 << rng.randrange(8)
        return bytes(changed), data
    if roll == 2:  # cut or grown
        return (data[:rng.randrange(len(data))], data) if rng.random() < 0.5 \
            else (data + peer_data(rng), data)
    if roll == 3:
        return b"", b""
    if roll == 4:
        return (b"", data) if rng.random() < 0.5 else (data, b"")
    if roll == 5 and level < 2:
        return peer_folder(rng, level + 1)
    if roll == 6:  # on one side only, of any kind
        node = peer_node(rng, rng.choice(PEER_KINDS), level)
        return (node, None) if rng.random() < 0.5 else (None, node)
    if roll == 7:
        target = rng.choice(["a", "x", "../a", "nowhere"])
        return Link(target), Link(target)
    if roll == 8:
        return Link("a"), Link(rng.choice(["./a", "b", "a/"]))
    if roll in (9, 10):
        kinds = rng.sample(PEER_KINDS, 2)
        return peer_node(rng, kinds[0], level), peer_node(rng, kinds[1], level)
    return Fifo(), Fifo()


def peer_folder(rng, level=0):
    new, old = {}, {}
    for name in rng.sample(PEER_NAMES, rng.randint(0 if level else 2, 7 - 2 * level)):
        pair = peer_pair(rng, level)
        for tree, node in zip((new, old), pair):
            if node is not None:
                tree[name] = node
    return new, old


def names_in(tree):
    for name, node in tree.items():
        yield name
        if isinstance(node, dict):
            yield from names_in(node)


def peer_patterns(rng, folder, names):
    """Patterns chosen for one walk, as arguments of the tool and of diff: some given
    one by one, some in a file of patterns that trails white space and blank lines."""
    chosen = rng.sample(PEER_PATTERNS + names, min(rng.choice([0, 1, 1, 2, 3]),
                                                  len(PEER_PATTERNS) + len(names)))
    ours, theirs, lines = [], [], []
    for pattern in chosen:
        roll = rng.random()
        if roll < 0.3:
            ours += [f"--exclude={pattern}"]
            theirs += ["-x", pattern]
        elif roll < 0.5:
            ours += ["--exclude", pattern]
            theirs += ["-x", pattern]
        else:
            lines.append(pattern + rng.choice(["", "", " ", "\t "]))
            if rng.random() < 0.3:
                lines.append(rng.choice(["", "  "]))
    if lines or rng.random() < 0.1:
        with open(os.path.join(folder, "patterns"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + rng.choice(["", "\n"]))
        ours += rng.choice([["--exclude-from=patterns"], ["--exclude-from", "patterns"]])
        theirs += ["-X", "patterns"]
    return ours, theirs


def run_peer(arguments, folder, given=None):
    try:
        done = subprocess.run(["diff"] + arguments, cwd=folder, capture_output=True,
                              timeout=TIMEOUT, env=dict(os.environ, LC_ALL="C"),
                              **standard_input(given))
    except subprocess.TimeoutExpired:
        raise Failure(f"diff {shlex.join(arguments)}: still running after {TIMEOUT} s")
    expect(done.stderr == b"" and done.returncode in (0, 1),
           f"diff {shlex.join(arguments)}: status {done.returncode}", done.stderr)
    return done.returncode, done.stdout.decode(errors="replace"), ""


def peer_runs(ours, theirs, folder, failures, statuses, given=None):
    wanted = run_peer(theirs, folder, given)
    statuses[wanted[0]] = statuses.get(wanted[0], 0) + 1
    for threads in ("1", "4"):
        got = run(ours, folder, dict(os.environ, VEXTAL_THREADS=threads), given=given)
        if got != wanted:
            failures.append(f"{os.path.basename(folder)}: vextal {shlex.join(ours)} "
                            f"(VEXTAL_THREADS={threads})\n"
                            f"  against diff {shlex.join(theirs)}\n"
                            f"  status {got[0]}, wanted {wanted[0]}; stderr {got[2]!r}\n"
                            + short_diff(wanted[1], got[1]))
    return wanted[1]


def need_gnu_diff():
    if shutil.which("diff") is None or \
            b"GNU diffutils" not in subprocess.run(["diff", "--version"],
                                                   capture_output=True).stdout:
        raise Skipped("no GNU diff here")


def case_brief_against_diff(folder):
    """300 generated pairs of trees, each walked with a random choice of patterns, then
    single pairs of files: stdout and status as diff's, on one thread and on four."""
    need_gnu_diff()
    rng = seeded()
    failures, statuses, written = [], {}, []
    for index in range(300):
        changed, original = peer_folder(rng)
        row = os.path.join(folder, str(index))
        build_row(row, changed, original, {})
        ours, theirs = peer_patterns(rng, row, sorted(set(names_in(changed)) |
                                                      set(names_in(original))))
        roots = rng.choice([["new/", "old"], ["new//", "old///"]]) if rng.random() < 0.2 \
            else ["new", "old"]
        written.append(peer_runs(["--brief", "--recursive"] + ours + roots,
                                 ["-rq", "--no-dereference"] + theirs + roots,
                                 row, failures, statuses))
    # Single pairs: what diff -q writes, the same name twice included.
    pairs = os.path.join(folder, "pairs")
    os.mkdir(pairs)
    for index in range(60):
        roll = rng.randrange(6)
        data = peer_data(rng)
        contents = [(data, data), (data, data[:-1]), (data + b"+", data), (b"", b""),
                    (b"", data), (data, bytes(len(data)))][roll]
        names = [f"{index} new", f"{index} old"]
        for name, content in zip(names, contents):
            with open(os.path.join(pairs, name), "wb") as f:
                f.write(content)
        if roll == 0 and rng.random() < 0.3:
            names[1] = names[0]
        written.append(peer_runs(["--brief"] + names, ["-q"] + names, pairs, failures,
                                 statuses))
    print(f"statuses of diff: {dict(sorted(statuses.items()))}")
    expect(not failures, f"{len(failures)} runs differ from diff", *failures[:SHOWN_FAILURES])
    seen = "".join(written)
    for line in ("Files ", "Only in ", "Symbolic links ", " is a fifo while file ",
                 " is a regular empty file", " is a symbolic link while file "):
        expect(line in seen, f"no run wrote a line with {line!r}: the trees miss a kind")
    expect(statuses.get(0) and statuses.get(1), "not both identical and differing walks",
           statuses)


# Patterns read as fnmatch reads them, and files of patterns as diff reads them: a tree
# of names that tell the readings of sets apart, walked with each row's patterns. What
# the walk writes is the table's, which is what diff writes, and is held to diff where it
# runs.
PATTERN_NAMES = ["a", "b", "d", "m", "q", "x", "A", "-", "[", "[:", "::", "A]", "a]", "b]",
                 "a  ", "zz", " "]
PATTERN_NEW = {name: b"new " + name.encode() for name in PATTERN_NAMES}
PATTERN_OLD = {name: b"old " + name.encode() for name in PATTERN_NAMES}
# name, our options, diff's, the file "patterns", standard input, the names left out
PATTERN_ROWS = [
    ("symbol_range", ["--exclude=[[.a.]-z]"], ["-x", "[[.a.]-z]"], None, None,
     ["a", "b", "d", "m", "q", "x"]),
    # No class name but a set of "[", ":", "A", "L", "P", "H", then a "]".
    ("unknown_upper_class", ["--exclude=[[:ALPHA:]]"], ["-x", "[[:ALPHA:]]"], None, None,
     ["A]"]),
    ("no_equivalence_class", ["--exclude=[[=ab=]]"], ["-x", "[[=ab=]]"], None, None,
     ["a]", "b]"]),
    ("unknown_class", ["--exclude=[[:foo:]x]"], ["-x", "[[:foo:]x]"], None, None, []),
    ("colon_sets", ["--exclude=[[:][:]"], ["-x", "[[:][:]"], None, None, ["[:", "::"]),
    ("negated_range", ["--exclude=[!a-c]"], ["-x", "[!a-c]"], None, None,
     ["d", "m", "q", "x", "A", "-", "[", " "]),
    ("escape_and_bracket", ["--exclude=\\a", "--exclude=*]"], ["-x", "\\a", "-x", "*]"],
     None, None, ["a", "A]", "a]", "b]"]),
    # A NUL ends a line's pattern once the white space has gone from the line's end:
    # "a  \0m" is "a  ", " \0 " is " ", "\0b" the empty pattern, the last line "[[:ALPHA:]]".
    ("file_with_nuls", ["--exclude-from=patterns"], ["-X", "patterns"],
     b"x\0yz\na  \0m\n \0 \n\0b\nzz\0 \t\n[[:ALPHA:]]\0", None,
     ["x", "a  ", " ", "zz", "A]"]),
    ("standard_input", ["--exclude-from=-"], ["-X", "-"], None, b"q\0x\n*]\n\n-  \n",
     ["q", "-", "A]", "a]", "b]"]),
    ("standard_input_and_file", ["--exclude-from", "-", "--exclude-from=patterns"],
     ["-X", "-", "-X", "patterns"], b"[[:digit:][:upper:]]\n", b"[!a-z[]\n",
     ["A", "-", " "]),
]


def case_patterns(folder):
    """Each row's walk with --brief, on one thread and on four, and diff's where GNU diff
    is here: the table's stdout and status."""
    with_diff = True
    try:
        need_gnu_diff()
    except Skipped as why:
        print(f"{why}: the table alone")
        with_diff = False
    failures = []
    for name, ours, theirs, pattern_file, given, left_out in PATTERN_ROWS:
        row = os.path.join(folder, name)
        build_row(row, PATTERN_NEW, PATTERN_OLD,
                  {} if pattern_file is None else {"patterns": pattern_file})
        wanted = (1, brief_lines(sorted(set(PATTERN_NAMES) - set(left_out))), "")
        runs = [(f"vextal {shlex.join(ours)} (VEXTAL_THREADS={threads})",
                 run(["--brief", "--recursive"] + ours + ["new", "old"], row,
                     dict(os.environ, VEXTAL_THREADS=threads), given=given))
                for threads in ("1", "4")]
        if with_diff:
            runs.append((f"diff {shlex.join(theirs)}",
                         run_peer(["-rq", "--no-dereference"] + theirs + ["new", "old"], row,
                                  given)))
        for label, got in runs:
            if got != wanted:
                failures.append(f"{name}: {label}\n  status {got[0]}, wanted {wanted[0]}; "
                                f"stderr {got[2]!r}\n" + short_diff(wanted[1], got[1]))
    expect(not failures, f"{len(failures)} walks differ from the table",
           *failures[:SHOWN_FAILURES])
# ---- entries that cannot be opened, against diff -rq --------------------------
# An entry of mode 000 is still looked at: where the kinds, or with --brief the sizes,
# settle a pair, the walk writes what diff writes; only a pair that must be read is a
# failure. Root reads anything, so the walks run as an ordinary user.

LOCKED_NEW = {"dir_file": Unreadable({"f": b"1"}), "e_dir": Unreadable(b""),
              "fifo_file": Unreadable(b"abc"), "link_dir": Link("x"), "one": Unreadable(b"1"),
              "sizes": Unreadable(b"12345"), "x": b"abcd"}
LOCKED_OLD = {"dir_file": Unreadable(b"x"), "e_dir": Unreadable({}),
              "fifo_file": Unreadable(Fifo()), "link_dir": Unreadable({}), "one": b"12",
              "sizes": Unreadable(b"12"), "x": b"abce"}
LOCKED_KIND_LINES = (
    "File new/dir_file is a directory while file old/dir_file is a regular file\n"
    "File new/e_dir is a regular empty file while file old/e_dir is a directory\n"
    "File new/fifo_file is a regular file while file old/fifo_file is a fifo\n"
    "File new/link_dir is a symbolic link while file old/link_dir is a directory\n")
# A pair of one size must be read: the side that cannot be opened is the failure.
LOCKED_READ_NEW = {"a": b"1", "same": Unreadable(b"123"), "z": b"abcd"}
LOCKED_READ_OLD = {"a": b"2", "same": b"124", "z": b"abcd"}
# name, changed tree, original tree, arguments, status, stdout, stderr ("diff" where both
# must be diff's)
LOCKED = [
    ("kinds and sizes, --brief", LOCKED_NEW, LOCKED_OLD, ["--brief", "--recursive", "new", "old"],
     1, "diff", ""),
    ("kinds and sizes, listed", LOCKED_NEW, LOCKED_OLD, ["--summary", "--recursive", "new", "old"],
     5, LOCKED_KIND_LINES + "File: new/x\n000003: 64\t[ 65 ]\n" + summary(5, 5, 0, 2),
     "new/one: unable to open.\nnew/sizes: unable to open.\n"),
    ("one size, --brief", LOCKED_READ_NEW, LOCKED_READ_OLD,
     ["--brief", "--recursive", "new", "old"], 5, "diff", "new/same: unable to open.\n"),
    ("one size, -o --brief", LOCKED_READ_OLD, LOCKED_READ_NEW,
     ["-o", "--brief", "--recursive", "new", "old"], 6, "diff", "old/same: unable to open.\n"),
]


def as_ordinary_user(folder):
    """The start of a command line that runs what follows as nobody, with the tool copied
    where nobody reads it; nothing when this script is not root."""
    if os.geteuid() != 0:
        return [], VEXTAL
    try:
        import pwd
        nobody = pwd.getpwnam("nobody")
    except (ImportError, KeyError):
        raise Skipped("no user nobody here")
    os.chmod(folder, 0o755)
    tool = os.path.join(folder, "vextal")
    shutil.copy(VEXTAL, tool)
    for prefix in (["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                    "--clear-groups"], ["runuser", "-u", "nobody", "--"]):
        if shutil.which(prefix[0]) is None:
            continue
        done = subprocess.run(prefix + ["id", "-u"], capture_output=True)
        if done.returncode == 0 and done.stdout.strip() == str(nobody.pw_uid).encode():
            return prefix, tool
    raise Skipped("running as root, and neither setpriv nor runuser runs a command as nobody")


def case_unopenable_against_diff(folder):
    if shutil.which("diff") is None or \
            b"GNU diffutils" not in subprocess.run(["diff", "--version"],
                                                   capture_output=True).stdout:
        raise Skipped("no GNU diff here")
    prefix, tool = as_ordinary_user(folder)
    failures = []
    for index, (what, changed, original, arguments, status, out, err) in enumerate(LOCKED):
        row = os.path.join(folder, str(index))
        build_row(row, changed, original, {})
        os.chmod(row, 0o755)
        if out == "diff":
            peer = subprocess.run(prefix + ["diff", "-rq", "--no-dereference", "new", "old"],
                                  cwd=row, capture_output=True, env=dict(os.environ, LC_ALL="C"))
            expect(peer.returncode == (1 if status == 1 else 2) and peer.stdout,
                   f"{what}: diff gave status "
                   f"{peer.returncode}, stdout {peer.stdout!r}: the trees test nothing")
            out = peer.stdout.decode()
            if status == 1:
                expect(b"Files new/" in peer.stdout and b" is a " in peer.stdout,
                       f"{what}: diff wrote neither a kind line nor a differ line", out)
        for threads in ("1", "4"):
            done = subprocess.run(prefix + [tool] + arguments, cwd=row, capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=TIMEOUT,
                                  env=dict(os.environ, VEXTAL_THREADS=threads))
            got = done.returncode, done.stdout.decode(), done.stderr.decode()
            if got != (status, out, err):
                failures.append(f"{what} (VEXTAL_THREADS={threads}): vextal "
                                f"{shlex.join(arguments)}\n  got    {got!r}\n"
                                f"  wanted {(status, out, err)!r}")
        make_writable(row)
    expect(not failures, f"{len(failures)} walks went wrong", *failures)


# ---- entries changed under the walk ------------------------------------------
# The swap library puts an entry made beforehand in the place of one the walk listed, at
# the walk's first open of it: what the walk reports must be what it opened, never what
# the listing said, and nothing behind a link may be read.

SWAP_TREE = {"d": {"g": b"x"}, "f": b"same\n"}
SWAP_AROUND = {"outside": {"secret": b"SECRET outside\n"}, "hidden": {"hidden-entry": b"1"}}
# what is swapped, the entry of a, what takes its place, the line, what must not show
SWAPS = [
    ("a file for a FIFO", "f", Fifo(),
     "File a/f is a fifo while file b/f is a regular file\n", None),
    ("a file for a link to a file outside", "f", Link("../outside/secret"),
     "File a/f is a symbolic link while file b/f is a regular file\n", "SECRET"),
    ("a folder for a link to a folder outside", "d", Link("../hidden"),
     "File a/d is a symbolic link while file b/d is a directory\n", "hidden-entry"),
    ("a folder for a link to its parent", "d", Link(".."),
     "File a/d is a symbolic link while file b/d is a directory\n", None),
]
SWAP_TIMEOUT = 2  # opened without O_NONBLOCK, the FIFO blocks the walk for ever


def case_entry_swapped_at_its_open(folder):
    if SWAP_AT_OPEN is None:
        raise Skipped("the swap library is built on Linux only")
    failures = []
    for index, (what, entry, replacement, line, hidden) in enumerate(SWAPS):
        for threads in ("1", "4"):
            row = os.path.realpath(os.path.join(folder, f"{index}-{threads}"))
            sockets = []
            os.makedirs(row)
            for name, node in [("a", SWAP_TREE), ("b", SWAP_TREE), ("swap", replacement),
                               *SWAP_AROUND.items()]:
                build(os.path.join(row, name), node, sockets)
            environment = dict(os.environ, LD_PRELOAD=SWAP_AT_OPEN, VEXTAL_THREADS=threads,
                               VEXTAL_SWAP_PATH=os.path.join(row, "a", entry),
                               VEXTAL_SWAP_WITH=os.path.join(row, "swap"))
            # The library comes before a sanitizer's runtime, which must be told that is meant.
            environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + \
                ":verify_asan_link_order=0"
            label = f"{what}, VEXTAL_THREADS={threads}"
            try:
                got = run(["--recursive", "a", "b"], row, environment, SWAP_TIMEOUT)
            except Failure as failure:
                failures.append(f"{label}: {failure}")
                continue
            mode = os.lstat(os.path.join(row, "a", entry)).st_mode
            if stat.S_ISREG(mode) or stat.S_ISDIR(mode):
                failures.append(f"{label}: the walk never opened a/{entry}: nothing was swapped")
            elif got != (1, line, "") or (hidden and hidden in got[1] + got[2]):
                failures.append(f"{label}:\n  status {got[0]}, wanted 1\n"
                                f"  stdout {got[1][:300]!r}\n  wanted {line!r}\n"
                                f"  stderr {got[2][:300]!r}")
    expect(not failures, f"{len(failures)} of {2 * len(SWAPS)} walks went wrong", *failures)


def case_folder_moved_under_the_walk(folder):
    """A folder high above the deepest level moves away while the walk is down there: the
    walk, which must open the levels it closed again, goes on with them, through the one
    that moved, and compares every pair, on one thread and on four."""
    if SWAP_AT_OPEN is None:
        raise Skipped("the swap library is built on Linux only")
    depth, failures = 40, []  # past the levels kept open
    for threads in ("1", "4"):
        row = os.path.realpath(os.path.join(folder, threads))
        for side in ("a", "b"):
            build_levels(os.path.join(row, side), depth, 3)
        os.mkdir(os.path.join(row, "elsewhere"))
        environment = dict(os.environ, LD_PRELOAD=SWAP_AT_OPEN, VEXTAL_THREADS=threads,
                           VEXTAL_SWAP_PATH=os.path.join(row, "a", "d", "d", "d"),
                           VEXTAL_SWAP_WITH=os.path.join(row, "elsewhere"),
                           VEXTAL_SWAP_WHEN=os.path.join(row, "a", *["d"] * depth))
        environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + \
            ":verify_asan_link_order=0"
        got = run(["--summary", "--recursive", "a", "b"], row, environment)
        if os.path.exists(os.path.join(row, "a", "d", "d", "d", "d")):
            failures.append(f"VEXTAL_THREADS={threads}: nothing was moved")
        elif got != (0, summary(3 * (depth + 1), 0, 0, 0), ""):
            failures.append(f"VEXTAL_THREADS={threads}: status {got[0]}\n"
                            f"  stdout {got[1][-300:]!r}\n  stderr {got[2][:300]!r}")
    expect(not failures, f"{len(failures)} walks went wrong", *failures)


# ---- deep trees and large pairs ------------------------------------------------


def run_watched(arguments, folder, environment=None):
    """Runs the tool with its outputs in files and counts its threads every millisecond
    or so: status, stdout, stderr, the most threads seen at once and the peak resident
    memory in MiB. That peak is also at least what this script held when it started the
    tool, so the script holds little: no file's bytes at once."""
    paths = os.path.join(folder, "out"), os.path.join(folder, "err")
    with open(paths[0], "wb") as out, open(paths[1], "wb") as err:
        tool = subprocess.Popen([VEXTAL] + arguments, cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, env=environment)
    most, deadline = 0, time.monotonic() + TIMEOUT
    while True:
        pid, status, usage = os.wait4(tool.pid, os.WNOHANG)
        if pid:
            break
        try:
            most = max(most, len(os.listdir(f"/proc/{tool.pid}/task")))
        except OSError:
            pass  # ending
        if time.monotonic() > deadline:
            tool.kill()
            tool.wait()
            raise Failure(f"{shlex.join(arguments)}: still running after {TIMEOUT} s")
        time.sleep(0.001)
    tool.returncode = os.waitstatus_to_exitcode(status)
    with open(paths[0], "rb") as out, open(paths[1], "rb") as err:
        written = out.read().decode(errors="replace"), err.read().decode(errors="replace")
    return tool.returncode, *written, most, usage.ru_maxrss / 1024


MEMORY_BOUND = 64  # MiB, whatever the tree and the threads
# A sanitized build carries its own shadow memory and keeps what is freed for a while: its
# figures are printed, the bound is held on the plain build alone.
SANITIZED = bool(os.environ.get("VEXTAL_SANITIZED"))


def within_memory_bound(memory):
    return SANITIZED or memory <= MEMORY_BOUND


def case_large_thread_and_memory_budget(folder):
    """VEXTAL_THREADS is what the whole walk may run, however many pairs are large enough
    to be searched on threads of their own: at most that many and three more at once,
    in bounded memory."""
    block = bytes(MIB)
    for side in ("new", "old"):
        os.makedirs(os.path.join(folder, side))
        for n in range(8):
            with open(os.path.join(folder, side, f"pair{n}"), "wb") as f:
                for _ in range(96):
                    f.write(block)  # written, not sparse: the walk must read every byte
    failures = []
    for threads in (8, 32, 64):
        status, out, err, most, memory = run_watched(
            ["--recursive", "--summary", "new", "old"], folder,
            dict(os.environ, VEXTAL_THREADS=str(threads)))
        print(f"VEXTAL_THREADS={threads}: {most} threads at most, {memory:.1f} MiB")
        if (status, out, err) != (0, summary(8, 0, 0, 0), ""):
            failures.append(f"VEXTAL_THREADS={threads}: status {status}, stdout {out!r}, "
                            f"stderr {err!r}")
        if most > threads + 3:
            failures.append(f"VEXTAL_THREADS={threads}: {most} threads at once, more than "
                            f"{threads + 3}")
        if not within_memory_bound(memory):
            failures.append(f"VEXTAL_THREADS={threads}: {memory:.1f} MiB resident, more than "
                            f"{MEMORY_BOUND}")
    expect(not failures, "the walk went past its budget", *failures)


DEPTH = 5000  # levels: 10,000 bytes of path, past what the system lets a name be


def build_deep(root, content):
    """root/d/d/.../d/f, DEPTH folders below root, made by descriptors: a path that long
    cannot be opened by its name."""
    os.mkdir(root)
    here = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(DEPTH):
        os.mkdir("d", dir_fd=here)
        below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=here)
        os.close(here)
        here = below
    file = os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=here)
    os.write(file, content)
    os.close(file)
    os.close(here)


def remove_deep(root):
    """Empties what build_deep made, from the bottom up by descriptors (shutil.rmtree
    would go one level of Python's recursion for each folder)."""
    here = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    levels = 0
    while "d" in os.listdir(here):
        below = os.open("d", os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=here)
        os.close(here)
        here, levels = below, levels + 1
    for name in os.listdir(here):
        os.unlink(name, dir_fd=here)
    for _ in range(levels):
        above = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=here)
        os.close(here)
        here = above
        os.rmdir("d", dir_fd=here)
    os.close(here)


def case_deep_trees(folder):
    """The walk goes down by descriptors, so a pair far past the longest path the system
    takes is compared, its full path in the header, in bounded memory."""
    roots = [os.path.join(folder, side) for side in ("a", "b")]
    try:
        build_deep(roots[0], b"0123456789")
        build_deep(roots[1], b"0123X56789")
        status, out, err, _, memory = run_watched(["--recursive", "a", "b"], folder)
    finally:
        for root in roots:
            if os.path.isdir(root):
                remove_deep(root)
    print(f"{memory:.1f} MiB at most")
    wanted = "File: a" + "/d" * DEPTH + "/f\n000004: 34\t[ 58 ]\n"
    expect((status, out, err) == (1, wanted, ""), "not the deepest pair's listing",
           f"status {status}, stderr {err[:60]!r}...{err[-60:]!r}",
           f"stdout {out[:60]!r}...{out[-60:]!r}")
    expect(within_memory_bound(memory), f"{memory:.1f} MiB resident, more than {MEMORY_BOUND}")


# ---- descriptors as a budget -------------------------------------------------
# However few files the process may open, a walk keeps fewer levels open and fewer pairs
# waiting, and fails nothing for the lack; `ulimit -n` sets the hard limit as well, so
# the tool cannot raise it.


def build_levels(root, depth, files):
    """root/d/d/.../d, `depth` folders below root, each level with `files` small files."""
    here = root
    for level in range(depth + 1):
        os.makedirs(here, exist_ok=True)
        for n in range(files):
            with open(os.path.join(here, f"f{n}"), "wb") as f:
                f.write(b"%d" % level)
        here = os.path.join(here, "d")


def run_limited(arguments, folder, descriptors, threads):
    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
    try:
        done = subprocess.run([VEXTAL] + arguments, cwd=folder, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT, preexec_fn=limit,
                              env=dict(os.environ, VEXTAL_THREADS=str(threads)))
    except subprocess.TimeoutExpired:
        raise Failure(f"{shlex.join(arguments)}: still running after {TIMEOUT} s")
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


def case_descriptor_budget(folder):
    """Two trees of 60 levels of 6 files, deeper than the levels kept open, and two of
    900 folders of one file, more than the descriptors at hand, under small limits and at
    many threads: every pair compared, no error."""
    deep, wide = os.path.join(folder, "deep"), os.path.join(folder, "wide")
    for side in ("a", "b"):
        build_levels(os.path.join(deep, side), 59, 6)
        for n in range(900):
            build_levels(os.path.join(wide, side, f"d{n}"), 0, 1)
    failures = []
    for where, pairs, limits in ((deep, 360, [(80, 8), (64, 8), (64, 1), (24, 4)]),
                                 (wide, 900, [(256, 8), (1024, 64), (64, 32), (24, 4)])):
        for descriptors, threads in limits:
            got = run_limited(["--summary", "--recursive", "a", "b"], where, descriptors, threads)
            wanted = (0, summary(pairs, 0, 0, 0), "")
            if got != wanted:
                failures.append(f"{os.path.basename(where)}, ulimit -n {descriptors}, "
                                f"VEXTAL_THREADS={threads}: status {got[0]}\n"
                                f"  stdout {got[1][-300:]!r}\n  stderr {got[2][:300]!r}")
    expect(not failures, f"{len(failures)} walks went wrong", *failures)


# ---- a file that says it is empty ------------------------------------------------


def case_size_zero_not_believed(folder):
    """/proc/version says it holds 0 bytes and holds a line: a skip must read past the
    bytes, and the summary count up to the file's real end, never its size."""
    try:
        with open("/proc/version", "rb") as f:
            version = f.read()
    except OSError as error:
        raise Skipped(f"/proc/version cannot be read: {error}")
    if len(version) <= 20 or os.stat("/proc/version").st_size != 0:
        raise Skipped("/proc/version is not a file of size 0 that holds a line")
    changed = bytearray(version)
    changed[20] ^= 0x20
    with open(os.path.join(folder, "copy"), "wb") as f:
        f.write(changed)
    region = f"File: /proc/version\n000014: {version[20]:02X}\t[ {changed[20]:02X} ]\n"
    for options, wanted in (
            (["--summary"],
             region + f"Summary: 1 region, 1 differing byte, {len(version)} bytes compared.\n"),
            (["--ignore-initial=10"], region)):
        got = run(options + ["/proc/version", "copy"], folder)
        expect(got == (1, wanted, ""), f"vextal {shlex.join(options)} /proc/version copy",
               f"  status {got[0]}, wanted 1", f"  stdout {got[1]!r}", f"  wanted {wanted!r}",
               f"  stderr {got[2]!r}")


def main():
    try:
        return run_case(globals(), sys.argv[-1], after=make_writable)
    except Skipped as why:
        print(f"SKIP: {why}")
        return 77


if __name__ == "__main__":
    sys.exit(main())
