#!/usr/bin/env python3
"""`--archives` walks two names as trees in which every archive is a directory of its
members, `NAME!`, and every compressed file that holds no archive a directory of its one
member. The oracle: `vextal --archives OPTIONS A B` writes what `vextal --recursive OPTIONS
A! B!` writes on the two unpacked by bsdtar, nested archives unpacked in their place,
stdout, stderr and status, on one thread and on four, TMPDIR left empty. Checked that way:
a table of generated pairs of archives, one row a format and a compression, with options
drawn for the row; an archive against a directory; two directories holding archives;
a pair of .deb packages against `ar x` and `tar -x`; names that lead out of the archive;
an mtree text that names a FIFO. And the inputs that must fail in their own way: a
truncated .tar.gz on either side, a stored zip member with a bad CRC, tar in tar 40 deep,
Ctrl-C in the middle of a large member.

Usage: archives.py VEXTAL CASE   (one CTest test per case_ function; 77 means the case
cannot run here; VEXTAL_SEED=N repeats a run, whose seed is printed)
"""
import bz2
import ctypes
import gzip
import io
import lzma
import os
import random
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case, run_tool  # noqa: E402
from tree_fixtures import Link, build  # noqa: E402


class Skipped(Exception):
    """What a case needs is missing here: the case exits with 77."""


VEXTAL = os.path.abspath(sys.argv[1])
TIMEOUT = 20
FIFO_TIMEOUT = 10  # an mtree reader would open the FIFO and wait for its writer for ever
SHOWN_FAILURES = 5
# bsdtar writes UTF-8 names, flagged as such in zip, whatever the caller's locale.
PACKING = dict(os.environ, LC_ALL="C.UTF-8")


# ---- the tool ------------------------------------------------------------------


def run(arguments, folder, environment=None, timeout=TIMEOUT):
    return run_tool([VEXTAL] + arguments, folder, environment, timeout=timeout)


def known(got, arguments):
    """`got`, once it is clear the tool took --archives: a tool without it fails here."""
    expect("Unknown option" not in got[2],
           f"vextal {shlex.join(arguments)}: --archives is not an option of this tool",
           got[2])
    return got


def run_archives(arguments, folder, threads, scratch):
    """The tool with --archives first, TMPDIR a fresh folder: its outputs, and the names
    it left in TMPDIR."""
    temporary = tempfile.mkdtemp(dir=scratch)
    environment = dict(os.environ, VEXTAL_THREADS=threads, TMPDIR=temporary)
    arguments = ["--archives"] + arguments
    got = known(run(arguments, folder, environment), arguments)
    left = os.listdir(temporary)
    shutil.rmtree(temporary)
    return got, left


def short_diff(wanted, got):
    """The first lines where two outputs part."""
    wanted_lines, got_lines = wanted.split("\n"), got.split("\n")
    for n, (a, b) in enumerate(zip(wanted_lines, got_lines)):
        if a != b:
            return f"  line {n + 1}: wanted {a!r}\n  line {n + 1}:    got {b!r}"
    return f"  wanted {len(wanted_lines)} lines, got {len(got_lines)}"


def against_unpacked(label, options, packed, roots, unpacked, scratch, failures):
    """`--archives OPTIONS ROOTS` in the folder `packed` against `--recursive OPTIONS
    ROOTS!` in the folder `unpacked` (ROOTS! being each archive root's name with "!"
    appended), on one thread and on four: the failures are added to `failures`. Returns
    the reference's outputs, which must be a walk without errors."""
    reference_roots = [root + "!" if os.path.isfile(os.path.join(packed, root)) else root
                       for root in roots]
    wanted = None
    for threads in ("1", "4"):
        wanted = run(["--recursive"] + options + reference_roots, unpacked,
                     dict(os.environ, VEXTAL_THREADS=threads))
        expect(wanted[0] in (0, 1, 2) and wanted[2] == "",
               f"{label}: the reference walk failed: vextal --recursive "
               f"{shlex.join(options + reference_roots)}", wanted)
        got, left = run_archives(options + roots, packed, threads, scratch)
        arguments = f"vextal --archives {shlex.join(options + roots)} (VEXTAL_THREADS={threads})"
        if got != wanted:
            failures.append(f"{label}: {arguments}\n"
                            f"  status {got[0]}, wanted {wanted[0]}\n"
                            f"  stderr {got[2][:300]!r}\n  wanted {wanted[2]!r}\n"
                            + short_diff(wanted[1], got[1]))
        if left:
            failures.append(f"{label}: {arguments} left {left} in TMPDIR")
    return wanted


# ---- what trees hold ------------------------------------------------------------
# A tree is a dict of names as in tree_fixtures, and two more kinds: an archive packed
# from a tree of its own, and a compressed file that holds bytes, no archive.


class Packed:
    """An archive of `tree` in `form` (a key of FORMATS), compressed by `squeeze` (a key
    of COMPRESSIONS); `implied`: no entries for the directories, which the members' paths
    imply; `dotted`: names stored as "./name", after a root entry "./"."""

    def __init__(self, form, squeeze, tree, implied=False, dotted=False):
        self.form, self.squeeze, self.tree = form, squeeze, tree
        self.implied, self.dotted = implied, dotted


class Squeezed:
    def __init__(self, squeeze, data):
        self.squeeze, self.data = squeeze, data


class HardLink:
    """A tar hard link to the regular file at `target`, a path from the archive's root."""

    def __init__(self, target):
        self.target = target


FORMATS = {
    "ustar": ["--format=ustar"],
    "pax": ["--format=pax"],
    "gnutar": ["--format=gnutar"],
    "cpio-newc": ["--format=newc"],
    "cpio-odc": ["--format=odc"],
    "zip": ["--format=zip"],
    "zip-stored": ["--format=zip", "--options=zip:compression=store"],
    "7z": ["--format=7zip"],
    # Rock Ridge keeps the names whole: spaces, UTF-8, case, a leading "-".
    "iso9660": ["--format=iso9660", "--options=iso9660:rockridge"],
}
TAR_FORMATS = ("ustar", "pax", "gnutar")
# name: bsdtar's option, the suffix a compressed file that holds no archive loses
COMPRESSIONS = {
    "": ([], None),
    "gzip": (["--gzip"], ".gz"),
    "bzip2": (["--bzip2"], ".bz2"),
    "xz": (["--xz"], ".xz"),
    "lzma": (["--lzma"], ".lzma"),
    "zstd": (["--zstd"], ".zst"),
    "lz4": (["--lz4"], ".lz4"),
    "compress": (["-Z"], ".Z"),
}
SUFFIXES = [suffix for _, suffix in COMPRESSIONS.values() if suffix]


