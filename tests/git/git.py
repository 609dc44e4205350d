#!/usr/bin/env python3
"""The tool as git's external diff driver, run by git itself: a repository whose *.bin
files go through `vextal --git`, and a commit that changes one of them (which also
grows), cuts one short by a byte with nothing else changed, adds one, deletes one,
renames one to a name with a space, renames one from a name with a space and makes it
executable, and makes one executable with a change past the region limit. `git diff`,
`git log -p --ext-diff` and `git show --ext-diff` must show each file's header, the
rename and mode lines, and the listing in git's order, the refusal among them, and end
with status 0 and nothing on standard error: git stops at a driver's failure and says
"external diff died". A copy found by `git diff -C --find-copies-harder` is told as a
copy; options after --git in git's command are the tool's own; git's pager is coloured.

Usage: git.py VEXTAL CASE   (one CTest test per case_ function; 77 means git is missing)
"""
import json
import os
import pty
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import expect, run_case  # noqa: E402

VEXTAL = os.path.abspath(sys.argv[1])

STEPS = bytes((i * 7) % 256 for i in range(1000))
TOOL = bytes((i * 13 + 5) % 256 for i in range(800))  # unlike STEPS: each rename finds its own
FIRST = {
    "grow.bin": bytes(32),
    "cut.bin": b"0123456789",
    "gone.bin": b"x" * 15,
    "move.bin": STEPS,
    "old name.bin": TOOL,
    "big.bin": bytes(300),
}
SECOND = {
    "grow.bin": bytes(5) + b"\xff" + bytes(26) + b"abc",
    "cut.bin": b"012345678",
    "moved file.bin": STEPS[:0x100] + b"\xee" + STEPS[0x101:],
    "tool.bin": TOOL[:0x20] + b"\x90\x90" + TOOL[0x22:],
    "big.bin": bytes(16) + b"\x01" * 100 + bytes(184),
    "added.bin": b"123456789",
}
EXECUTABLE = {"tool.bin", "big.bin"}  # mode 100755 in the second commit
# What the driver writes for the second commit, file by file in git's order (by path).
FILES = (
    "File: added.bin\n"
    "New file, 9 bytes.\n"
    "File: big.bin\n"
    "Mode changed from 100644 to 100755.\n"
    "000010: Difference is too great! (100 bytes found.)\n"
    "File: cut.bin\n"
    "The original file is 1 byte longer.\n"
    "Summary: 0 regions, 0 differing bytes, 9 bytes compared; the original file is 1 byte"
    " longer.\n"
    "File: gone.bin\n"
    "Deleted file, 15 bytes.\n"
    "File: grow.bin\n"
    "000005: FF\t[ 00 ]\n"
    "The changed file is 3 bytes longer.\n"
    "Summary: 1 region, 1 differing byte, 32 bytes compared; the changed file is 3 bytes"
    " longer.\n"
    'File: "moved file.bin"\n'
    "Renamed from move.bin.\n"
    "000100: EE\t[ 00 ]\n"
    "Summary: 1 region, 1 differing byte, 1000 bytes compared.\n"
    "File: tool.bin\n"
    'Renamed from "old name.bin".\n'
    "Mode changed from 100644 to 100755.\n"
    "000020: 90 90\t[ A5 B2 ]\n"
    "Summary: 1 region, 2 differing bytes, 800 bytes compared.\n"
)


class Repository:
    """A repository of its own, out of reach of the user's and the system's git settings,
    holding the two commits, whose *.bin files git shows by `vextal` and `options`."""

    def __init__(self, folder, options="--git", first=FIRST, second=SECOND, executable=EXECUTABLE):
        self.folder = os.path.join(folder, "repository")
        self.environment = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        self.environment.update(HOME=folder, XDG_CONFIG_HOME=folder, GIT_CONFIG_NOSYSTEM="1",
                                GIT_PAGER="cat", LC_ALL="C")
        os.mkdir(self.folder)
        self.git("init", "-q")
        self.git("config", "user.name", "Tester")
        self.git("config", "user.email", "tester@example.org")
        self.git("config", "diff.vextal.command", shlex.quote(VEXTAL) + " " + options)
        self.write(".gitattributes", b"*.bin diff=vextal\n")
        self.commit(first, "first")
        for name in first:
            if name not in second:
                os.remove(os.path.join(self.folder, name))
        self.commit(second, "second", executable)

    def write(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def commit(self, files, message, executable=()):
        for name, data in files.items():
            self.write(name, data)
            if name in executable:
                os.chmod(os.path.join(self.folder, name), 0o755)
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message)

    def git(self, *arguments):
        done = subprocess.run(["git"] + list(arguments), cwd=self.folder, capture_output=True,
                              env=self.environment, timeout=60)
        expect(done.returncode == 0, f"git {shlex.join(arguments)} ended with {done.returncode}",
               done.stderr.decode(errors="replace"))
        return done

    def check(self, arguments, wanted):
        """git's whole output for `arguments` must be `wanted`, with a quiet standard error."""
        done = self.git(*arguments)
        errors = done.stderr.decode(errors="replace")
        expect("external diff died" not in errors, f"git {shlex.join(arguments)}: the driver died",
               errors)
        expect(errors == "", f"git {shlex.join(arguments)} wrote on standard error", errors)
        got = done.stdout.decode(errors="replace")
        expect(got == wanted, f"git {shlex.join(arguments)}: not the listing wanted",
               "wanted:", wanted, "got:", got)


