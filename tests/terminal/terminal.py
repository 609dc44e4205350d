#!/usr/bin/env python3
"""What a person at a terminal, and a parent that is not a shell, meet: the listing as it
is found and a progress line while a run waits, the final screen without that line,
interruption at a line's end and death by the same signal, a FIFO pair fed by tee where
pipes cannot be enlarged, and a non-blocking standard output read slowly.

Usage: terminal.py VEXTAL CASE   (one CTest test per case_ function; 77 means skipped)
"""
import errno
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import struct
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case  # noqa: E402

VEXTAL = sys.argv[1]
MIB = 1024 * 1024


def feed_fifo(path, pieces):
    """Writes (bytes, pause) pieces into the FIFO at `path` from a thread of its own."""
    def write():
        try:
            with open(path, "wb", buffering=0) as fifo:
                for data, pause in pieces:
                    fifo.write(data)
                    time.sleep(pause)
        except BrokenPipeError:
            pass
    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


def listing_to_file(arguments, folder):
    """The tool's standard output and status when it writes to a plain file."""
    with open(os.path.join(folder, "plain"), "w+b") as out:
        status = subprocess.run([VEXTAL] + arguments, cwd=folder, stdout=out).returncode
        out.seek(0)
        return out.read(), status


class Terminal:
    """The tool run on a pseudo-terminal as its controlling terminal, for both output
    streams (or standard error alone, with standard output on `stdout`), `columns` wide;
    everything it writes there is kept, with the time it came."""

    def __init__(self, arguments, folder, environment=None, columns=80, stdout=None):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            if stdout is not None:
                os.dup2(stdout, 1)
            os.execve(VEXTAL, [VEXTAL.encode()] + [os.fsencode(a) for a in arguments],
                      environment or os.environ)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.received = b""
        self.status = None

    def read_for(self, seconds):
        deadline = time.monotonic() + seconds
        while self.status is None and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    self.received += os.read(self.master, 65536)
                except OSError as error:  # the child has gone and closed its side
                    if error.errno != errno.EIO:
                        raise
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.received

    def finish(self, seconds=30):
        self.read_for(seconds)
        expect(self.status is not None, "the tool did not end", self.received)
        while True:  # what is left on the terminal
            ready, _, _ = select.select([self.master], [], [], 0.1)
            try:
                chunk = os.read(self.master, 65536) if ready else b""
            except OSError:
                chunk = b""
            if not chunk:
                break
            self.received += chunk
        os.close(self.master)
        return self.status

    def type(self, keys):
        os.write(self.master, keys)


SGR = re.compile(rb"\x1b\[[0-9;]*m")


def without_colour(received):
    return SGR.sub(b"", received)