def readable(form, squeeze):
    """A 7z archive's headers are at its end, found by seeking, which a compressed stream
    cannot do: libarchive reads no compressed 7z, so none is made."""
    return not (form == "7z" and squeeze)


ROWS = [(form, squeeze) for form in FORMATS for squeeze in COMPRESSIONS
        if readable(form, squeeze)]


def member_name(name):
    """The one member of a compressed file that holds no archive."""
    for suffix in SUFFIXES:
        if name.endswith(suffix) and len(name) > len(suffix):
            return name[:-len(suffix)]
    return name


# ---- making trees on disk --------------------------------------------------------


def bsdtar(arguments, folder):
    done = subprocess.run(["bsdtar"] + arguments, cwd=folder, capture_output=True,
                          env=PACKING)
    expect(done.returncode == 0, f"bsdtar {shlex.join(arguments)} in {folder}: status "
           f"{done.returncode}", done.stderr.decode(errors="replace"))


def pack(node, path, rng):
    """Writes the archive `node` (a Packed) at `path`: its tree made beside it, its
    entries listed in a random order (the walk sorts them)."""
    stage = path + ".stage"
    make(stage, node.tree, rng)
    entries = []
    for top, folders, files in os.walk(stage):
        here = os.path.relpath(top, stage)
        for name in folders + files:
            full = os.path.join(top, name)
            if node.implied and os.path.isdir(full) and not os.path.islink(full):
                continue
            entries.append(os.path.normpath(os.path.join(here, name)))
    rng.shuffle(entries)
    if node.dotted:
        entries = ["."] + ["./" + entry for entry in entries]
    with open(path + ".list", "wb") as f:
        f.write(b"".join(os.fsencode(entry) + b"\0" for entry in entries))
    bsdtar(["-c", "-n", "--null", "-T", path + ".list", "-f", path]
           + FORMATS[node.form] + COMPRESSIONS[node.squeeze][0], stage)
    os.remove(path + ".list")
    shutil.rmtree(stage)


# The compressors' own programs for a file of plain bytes, where there is one: bsdtar's
# raw format with lz4 has crashed on some inputs.
COMPRESSORS = {"gzip": ["gzip", "-c"], "bzip2": ["bzip2", "-c"], "xz": ["xz", "-c"],
               "lzma": ["xz", "--format=lzma", "-c"], "zstd": ["zstd", "-q", "-c"],
               "lz4": ["lz4", "-q", "-c"]}


def squeeze_file(node, path):
    program = COMPRESSORS.get(node.squeeze)
    if program is not None and shutil.which(program[0]):
        with open(path, "wb") as f:
            done = subprocess.run(program, input=node.data, stdout=f, stderr=subprocess.PIPE)
        expect(done.returncode == 0, f"{program[0]} of {path}: status {done.returncode}",
               done.stderr.decode(errors="replace"))
        return
    raw = path + ".raw"
    os.mkdir(raw)
    with open(os.path.join(raw, "data"), "wb") as f:
        f.write(node.data)
    bsdtar(["-c", "--format=raw", "-f", path] + COMPRESSIONS[node.squeeze][0] + ["data"], raw)
    shutil.rmtree(raw)


def make(path, tree, rng, root=None):
    """Makes `tree` at `path`: folders, files and links first, then the hard links, which
    need their targets."""
    root = root or path
    os.mkdir(path)
    later = []
    for name, node in tree.items():
        at = os.path.join(path, name)
        if isinstance(node, Packed):
            pack(node, at, rng)
        elif isinstance(node, Squeezed):
            squeeze_file(node, at)
        elif isinstance(node, HardLink):
            later.append((at, node))
        elif isinstance(node, dict):
            make(at, node, rng, root)
        else:
            build(at, node)
    for at, node in later:
        os.link(os.path.join(root, node.target), at)


# ---- the reference: archives unpacked as the walk must see them ----------------------


def decompressed(data):
    """The bytes of a compressed file, or None when `data` is not compressed."""
    def tool(command):
        done = subprocess.run(command, input=data, capture_output=True)
        expect(done.returncode == 0, f"{command[0]} could not decompress", done.stderr)
        return done.stdout
    if data[:2] == b"\x1f\x8b":
        return gzip.decompress(data)
    if data[:2] == b"\x1f\x9d":
        return tool(["gzip", "-dc"])
    if data[:3] == b"BZh":
        return bz2.decompress(data)
    if data[:6] == b"\xfd7zXZ\0":
        return lzma.decompress(data, lzma.FORMAT_XZ)
    if data[:3] == b"\x5d\0\0":
        return lzma.decompress(data, lzma.FORMAT_ALONE)
    if data[:4] == b"\x28\xb5\x2f\xfd":
        return tool(["zstd", "-dcq"])
    if data[:4] == b"\x04\x22\x4d\x18":
        return tool(["lz4", "-dcq"])
    return None


def is_archive(data):
    """Whether `data` is an archive of a format the generators write, or a .deb."""
    return data[257:262] == b"ustar" or data[:6] in (b"070701", b"070702", b"070707") \
        or data[:4] in (b"PK\x03\x04", b"PK\x05\x06") or data[:6] == b"7z\xbc\xaf\x27\x1c" \
        or data[32769:32774] == b"CD001" or data[:8] == b"!<arch>\n"


# What no generated plain file may start with: the first byte of a compression's or an
# archive's signature (zip, cpio, 7z, ar, mtree and the rest libarchive knows), so that a
# file of random bytes is never taken for one.
SIGNATURE_BYTES = b"\x1f\x5d\x28\x04\x02\x89\xed\xfd\xc7\x71BP07!#LRMxW"


def plain(data):
    return b"\xaa" + data[1:] if data and data[0] in SIGNATURE_BYTES else data


def unpack_tree(source, target):
    """Copies the tree `source` to `target`, every archive in it as the directory NAME!
    of its members and every compressed file that holds no archive as NAME! holding its
    one member; hard links become files of their own."""
    os.mkdir(target)
    for entry in os.scandir(source):
        here, there = entry.path, os.path.join(target, entry.name)
        if entry.is_symlink():
            os.symlink(os.readlink(here), there)
        elif entry.is_dir():
            unpack_tree(here, there)
        elif entry.is_file():
            unpack_file(here, there)
        else:
            raise Failure(f"the reference met {here}, neither a folder, a file nor a link")


