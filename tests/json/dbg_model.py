#!/usr/bin/env python3
"""--json against a plain model of what it must write. The model takes the region rule
straight from its words and builds each object as a dict; the tool's lines are parsed and
compared with it object for object, and each line must be one object, in UTF-8, with no
key twice, ending in a single "\\n", that Python's json and (where it is installed) jq
both read. The runs: generated pairs (scattered substitutions, unequal lengths, -b, -o,
limits small enough to refuse, equal and unequal skips, --bytes, --brief, names that are
not UTF-8 or hold an accent, spaces, quotes, backslashes, newlines and control
characters); a walk of two trees with every kind of object, with and without --brief, on
one thread and on four; the git driver's renames, modes and lengths; files that cannot be
opened; misuse, which writes nothing on standard output; --color=always, which colours
nothing; and a stop request in the middle of a long listing into a pipe read slowly,
after which every line that came is whole.

Usage: json_model.py VEXTAL CASE   (one CTest test per case_ function; VEXTAL_SEED=N
repeats a run, whose seed is printed)
"""
import base64
import json
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case  # noqa: E402
from tree_fixtures import Fifo, Link, build  # noqa: E402

VEXTAL = os.path.abspath(sys.argv[1])
KIB = 1024
MIB = 1024 * KIB
BLOCK = 256 * KIB  # what the tool reads at a time: a region across it is kept apart
DEFAULT_LIMIT = 88
TIMEOUT = 60
SHOWN_FAILURES = 5
ALPHABET = b'abcdefgh "\\\x00\x01\n\x1b\x7f\x80\xff'

# Names a pair's files get: plain, with spaces, an accent, JSON's own specials, controls
# (an escape among them, which must never reach the output raw), and byte strings that
# are not UTF-8 (a lone continuation byte, a truncated sequence, an overlong form, a
# surrogate, a code point past U+10FFFF) beside one that is (four bytes).
NAMES = [
    b"changed", b"original", b"two words", "\u00e9t\u00e9 caf\u00e9".encode(),
    b'say "hi"', b"back\\slash", b"new\nline", b"tab\tand\rreturn", b"\x01\x1b[31m\x1f\x7f",
    b"\xff\xfe", b"\x80lone", b"cut\xc3", b"overlong\xc0\xaf", b"surrogate\xed\xa0\x80",
    b"past\xf4\x90\x80\x80", "smile \U0001f600".encode(),
]


# ---- the model ---------------------------------------------------------------


def path_object(name):
    """A name as the objects give it: its text when it is UTF-8, else its bytes in base64."""
    try:
        return {"text": name.decode("utf-8")}
    except UnicodeDecodeError:
        return {"bytes": base64.b64encode(name).decode("ascii")}


def next_difference(a, b, at, end):
    """The first place from `at` to `end` where a and b differ, or `end`; a page at a time,
    so that large equal stretches cost little here."""
    while at < end:
        stop = min(end, at + 4096)
        if a[at:stop] != b[at:stop]:
            while a[at] == b[at]:
                at += 1
            return at
        at = stop
    return end


def region_spans(a, b):
    """(start, size) of each region over the common length: a region opens at a differing
    byte and takes in runs of one or two equal bytes between differing ones; three equal
    bytes in a row, or the end, end it at its last differing byte."""
    common = min(len(a), len(b))
    spans = []
    at = next_difference(a, b, 0, common)
    while at < common:
        last = at
        probe = at + 1
        while probe < common and probe - last <= 3:
            if a[probe] != b[probe]:
                last = probe
            probe += 1
        spans.append((at, last - at + 1))
        at = next_difference(a, b, last + 1, common)
    return spans


def cut(data, skip, byte_limit):
    rest = data[skip:]
    return rest if byte_limit is None else rest[:byte_limit]


