#!/usr/bin/env python3
"""Interrupts the real binary in the middle of a long run and checks that an
earlier report survives whole, and that a reader who stops early does not
kill the run half-way.

Usage: interrupt_test.py BINARY

1. SIGINT, SIGTERM and SIGHUP, each sent while the run reads its log (a
   sparse log of zeros, read at full cost but taking no disk space): the
   process must die by that signal, the earlier report must be byte for
   byte what it was, and no temporary may be left beside it; where there
   was no earlier report, none may be left either. The same for SIGINT
   where no temporary can be made beside the earlier report.
2. Standard output a pipe that is closed after the first line: the run must
   finish, write its whole report, say so on standard error and exit 2.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OLD_REPORT = (b"Quorvel created this file, based on the logfile: OLD\n"
              b"First date in logfile: 09/09/99 09:09\n\n"
              b"ANN LEE                       09/09/99 09:09\n"
              b"\n\n--- Quorvel\n")
BIG_LOG_SIZE = 64 << 30  # long enough to be caught reading it
failures = []


def short(value):
    text = repr(value)
    return text if len(text) <= 300 else text[:300] + f"... ({len(value)})"


def check(what, want, got):
    if want != got:
        failures.append(f"{what}: expected {short(want)}, got {short(got)}")


def default_signals():
    # A caller that ignores a signal (a background job) must not make the
    # program ignore it too: its handler is only set where the default is.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


def files_in(directory):
    return sorted(os.listdir(directory))


def wait_for(fd, text, seconds):
    """Reads fd until text shows up; False if it did not in time."""
    seen = b""
    deadline = time.monotonic() + seconds
    while text not in seen:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return False
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the terminal's other end is gone
            return False
        if not chunk:
            return False
        seen += chunk
    return True


def interrupt(binary, work, out_file, sig):
    """Starts a run over logs/*.log, signals it once it is reading and
    returns its exit status."""
    # A terminal as standard output: unbuffered, so "Log path" shows the
    # moment the scan begins; a file is announced only once it is read.
    master, slave = pty.openpty()
    run = subprocess.Popen([binary, "users.cfg", "logs/*.log", out_file],
                           cwd=work, stdout=slave, stdin=subprocess.DEVNULL,
                           preexec_fn=default_signals)
    os.close(slave)
    try:
        if not wait_for(master, b"Log path", 120):
            failures.append(f"{sig.name}: the run never said Log path")
        time.sleep(0.5)  # well into the log, far from its end
        check(f"{sig.name}: still running", None, run.poll())
        run.send_signal(sig)
        return run.wait(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        os.close(master)


def interrupted_run_without_a_temporary(binary, work):
    """Where no temporary can be made beside out_file, the report waits in
    memory: an interrupted run leaves the earlier one whole, not emptied."""
    locked = os.path.join(work, "locked")
    os.mkdir(locked)
    report = os.path.join(locked, "report.txt")
    with open(report, "wb") as f:
        f.write(OLD_REPORT)
    os.chmod(locked, 0o555)
    immutable = False
    try:
        if os.geteuid() == 0:  # root ignores the mode, not an immutable flag
            immutable = subprocess.run(["chattr", "+i", locked],
                                       capture_output=True).returncode == 0
        try:
            open(os.path.join(locked, "probe"), "wb").close()
            os.remove(os.path.join(locked, "probe"))
            print("note: the locked directory still takes new files; the run"
                  " without a temporary is not checked")
            return
        except OSError:
            pass
        code = interrupt(binary, work, "locked/report.txt", signal.SIGINT)
        check("no temporary, SIGINT: exit status", -signal.SIGINT, code)
        with open(report, "rb") as f:
            check("no temporary, SIGINT: the earlier report", OLD_REPORT,
                  f.read())
    finally:
        if immutable:
            subprocess.run(["chattr", "-i", locked], capture_output=True)
        os.chmod(locked, 0o755)
        shutil.rmtree(locked)


def interrupted_runs(binary, work):
    os.mkdir(os.path.join(work, "logs"))
    with open(os.path.join(work, "users.cfg"), "wb") as f:
        f.write(b"logged on\nANN LEE\n")
    big = os.path.join(work, "logs", "big.log")
    with open(big, "wb") as f:
        f.write(b"Node log\n---\n01/03/95 00:00 opened\n")
    os.truncate(big, BIG_LOG_SIZE)
    report = os.path.join(work, "report.txt")
    before = None
    # The last run has no earlier report: the one it made must go too.
    for sig, old in ((signal.SIGINT, OLD_REPORT), (signal.SIGTERM, OLD_REPORT),
                     (signal.SIGHUP, OLD_REPORT), (signal.SIGINT, None)):
        if old is None:
            os.remove(report)
            before = files_in(work)
        else:
            with open(report, "wb") as f:
                f.write(old)
        before = before or files_in(work)
        code = interrupt(binary, work, "report.txt", sig)
        check(f"{sig.name}: exit status", -sig, code)
        if old is not None:
            with open(report, "rb") as f:
                check(f"{sig.name}: the earlier report", old, f.read())
        check(f"{sig.name}: files beside it", before, files_in(work))


def closed_pipe_run(binary, work):
    names = [f"CALLER {i:04d} WITH A NAME OF 39 CHARACTERS"[:39]
             for i in range(1000)]
    with open(os.path.join(work, "many.cfg"), "wb") as f:
        f.write(("logged on\n" + "".join(n + "\n" for n in names)).encode())
    report = os.path.join(work, "piped.txt")
    with open(report, "wb") as f:
        f.write(OLD_REPORT)
    before = files_in(work)
    read_end, write_end = os.pipe()
    # A small pipe, so that the echoed names cannot all fit in it before
    # the reader goes away.
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    run = subprocess.Popen([binary, "many.cfg", "*.none", "piped.txt"],
                           cwd=work, stdout=write_end,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           preexec_fn=default_signals)
    os.close(write_end)
    line = b""
    while not line.endswith(b"\n"):
        byte = os.read(read_end, 1)
        if not byte:
            break
        line += byte
    os.close(read_end)  # as head -1 does
    try:
        _, err = run.communicate(timeout=120)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    check("closed pipe: first line", True, line.startswith(b"Quorvel (V.2)."))
    check("closed pipe: exit status", 2, run.returncode)
    check("closed pipe: standard error", b"Cannot write standard output\n",
          err)
    want = (b"Quorvel created this file, based on the logfile: *.NONE\n"
            b"First date in logfile: \n\n" +
            b"".join(f"{n:<30}Not Found\n".encode() for n in names) +
            b"\n\n--- Quorvel\n")
    with open(report, "rb") as f:
        check("closed pipe: the report", want, f.read())
    check("closed pipe: files beside it", before, files_in(work))


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="quorvel-interrupt-") as work:
        interrupted_runs(binary, work)
        interrupted_run_without_a_temporary(binary, work)
        closed_pipe_run(binary, work)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