def case_diff_against_the_last_commit(folder):
    Repository(folder).check(["diff", "HEAD~1"], FILES)


def case_log_with_ext_diff(folder):
    repository = Repository(folder)
    # The commit's own lines are git's; the driver's output follows them after a blank line.
    message = repository.git("log", "-1").stdout.decode()
    repository.check(["log", "-p", "--ext-diff", "-1"], message + "\n" + FILES)


def case_show_with_ext_diff(folder):
    repository = Repository(folder)
    message = repository.git("show", "-s").stdout.decode()
    repository.check(["show", "--ext-diff"], message + "\n" + FILES)


def case_copy_is_told_as_a_copy(folder):
    # A file copied and patched, its original kept: a copy only where git looks for them.
    copied = {"base.bin": STEPS, "copy.bin": STEPS[:0x100] + b"\xee" + STEPS[0x101:]}
    repository = Repository(folder, first={"base.bin": STEPS}, second=copied, executable=())
    listing = "000100: EE\t[ 00 ]\nSummary: 1 region, 1 differing byte, 1000 bytes compared.\n"
    repository.check(["diff", "-C", "--find-copies-harder", "HEAD~1"],
                     "File: copy.bin\nCopied from base.bin.\n" + listing)
    repository.check(["diff", "HEAD~1"], "File: copy.bin\nNew file, 1000 bytes.\n")


def case_options_after_git_in_the_command(folder):
    # As people write the command: git appends its arguments to the tool's own options.
    Repository(folder, options="--git --brief").check(["diff", "HEAD~1"], (
        "Files added.bin and /dev/null differ\n"
        "Files big.bin and big.bin differ\n"
        "Files cut.bin and cut.bin differ\n"
        "Files /dev/null and gone.bin differ\n"
        "Files grow.bin and grow.bin differ\n"
        "Files moved file.bin and move.bin differ\n"
        "Files tool.bin and old name.bin differ\n"))


def case_json_ends_every_pair(folder):
    """With --json each begin has its end, and an added or a deleted file's says it
    differs: status 1, the length of its one side."""
    repository = Repository(folder, options="--git --json")
    done = repository.git("diff", "HEAD~1")
    expect(done.stderr == b"", "git diff wrote on standard error", done.stderr.decode())
    objects = [json.loads(line) for line in done.stdout.decode().splitlines()]
    kinds = [o["type"] for o in objects if o["type"] in ("begin", "end")]
    expect(kinds == ["begin", "end"] * 7, "a begin without its end", kinds)
    ends = {}
    for o in objects:
        if o["type"] == "begin":
            path = o["changed"]["path"]["text"]
        elif o["type"] == "end":
            ends[path] = o
    for path, side, length in (("added.bin", "changed", 9), ("gone.bin", "original", 15)):
        end = ends[path]
        expect(end["status"] == 1 and end[side]["length"] == length and end["compared"] == 0,
               f"{path}: not the end of a file on one side only", end)


def case_colour_at_git_s_pager(folder):
    """git sets GIT_PAGER_IN_USE for what its pager reads: the listing is coloured there as
    at a terminal, and not at all with NO_COLOR."""
    repository = Repository(folder)
    shown = os.path.join(folder, "shown")
    for no_colour in ("", "1"):
        # git starts its pager only when its standard output is a terminal.
        environment = dict(repository.environment, GIT_PAGER="cat > " + shlex.quote(shown),
                           TERM="xterm", NO_COLOR=no_colour)
        leader, follower = pty.openpty()
        done = subprocess.run(["git", "diff", "HEAD~1"], cwd=repository.folder, stdout=follower,
                              stderr=subprocess.PIPE, env=environment, timeout=60)
        os.close(follower)
        os.close(leader)
        expect(done.returncode == 0 and done.stderr == b"", "git diff under its pager failed",
               done.stderr.decode(errors="replace"))
        with open(shown, "rb") as f:
            got = f.read().decode(errors="replace")
        plain = got.replace("\x1b[36m", "").replace("\x1b[32m", "").replace("\x1b[31m", "")
        plain = plain.replace("\x1b[1;31m", "").replace("\x1b[0m", "")
        expect(plain == FILES, "not the listing wanted at git's pager", "got:", got)
        if no_colour:
            expect(got == FILES, "coloured at git's pager with NO_COLOR set", got)
        else:
            expect("\x1b[36m000100:\x1b[32m EE\t\x1b[31m[ 00 ]\x1b[0m\n" in got,
                   "not coloured at git's pager", got)


def main():
    if "case_" + sys.argv[2] in globals() and shutil.which("git") is None:
        print("SKIP: git is not installed")
        return 77
    return run_case(globals(), sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