def screen(received, columns=None):
    """The lines a terminal `columns` wide (or endless) shows after `received`: carriage
    returns, line feeds, tab stops at every eighth column and colour sequences, which
    take no column; any other control byte fails, since a console that knows no escape
    sequences must show the same."""
    received = without_colour(received)
    lines, row, column = [[]], 0, 0
    for byte in received:
        if columns is not None and column == columns and byte not in (0x0A, 0x0D):
            row, column = row + 1, 0  # the terminal wraps the line
            if row == len(lines):
                lines.append([])
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            row += 1
            if row == len(lines):
                lines.append([])
        elif byte == 0x09:
            column = (column // 8 + 1) * 8
        elif byte < 0x20 or byte == 0x7F:
            raise Failure(f"control byte {byte:#04x} on the terminal: {received!r}")
        else:
            line = lines[row]
            line.extend([" "] * (column + 1 - len(line)))
            line[column] = chr(byte)
            column += 1
    text = ["".join(line).rstrip() for line in lines]
    while text and not text[-1]:
        text.pop()
    return text


def as_screen(listing):
    return [line.expandtabs(8).rstrip() for line in listing.decode().splitlines()]


PROGRESS = re.compile(r"\r[0-9.]+ (B|KiB|MiB|GiB)( of [^)]*\([0-9]+%\))? at [0-9.]+ (B|KiB|MiB|GiB)/s"
                      r"(, [0-9]+:[0-9]{2} left)?, [0-9]+ regions?")


def stalling_pair(folder, stall):
    """A FIFO whose writer sends a difference, stalls for `stall` seconds, then sends the
    rest with a second difference, beside the regular file it differs from."""
    original = bytes(3 * MIB)
    changed = bytearray(original)
    changed[100] = ord("X")
    changed[2 * MIB] = ord("Y")
    with open(os.path.join(folder, "original"), "wb") as f:
        f.write(original)
    os.mkfifo(os.path.join(folder, "changed"))
    return feed_fifo(os.path.join(folder, "changed"),
                     [(bytes(changed[:MIB]), stall), (bytes(changed[MIB:]), 0)])


def case_lines_and_progress_while_a_pipe_stalls(folder):
    stalling_pair(folder, 2.5)
    terminal = Terminal(["changed", "original"], folder)
    during = without_colour(terminal.read_for(2.2))
    expect(b"000064: 58\t[ 00 ]" in during,
           "the first region is not on the screen while the pipe stalls", during)
    expect(PROGRESS.search(during.decode()), "no progress line while the pipe stalls", during)
    status = terminal.finish()
    expect(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, f"wait status {status}")
    with open(os.path.join(folder, "changed2"), "wb") as f:  # the same bytes as a file
        data = bytearray(3 * MIB)
        data[100], data[2 * MIB] = ord("X"), ord("Y")
        f.write(data)
    plain, _ = listing_to_file(["-o", "changed2", "original"], folder)
    wanted = as_screen(plain.replace(b"File: original", b"File: changed"))
    expect(screen(terminal.received) == wanted, "the final screen is not the listing alone",
           screen(terminal.received), wanted)


def case_interrupted_while_a_pipe_stalls(folder):
    stalling_pair(folder, 60)
    terminal = Terminal(["changed", "original"], folder)
    terminal.read_for(1.5)
    terminal.type(b"\x03")  # Ctrl-C: SIGINT to the foreground process group
    started = time.monotonic()
    status = terminal.finish(10)
    expect(time.monotonic() - started < 5, "the run went on long after Ctrl-C")
    expect(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT,
           f"not ended by SIGINT: wait status {status}")
    # The terminal itself echoes ^C where the cursor is.
    shown = [line.replace("^C", "").rstrip() for line in screen(terminal.received)]
    shown = [line for line in shown if line]
    expect(shown == ["File: changed", "000064: 58      [ 00 ]"],
           "the screen is not what was found before the interruption", shown)


def case_interrupted_listing_ends_at_a_line_end(folder):
    # An endless listing: one differing byte in every six, into a file.
    for name, first in (("changed", b"x"), ("original", b"y")):
        os.mkfifo(os.path.join(folder, name))
        feed_fifo(os.path.join(folder, name), [((first + b"AAAA\n") * 10000, 0.05)] * 100000)
    with open(os.path.join(folder, "listing"), "w+b") as out:
        tool = subprocess.Popen([VEXTAL, "changed", "original"], cwd=folder, stdout=out)
        time.sleep(0.7)
        tool.send_signal(signal.SIGINT)
        status = tool.wait(10)
        out.seek(0)
        listing = out.read()
    expect(status == -signal.SIGINT, f"ended with {status}, not by SIGINT")
    lines = listing.split(b"\n")
    expect(lines[0] == b"File: changed", "no header", lines[:2])
    expect(len(lines) > 1000 and lines[-1] == b"", "not a long listing ending at a line end",
           len(lines), lines[-3:])
    offsets = [int(line.split(b":")[0], 16) for line in lines[1:-1]]
    expect(all(line.endswith(b": 78\t[ 79 ]") for line in lines[1:-1]), "a line is not whole")
    expect(offsets == [6 * i for i in range(len(offsets))], "a region is missing")


def case_fifo_pair_fed_by_tee(folder):
    if shutil.which("strace") is None or shutil.which("tee") is None:
        print("SKIP: strace or tee is not installed")
        sys.exit(77)
    source = os.path.join(folder, "source")
    with open(source, "wb") as f:
        f.write(os.urandom(8 * MIB))
    os.mkfifo(os.path.join(folder, "A"))
    os.mkfifo(os.path.join(folder, "B"))
    # The pipes keep their 64 KiB, as where they cannot be enlarged: every fcntl fails.
    environment = dict(os.environ)
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    command = ("tee B <source >A & "
               f"strace -o /dev/null -e trace=fcntl -e inject=fcntl:error=EPERM '{VEXTAL}' A B")
    try:
        done = subprocess.run(["bash", "-c", command], cwd=folder, capture_output=True,
                              timeout=60, env=environment)
    except subprocess.TimeoutExpired:
        subprocess.run(["pkill", "-f", "tee B"], check=False)
        raise Failure("the tool and tee are stuck waiting for each other")
    expect(done.returncode == 0 and done.stdout == b"File: A\nFiles are identical.\n"
           and done.stderr == b"", "not identical", done)


def case_non_blocking_output_read_slowly(folder):
    size = 60000 * 4
    changed = b"\x01\x00\x00\x00" * 60000
    with open(os.path.join(folder, "changed"), "wb") as f:
        f.write(changed)
    with open(os.path.join(folder, "original"), "wb") as f:
        f.write(bytes(size))
    wanted, _ = listing_to_file(["changed", "original"], folder)
    reader, writer = os.pipe()
    flags = fcntl.fcntl(writer, fcntl.F_GETFL)
    fcntl.fcntl(writer, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    tool = subprocess.Popen([VEXTAL, "changed", "original"], cwd=folder, stdout=writer,
                            stderr=subprocess.PIPE)
    os.close(writer)
    got = b""
    while True:
        time.sleep(0.002)
        chunk = os.read(reader, 16384)
        if not chunk:
            break
        got += chunk
    os.close(reader)
    errors = tool.stderr.read()
    status = tool.wait(30)
    expect(status == 1 and errors == b"", f"status {status}, standard error {errors!r}")
    expect(len(wanted) > 4 * 65536, "the listing is not larger than a pipe")
    expect(got == wanted, "the listing came out different", len(got), len(wanted))


def progress_seen(arguments, folder, stdout=None):
    """Whether a progress line reaches the terminal while a pipe stalls."""
    stalling_pair(folder, 2.0)
    terminal = Terminal(arguments + ["changed", "original"], folder, stdout=stdout)
    during = terminal.read_for(1.8)
    terminal.finish()
    os.unlink(os.path.join(folder, "changed"))
    return PROGRESS.search(without_colour(during).decode()) is not None


def case_progress_only_where_no_pager_shares_the_screen(folder):
    reader, writer = os.pipe()
    expect(not progress_seen([], folder, stdout=writer), "progress while standard output is a pipe")
    expect(progress_seen(["--progress"], folder, stdout=writer), "no progress with --progress")
    os.close(writer)
    os.close(reader)
    with open(os.path.join(folder, "listing"), "wb") as out:
        expect(progress_seen([], folder, stdout=out.fileno()), "no progress into a file")
        expect(not progress_seen(["--no-progress"], folder, stdout=out.fileno()),
               "progress with --no-progress")


def case_narrow_pane_ends_with_the_listing_alone(folder):
    stalling_pair(folder, 2.5)
    terminal = Terminal(["changed", "original"], folder, columns=30)
    during = terminal.read_for(2.2)
    expect(PROGRESS.search(without_colour(during).decode()) is None,
           "the whole progress line was drawn in 30 columns", during)
    expect(re.search(rb"\r[0-9.]+ (B|KiB|MiB)", without_colour(during)), "no progress line", during)
    terminal.finish()
    expect(screen(terminal.received, 30) == ["File: changed", "000064: 58      [ 00 ]",
                                             "200000: 59      [ 00 ]"],
           "the screen is not the listing alone", screen(terminal.received, 30))
    terminal = Terminal(["--progress", "/dev/zero", "/dev/zero"], folder, columns=19)
    during = terminal.read_for(1.6)
    os.kill(terminal.pid, signal.SIGINT)
    terminal.finish()
    expect(screen(terminal.received, 19) == ["File: /dev/zero"],
           "a progress line in 19 columns", terminal.received)


def case_colour_on_a_terminal_as_asked(folder):
    with open(os.path.join(folder, "a"), "wb") as f:
        f.write(b"abcd")
    with open(os.path.join(folder, "b"), "wb") as f:
        f.write(b"wxyz")
    plain = ["File: a", '000000: "abcd"  [ "wxyz" ]']
    for arguments, environment, coloured in (
            ([], {}, True), (["--color=never"], {}, False), ([], {"NO_COLOR": "1"}, False),
            ([], {"NO_COLOR": ""}, True), ([], {"TERM": "dumb"}, False),
            (["--colour=always"], {"TERM": "dumb"}, True)):
        inherited = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
        environment = {**inherited, "TERM": "xterm", **environment}
        terminal = Terminal(arguments + ["a", "b"], folder, environment)
        terminal.finish()
        shown = f"{arguments} {environment.get('TERM')} {environment.get('NO_COLOR')}"
        expect((b"\x1b[32m" in terminal.received) == coloured, "colour is not as asked: " + shown,
               terminal.received)
        expect(screen(terminal.received) == plain, "not the listing: " + shown, terminal.received)
        expect(all(line.endswith(b"\x1b[0m") for line in terminal.received.split(b"\r\n")[1:-1])
               or not coloured, "a line does not end plain", terminal.received)


def case_a_name_cannot_program_the_terminal(folder):
    name = "t\x1b]2;PWNED\x07"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"abcd")
    with open(os.path.join(folder, "b"), "wb") as f:
        f.write(b"abce")
    terminal = Terminal(["--color=never", name, "b"], folder)
    terminal.finish()
    expect(screen(terminal.received) == ["File: t\\x1B]2;PWNED\\x07", "000003: 64      [ 65 ]"],
           "the header is not escaped", terminal.received)
    terminal = Terminal([b"b", b"m\x1b[2J\xc2\x9b"], folder)  # a C1 control in UTF-8
    terminal.finish()
    expect(screen(terminal.received) == ["m\\x1B[2J\\xC2\\x9B: unable to open."],
           "the message is not escaped", terminal.received)
    done = subprocess.run([VEXTAL, name, "b"], cwd=folder, capture_output=True)
    expect(done.stdout == b"File: " + name.encode() + b"\n000003: 64\t[ 65 ]\n",
           "into a pipe the name is not as it is", done.stdout)


def case_a_stray_byte_cannot_let_a_c1_control_through(folder):
    # A name that is not UTF-8 as a whole, holding CSI both encoded and as a lone byte.
    name = b"y\xff\xc2\x9b2J-\x9b"
    shown = "y\xff\\xC2\\x9B2J-\\x9B"  # 0xFF is no control and is kept
    with open(os.path.join(os.fsencode(folder), name), "wb") as f:
        f.write(b"abcd")
    with open(os.path.join(folder, "b"), "wb") as f:
        f.write(b"abce")
    for arguments, lines in (
            ([name, b"b"], ["File: " + shown, "000003: 64      [ 65 ]"]),
            ([b"b", name + b".gone"], [shown + ".gone: unable to open."])):
        terminal = Terminal([b"--color=never"] + arguments, folder)
        terminal.finish()
        expect(screen(terminal.received) == lines, "the name is not escaped", terminal.received)
        expect(b"\x9b" not in terminal.received, "a raw 9B or C2 9B reached the terminal",
               terminal.received)
    done = subprocess.run([VEXTAL, name, b"b"], cwd=folder, capture_output=True)
    expect(done.stdout == b"File: " + name + b"\n000003: 64\t[ 65 ]\n",
           "into a pipe the name is not as it is", done.stdout)
    done = subprocess.run([VEXTAL, b"b", name + b".gone"], cwd=folder, capture_output=True)
    expect(done.stderr == name + b".gone: unable to open.\n",
           "into a pipe the message's name is not as it is", done.stderr)


def main():
    return run_case(globals(), sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
