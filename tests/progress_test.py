#!/usr/bin/env python3
"""Runs the real binary with standard error on a pseudo-terminal and checks
the progress line: drawn on a slow run (a FIFO fed slowly for a few
seconds), never on a fast one, on a pipe or a file, with -q or with
--no-progress; erased before every other line on either stream and at the
end, so that the output without its draws and erases is byte for byte the
run's without a terminal.

Usage: progress_test.py BINARY
"""
import os
import pty
import re
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77
failures = []
# A draw is "\r", the line and "erase to the end of the line"; an erase is
# the same without a line.
DRAW = re.compile(rb"\r([^\r\n\x1b]*)\x1b\[K")


def check(what, want, got):
    if want != got:
        failures.append(f"{what}: expected {want!r:.600}, got {got!r:.600}")


def feed_slowly(fifo, seconds, first_after=0.0):
    """Opens the FIFO for writing once the program has, and sends a log a
    line at a time over `seconds`, the first after `first_after`: the log
    is then announced while the progress line is shown."""
    def write():
        fd = os.open(fifo, os.O_WRONLY)
        time.sleep(first_after)
        os.write(fd, b"head\n---\n24/12/26 09:00 opened\n")
        steps = 50  # the same log however slowly it comes
        for i in range(steps):
            user = b"alice" if i % 2 else b"bob"
            os.write(fd, b"24/12/26 10:%02d Accepted %s %s\n"
                     % (i % 60, user, b"x" * 3000))
            time.sleep(seconds / steps)
        os.close(fd)
    t = threading.Thread(target=write, daemon=True)
    t.start()
    return t


def run(binary, work, args, stdout_tty, stderr_tty):
    """The run's bytes: what the terminal showed (both streams where both
    are on it), and what went to a pipe."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # no line end translation: bytes as written
    out = slave if stdout_tty else subprocess.PIPE
    err = slave if stderr_tty else subprocess.PIPE
    p = subprocess.Popen([binary] + args, cwd=work, stdin=subprocess.DEVNULL,
                         stdout=out, stderr=err)
    os.close(slave)
    shown = bytearray()
    piped = {}

    def drain(name, stream):
        piped[name] = stream.read()
    readers = []
    for name, stream in (("stdout", p.stdout), ("stderr", p.stderr)):
        if stream is not None:
            readers.append(threading.Thread(target=drain, args=(name, stream)))
            readers[-1].start()
    while True:
        try:
            got = os.read(master, 65536)
        except OSError:  # the terminal's last holder closed it
            break
        if not got:
            break
        shown += got
    os.close(master)
    for r in readers:
        r.join()
    code = p.wait(timeout=60)
    return code, bytes(shown), piped.get("stdout", b""), piped.get("stderr", b"")


def draws(shown):
    return [m.group(1) for m in DRAW.finditer(shown)]


def erased_before_every_line(shown):
    """True when no text follows a drawn line until it is erased, and the
    last one is erased too."""
    showing = False
    at = 0
    for m in DRAW.finditer(shown):
        if showing and m.start() > at:
            return False
        showing = bool(m.group(1))
        at = m.end()
    return not showing


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "users.cfg"), "wb") as f:
            f.write(b"Accepted\nalice\nbob\ncarol\n")
        fifo = os.path.join(work, "live")
        os.mkfifo(fifo)
        plain = ["users.cfg", "live", "r.txt"]

        # Without a terminal: the output every other run is measured by.
        feeder = feed_slowly(fifo, 0.2)
        code, _, want_out, want_err = run(binary, work, plain, False, False)
        feeder.join()
        check("a run without a terminal: exit", 0, code)
        check("a run without a terminal: stderr", b"", want_err)
        with open(os.path.join(work, "r.txt"), "rb") as f:
            want_report = f.read()

        def unwaited(out):
            # Where standard error is a terminal, a FIFO that has no writer
            # yet is said to be waited on: a watcher's line alone, and
            # whether the feeder's open came first is the threads' race.
            return out.replace(b"Waiting for a writer on ./live...\n", b"", 1)

        # Slow, both streams on the terminal.
        feeder = feed_slowly(fifo, 1.5, first_after=1.5)
        code, shown, _, _ = run(binary, work, plain, True, True)
        feeder.join()
        lines = [d for d in draws(shown) if d]
        check("a slow run: exit", 0, code)
        check("a slow run draws the progress line", True, len(lines) > 0)
        check("each draw is a progress line", True,
              all(d.startswith(b"quorvel: ") and b" of 1 log" in d
                  for d in lines))
        check("a slow run: erased before every line and at the end", True,
              erased_before_every_line(shown))
        check("a slow run: the log announced while the line was shown", True,
              re.search(rb"\x1b\[K\r\x1b\[KReading ./live", shown) is not None)
        check("a slow run without draws and erases", want_out,
              unwaited(DRAW.sub(b"", shown)))
        with open(os.path.join(work, "r.txt"), "rb") as f:
            check("a slow run's report", want_report, f.read())

        # Slow, standard output to a pipe: the terminal shows only the line.
        feeder = feed_slowly(fifo, 1.6)
        code, shown, out, _ = run(binary, work, plain, False, True)
        feeder.join()
        check("stdout piped: its bytes", want_out, unwaited(out))
        check("stdout piped: the terminal holds draws alone", b"",
              DRAW.sub(b"", shown))
        check("stdout piped: drawn", True, any(draws(shown)))
        check("stdout piped: erased at the end", True,
              erased_before_every_line(shown))

        # Slow, but standard error a pipe, or no line asked for.
        for what, args, stderr_tty in [
                ("stderr piped", plain, False),
                ("--no-progress", ["--no-progress"] + plain, True),
                ("-q", ["-q"] + plain, True)]:
            feeder = feed_slowly(fifo, 1.6)
            code, shown, out, err = run(binary, work, args, True, stderr_tty)
            feeder.join()
            check(f"{what}: no line", [], draws(shown) + draws(err))
            check(f"{what}: nothing on standard error", b"", err)
            if what != "-q":
                check(f"{what}: the output", want_out,
                      unwaited(shown) if stderr_tty else shown)

        # Fast: a small log, done well within a second.
        with open(os.path.join(work, "small.log"), "wb") as f:
            f.write(b"h\nh\nh\n24/12/26 10:00 Accepted alice\n")
        code, shown, _, _ = run(binary, work,
                                ["users.cfg", "small.log", "s.txt"], True, True)
        check("a fast run: exit", 0, code)
        check("a fast run draws nothing", [], draws(shown))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