def pair_objects(names, contents, skips=(0, 0), byte_limit=None, limit=DEFAULT_LIMIT,
                 in_tree=False, brief=False):
    """The objects of one pair and its status. A single run always begins; a pair of a
    walk shows only when something differs, and there files of different lengths differ
    (status 1) however well their common part agrees. With --brief a pair that differs in
    any byte or in length is one differ object, and one that does not writes nothing."""
    sides = [cut(contents[i], skips[i], byte_limit) for i in (0, 1)]
    if brief:
        if sides[0] == sides[1]:
            return [], 0
        return [{"type": "differ", "changed": {"path": path_object(names[0])},
                 "original": {"path": path_object(names[1])}}], 1
    spans = region_spans(*sides)
    lengths_differ = in_tree and len(sides[0]) != len(sides[1])
    if in_tree and not spans and not lengths_differ:
        return [], 0
    objects = [{"type": "begin", "changed": {"path": path_object(names[0])},
                "original": {"path": path_object(names[1])}}]
    differing = 0
    for start, size in spans:
        offsets = [skips[0] + start, skips[1] + start]
        if size > limit:
            objects.append({"type": "refused", "path": path_object(names[0]),
                            "changed": {"offset": offsets[0]},
                            "original": {"offset": offsets[1]}, "size": size, "limit": limit})
            objects.append({"type": "end", "status": 2})
            return objects, 2
        pieces = [side[start:start + size] for side in sides]
        objects.append({"type": "region", "path": path_object(names[0]),
                        "changed": {"offset": offsets[0], "bytes": pieces[0].hex()},
                        "original": {"offset": offsets[1], "bytes": pieces[1].hex()}})
        differing += sum(x != y for x, y in zip(*pieces))
    status = 1 if spans or lengths_differ else 0
    objects.append({"type": "end", "status": status, "regions": len(spans),
                    "differing_bytes": differing, "compared": min(map(len, sides)),
                    "changed": {"length": len(sides[0])}, "original": {"length": len(sides[1])}})
    return objects, status


def kind_name(node):
    if isinstance(node, bytes):
        return "regular file" if node else "regular empty file"
    if isinstance(node, dict):
        return "directory"
    return "symbolic link" if isinstance(node, Link) else "fifo"


def joined(path, name):
    return path + name if path.endswith(b"/") else path + b"/" + name


def walk_objects(trees, roots, skips=(0, 0), byte_limit=None, limit=DEFAULT_LIMIT,
                 brief=False):
    """The objects of a walk of two trees (dicts of byte names: bytes a file, a dict a
    folder, Link, Fifo) and its status: the union of each folder's names in byte order,
    depth first, two folders entered in place, the summary last."""
    objects = []
    counts = {"pairs": 0, "differing": 0, "only_in_one": 0, "errors": 0}
    state = {"refused": False}

    def walk(nodes, paths):
        for name in sorted(set(nodes[0]) | set(nodes[1])):
            entries = [side.get(name) for side in nodes]
            here = [joined(paths[i], name) for i in (0, 1)]
            if None in entries:
                side = 0 if entries[1] is None else 1
                objects.append({"type": "only_in", "side": ("changed", "original")[side],
                                "path": path_object(here[side])})
                counts["only_in_one"] += 1
                continue
            if all(isinstance(entry, dict) for entry in entries):
                walk(entries, here)
                continue
            counts["pairs"] += 1
            if all(isinstance(entry, bytes) for entry in entries):
                found, status = pair_objects(here, entries, skips, byte_limit, limit, True,
                                             brief)
                objects.extend(found)
                state["refused"] = state["refused"] or status == 2
                counts["differing"] += status != 0
            elif all(isinstance(entry, Link) for entry in entries):
                if entries[0].target != entries[1].target:
                    objects.append({"type": "links_differ",
                                    "changed": {"path": path_object(here[0]),
                                                "target": path_object(entries[0].target)},
                                    "original": {"path": path_object(here[1]),
                                                 "target": path_object(entries[1].target)}})
                    counts["differing"] += 1
            else:
                objects.append({"type": "kinds_differ",
                                "changed": {"path": path_object(here[0]),
                                            "kind": kind_name(entries[0])},
                                "original": {"path": path_object(here[1]),
                                             "kind": kind_name(entries[1])}})
                counts["differing"] += 1

    walk(trees, roots)
    status = 2 if state["refused"] else 1 if counts["differing"] or counts["only_in_one"] else 0
    objects.append(dict({"type": "summary", "status": status}, **counts))
    return objects, status


