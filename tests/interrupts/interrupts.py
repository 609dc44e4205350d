#!/usr/bin/env python3
"""A stop request wherever the tool waits: for each place (opening a FIFO that no writer
opens, a pipe that stalls, a reader that stops reading, workers of the parallel search in
slow reads, a walk with its pairs in slow reads, also once a failed write has stopped it,
the sequential loop on endless input) and each of SIGINT, SIGTERM and SIGHUP,
the tool must die by that signal soon after it came, having written whole lines only.
The bound is generous for a loaded machine: it shows a hang, it measures nothing; the
time each run took to end is printed.

Usage: interrupts.py VEXTAL SLOW_READS_LIBRARY CASE   (one CTest test per case_ function)
"""
import os
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_scripts import Failure, expect, run_case  # noqa: E402

VEXTAL, SLOW_READS = sys.argv[1], sys.argv[2]
MIB = 1024 * 1024
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
BOUND = 5.0  # seconds from the signal to the tool's end
STOP_REQUESTS = (1 << (signal.SIGHUP - 1)) | (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))


def keep_fifo_open(path, first, stall):
    """Opens the FIFO at `path` for writing, writes `first` and holds it open, silent, for
    `stall` seconds, from a thread of its own."""
    def write():
        try:
            with open(path, "wb", buffering=0) as fifo:
                fifo.write(first)
                time.sleep(stall)
        except BrokenPipeError:
            pass
    threading.Thread(target=write, daemon=True).start()


def interrupt(tool, number, settle, bound=BOUND):
    """Lets the tool run into its wait for `settle` seconds, sends it `number` and returns
    how long it took to end, at most `bound` seconds."""
    time.sleep(settle)
    expect(tool.poll() is None, f"the tool ended before the signal: {tool.returncode}")
    sent = time.monotonic()
    tool.send_signal(number)
    try:
        tool.wait(bound)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.wait()
        raise Failure(f"{signal.Signals(number).name}: still running {bound} s after it")
    took = time.monotonic() - sent
    expect(tool.returncode == -number,
           f"{signal.Signals(number).name}: ended with {tool.returncode}, not by the signal")
    print(f"{signal.Signals(number).name}: ended {took * 1000:.0f} ms after the signal")
    return took


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def outputs(folder):
    with open(os.path.join(folder, "out"), "rb") as out, open(os.path.join(folder, "err"), "rb") as err:
        return out.read(), err.read()


def start(arguments, folder, stdout=None, environment=None):
    out = stdout if stdout is not None else open(os.path.join(folder, "out"), "wb")
    with open(os.path.join(folder, "err"), "wb") as err:
        return subprocess.Popen([VEXTAL] + arguments, cwd=folder, stdout=out, stderr=err,
                                env=environment)


def case_opening_a_fifo_no_writer_opens(folder):
    write_file(os.path.join(folder, "original"), b"abc")
    os.mkfifo(os.path.join(folder, "changed"))
    for number in SIGNALS:
        interrupt(start(["changed", "original"], folder), number, 0.3)
        expect(outputs(folder) == (b"", b""), "something was written", outputs(folder))


def case_reading_a_pipe_that_stalls(folder):
    # Standard error is a file, so no progress line makes the read wait in slices.
    write_file(os.path.join(folder, "original"), bytes(MIB))
    changed = bytearray(64 * 1024)
    changed[100] = ord("X")
    for number in SIGNALS:
        path = os.path.join(folder, "changed")
        os.mkfifo(path)
        keep_fifo_open(path, bytes(changed), 30)
        interrupt(start(["changed", "original"], folder), number, 0.5)
        expect(outputs(folder) == (b"File: changed\n000064: 58\t[ 00 ]\n", b""),
               "not the lines found before the signal", outputs(folder))
        os.unlink(path)


def case_writing_to_a_reader_that_stops_reading(folder):
    # One region in every four bytes: a listing far larger than a pipe holds.
    write_file(os.path.join(folder, "original"), bytes(4 * MIB))
    write_file(os.path.join(folder, "changed"), b"\x01\x00\x00\x00" * MIB)
    line = re.compile(rb"[0-9A-F]{6,}: 01\t\[ 00 \]")
    for number in SIGNALS:
        reader, writer = os.pipe()
        tool = start(["changed", "original"], folder, stdout=writer)
        os.close(writer)
        interrupt(tool, number, 0.5)
        received = b""
        while chunk := os.read(reader, MIB):
            received += chunk
        os.close(reader)
        lines = received.split(b"\n")
        expect(received.endswith(b"\n") and lines[0] == b"File: changed",
               "what reached the reader does not end at a line's end", received[-80:])
        expect(all(line.fullmatch(text) for text in lines[1:-1]), "a line is not whole")
        expect(len(lines) > 1000, "the pipe was not filled", len(lines))


def worker_masks(pid):
    """The blocked-signal masks of the tool's threads other than the main one."""
    masks = []
    for task in os.listdir(f"/proc/{pid}/task"):
        if int(task) == pid:
            continue
        with open(f"/proc/{pid}/task/{task}/status") as status:
            for row in status:
                if row.startswith("SigBlk:"):
                    masks.append(int(row.split()[1], 16))
    return masks