def unpack_file(source, target):
    with open(source, "rb") as f:
        data = f.read()
    inner = decompressed(data)
    if is_archive(data if inner is None else inner):
        unpack_archive(source, target + "!")
    elif inner is not None:
        os.mkdir(target + "!")
        with open(os.path.join(target + "!", member_name(os.path.basename(target))),
                  "wb") as f:
            f.write(inner)
    else:
        shutil.copyfile(source, target)


def unpack_archive(source, target):
    """bsdtar unpacks into a scratch folder; the copy from there makes nested archives
    folders and hard links files."""
    scratch = target + ".scratch"
    os.mkdir(scratch)
    bsdtar(["-x", "--no-same-owner", "-f", os.path.abspath(source)], scratch)
    unpack_tree(scratch, target)
    for top, folders, files in os.walk(scratch):  # ISO 9660 members are read-only
        os.chmod(top, 0o755)
    shutil.rmtree(scratch)


def unpacked(folder, names, into):
    """The names of `folder` unpacked into the folder `into`, an archive as NAME!."""
    os.mkdir(into)
    for name in names:
        here = os.path.join(folder, name)
        if os.path.isfile(here):
            unpack_file(here, os.path.join(into, name))
        else:
            unpack_tree(here, os.path.join(into, name))


def paths_of(folder):
    """Every path below `folder`, folders with a trailing "/"."""
    found = set()
    for entry in os.scandir(folder):
        if entry.is_dir(follow_symlinks=False):
            found |= {entry.name + "/"} | {entry.name + "/" + path for path in paths_of(entry.path)}
        else:
            found.add(entry.name)
    return found


def expected_paths(tree, prefix="", implied=False):
    """The paths the contract says the walk meets in `tree` where it lies in an archive
    with no directory entries (`implied`) or not: what the reference must hold too."""
    found = set()
    for name, node in tree.items():
        path = prefix + name
        if isinstance(node, Packed):
            found.add(path + "!/")
            found |= expected_paths(node.tree, path + "!/", node.implied)
        elif isinstance(node, Squeezed):
            found |= {path + "!/", path + "!/" + member_name(name)}
        elif isinstance(node, dict):
            inside = expected_paths(node, path + "/", implied)
            if inside or not implied:  # a folder with no member below it has no entry
                found |= inside | {path + "/"}
        else:
            found.add(path)
    return found


def held_to_model(reference, model, label):
    """The reference has exactly the names the model's archives must show."""
    wanted, got = expected_paths(model), paths_of(reference)
    expect(wanted == got, f"{label}: the unpacked reference is not what the trees hold",
           f"  missing {sorted(wanted - got)[:8]}", f"  extra {sorted(got - wanted)[:8]}")


# ---- generated pairs -------------------------------------------------------------

NAME_LETTERS = "abcXYZ019 -._\u00e9\u65e5"


def random_name(rng, taken):
    while True:
        name = "".join(rng.choice(NAME_LETTERS) for _ in range(rng.randint(1, 7)))
        if rng.random() < 0.1:
            name = "-" + name
        # No name ends as a compressed file's name may: the member would depend on it.
        if name not in taken and name.strip(".") and name.strip() \
                and not any(name.endswith(suffix) for suffix in SUFFIXES):
            taken.add(name)
            return name


def random_data(rng):
    if rng.random() < 0.5:
        return plain(rng.randbytes(rng.randint(0, 3000)))
    return bytes(rng.choices(b"abcdefgh \n", k=rng.randint(0, 3000)))


def changed_copy(rng, data):
    """`data` unchanged, with a few bytes changed, or cut or grown at the end."""
    roll = rng.random()
    if roll < 0.3 or not data:
        return data
    changed = bytearray(data)
    if roll < 0.8:
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(changed))
            for i in range(at, min(len(changed), at + rng.choice([1, 1, 2, 5, 9]))):
                changed[i] = (changed[i] + rng.randrange(1, 256)) % 256
    elif roll < 0.9:
        del changed[rng.randrange(len(changed)):]
    else:
        changed += rng.randbytes(rng.randint(1, 20))
    return plain(bytes(changed))