# ---- reading what the tool wrote ---------------------------------------------


def no_key_twice(pairs):
    keys = [key for key, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ValueError(f"a key twice: {keys}")
    return dict(pairs)


def json_lines(out):
    """The objects of standard output, each line checked to be one JSON object in UTF-8
    ending in a single "\\n"; jq, where it is installed, must read the same objects."""
    open("/tmp/tail.bin","wb").write(out[-300:]); open("/tmp/len.txt","w").write(str(len(out))); expect(out == b"" or out.endswith(b"\n"), "the output does not end with a line's end",
           out[-80:])
    lines = out.split(b"\n")[:-1]
    objects = []
    for number, line in enumerate(lines, 1):
        try:
            value = json.loads(line.decode("utf-8"), object_pairs_hook=no_key_twice)
        except (UnicodeDecodeError, ValueError) as error:
            raise Failure(f"line {number} is not one JSON object: {error}", line[:200])
        expect(isinstance(value, dict) and line == line.strip(),
               f"line {number} is not an object alone on its line", line[:200])
        objects.append(value)
    if shutil.which("jq") is not None and lines:
        done = subprocess.run(["jq", "-c", "."], input=out, capture_output=True, timeout=TIMEOUT)
        expect(done.returncode == 0, "jq cannot read the output", done.stderr.decode())
        read = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
        expect(canonical(read) == canonical(objects), "jq reads other objects than Python's json")
    return objects


def canonical(objects):
    """Objects as comparable text: 1 and 1.0, or 1 and true, are not the same here."""
    return [json.dumps(value, sort_keys=True) for value in objects]


def run(arguments, folder, environment=None):
    done = subprocess.run([VEXTAL] + arguments, cwd=folder, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=environment)
    return done.returncode, done.stdout, done.stderr


def shown(arguments):
    return shlex.join(a.decode(errors="backslashreplace") if isinstance(a, bytes) else a
                      for a in arguments)


def mismatch(arguments, wanted, got, status, wanted_status):
    """What differs between the wanted and the got objects, for a failure's message."""
    lines = [f"vextal {shown(arguments)}: status {status}, wanted {wanted_status}"]
    wanted, got = canonical(wanted), canonical(got)
    for number in range(max(len(wanted), len(got))):
        w = wanted[number] if number < len(wanted) else "(nothing)"
        g = got[number] if number < len(got) else "(nothing)"
        if w != g:
            lines += [f"  object {number + 1}: {g[:300]}", f"  wanted    {w[:300]}"]
            break
    return "\n".join(lines)


def check_run(arguments, folder, wanted, wanted_status, environment=None, wanted_err=b""):
    """Runs the tool: a failure's message, or None when it wrote the wanted objects, the
    wanted standard error and status, and no escape byte."""
    status, out, err = run(arguments, folder, environment)
    try:
        got = json_lines(out)
    except Failure as failure:
        return f"vextal {shown(arguments)}: {failure}"
    if b"\x1b" in out:
        return f"vextal {shown(arguments)}: an escape byte on standard output"
    if canonical(got) != canonical(wanted) or status != wanted_status:
        return mismatch(arguments, wanted, got, status, wanted_status)
    if err != wanted_err:
        return f"vextal {shown(arguments)}: standard error {err!r}, wanted {wanted_err!r}"
    return None


def seeded():
    seed = int(os.environ.get("VEXTAL_SEED", random.randrange(1 << 32)))
    print(f"seed {seed} (VEXTAL_SEED={seed} repeats it)")
    return random.Random(seed)


# ---- generated pairs -----------------------------------------------------------


def substituted(rng, data):
    """`data` with a few runs of bytes replaced, most by other bytes, some by the same, so
    that regions hold equal bytes too."""
    changed = bytearray(data)
    for _ in range(rng.randrange(0, 8)):
        if not changed:
            break
        at = rng.randrange(len(changed))
        for i in range(at, min(len(changed), at + rng.choice([1, 1, 2, 3, 5, 20, 120]))):
            if rng.random() < 0.8:
                changed[i] = (changed[i] + rng.randrange(1, 256)) % 256
    return bytes(changed)


def random_pair(rng):
    """Two files of some bytes each: an original, and a changed file made from it, either
    of them cut short or run on."""
    original = bytes(rng.choices(ALPHABET, k=rng.choice([0, 1, 7, 60, 400, 3000])))
    changed = substituted(rng, original)
    roll = rng.random()
    if roll < 0.2:
        changed = changed[:rng.randrange(len(changed) + 1)]
    elif roll < 0.4:
        changed += bytes(rng.choices(ALPHABET, k=rng.randrange(1, 40)))
    elif roll < 0.5:
        original += bytes(rng.choices(ALPHABET, k=rng.randrange(1, 40)))
    return changed, original


def across_blocks(rng):
    """A pair of a little more than 1 MiB whose regions sit across the tool's reads."""
    original = rng.randbytes(4 * BLOCK + 100)
    changed = bytearray(original)
    for mark in (BLOCK - 1, 2 * BLOCK - 40, 3 * BLOCK - 2):
        for i in range(mark, mark + rng.choice([2, 41, 80])):
            changed[i] ^= 0x5A if i % 3 else 0
    return bytes(changed), original


def options_for(rng, contents):
    """Random options in a random order, --json among them: their arguments, the skips,
    the byte limit, the region limit and whether --brief is given."""
    groups, skips, byte_limit, limit = [["--json"]], (0, 0), None, DEFAULT_LIMIT
    brief = rng.random() < 0.2
    if brief:
        groups.append(["--brief"])
    for flag in ("-o", "-b", "--summary"):  # none changes an object
        if rng.random() < 0.3:
            groups.append([flag])
    if rng.random() < 0.4:
        limit = rng.choice([1, 2, 3, 5, 10, 40, 200])
        groups.append([rng.choice([f"-{limit}", f"-{limit:#x}", f"-0{limit:o}"])])
    roll = rng.random()
    if roll < 0.25:
        skip = rng.randrange(max(map(len, contents)) + 3)
        skips = (skip, skip)
        groups.append(rng.choice([[f"--ignore-initial={skip}"], ["--ignore-initial", str(skip)]]))
    elif roll < 0.5:
        skips = tuple(rng.randrange(len(data) + 3) for data in contents)
        groups.append([f"--ignore-initial={skips[0]}:{skips[1]:#x}"])
    if rng.random() < 0.3:
        byte_limit = rng.randrange(max(map(len, contents)) + 10)
        groups.append([f"--bytes={byte_limit}"])
    if rng.random() < 0.3:
        groups.append(["--color=always"])
    rng.shuffle(groups)
    return ([argument for group in groups for argument in group], skips, byte_limit, limit,
            brief)


def case_generated_pairs(folder):
    rng = seeded()
    failures, statuses, briefs = [], {}, [0, 0, 0]
    count = 240
    for index in range(count):
        names = rng.sample(NAMES, 2)
        contents = across_blocks(rng) if index % 60 == 59 else random_pair(rng)
        for name, data in zip(names, contents):
            with open(os.path.join(os.fsencode(folder), name), "wb") as f:
                f.write(data)
        arguments, skips, byte_limit, limit, brief = options_for(rng, contents)
        wanted, status = pair_objects(names, contents, skips, byte_limit, limit, brief=brief)
        statuses[status] = statuses.get(status, 0) + 1
        briefs[status] += brief
        failure = check_run(arguments + names, folder, wanted, status)
        if failure:
            failures.append(f"pair {index}: {failure}")
        for name in names:
            os.unlink(os.path.join(os.fsencode(folder), name))
    print(f"{count} pairs; statuses {dict(sorted(statuses.items()))}")
    expect(not failures, f"{len(failures)} of {count} runs differ from the model",
           *failures[:SHOWN_FAILURES])
    expect(all(statuses.get(s) for s in (0, 1, 2)),
           "the pairs did not give identical, listed and refused files", statuses)
    expect(briefs[0] and briefs[1], "--brief did not meet both identical and differing files",
           briefs)


# ---- a walk ------------------------------------------------------------------


NEW_TREE = {
    b"a listed": b"abcdefghij",
    b"identical": b"same bytes",
    b"kind": b"a file",
    b"fifo": Fifo(),  # never opened: a walk that opened it would hang
    b"empty kind": b"",
    b"grown": b"log line\nand more",  # the original is its start
    b"cut short": b"0123",
    b"link": Link(b"target one"),
    b"same link": Link(b"t"),
    b"only new": b"n",
    b"refused": b"0123456789",
    b"sub \xc3\xa9": {b"deep": {b"f": b"12345"}, b"x": b"1", b"\xff bytes": b"abc"},
    b"folder only new": {b"inside": b"never read"},
}
OLD_TREE = {
    b"a listed": b"abXdefgYij",
    b"identical": b"same bytes",
    b"kind": {b"f": b"in a folder"},
    b"fifo": b"a file",
    b"empty kind": Fifo(),
    b"grown": b"log line\n",
    b"cut short": b"012345",
    b"link": Link(b"target \xfftwo"),
    b"same link": Link(b"t"),
    b"refused": b"01234xxxxxxx789 and more",
    b"sub \xc3\xa9": {b"deep": {b"f": b"12X45"}, b"x": b"1", b"\xff bytes": b"abd",
                      b"only\nold": b"o"},
}


def case_walk(folder):
    build(os.path.join(os.fsencode(folder), b"new"), NEW_TREE)
    build(os.path.join(os.fsencode(folder), b"old"), OLD_TREE)
    # options, roots, and the walk's skips, byte limit, region limit and --brief
    runs = [
        ([], (b"new", b"old"), (0, 0), None, DEFAULT_LIMIT, False),
        (["-b", "--color=always", "--summary"], (b"new/", b"old"), (0, 0), None, DEFAULT_LIMIT,
         False),
        (["-o", "-4"], (b"new", b"old/"), (0, 0), None, 4, False),
        (["--ignore-initial=1:2", "--bytes=6"], (b"new", b"old"), (1, 2), 6, DEFAULT_LIMIT,
         False),
        # A region past the limit is no refusal where no region is listed.
        (["--brief", "-o", "-4", "--summary"], (b"new/", b"old"), (0, 0), None, 4, True),
        (["--brief", "--ignore-initial=1:2", "--bytes=6"], (b"new", b"old"), (1, 2), 6,
         DEFAULT_LIMIT, True),
    ]
    failures = []
    kinds = set()
    for options, roots, skips, byte_limit, limit, brief in runs:
        wanted, status = walk_objects((NEW_TREE, OLD_TREE), roots, skips, byte_limit, limit,
                                      brief)
        kinds |= {value["type"] for value in wanted}
        for threads in ("1", "4"):
            environment = dict(os.environ, VEXTAL_THREADS=threads)
            arguments = ["--json", "--recursive"] + options + list(roots)
            failure = check_run(arguments, folder, wanted, status, environment)
            if failure:
                failures.append(f"on {threads} thread(s): {failure}")
    expect(kinds == {"begin", "region", "refused", "end", "differ", "only_in", "links_differ",
                     "kinds_differ", "summary"}, "the walks do not give every kind of object",
           kinds)
    expect(not failures, f"{len(failures)} walks differ from the model", *failures)


# ---- the git driver ------------------------------------------------------------


def case_git_driver(folder):
    """git's paths, modes and the length rule: the original of a rename (or a copy) is its
    old path, each side has its mode where they differ, a file that only grew, was added or
    was deleted differs (status 1 in its end, 0 to git), every begin has its end, and
    --brief names the pair as the begin would, and writes nothing for an unmerged path."""
    for name, data in (("old", b"abcdefgh"), ("new", b"aBCDefgh"), ("longer", b"abcdefgh++")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    hashes, mode = ("1" * 40, "2" * 40), "100644"
    renamed = ["old name.bin", "old", hashes[0], mode, "new", hashes[1], "100755", "new.bin",
               "similarity index 90%"]
    grown = ["f.bin", "old", hashes[0], mode, "longer", hashes[1], mode]
    git_paths = {"changed": {"path": {"text": "new.bin"}},
                 "original": {"path": {"text": "old name.bin"}}}
    begin_renamed = {"type": "begin", "changed": {"path": {"text": "new.bin"}, "mode": "100755"},
                     "original": {"path": {"text": "old name.bin"}, "mode": "100644"}}
    region = {"type": "region", "path": {"text": "new.bin"},
              "changed": {"offset": 1, "bytes": "424344"},
              "original": {"offset": 1, "bytes": "626364"}}
    grown_paths = {"changed": {"path": {"text": "f.bin"}}, "original": {"path": {"text": "f.bin"}}}
    added_paths = {"changed": {"path": {"text": "n.bin"}}, "original": {"path": {"text": "n.bin"}}}
    # options, git's arguments, and the objects; git is told status 0 each time
    rows = [
        ([], renamed, [begin_renamed, region,
                       {"type": "end", "status": 1, "regions": 1, "differing_bytes": 3,
                        "compared": 8, "changed": {"length": 8}, "original": {"length": 8}}]),
        ([], grown, [dict({"type": "begin"}, **grown_paths),
                     {"type": "end", "status": 1, "regions": 0, "differing_bytes": 0,
                      "compared": 8, "changed": {"length": 10}, "original": {"length": 8}}]),
        (["--brief"], renamed, [dict({"type": "differ"}, **git_paths)]),
        (["--brief"], grown, [dict({"type": "differ"}, **grown_paths)]),
        (["--brief"], ["f.bin", "old", hashes[0], mode, "old", hashes[0], mode], []),
        (["--brief"], ["u.bin"], []),
        # A copy's original is the path copied from, as a rename's is its old path.
        ([], renamed[:-1] + ["similarity index 90%\ncopy from old name.bin\ncopy to new.bin\n"],
         [begin_renamed, region,
          {"type": "end", "status": 1, "regions": 1, "differing_bytes": 3,
           "compared": 8, "changed": {"length": 8}, "original": {"length": 8}}]),
        # A file added or deleted differs: status 1 in its end, the length of its one side.
        ([], ["n.bin", "/dev/null", ".", ".", "longer", hashes[1], mode],
         [dict({"type": "begin"}, **added_paths),
          {"type": "end", "status": 1, "regions": 0, "differing_bytes": 0, "compared": 0,
           "changed": {"length": 10}, "original": {"length": 0}}]),
        ([], ["n.bin", "old", hashes[0], mode, "/dev/null", ".", "."],
         [dict({"type": "begin"}, **added_paths),
          {"type": "end", "status": 1, "regions": 0, "differing_bytes": 0, "compared": 0,
           "changed": {"length": 0}, "original": {"length": 8}}]),
    ]
    failures = []
    for options, git, wanted in rows:
        failure = check_run(["--json"] + options + ["--git"] + git, folder, wanted, 0)
        if failure:
            failures.append(failure)
    # A file that cannot be opened: its error, then the end every begin has.
    failure = check_run(["--json", "--git", "n.bin", "/dev/null", ".", ".", "gone", hashes[1],
                         mode], folder,
                        [dict({"type": "begin"}, **added_paths),
                         {"type": "error", "path": {"text": "gone"}, "message": "unable to open",
                          "status": 5},
                         {"type": "end", "status": 5}], 5, wanted_err=b"gone: unable to open.\n")
    if failure:
        failures.append(failure)
    expect(not failures, f"{len(failures)} runs differ from the model", *failures)


# ---- failures and misuse -------------------------------------------------------


def case_files_that_cannot_be_opened(folder):
    with open(os.path.join(folder, "here"), "wb") as f:
        f.write(b"abc")
    os.mkdir(os.path.join(folder, "folder"))
    # names, the one that fails and its status; nothing of the pair comes before it
    rows = [
        ([b"missing", b"here"], b"missing", 5),
        ([b"here", b"missing"], b"missing", 6),
        ([b"gone \xff\n", b"here"], b"gone \xff\n", 5),
        ([b"folder", b"here"], b"folder", 5),
        ([b"here", b"folder"], b"folder", 6),
    ]
    failures = []
    for names, failing, status in rows:
        wanted = [{"type": "error", "path": path_object(failing), "message": "unable to open",
                   "status": status}]
        failure = check_run(["--json"] + names, folder, wanted, status,
                            wanted_err=failing + b": unable to open.\n")
        if failure:
            failures.append(failure)
    expect(not failures, f"{len(failures)} runs differ from the model", *failures)


def case_misuse_writes_nothing_on_standard_output(folder):
    rows = [
        (["--json", "--bytes=x", "a", "b"], b"Invalid value for --bytes: x\n"),
        (["--bytes=x", "--json", "a", "b"], b"Invalid value for --bytes: x\n"),
        (["--json", "--ignore-initial"], b"Missing value for --ignore-initial\n"),
        (["--json", "-q", "a", "b"], b"Unknown option: -q\n"),
        (["--json=yes", "a", "b"], b"Invalid value for --json: yes\n"),
        (["--json", "--git", "a", "b"],
         b"--git takes the 1, 7 or 9 arguments git gives a diff driver.\n"),
    ]
    for arguments, message in rows:
        got = run(arguments, folder)
        expect(got == (3, b"", message), f"vextal {shlex.join(arguments)}", got)


# ---- a stop request --------------------------------------------------------------

# One stretch of the interrupted pair, repeated: regions of 1, 2, 6 and 40 bytes (the
# larger ones with equal bytes inside), each followed by three equal bytes or more.
UNIT_ORIGINAL = bytes(64)
UNIT_CHANGED = (b"\x01\x00\x00\x00" + b"\x02\x02\x00\x00\x00" + b"\x03\x00\x03\x00\x00\x03"
                + b"\x00\x00\x00" + b"\x04" * 20 + b"\x00\x00" + b"\x04" * 18 + b"\x00" * 6)


def case_interrupted_listing_leaves_whole_lines(folder):
    signal.signal(signal.SIGINT, signal.SIG_DFL)  # the tool must not inherit it ignored
    units = 96 * KIB  # 6 MiB, some 400 000 regions: far more than the pipe holds
    for name, unit in (("changed", UNIT_CHANGED), ("original", UNIT_ORIGINAL)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(unit * units)
    spans = region_spans(UNIT_CHANGED, UNIT_ORIGINAL)
    reader, writer = os.pipe()
    tool = subprocess.Popen([VEXTAL, "--json", "changed", "original"], cwd=folder,
                            stdout=writer, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    os.close(writer)
    received = b""
    started = time.monotonic()
    while time.monotonic() - started < 0.5:  # a slow reader: the tool waits on a full pipe
        received += os.read(reader, 4096)
        time.sleep(0.005)
    expect(tool.poll() is None, "the tool ended before the signal", tool.returncode)
    tool.send_signal(signal.SIGINT)
    while chunk := os.read(reader, 4096):
        received += chunk
        time.sleep(0.001)
    os.close(reader)
    try:
        tool.wait(10)  # generous: only a hang fails it
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.wait()
        raise Failure("the tool still runs 10 s after SIGINT")
    expect(tool.returncode == -signal.SIGINT, "the tool did not end by SIGINT", tool.returncode)
    expect(tool.stderr.read() == b"", "something on standard error")
    tool.stderr.close()
    objects = json_lines(received)
    print(f"{len(objects)} objects, {len(received)} bytes before the tool ended")
    expect(len(objects) > 1000, "the pipe was not filled", len(objects))
    begin = {"type": "begin", "changed": {"path": {"text": "changed"}},
             "original": {"path": {"text": "original"}}}
    expect(objects[0] == begin, "the first object is not the begin", objects[0])
    for number, value in enumerate(objects[1:]):
        unit, which = divmod(number, len(spans))
        start, size = spans[which]
        offset = unit * len(UNIT_CHANGED) + start
        wanted = {"type": "region", "path": {"text": "changed"},
                  "changed": {"offset": offset, "bytes": UNIT_CHANGED[start:start + size].hex()},
                  "original": {"offset": offset, "bytes": bytes(size).hex()}}
        expect(value == wanted, f"region {number + 1} is not the model's", value, wanted)


def main():
    return run_case(globals(), sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
