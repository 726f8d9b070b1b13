#!/usr/bin/env python3
"""Runs the real binary over logs that arrive through pipes as their writers
leave them, and checks what it reads and what it says.

Usage: streams_test.py BINARY

1. Standard input that its writer made non-blocking (O_NONBLOCK on the
   pipe, as an event loop sets it) and feeds slowly, plain and gzip: the
   run waits for each piece, and the report is the one the whole log gives
   at once; the flag is left as the writer set it.
2. A named pipe with no writer yet: where standard error is a terminal, the
   run says it waits, right after the log path; where it is not, it waits
   without a word, and what it prints is byte for byte as before.
"""
import fcntl
import gzip
import os
import pty
import select
import subprocess
import sys
import tempfile
import time

LOG = (b"Node log\n---\n01/03/95 00:00 opened\n"
       b"02/03/95 09:00 ANN LEE logged on\n"
       b"03/03/95 09:00 somebody else logged on\n"
       b"04/03/95 09:00 BOB RAY logged on\n")
REPORT = (b"Quorvel created this file, based on the logfile: -\n"
          b"First date in logfile: 01/03/95 00:00 \n\n"
          b"ANN LEE                       02/03/95 09:00\n"
          b"BOB RAY                       04/03/95 09:00\n"
          b"\n\n--- Quorvel\n")
failures = []


def check(what, want, got):
    if want != got:
        failures.append(f"{what}: expected {want!r:.400}, got {got!r:.400}")


def pieces(data, size):
    return [data[at:at + size] for at in range(0, len(data), size)]


def non_blocking_standard_input(binary, work):
    for name, data in (("plain", LOG), ("gzip", gzip.compress(LOG))):
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)  # shared with the program's stdin
        run = subprocess.Popen([binary, "users.cfg", "-", "-"], cwd=work,
                               stdin=read_end, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        try:
            # Slowly, so that the program finds the pipe empty between them.
            for piece in pieces(data, 20):
                time.sleep(0.05)
                os.write(write_end, piece)
            os.close(write_end)
            out, err = run.communicate(timeout=120)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        check(f"non-blocking stdin, {name}: exit status", 0, run.returncode)
        check(f"non-blocking stdin, {name}: the report", REPORT, out)
        check(f"non-blocking stdin, {name}: no error", False,
              b"Error" in err)
        check(f"non-blocking stdin, {name}: the writer's flag", True,
              bool(fcntl.fcntl(read_end, fcntl.F_GETFL) & os.O_NONBLOCK))
        os.close(read_end)


def read_until(fd, text, seconds, seen=b""):
    """What fd gave until text showed up or it ended; None if neither came
    in time."""
    deadline = time.monotonic() + seconds
    while text not in seen:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal's other end is gone
            chunk = b""
        if not chunk:
            return seen
        seen += chunk
    return seen


def fifo_without_a_writer(binary, work):
    fifo = os.path.join(work, "live")
    waiting = b"Waiting for a writer on ./live..."
    for terminal in (True, False):
        name = "stderr a terminal" if terminal else "stderr a pipe"
        os.mkfifo(fifo)
        # Standard output a terminal either way: unbuffered, so each message
        # shows as it is made.
        master, slave = pty.openpty()
        run = subprocess.Popen([binary, "users.cfg", "live", "out.txt"],
                               cwd=work, stdin=subprocess.DEVNULL,
                               stdout=slave,
                               stderr=slave if terminal else subprocess.PIPE)
        os.close(slave)
        try:
            said = read_until(master, waiting if terminal else b"Log path",
                              120)
            check(f"{name}: the run stands at the named pipe", True,
                  said is not None and run.poll() is None)
            # Give it time to reach the open: that it waits silently is
            # what is checked.
            time.sleep(0.3)
            with open(fifo, "wb") as f:
                f.write(LOG)
            said = read_until(master, b"Done.", 120, said or b"") or b""
            run.wait(timeout=120)
            err = b"" if terminal else run.stderr.read()
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
            os.close(master)
        said = said.replace(b"\r\n", b"\n")
        expected = (b"Log path: [.]\n" +
                    (waiting + b"\n" if terminal else b"") +
                    b"Reading ./live...\n")
        check(f"{name}: exit status", 0, run.returncode)
        check(f"{name}: what it said", True, expected in said)
        check(f"{name}: said once", 1 if terminal else 0,
              said.count(b"Waiting"))
        check(f"{name}: standard error", b"", err)
        with open(os.path.join(work, "out.txt"), "rb") as f:
            check(f"{name}: the report",
                  REPORT.replace(b"logfile: -", b"logfile: LIVE"), f.read())
        os.remove(fifo)


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="quorvel-streams-") as work:
        with open(os.path.join(work, "users.cfg"), "wb") as f:
            f.write(b"logged on\nANN LEE\nBOB RAY\n")
        non_blocking_standard_input(binary, work)
        fifo_without_a_writer(binary, work)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