def random_pair(rng, budget, level, archives, forms, prefix=""):
    """Two trees of about `budget` entries, changed and original. `level` counts the
    archives above (a nested one is made while fewer than `archives`); `forms` are the
    formats of the archive the trees will be in (hard links only in tar), `prefix` the
    trees' path from its root."""
    new, old, taken = {}, {}, set()
    while budget > 0:
        name = random_name(rng, taken)
        roll = rng.random()
        side = rng.random()
        if roll < 0.15:
            sub = random_pair(rng, rng.randint(1, max(1, budget // 2)), level, archives,
                              forms, prefix + name + "/")
            budget -= 4
        elif roll < 0.22 and level < archives:
            # Mostly one format on both sides, now and then two (a zip against a tar).
            form, squeeze = rng.choice(ROWS)
            both_forms = (form, rng.choice([form, form, rng.choice(
                [other for other in FORMATS if readable(other, squeeze)])]))
            inner = random_pair(rng, rng.randint(2, 8), level + 1, archives, both_forms)
            sub = tuple(Packed(f, squeeze, with_member(tree), rng.random() < 0.3,
                               rng.random() < 0.3) for f, tree in zip(both_forms, inner))
            budget -= 4
        elif roll < 0.28:
            squeeze = rng.choice([s for s in COMPRESSIONS if s])
            data = random_data(rng)
            if rng.random() < 0.6:
                name = name + COMPRESSIONS[squeeze][1]
            sub = (Squeezed(squeeze, changed_copy(rng, data)), Squeezed(squeeze, data))
            budget -= 1
        elif roll < 0.34:
            targets = [rng.choice(["x", "../x", "a b", "nowhere", "d/\u00e9"]) for _ in "ab"]
            sub = (Link(targets[0]), Link(targets[rng.randrange(2)]))
            budget -= 1
        elif roll < 0.37:
            sub = ({}, {})
        elif roll < 0.40:
            sub = (b"", b"" if rng.random() < 0.5 else random_data(rng))
        else:
            data = random_data(rng)
            sub = (changed_copy(rng, data), data)
            budget -= 1
        if side < 0.88:
            new[name], old[name] = sub
        else:
            (new if side < 0.94 else old)[name] = sub[0 if side < 0.94 else 1]
    if all(form in TAR_FORMATS for form in forms):
        add_hard_links(rng, new, old, prefix)
    return new, old


def with_member(tree):
    """`tree` with a file in it: a tar of no member is blocks of zeros, which a reader
    may take for an archive or not."""
    if not any(isinstance(node, bytes) for node in tree.values()):
        tree[" member"] = b"x"
    return tree


def add_hard_links(rng, new, old, prefix):
    """A hard link or two, to files of this level: on both sides, or a link against a
    file of the same bytes, or against another file."""
    files = [name for name in set(new) & set(old)
             if isinstance(new[name], bytes) and isinstance(old[name], bytes)]
    for _ in range(min(len(files), rng.randint(0, 2))):
        target = rng.choice(files)
        name = random_name(rng, set(new) | set(old))
        roll = rng.random()
        new[name] = HardLink(prefix + target)
        old[name] = HardLink(prefix + target) if roll < 0.5 else \
            old[target] if roll < 0.8 else random_data(rng)


def generated_archives(rng, form, squeeze, files):
    """Two archives of one form, `files` entries or so, archives nested two deep."""
    new, old = random_pair(rng, files, 1, 3, (form,))
    return (Packed(form, squeeze, with_member(new), rng.random() < 0.3, rng.random() < 0.3),
            Packed(form, squeeze, with_member(old), rng.random() < 0.3, rng.random() < 0.3))


def kinds_in(tree, found, depth=0):
    """Adds to `found` what the generators meant to make and `tree` holds."""
    for name, node in tree.items():
        found.update(k for k, there in (
            ("leading -", name.startswith("-")), ("space", " " in name),
            ("UTF-8", not name.isascii()), ("hard link", isinstance(node, HardLink)),
            ("symbolic link", isinstance(node, Link)), ("empty file", node == b""),
            ("empty folder", node == {}), ("compressed file", isinstance(node, Squeezed)),
            ("archive two below", isinstance(node, Packed) and depth >= 1)) if there)
        if isinstance(node, Packed):
            found.update(k for k, there in (("implied folders", node.implied),
                                            ("./ names", node.dotted)) if there)
            kinds_in(node.tree, found, depth + 1)
        elif isinstance(node, dict):
            kinds_in(node, found, depth)


KINDS = {"leading -", "space", "UTF-8", "hard link", "symbolic link", "empty file",
         "empty folder", "compressed file", "archive two below", "implied folders",
         "./ names"}


def names_in(tree):
    for name, node in tree.items():
        if isinstance(node, (Packed, Squeezed)):
            yield name + "!"
            if isinstance(node, Packed):
                yield from names_in(node.tree)
        else:
            yield name
            if isinstance(node, dict):
                yield from names_in(node)


def drawn_options(rng, names):
    options = [flag for flag in ("-b", "-o", "--summary", "--json", "--brief", "--align")
               if rng.random() < 0.3]
    if rng.random() < 0.3:
        options.append(f"-{rng.choice([1, 3, 20, 200])}")
    # A pattern matches an archive's name as stored, without the "!" of its folder; on
    # the unpacked trees it would meet "NAME!". Only patterns that no archive's name
    # matches either way, or matches both ways, hold the two walks to one answer.
    stored = {name[:-1] for name in names if name.endswith("!")}
    plain = sorted(name for name in names if not name.endswith("!") and name not in stored)
    if rng.random() < 0.3:
        options.append("--exclude=" + rng.choice(plain + ["[a-c]*", "*x*"]))
    rng.shuffle(options)
    return options


def seeded():
    seed = int(os.environ.get("VEXTAL_SEED", random.randrange(1 << 32)))
    print(f"seed {seed} (VEXTAL_SEED={seed} repeats it)")
    return random.Random(seed)


def need_bsdtar():
    if shutil.which("bsdtar") is None:
        raise Skipped("no bsdtar here (Debian: libarchive-tools)")
    for tool in ("zstd", "lz4", "gzip"):
        if shutil.which(tool) is None:
            raise Skipped(f"no {tool} here, which the reference decompresses with")


def suffix_of(form, squeeze):
    base = {"ustar": ".tar", "pax": ".tar", "gnutar": ".tar", "cpio-newc": ".cpio",
            "cpio-odc": ".cpio", "zip": ".zip", "zip-stored": ".zip", "7z": ".7z",
            "iso9660": ".iso"}[form]
    return base + (COMPRESSIONS[squeeze][1] or "")


# ---- cases -----------------------------------------------------------------------


def case_formats(folder):
    """A row for each format and compression: generated archives against their unpacked
    trees, with options drawn for the row."""
    need_bsdtar()
    rng = seeded()
    failures, statuses, seen, kinds = [], {}, [], set()
    for index, (form, squeeze) in enumerate(ROWS):
        row = os.path.join(folder, str(index))
        packed = os.path.join(row, "packed")
        os.makedirs(packed)
        new, old = generated_archives(rng, form, squeeze, rng.randint(12, 30))
        # Names that say nothing of the format, or the wrong thing, now and then: the
        # content decides.
        suffix = rng.choice([suffix_of(form, squeeze)] * 3 + ["", ".txt", ".tar.gz"])
        roots = ["a" + suffix, "b" + suffix]
        model = {}
        kinds_in({"a": new, "b": old}, kinds)
        for root, node in zip(roots, (new, old)):
            pack(node, os.path.join(packed, root), rng)
            model[root] = node
        reference = os.path.join(row, "unpacked")
        unpacked(packed, roots, reference)
        label = f"{form}{'+' + squeeze if squeeze else ''}"
        held_to_model(reference, model, label)
        options = drawn_options(rng, set(names_in(model)))
        wanted = against_unpacked(label, options, packed, roots, reference, folder, failures)
        statuses[wanted[0]] = statuses.get(wanted[0], 0) + 1
        seen.append(wanted[1])
        shutil.rmtree(row)
    print(f"{len(ROWS)} rows; statuses of the references: {dict(sorted(statuses.items()))}")
    expect(not failures, f"{len(failures)} walks differ from the unpacked trees'",
           *failures[:SHOWN_FAILURES])
    expect(statuses.get(1), "no row differed: the trees are too alike", statuses)
    expect(kinds == KINDS, f"the rows hold no {sorted(KINDS - kinds)}")
    expect(any("!/" in out for out in seen), "no reference named a member in a nested archive")


def directory_pair(rng, files):
    """Two directory trees holding archives (nested below them) and compressed files."""
    new, old = random_pair(rng, files, 0, 2, ("zip",))
    name = random_name(rng, set(new) | set(old))
    new[name], old[name] = generated_archives(rng, "pax", "gzip", 8)
    return new, old


def case_archive_against_directory(folder):
    """An archive against a directory, each way round: the directory's own archives are
    entered too."""
    need_bsdtar()
    rng = seeded()
    failures = []
    for index in range(4):
        row = os.path.join(folder, str(index))
        packed = os.path.join(row, "packed")
        os.makedirs(packed)
        form, squeeze = ROWS[rng.randrange(len(ROWS))]
        new, old = directory_pair(rng, rng.randint(12, 25))
        archive = Packed(form, squeeze, new if index % 2 else old)
        names = ["tree.bin", "dir"] if index % 2 else ["dir", "tree.bin"]
        pack(archive, os.path.join(packed, "tree.bin"), rng)
        make(os.path.join(packed, "dir"), old if index % 2 else new, rng)
        reference = os.path.join(row, "unpacked")
        unpacked(packed, names, reference)
        held_to_model(reference, {"tree.bin": archive, "dir": old if index % 2 else new},
                      f"{form}+{squeeze}")
        options = drawn_options(rng, set(names_in(new)) | set(names_in(old)))
        against_unpacked(f"{form}+{squeeze} {names}", options, packed, names, reference,
                         folder, failures)
    expect(not failures, f"{len(failures)} walks differ from the unpacked trees'",
           *failures[:SHOWN_FAILURES])


def case_directories_holding_archives(folder):
    need_bsdtar()
    rng = seeded()
    failures, seen = [], []
    for index in range(4):
        row = os.path.join(folder, str(index))
        packed = os.path.join(row, "packed")
        os.makedirs(packed)
        new, old = directory_pair(rng, rng.randint(15, 30))
        make(os.path.join(packed, "new"), new, rng)
        make(os.path.join(packed, "old"), old, rng)
        reference = os.path.join(row, "unpacked")
        unpacked(packed, ["new", "old"], reference)
        held_to_model(reference, {"new": new, "old": old}, f"trees {index}")
        options = drawn_options(rng, set(names_in(new)) | set(names_in(old)))
        seen.append(against_unpacked(f"trees {index}", options, packed, ["new", "old"],
                                     reference, folder, failures)[1])
    expect(not failures, f"{len(failures)} walks differ from the unpacked trees'",
           *failures[:SHOWN_FAILURES])
    expect(any(".tar.gz!" in out or "!/" in out for out in seen),
           "no walk named a member of an archive")


def build_deb(folder, version, files):
    tree = {"DEBIAN": {"control": (f"Package: demo\nVersion: {version}\nArchitecture: all\n"
                                   f"Maintainer: Nobody <nobody@example.org>\n"
                                   f"Description: demo\n").encode()},
            "usr": {"share": {"demo": files}}}
    stage = os.path.join(folder, "stage-" + version)
    build(stage, tree)
    deb = os.path.join(folder, "demo.deb")
    done = subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, deb],
                          capture_output=True)
    expect(done.returncode == 0, "dpkg-deb --build failed", done.stderr)
    shutil.rmtree(stage)
    members = subprocess.run(["ar", "t", deb], capture_output=True).stdout.decode().split()
    expect(members == ["debian-binary", "control.tar.xz", "data.tar.xz"],
           "not the members of a .deb", members)