def slow_reads_environment(milliseconds=400):
    """The tool's environment with every read of a thread but the main one slowed to
    `milliseconds`, on four threads."""
    environment = dict(os.environ)
    environment["LD_PRELOAD"] = SLOW_READS
    environment["VEXTAL_SLOW_READ_MS"] = str(milliseconds)
    environment["VEXTAL_THREADS"] = "4"
    # The library comes before a sanitizer's runtime, which must be told that is meant.
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return environment


def expect_workers_holding_signals(pid, what, least=4):
    masks = worker_masks(pid)
    expect(len(masks) >= least, f"the {what} did not start its workers", masks)
    expect(all(mask & STOP_REQUESTS == STOP_REQUESTS for mask in masks),
           "a worker does not block SIGINT, SIGTERM and SIGHUP", [hex(m) for m in masks])


def case_parallel_search_with_workers_in_slow_reads(folder):
    data = os.urandom(16 * MIB)
    write_file(os.path.join(folder, "changed"), data)
    write_file(os.path.join(folder, "original"), data)
    environment = slow_reads_environment()
    for number in SIGNALS:
        tool = start(["changed", "original"], folder, environment=environment)
        time.sleep(0.6)
        expect_workers_holding_signals(tool.pid, "search")
        interrupt(tool, number, 0)
        out, err = outputs(folder)
        expect(out == b"File: changed\n", "not the header alone", out)
        expect(b"ThreadSanitizer" not in err and b"Sanitizer" not in err,
               "a sanitizer reported something", err.decode(errors="replace"))


def case_walking_two_trees_with_pairs_in_slow_reads(folder):
    # Pairs large enough to be searched on threads, whose positional reads are slowed:
    # the walk's workers and their searches sit in reads when the request comes.
    data = os.urandom(9 * MIB)
    for side in ("a", "b"):
        os.makedirs(os.path.join(folder, side, "sub"))
        for name in ("one", "sub/two"):
            write_file(os.path.join(folder, side, name), data)
    environment = slow_reads_environment()
    for number in SIGNALS:
        tool = start(["--recursive", "a", "b"], folder, environment=environment)
        time.sleep(0.6)
        expect_workers_holding_signals(tool.pid, "walk")
        interrupt(tool, number, 0)
        out, err = outputs(folder)
        expect(out == b"", "something was written", out)
        expect(b"Sanitizer" not in err, "a sanitizer reported something", err.decode(errors="replace"))


def case_walk_stopped_with_large_pairs_in_slow_reads(folder):
    # The first pair is small and read at full speed; its listing is longer than the output
    # buffer, so that its write fails at once into /dev/full and the walk stops there while
    # the pairs behind it sit in reads of 5 s: a request must end that wait too. Pairs of
    # 4 MiB are read by the worker that compares them, which is then deaf to the request
    # until its read ends; pairs of 16 MiB are searched on threads of their own. The bound
    # is 0.5 s here, well inside one slowed read, so that a run that waits for one shows.
    first = b"\x01\x00\x00\x00" * 8192
    middle, large = os.urandom(4 * MIB), os.urandom(16 * MIB)
    for side in ("a", "b"):
        os.makedirs(os.path.join(folder, side))
        write_file(os.path.join(folder, side, "0"), first if side == "a" else bytes(len(first)))
        for name in "123456":
            write_file(os.path.join(folder, side, name), middle if name <= "3" else large)
    listing = b"File: a/0\n" + b"".join(b"%06X: 01\t[ 00 ]\n" % at
                                        for at in range(0, len(first), 4))
    environment = slow_reads_environment(5000)
    environment["VEXTAL_SLOW_READ_MIN_SIZE"] = str(MIB)
    for full in (False, True):
        for number in SIGNALS:
            device = open("/dev/full", "wb") if full else None
            tool = start(["--recursive", "a", "b"], folder, stdout=device, environment=environment)
            if device is not None:
                device.close()
            time.sleep(1)
            # Once the write has failed, the workers with no pair in hand leave: those in
            # the slowed reads stay (a worker is called only while pairs wait for one, so
            # there may be just one).
            expect_workers_holding_signals(tool.pid, "walk", least=1)
            print("into /dev/full: " if full else "into a file: ", end="")
            interrupt(tool, number, 0, bound=0.5)
            out, err = outputs(folder)
            if not full:
                expect(out == listing, "not the first pair's listing", out[:100], out[-100:])
            expect(b"Sanitizer" not in err, "a sanitizer reported something",
                   err.decode(errors="replace"))


def case_sequential_loop_on_endless_input(folder):
    for number in SIGNALS:
        interrupt(start(["/dev/zero", "/dev/zero"], folder), number, 0.3)
        expect(outputs(folder) == (b"File: /dev/zero\n", b""), "not the header alone",
               outputs(folder))


def main():
    # The tool must see the signals as a shell in the foreground gives them, even where
    # this test was started with some of them ignored.
    for number in SIGNALS:
        signal.signal(number, signal.SIG_DFL)
    return run_case(globals(), sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
