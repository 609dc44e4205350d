#!/usr/bin/env python3
"""doc/vextal.schema.json against what `--json` writes: every line of a variety of real
runs of the built tool (regions, refusals, failures to open, to read and to get memory,
the git driver's renames and modes, a walk of two trees with every kind of line, --brief,
--align's regions whose sides differ in length, names that are not UTF-8) must be one JSON object the schema accepts, and each run must
show the types it is made to; and hand-written lines that break the format must be
refused, so that a schema that accepts anything cannot pass.

Usage: schema.py VEXTAL SCHEMA CASE   (one CTest test per case_ function; 77 means
Python's jsonschema module is missing: Debian's python3-jsonschema)
"""
import json
import os
import resource
import shlex
import socket
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case  # noqa: E402

try:
    import jsonschema
except ImportError:
    jsonschema = None

VEXTAL = os.path.abspath(sys.argv[1])
SCHEMA = os.path.abspath(sys.argv[2])
TIMEOUT = 20  # a walk that opened a FIFO would hang: shows it
NOT_UTF8 = b"n\xe9"  # Latin-1, not UTF-8


def validator():
    with open(SCHEMA, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def refusal(check, line):
    """Why the schema refuses `line` (a dict), or None when it accepts it."""
    errors = sorted(check.iter_errors(line), key=lambda e: list(e.absolute_path))
    return "; ".join(error.message for error in errors[:3]) or None


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def no_memory_limits():
    """Environment and start hook that make the region buffer of a -0x7fffffff run fail:
    a sanitized tool is told to return null past 256 MiB (an address space limit would
    stop its runtime from starting), a plain one gets 1 GiB of address space."""
    environment = dict(os.environ)
    options = "allocator_may_return_null=1:max_allocation_size_mb=256"
    environment["ASAN_OPTIONS"] = options
    environment["TSAN_OPTIONS"] = options
    if os.environ.get("VEXTAL_SANITIZED"):
        return environment, None

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    return environment, limit


def run(arguments, folder, environment=None, start=None):
    """The tool's status and standard output, as bytes."""
    try:
        done = subprocess.run([VEXTAL] + arguments, cwd=folder, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=environment,
                              preexec_fn=start)
    except subprocess.TimeoutExpired:
        raise Failure(f"{shlex.join(map(os.fsdecode, arguments))}: still running after"
                      f" {TIMEOUT} s")
    return done.returncode, done.stdout


def check_runs(folder, rows):
    """Runs each row (name, arguments, wanted status, types its lines must show, and an
    optional environment and start hook) and validates every line it writes; a row that
    wants no types wants no output."""
    check = validator()
    for name, arguments, status, types, *how in rows:
        got_status, stdout = run(arguments, folder, *how)
        shown = shlex.join(map(os.fsdecode, arguments))
        expect(got_status == status, f"{name}: vextal {shown} exited {got_status}, wanted"
               f" {status}", stdout)
        if not types:
            expect(stdout == b"", f"{name}: vextal {shown} wrote lines", stdout)
            continue
        expect(stdout.endswith(b"\n"), f"{name}: the output does not end a line", stdout)
        types_here = set()
        for number, text in enumerate(stdout.split(b"\n")[:-1], 1):
            where = f"{name}: line {number} of vextal {shown}"
            try:
                line = json.loads(text.decode("utf-8"))
            except ValueError as error:
                raise Failure(f"{where} is not JSON in UTF-8 ({error}): {text!r}")
            why = refusal(check, line)
            expect(why is None, f"{where} is refused by the schema: {why}", text)
            types_here.add(line["type"])
        expect(types_here >= types, f"{name}: no {sorted(types - types_here)} line", stdout)


def case_single_runs(folder):
    write(os.path.join(folder, "a"), b"hello world, abc" + bytes(300))
    write(os.path.join(folder, "b"), b"hellO world, Xbc" + bytes(300) + b"longer")
    # A region larger than the output buffer takes the object's slow path.
    write(os.path.join(folder, "big-a"), bytes(100000))
    write(os.path.join(folder, "big-b"), b"\x01" * 100000)
    write(os.path.join(folder.encode(), NOT_UTF8), b"HELLO")
    odd = 'q"uo\\te\ttab\x01ctl\nline'  # every escape of a JSON string
    write(os.path.join(folder, odd), b"HELLO")
    environment, start = no_memory_limits()
    region = {"begin", "region", "end"}
    rows = [
        ("regions", ["--json", "a", "b"], 1, region),
        ("-o -b --summary change nothing", ["--json", "-o", "-b", "--summary", "a", "b"], 1,
         region),
        ("skips and a limit", ["--json", "--ignore-initial=2:3", "--bytes=10", "a", "b"], 1,
         region),
        ("--context", ["--json", "--context=3", "a", "b"], 1, region),
        ("--context wider than the file", ["--json", "--context=4096", "a", "b"], 1, region),
        ("identical", ["--json", "a", "a"], 0, {"begin", "end"}),
        ("empty against a file", ["--json", "/dev/null", "a"], 0, {"begin", "end"}),
        ("a region of 100000 bytes", ["--json", "-200000", "big-a", "big-b"], 1, region),
        ("refused", ["--json", "-3", "big-a", "big-b"], 2, {"begin", "refused", "end"}),
        ("a negative limit", ["--json", "--5", "a", "b"], 2, {"refused"}),
        ("changed missing", ["--json", "missing", "a"], 5, {"error"}),
        ("original missing", ["--json", "a", "missing"], 6, {"error"}),
        ("an empty name", ["--json", "", "a"], 5, {"error"}),
        ("a folder", ["--json", "a", "."], 6, {"error"}),
        ("a name not UTF-8", ["--json", NOT_UTF8, "a"], 1, region),
        ("a missing name not UTF-8", ["--json", "a", NOT_UTF8 + b"-missing"], 6, {"error"}),
        ("a name with escapes", ["--json", odd, "a"], 1, region),
        ("not enough memory", ["--json", "-0x7fffffff", "a", "b"], 4, {"error"},
         environment, start),
        ("--brief", ["--json", "--brief", "a", "b"], 1, {"differ"}),
        ("--brief --summary", ["--json", "--brief", "--summary", "a", "b"], 1, {"differ"}),
        ("--brief, a name not UTF-8", ["--json", "--brief", NOT_UTF8, "a"], 1, {"differ"}),
        ("--brief, identical", ["--json", "--brief", "a", "a"], 0, set()),
        ("--brief, one the start of the other", ["--json", "--brief", "big-a", "/dev/null"], 1,
         {"differ"}),
        ("--brief, a file missing", ["--json", "--brief", "a", "missing"], 6, {"error"}),
    ]
    # A read that fails at once, after the pair began.
    try:
        with open("/proc/self/mem", "rb") as f:
            f.read(1)
    except OSError:
        rows.append(("unable to read", ["--json", "/proc/self/mem", "a"], 7,
                     {"begin", "error", "end"}))
    check_runs(folder, rows)


def case_git_driver(folder):
    write(os.path.join(folder, "old"), b"abcdefgh")
    write(os.path.join(folder, "new"), b"aBCDefgh")
    write(os.path.join(folder, "longer"), b"abcdefgh and more")
    hex_a, hex_b, mode = "1" * 40, "2" * 40, "100644"
    absent = ["/dev/null", "0" * 40, "."]
    rows = [
        ("changed", ["--json", "--git", "f.bin", "old", hex_a, mode, "new", hex_b, mode], 0,
         {"begin", "region", "end"}),
        ("renamed", ["--json", "--git", "f.bin", "old", hex_a, mode, "new", hex_b, mode,
                     "g.bin", "similarity index 90%"], 0, {"begin", "region", "end"}),
        ("renamed and made executable", ["--json", "--git", "f bin", "old", hex_a, mode, "new",
                                         hex_b, "100755", "g.bin", "similarity index 90%"], 0,
         {"begin", "region", "end"}),
        ("grown", ["--json", "--git", "f.bin", "old", hex_a, mode, "longer", hex_b, mode], 0,
         {"begin", "end"}),
        ("--brief", ["--json", "--brief", "--git", "f.bin", "old", hex_a, mode, "new", hex_b,
                     mode], 0, {"differ"}),
        ("--brief, renamed", ["--json", "--brief", "--git", "f.bin", "old", hex_a, mode, "new",
                              hex_b, mode, "g.bin", "similarity index 90%"], 0, {"differ"}),
        ("--brief, added", ["--json", "--brief", "--git", "n.bin", *absent, "new", hex_b, mode],
         0, {"differ"}),
        ("added", ["--json", "--git", "n.bin", *absent, "new", hex_b, mode], 0,
         {"begin", "end"}),
        ("deleted", ["--json", "--git", "d.bin", "old", hex_a, mode, *absent], 0,
         {"begin", "end"}),
        ("unmerged", ["--json", "--git", "u.bin"], 0, {"begin", "end"}),
        ("refused", ["--json", "-0x1", "--git", "f.bin", "old", hex_a, mode, "new", hex_b,
                     mode], 0, {"begin", "refused", "end"}),
        ("added but gone", ["--json", "--git", "n.bin", *absent, "missing", hex_b, mode], 5,
         {"begin", "error", "end"}),
        ("copied", ["--git", "--json", "f.bin", "old", hex_a, mode, "new", hex_b, mode, "g.bin",
                    "similarity index 90%\ncopy from f.bin\ncopy to g.bin\n"], 0,
         {"begin", "region", "end"}),
        ("--brief, unmerged", ["--json", "--brief", "--git", "u.bin"], 0, set()),
    ]
    check_runs(folder, rows)


def case_walk(folder):
    """Two trees with a line of every kind a walk writes (an error only where the files'
    modes hold: not as root)."""
    sockets = []
    trees = [os.path.join(folder, side) for side in ("new", "old")]
    for tree, content in zip(trees, (b"x" * 10, b"y" * 10)):
        os.makedirs(os.path.join(tree, "folder"))
        write(os.path.join(tree, "folder", "f"), content)
        write(os.path.join(tree, "same"), b"same")
        write(os.path.join(tree.encode(), NOT_UTF8), content[:3])
        os.mkfifo(os.path.join(tree, "fifo"))
        # Bound from its folder: a socket's name has room for 107 bytes only.
        listener = socket.socket(socket.AF_UNIX)
        sockets.append(listener)
        here = os.getcwd()
        os.chdir(tree)
        try:
            listener.bind("socket")
        finally:
            os.chdir(here)
    os.symlink("one", os.path.join(trees[0], "link"))
    os.symlink("two", os.path.join(trees[1], "link"))
    os.symlink(NOT_UTF8, os.path.join(trees[0].encode(), b"link-" + NOT_UTF8))
    os.symlink(b"plain", os.path.join(trees[1].encode(), b"link-" + NOT_UTF8))
    write(os.path.join(trees[0], "kind"), b"a file")
    os.mkdir(os.path.join(trees[1], "kind"))
    write(os.path.join(trees[0], "grown"), b"log\nmore\n")  # the original is its start
    write(os.path.join(trees[1], "grown"), b"log\n")
    write(os.path.join(trees[0], "empty-kind"), b"")  # a regular empty file
    os.mkfifo(os.path.join(trees[1], "empty-kind"))
    write(os.path.join(trees[0], "only-new"), b"")
    os.mkdir(os.path.join(trees[1], "only-old"))
    write(os.path.join(trees[0], "refused"), bytes(200))  # past the default limit of 88
    write(os.path.join(trees[1], "refused"), b"\xff" * 200)
    for kind, name in ((stat.S_IFCHR, "char"), (stat.S_IFBLK, "block")):
        try:  # needs the right to make devices
            os.mknod(os.path.join(trees[0], name), 0o600 | kind, os.makedev(1, 3))
            write(os.path.join(trees[1], name), b"")
        except PermissionError:
            pass
    unreadable = os.geteuid() != 0  # root opens a file of mode 000
    if unreadable:
        write(os.path.join(trees[0], "unreadable"), b"1")
        write(os.path.join(trees[1], "unreadable"), b"2")
        os.chmod(os.path.join(trees[1], "unreadable"), 0)
    walk_types = {"begin", "region", "refused", "end", "only_in", "links_differ",
                  "kinds_differ", "summary"} | ({"error"} if unreadable else set())
    walk_status = 6 if unreadable else 2
    walk = ["--recursive", "new", "old"]
    # --brief never lists a region, so refuses none.
    brief_types = walk_types - {"begin", "region", "refused", "end"} | {"differ"}
    brief_status = 6 if unreadable else 1
    try:
        check_runs(folder, [
            ("a walk", ["--json"] + walk, walk_status, walk_types),
            ("with --summary and -b", ["--json", "--summary", "-b"] + walk, walk_status,
             walk_types),
            ("on one thread", ["--json"] + walk, walk_status, walk_types,
             dict(os.environ, VEXTAL_THREADS="1")),
            ("identical trees", ["--json", "--recursive", "new/folder", "new/folder"], 0,
             {"summary"}),
            ("--brief", ["--json", "--brief"] + walk, brief_status, brief_types),
            ("--brief --summary", ["--json", "--brief", "--summary"] + walk, brief_status,
             brief_types),
        ])
    finally:
        for listener in sockets:
            listener.close()
        if unreadable:
            os.chmod(os.path.join(trees[1], "unreadable"), 0o644)


def case_masks(folder):
    """--ignore's ignored objects, in a single run and a walk, and the end object with
    ignored_bytes; a pair that differs only under masks ends with status 0."""
    original = bytes(range(256)) * 4
    changed = bytearray(original)
    changed[10] ^= 1
    changed[600] ^= 1
    for name, content in (("c", changed), ("o", original), ("new/f", changed),
                          ("old/f", original)):
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        write(os.path.join(folder, name), bytes(content))
    check_runs(folder, [
        ("a mask beside a region", ["--json", "--ignore=10:4", "c", "o"], 1,
         {"begin", "ignored", "region", "end"}),
        ("masks that take every difference", ["--json", "--ignore=10:1", "--ignore=0x258:1",
                                              "c", "o"], 0, {"begin", "ignored", "end"}),
        ("a walk", ["--json", "--recursive", "--ignore=600:1", "new", "old"], 1,
         {"begin", "ignored", "region", "end", "summary"}),
    ])


def case_align(folder):
    """--align's regions, whose sides may differ in length or be empty, and its refusals,
    whose size is the longer side; each run must also show the shape it is made for, so
    that a schema that refuses an empty side cannot pass by a run that writes none."""
    original = bytes(range(256)) * 16
    inserted = original[:1000] + b"INSERTED" + original[1000:]
    files = {"original": original, "inserted": inserted,
             "deleted": original[:2000] + original[2016:], "longer": original + b"tail",
             "cut": original[:4050],
             "inserted-100": original[:500] + bytes(100) + original[500:],
             "new/f": inserted, "old/f": original}
    os.mkdir(os.path.join(folder, "new"))
    os.mkdir(os.path.join(folder, "old"))
    for name, content in files.items():
        write(os.path.join(folder, name), content)
    region = {"begin", "region", "end"}
    # Each run with the (changed, original) byte counts of a region it must show.
    rows = [
        ("an insertion", ["inserted", "original"], 1, region, (8, 0)),
        ("a deletion", ["deleted", "original"], 1, region, (0, 16)),
        ("the tail of a longer changed file", ["longer", "original"], 1, region, (4, 0)),
        ("the tail of a longer original", ["cut", "original"], 1, region, (0, 46)),
        # The original goes on 256 bytes past the changed file: its tail is a region.
        ("unequal skips, -o, -b, --summary, a limit",
         ["--ignore-initial=256:0", "-o", "-b", "--summary", "-300", "inserted", "original"],
         1, region, (0, 256)),
        ("the end of --bytes", ["--bytes=1500", "inserted", "original"], 1, region, (8, 0)),
        ("an insertion past the limit", ["inserted-100", "original"], 2,
         {"begin", "refused", "end"}, None),
        ("a deletion past the limit", ["original", "inserted-100"], 2,
         {"begin", "refused", "end"}, None),
        ("a walk", ["--recursive", "new", "old"], 1, region | {"summary"}, (8, 0)),
    ]
    check_runs(folder, [(name, ["--json", "--align"] + arguments, status, types)
                        for name, arguments, status, types, _ in rows])
    for name, arguments, _, _, sizes in rows:
        lines = [json.loads(text) for text in run(["--json", "--align"] + arguments,
                                                  folder)[1].splitlines()]
        if sizes is None:
            refused = [line for line in lines if line["type"] == "refused"]
            expect(refused and refused[0]["size"] == 100,
                   f"{name}: no refusal of the 100 bytes of the longer side", lines)
            continue
        shapes = [(len(line["changed"]["bytes"]) // 2, len(line["original"]["bytes"]) // 2)
                  for line in lines if line["type"] == "region"]
        expect(sizes in shapes, f"{name}: no region of {sizes} bytes among {shapes}", lines)


# Lines the schema must refuse: each breaks one rule of one object.
BEGIN = {"type": "begin", "changed": {"path": {"text": "a"}},
         "original": {"path": {"bytes": "buk="}}}
GIT_BEGIN = {"type": "begin", "changed": {"path": {"text": "f.bin"}, "mode": "100755"},
             "original": {"path": {"text": "old f.bin"}, "mode": "100644"}}
DIFFER = {"type": "differ", "changed": {"path": {"text": "a/f"}},
          "original": {"path": {"bytes": "buk="}}}
REGION = {"type": "region", "path": {"text": "a/f"}, "changed": {"offset": 4, "bytes": "9090"},
          "original": {"offset": 4, "bytes": "7405"}}
REFUSED = {"type": "refused", "path": {"text": "a/f"}, "changed": {"offset": 0},
           "original": {"offset": 0},
           "size": 9, "limit": 8}
END = {"type": "end", "status": 1, "regions": 3, "differing_bytes": 7, "compared": 1024,
       "changed": {"length": 1024}, "original": {"length": 1040}}
ERROR = {"type": "error", "path": {"text": "a"}, "message": "unable to open", "status": 5}
ONLY_IN = {"type": "only_in", "side": "changed", "path": {"text": "a/x"}}
LINKS = {"type": "links_differ", "changed": {"path": {"text": "a/l"}, "target": {"text": "x"}},
         "original": {"path": {"text": "b/l"}, "target": {"text": "y"}}}
KINDS = {"type": "kinds_differ", "changed": {"path": {"text": "a/k"}, "kind": "fifo"},
         "original": {"path": {"text": "b/k"}, "kind": "directory"}}
SUMMARY = {"type": "summary", "status": 1, "pairs": 4, "differing": 1, "only_in_one": 2,
           "errors": 0}


def changed(line, *path_and_value):
    """A deep copy of `line` with the field at the path set, or removed when the value is
    ...: changed(END, "changed", "length", -1)."""
    line = json.loads(json.dumps(line))
    *path, last, value = path_and_value
    here = line
    for key in path:
        here = here[key]
    if value is ...:
        del here[last]
    else:
        here[last] = value
    return line


INVALID = [
    ("not an object", ["begin"]),
    ("no type", changed(BEGIN, "type", ...)),
    ("an unknown type", changed(BEGIN, "type", "start")),
    ("a side missing", changed(BEGIN, "original", ...)),
    ("a path as a plain string", changed(BEGIN, "changed", "path", "a")),
    ("a path with text and bytes",
     changed(BEGIN, "changed", "path", {"text": "a", "bytes": "YQ=="})),
    ("a path with neither", changed(BEGIN, "changed", "path", {})),
    ("context before a region but none after", changed(REGION, "before", "61")),
    ("context in upper case", changed(changed(REGION, "before", "6A"), "after", "")),
    ("bytes that are not base64", changed(BEGIN, "original", "path", {"bytes": "n\u00e9"})),
    ("base64 cut short", changed(BEGIN, "original", "path", {"bytes": "buk"})),
    ("uppercase hex", changed(REGION, "changed", "bytes", "9A90")),
    ("an odd number of hex digits", changed(REGION, "original", "bytes", "740")),
    ("no bytes on either side of a region",
     changed(changed(REGION, "changed", "bytes", ""), "original", "bytes", "")),
    ("an odd number of hex digits beside an empty side",
     changed(changed(REGION, "changed", "bytes", ""), "original", "bytes", "7")),
    ("bytes as a list", changed(REGION, "changed", "bytes", [0x90, 0x90])),
    ("a negative offset", changed(REGION, "original", "offset", -1)),
    ("an offset as a string", changed(REGION, "changed", "offset", "4")),
    ("a fractional offset", changed(REGION, "changed", "offset", 4.5)),
    ("a region with no offset", changed(REGION, "changed", "offset", ...)),
    ("a refusal without its limit", changed(REFUSED, "limit", ...)),
    ("a refused region of no bytes", changed(REFUSED, "size", 0)),
    ("a limit past 32 bits", changed(REFUSED, "limit", 1 << 31)),
    ("an end without its status", changed(END, "status", ...)),
    ("the usage status in an end", changed(END, "status", 3)),
    ("counts after a refusal", changed(END, "status", 2)),
    ("some of the counts", changed(END, "compared", ...)),
    ("a length alone", changed(changed(END, "regions", ...), "differing_bytes", ...)),
    ("regions and no differing byte", changed(END, "differing_bytes", 0)),
    ("differing bytes and no region", changed(END, "regions", 0)),
    ("status 1 without counts", {"type": "end", "status": 1}),
    ("status 0 with regions", changed(END, "status", 0)),
    ("a negative length", changed(END, "original", "length", -5)),
    ("a mode on one side only", changed(GIT_BEGIN, "original", "mode", ...)),
    ("a mode as a number", changed(GIT_BEGIN, "changed", "mode", 100755)),
    ("a mode that is not octal", changed(GIT_BEGIN, "changed", "mode", "100855")),
    ("a differ without its original", changed(DIFFER, "original", ...)),
    ("a differ's path as a plain string", changed(DIFFER, "changed", "path", "a/f")),
    ("a differ with no path", changed(DIFFER, "changed", {})),
    ("an unknown message", changed(ERROR, "message", "Unable to open")),
    ("an error without a status", changed(ERROR, "status", ...)),
    ("an open failure without its path", changed(ERROR, "path", ...)),
    ("not enough memory with a path", changed(changed(ERROR, "message", "not enough memory"),
                                              "status", 4)),
    ("a failure to open with status 4", changed(ERROR, "status", 4)),
    ("only in neither side", changed(ONLY_IN, "side", "both")),
    ("only in without its path", changed(ONLY_IN, "path", ...)),
    ("a link without its target", changed(LINKS, "original", "target", ...)),
    ("a target as a plain string", changed(LINKS, "changed", "target", "x")),
    ("an unknown kind", changed(KINDS, "changed", "kind", "pipe")),
    ("a kind without its path", changed(KINDS, "original", "path", ...)),
    ("a summary without errors", changed(SUMMARY, "errors", ...)),
    ("a negative count in a summary", changed(SUMMARY, "differing", -1)),
    ("a summary status as a string", changed(SUMMARY, "status", "1")),
    ("a region without its path", changed(REGION, "path", ...)),
    ("a refusal's path as a plain string", changed(REFUSED, "path", "a/f")),
]

# Lines the schema must accept: one of each type, a field added later, the rare shapes.
VALID = [
    ("begin", BEGIN), ("region", REGION), ("refused", REFUSED), ("end", END),
    ("a region in context", changed(changed(REGION, "before", "6162"), "after", "")),
    ("error", ERROR), ("only_in", ONLY_IN), ("links_differ", LINKS), ("kinds_differ", KINDS),
    ("summary", SUMMARY), ("differ", DIFFER), ("git's modes", GIT_BEGIN),
    ("lengths that differ and no region",
     changed(changed(END, "regions", 0), "differing_bytes", 0)),
    ("an empty file's kind", changed(KINDS, "original", "kind", "regular empty file")),
    ("a field added later", changed(REGION, "changed", "context", "00ff")),
    ("an end with its status alone", {"type": "end", "status": 2}),
    ("an unmerged path", {"type": "end", "status": 0}),
    ("a negative limit", changed(REFUSED, "limit", -5)),
    ("offsets past 2^53", changed(REGION, "changed", "offset", 1 << 60)),
    ("bytes inserted (--align)", changed(REGION, "original", "bytes", "")),
    ("bytes deleted (--align)", changed(REGION, "changed", "bytes", "")),
    ("sides of different lengths (--align)", changed(REGION, "original", "bytes", "740512")),
    ("not enough memory", {"type": "error", "message": "not enough memory", "status": 4}),
    ("an empty name", changed(ERROR, "path", {"text": ""})),
]


def case_invalid_lines_refused(folder):
    check = validator()
    for name, line in VALID:
        why = refusal(check, line)
        expect(why is None, f"{name}: refused ({why})", json.dumps(line))
    for name, line in INVALID:
        expect(refusal(check, line) is not None, f"{name}: accepted by the schema",
               json.dumps(line))


def main():
    if jsonschema is None:
        print("SKIP: Python's jsonschema module is missing (Debian: python3-jsonschema)")
        return 77
    return run_case(globals(), sys.argv[-1])


if __name__ == "__main__":
    sys.exit(main())