def case_deb_packages(folder):
    """Two .deb packages with --summary against what `ar x` and `tar -x` make of them:
    named demo.deb!/control.tar.xz!/... and demo.deb!/data.tar.xz!/..."""
    for tool in ("dpkg-deb", "ar", "tar"):
        if shutil.which(tool) is None:
            raise Skipped(f"no {tool} here")
    packed, reference = os.path.join(folder, "packed"), os.path.join(folder, "unpacked")
    for side, version, files in (
            ("new", "1.1", {"same": b"same\n", "changed": b"version two\n", "only-new": b"n"}),
            ("old", "1.0", {"same": b"same\n", "changed": b"version one\n"})):
        os.makedirs(os.path.join(packed, side))
        build_deb(os.path.join(packed, side), version, files)
        deb = os.path.join(reference, side, "demo.deb!")
        os.makedirs(deb)
        subprocess.run(["ar", "x", os.path.join(packed, side, "demo.deb")], cwd=deb, check=True)
        for member in ("control.tar.xz", "data.tar.xz"):
            os.mkdir(os.path.join(deb, member + "!"))
            subprocess.run(["tar", "-xf", member, "-C", member + "!"], cwd=deb, check=True)
            os.remove(os.path.join(deb, member))
    failures = []
    wanted = against_unpacked("deb", ["--summary"], packed, ["new", "old"], reference, folder,
                              failures)
    expect(not failures, "the packages' walk differs from the unpacked ones'", *failures)
    for line in ("File: new/demo.deb!/control.tar.xz!/control\n",
                 "File: new/demo.deb!/data.tar.xz!/usr/share/demo/changed\n",
                 "Only in new/demo.deb!/data.tar.xz!/usr/share/demo: only-new\n"):
        expect(line in wanted[1], f"the reference has no {line!r}", wanted[1])


def gzipped_tar(members):
    """A .tar.gz of (name, bytes) members, in that order."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def one_line_naming(err, *names):
    lines = err.splitlines()
    return len(lines) == 1 and all(name in lines[0] for name in names)


def case_truncated_tar_gz(folder):
    """A .tar.gz cut short in a member's data, on the changed side then on the original:
    one line naming the archive and the member, status 7 then 8, and the walk goes on to
    the next pair."""
    rng = random.Random(7)
    whole = gzipped_tar([("first", b"same\n"), ("big", rng.randbytes(300_000))])
    for side, data, z in (("whole", whole, b"abcd"), ("cut", whole[:len(whole) * 3 // 5],
                                                      b"abce")):
        build(os.path.join(folder, side), {"bad.tar.gz": data, "z.bin": z})
    for roots, status, region in ((["cut", "whole"], 7, "65\t[ 64 ]"),
                                  (["whole", "cut"], 8, "64\t[ 65 ]")):
        for threads in ("1", "4"):
            got, left = run_archives(roots, folder, threads, folder)
            label = f"vextal --archives {shlex.join(roots)} (VEXTAL_THREADS={threads})"
            expect(got[0] == status and one_line_naming(got[2], "bad.tar.gz", "big"),
                   f"{label}: not status {status} and one line naming bad.tar.gz and big", got)
            expect(f"File: {roots[0]}/z.bin\n000003: {region}\n" in got[1],
                   f"{label}: the walk did not go on to z.bin", got[1])
            expect(not left, f"{label}: TMPDIR holds {left}")


def case_zeros_are_no_archive(folder):
    """A member of zeros alone, which libarchive would take for an empty tar, is a file:
    compared byte for byte, its difference listed where it is. An empty tar (no member at
    all) is compared as the file it is, too."""
    size, at = 8 << 20, 0x5BC001
    changed = bytearray(size)
    changed[at] = 1
    for name, data in (("z2.zip", bytes(changed)), ("z1.zip", bytes(size))):
        with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED) as packed:
            packed.writestr("zero", data)
    got, left = run_archives(["z2.zip", "z1.zip"], folder, "4", folder)
    expect(got == (1, f"File: z2.zip!/zero\n{at:06X}: 01\t[ 00 ]\n", ""),
           "the zeros were not compared as a file", got)
    expect(not left, f"TMPDIR holds {left}")


def case_bad_zip_crc(folder):
    """A stored zip member whose bytes do not match its CRC, on the changed side: one
    line naming the archive and the member, status 7, and the walk goes on."""
    def zipped(members):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
            for name, data in members:
                archive.writestr(name, data)
        return buffer.getvalue()
    good = zipped([("m/x", b"0123456789" * 100), ("n", b"abcd")])
    bad = bytearray(zipped([("m/x", b"0123456789" * 100), ("n", b"abce")]))
    bad[bad.find(b"0123456789") + 500] ^= 1
    build(os.path.join(folder, "new"), {"bad.zip": bytes(bad)})
    build(os.path.join(folder, "old"), {"bad.zip": good})
    got, left = run_archives(["new", "old"], folder, "1", folder)
    expect(got[0] == 7 and one_line_naming(got[2], "bad.zip", "m/x"),
           "not status 7 and one line naming bad.zip and m/x", got)
    expect("File: new/bad.zip!/n\n000003: 65\t[ 64 ]\n" in got[1],
           "the walk did not go on to n", got[1])
    expect(not left, f"TMPDIR holds {left}")


class Watch:
    """inotify on some folders: whether anything in them was opened, read, made, changed
    or removed (Linux only; elsewhere `events` is None)."""

    def __init__(self, folders):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK) if hasattr(self.libc, "inotify_init1") \
            else -1
        everything = 0xFFF  # IN_ACCESS ... IN_DELETE_SELF, IN_OPEN included
        for path in folders if self.fd >= 0 else []:
            self.libc.inotify_add_watch(self.fd, os.fsencode(path), everything)

    def events(self):
        if self.fd < 0:
            return None
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            data = b""
        os.close(self.fd)
        found, at = [], 0
        while at < len(data):
            _, mask, _, size = struct.unpack_from("iIII", data, at)
            found.append((mask, data[at + 16:at + 16 + size].rstrip(b"\0")))
            at += 16 + size
        return found


def case_names_out_of_the_archive(folder):
    """Members named ../outside/canary, /abs/x, one below a link that leads out, and one
    by the absolute path of a folder beside: nothing is written or read outside, run from
    a folder elsewhere. Names with a leading "/" or "./" pair with the same name without
    it, as the unpacked trees show."""
    work, outside, watched, elsewhere = (os.path.join(folder, name) for name in
                                         ("work", "outside", "watched", "elsewhere"))
    for path in (work, outside, watched, elsewhere):
        os.mkdir(path)
    with open(os.path.join(watched, "canary"), "wb") as f:
        f.write(b"SECRET canary\n")
    if os.path.lexists("/abs"):
        raise Skipped("/abs exists here, and a member named /abs/x must not reach it")

    def escaping(data):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
            link = tarfile.TarInfo("esc")
            link.type, link.linkname = tarfile.SYMTYPE, "../outside"
            archive.addfile(link)
            for name in ("../outside/canary", "/abs/x", "esc/canary", "../watched/canary",
                         watched + "/canary", outside + "/made", "ok"):
                info = tarfile.TarInfo(name)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
        return buffer.getvalue()
    for name, data in (("new.tar", b"new bytes\n"), ("old.tar", b"old bytes\n")):
        build(os.path.join(work, name), escaping(data))
    watch = Watch([outside, watched])
    roots = [os.path.join("..", "work", "new.tar"), os.path.join("..", "work", "old.tar")]
    got, left = run_archives(roots, elsewhere, "4", folder)
    events = watch.events()
    expect(got[0] in (0, 1, 2, 5, 6, 7, 8), f"vextal --archives {shlex.join(roots)}: status "
           f"{got[0]}", got[2])
    expect(os.listdir(outside) == [], "something was written outside", os.listdir(outside))
    expect(not os.path.lexists("/abs"), "a member named /abs/x was written there")
    expect(os.listdir(elsewhere) == [] and not left, "something was written in the cwd",
           os.listdir(elsewhere), left)
    expect(events in (None, []), "files outside the archives were touched", events)
    expect("SECRET" not in got[1] + got[2], "the canary outside was read", got[1])
    expect("File: ../work/new.tar!/ok\n" in got[1], "the walk did not compare ok", got[1])

    # /abs/x is abs/x, ./rel/y is rel/y: each pairs with the name stored without them.
    def tar_of(names, data):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
            for name in names:
                info = tarfile.TarInfo(name)
                if name.endswith("/"):
                    info.type = tarfile.DIRTYPE
                    archive.addfile(info)
                    continue
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
        return buffer.getvalue()
    pair = os.path.join(folder, "pair")
    build(pair, {"a.tar": tar_of(["/abs/x", "./rel/y", "./", "top"], b"abcd"),
                 "b.tar": tar_of(["abs/x", "rel/y", "/top"], b"abce")})
    reference = os.path.join(folder, "reference")
    build(reference, {"a.tar!": {"abs": {"x": b"abcd"}, "rel": {"y": b"abcd"}, "top": b"abcd"},
                      "b.tar!": {"abs": {"x": b"abce"}, "rel": {"y": b"abce"}, "top": b"abce"}})
    failures = []
    wanted = against_unpacked("leading / and ./", ["--summary"], pair, ["a.tar", "b.tar"],
                              reference, folder, failures)
    expect(not failures, "names with a leading / or ./ do not pair", *failures)
    expect(wanted[1].endswith(summary_line(3, 3, 0)), "not three differing pairs", wanted[1])
    expect(not os.path.lexists("/abs"), "a member named /abs/x was written there")


def summary_line(pairs, differing, only):
    return (f"Summary: {pairs} pair{'' if pairs == 1 else 's'} compared, {differing} "
            f"differing, {only} only in one tree, 0 errors.\n")


def case_mtree_is_a_plain_file(folder):
    """An mtree text naming a FIFO that has no writer, by a relative and by an absolute
    path, bare, in a tar and gzipped: a plain file, compared as one; the FIFO is never
    opened (the run would wait for its writer)."""
    need_bsdtar()
    work = os.path.join(folder, "work")
    os.mkdir(work)
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)

    def mtree(tag):
        return (f"#mtree\n./fifo type=file\n./f type=file contents={fifo}\n"
                f"# {tag}\n").encode()
    trees = {}
    for side, tag in (("new", "changed"), ("old", "original")):
        text = mtree(tag)
        trees[side] = {"rules.mtree": text, "rules.mtree.gz": Squeezed("gzip", text),
                       "in.tar": Packed("pax", "", {"rules": text})}
    packed = os.path.join(folder, "packed")
    os.mkdir(packed)
    rng = random.Random(1)
    for side, tree in trees.items():
        make(os.path.join(packed, side), tree, rng)
    # The FIFO beside the walk's roots too, where the relative names lead.
    os.mkfifo(os.path.join(packed, "fifo"))
    reference = os.path.join(folder, "unpacked")
    unpacked(packed, ["new", "old"], reference)
    held_to_model(reference, {"new": trees["new"], "old": trees["old"]}, "mtree")
    failures = []
    started = time.monotonic()
    for threads in ("1", "4"):
        wanted = run(["--recursive", "new", "old"], reference,
                     dict(os.environ, VEXTAL_THREADS=threads))
        got = known(run(["--archives", "new", "old"], packed,
                        dict(os.environ, VEXTAL_THREADS=threads), FIFO_TIMEOUT), ["--archives"])
        if got != wanted:
            failures.append(f"VEXTAL_THREADS={threads}: status {got[0]}, wanted {wanted[0]}; "
                            f"stderr {got[2]!r}\n" + short_diff(wanted[1], got[1]))
    print(f"{time.monotonic() - started:.1f} s")
    expect(not failures, "the mtree texts were not compared as plain files", *failures)
    expect("File: new/rules.mtree.gz!/rules.mtree\n" in wanted[1], "no member of the .gz",
           wanted[1])


def nested_tar(depth, payload):
    """l1.tar holding l2.tar ... holding l{depth}.tar, which holds `payload`."""
    data = payload
    for level in range(depth, 0, -1):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
            name = "payload" if level == depth else f"l{level + 1}.tar"
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
        data = buffer.getvalue()
    return data


def case_nested_forty_deep(folder):
    """Tar in tar 40 deep against the folders it would unpack to: the walk stops at its
    limit with one line that says so, and a status that is not a usage error; no
    unbounded descent (a signal), no hang."""
    depth = 40
    with open(os.path.join(folder, "l1.tar"), "wb") as f:
        f.write(nested_tar(depth, b"payload\n"))
    here = os.path.join(folder, "unpacked", "l1.tar!")
    for level in range(2, depth + 1):
        here = os.path.join(here, f"l{level}.tar!")
    os.makedirs(here)
    with open(os.path.join(here, "payload"), "wb") as f:
        f.write(b"payload\n")
    got, left = run_archives(["l1.tar", "unpacked/l1.tar!"], folder, "1", folder)
    lines = got[2].splitlines()
    expect(got[0] >= 0, f"ended by signal {-got[0]}", got[2][:300])
    expect(got[0] != 3, "status 3", got)
    expect(len(lines) == 1 and any(word in lines[0].lower() for word in ("nest", "deep",
                                                                         "limit")),
           "not one line on stderr naming the limit of nesting", got[2][:600])
    expect(not left, f"TMPDIR holds {left}")
    # Three deep, as the generated archives nest, is no limit: walked to the payload.
    with open(os.path.join(folder, "s1.tar"), "wb") as f:
        f.write(nested_tar(3, b"payload\n"))
    got, left = run_archives(["s1.tar", "l1.tar"], folder, "1", folder)
    expect(got == (1, "Only in l1.tar!/l2.tar!/l3.tar!: l4.tar!\n"
                      "Only in s1.tar!/l2.tar!/l3.tar!: payload\n", ""),
           "three levels are not walked to their end", got)


def tar_of_members(members):
    """A plain tar of (name, bytes) members in that order; bytes that are a str are a
    hard link to that name."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            if isinstance(data, str):
                info.type, info.linkname = tarfile.LNKTYPE, data
                archive.addfile(info)
            else:
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def unpacked_members(members):
    """The tree that unpacking (name, bytes) members leaves: a later member of a name in
    the place of the earlier, a hard link with its target's bytes."""
    flat = {}
    for name, data in members:
        flat[name] = flat[data] if isinstance(data, str) else data
    tree = {}
    for name, data in flat.items():
        *folders, last = name.split("/")
        here = tree
        for part in folders:
            here = here.setdefault(part, {})
        here[last] = data
    return tree


def most_held(folder, tool):
    """The most bytes the files under `folder` held at once while `tool` ran, looked at
    every millisecond."""
    most = 0
    while tool.poll() is None:
        held = 0
        for top, _, names in os.walk(folder):
            for name in names:
                try:
                    held += os.stat(os.path.join(top, name)).st_size
                except OSError:
                    pass
        most = max(most, held)
        time.sleep(0.001)
    return most


def case_members_in_step(folder):
    """Members that come up on both sides together are compared as they stream, kept
    nowhere: two archives of a 24 MiB member and 300 small ones in the same order leave
    TMPDIR under 1 MiB all the while. In opposite orders the large member waits there
    (which shows the look at TMPDIR sees it). Either way, and with a hard link to a
    streamed member, a name stored twice on one side, and one side's extra member in the
    middle, the listing is that of the unpacked trees."""
    rng = random.Random(31)
    big = rng.randbytes(24 << 20)
    changed_big = bytearray(big)
    for at in (5, 9 << 20, len(big) - 1):
        changed_big[at] ^= 0x5A
    small = [(f"d{i % 7}/f{i}", rng.randbytes(rng.randrange(1, 3000))) for i in range(300)]
    changed_small = [(name, data + b"!" if i % 40 == 3 else data)
                     for i, (name, data) in enumerate(small)]
    in_step = ([("big", bytes(changed_big))] + changed_small[:150] + [("extra", b"one side")]
               + changed_small[150:] + [("link", "d3/f10"), ("d1/f1", b"stored again")],
               [("big", big)] + small + [("link", "d3/f10")])
    reversed_order = (in_step[0], list(reversed(in_step[1][:-1])) + in_step[1][-1:])
    for label, (changed, original), spooled in (("in step", in_step, False),
                                               ("opposite orders", reversed_order, True)):
        here = os.path.join(folder, label.replace(" ", "_"))
        build(here, {"new.tar": tar_of_members(changed), "old.tar": tar_of_members(original),
                     "new.tar!": unpacked_members(changed),
                     "old.tar!": unpacked_members(original)})
        wanted = run(["--recursive", "new.tar!", "old.tar!"], here)
        temporary = os.path.join(here, "tmp")
        os.mkdir(temporary)
        tool = subprocess.Popen([VEXTAL, "--archives", "new.tar", "old.tar"], cwd=here,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE,
                                env=dict(os.environ, TMPDIR=temporary, VEXTAL_THREADS="4"))
        # The pipes are read beside the look, so that a long listing cannot hold it up.
        outputs = {}
        readers = [threading.Thread(target=lambda n=n, s=s: outputs.__setitem__(n, s.read()))
                   for n, s in (("out", tool.stdout), ("err", tool.stderr))]
        for reader in readers:
            reader.start()
        most = most_held(temporary, tool)
        for reader in readers:
            reader.join()
        got = (tool.wait(), outputs["out"].decode(errors="replace"),
               outputs["err"].decode(errors="replace"))
        expect(got == wanted, f"{label}: not the listing of the unpacked trees\n"
               + short_diff(wanted[1], got[1]), got[0], got[2][:300])
        expect((most > 1 << 20) == spooled,
               f"{label}: TMPDIR held {most} bytes at most", most)
        expect(os.listdir(temporary) == [], f"{label}: TMPDIR holds {os.listdir(temporary)}")


def case_compressed_nothing_or_zeros(folder):
    """A compressed file that holds no bytes, or zeros alone (which libarchive would take
    for an empty tar), is still a compressed file: its one member is compared with the
    other side's, as a root and as a member, streamed in step or kept aside out of it."""
    zeros = bytes(100_000)
    changed_zeros = bytearray(zeros)
    changed_zeros[0x5000] = 1
    changed = [("e.gz", gzip.compress(b"")), ("z.xz", lzma.compress(bytes(changed_zeros))),
               ("n.gz", gzip.compress(b"no longer empty"))]
    original = [("e.gz", gzip.compress(b"was here")), ("z.xz", lzma.compress(zeros)),
                ("n.gz", gzip.compress(b""))]
    for label, members in (("in step", original), ("out of step", list(reversed(original)))):
        here = os.path.join(folder, label.replace(" ", "_"))
        build(here, {"new.tar": tar_of_members(changed), "old.tar": tar_of_members(members),
                     "e.gz": changed[0][1], "n.gz": original[2][1]})
        unpacked(here, ["new.tar", "old.tar", "e.gz", "n.gz"], os.path.join(here, "unpacked"))
        for roots in (["new.tar", "old.tar"], ["e.gz", "n.gz"]):
            wanted = run(["--recursive"] + [root + "!" for root in roots],
                         os.path.join(here, "unpacked"))
            expect(wanted[0] == 1 and "e.gz!" in wanted[1],
                   f"{label}: the unpacked trees hold no member of a compressed file", wanted)
            for threads in ("1", "4"):
                got, left = run_archives(roots, here, threads, here)
                expect(got == wanted, f"{label}, {roots}: not the listing of the unpacked trees"
                       f" (VEXTAL_THREADS={threads})\n" + short_diff(wanted[1], got[1]),
                       got[0], got[2][:300])
                expect(not left, f"{label}: TMPDIR holds {left}")


def case_interrupted_large_member(folder):
    """Ctrl-C while a member of 4 GiB is compared: the tool ends by the signal, soon,
    and TMPDIR is left empty."""
    need_bsdtar()
    if not os.path.isdir("/proc/self/fd"):
        raise Skipped("no /proc here to see when the archive is open")
    stage = os.path.join(folder, "stage")
    os.mkdir(stage)
    with open(os.path.join(stage, "big"), "wb") as f:
        f.truncate(4 << 30)  # holes: read as zeros, packed in 128 KiB
    # ustar stores no holes: the member is 4 GiB of data to decompress.
    bsdtar(["-c", "--format=ustar", "--zstd", "-f", os.path.join(folder, "new.tar.zst"), "big"],
           stage)
    shutil.rmtree(stage)
    shutil.copyfile(os.path.join(folder, "new.tar.zst"), os.path.join(folder, "old.tar.zst"))
    temporary = os.path.join(folder, "tmp")
    os.mkdir(temporary)
    tool = subprocess.Popen([VEXTAL, "--archives", "new.tar.zst", "old.tar.zst"], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE,
                            env=dict(os.environ, TMPDIR=temporary, VEXTAL_THREADS="4"))
    archive = os.path.join(folder, "new.tar.zst")
    deadline, reading = time.monotonic() + TIMEOUT, False
    while not reading and tool.poll() is None and time.monotonic() < deadline:
        reading = has_open(tool.pid, archive)
        time.sleep(0.001)
    if reading:
        time.sleep(0.05)  # into the member, which takes far longer to read
        tool.send_signal(signal.SIGINT)
    try:
        out, err = tool.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.communicate()
        raise Failure(f"still running {TIMEOUT} s after Ctrl-C")
    known((tool.returncode, out.decode(errors="replace"), err.decode(errors="replace")),
          ["--archives"])
    expect(reading, "the tool never opened the archive",
           tool.returncode, err.decode(errors="replace"))
    expect(tool.returncode == -signal.SIGINT, f"not ended by SIGINT: {tool.returncode}",
           err.decode(errors="replace"))
    expect(os.listdir(temporary) == [], f"TMPDIR holds {os.listdir(temporary)}")


def has_open(pid, path):
    """Whether process `pid` has `path` open (Linux's /proc)."""
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
        except OSError:
            continue
    return False


def main():
    try:
        return run_case(globals(), sys.argv[-1])
    except Skipped as why:
        print(f"SKIP: {why}")
        return 77


if __name__ == "__main__":
    sys.exit(main())
