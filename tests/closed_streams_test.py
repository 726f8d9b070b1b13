#!/usr/bin/env python3
"""Runs the real binary with standard input, output and error closed, as a
daemon or a careless cron wrapper starts it, and checks that the report is
the one an ordinary run writes and that a later run still takes it for a
report.

Usage: closed_streams_test.py BINARY

Without descriptors 0-2 held open, the first files the run opens would take
their numbers, and the messages meant for standard output would end up in
the report.
"""
import os
import subprocess
import sys
import tempfile

failures = []


def check(what, want, got):
    if want != got:
        failures.append(f"{what}: expected {want!r:.300}, got {got!r:.300}")


def closing(fds):
    def close():
        for fd in fds:
            os.close(fd)
    return close


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "logs"))
        with open(os.path.join(work, "users.cfg"), "wb") as f:
            f.write(b"logged on\nANN LEE\nBOB RAY\n")
        for i in range(20):
            with open(os.path.join(work, "logs", f"{i:02d}.log"), "wb") as f:
                f.write(b"Node log\n---\n01/03/95 00:00 opened\n"
                        + f"{i + 1:02d}/03/95 09:00 ANN LEE logged on\n"
                        .encode())
            stamp = 1_700_000_000 + i
            os.utime(os.path.join(work, "logs", f"{i:02d}.log"),
                     ns=(stamp * 10**9, stamp * 10**9))
        args = [binary, "users.cfg", "logs/*.log"]
        plain = subprocess.run(args + ["plain.txt"], cwd=work,
                               capture_output=True)
        check("an ordinary run's exit status", 0, plain.returncode)
        with open(os.path.join(work, "plain.txt"), "rb") as f:
            want = f.read()
        for fds in ((0, 1), (1,), (0, 1, 2)):
            name = "closed " + ",".join(map(str, fds))
            report = os.path.join(work, "rep.txt")
            for attempt in ("missing", "an earlier report"):
                run = subprocess.run(args + ["rep.txt"], cwd=work,
                                     preexec_fn=closing(fds),
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                check(f"{name}, out_file {attempt}: exit status", 0,
                      run.returncode)
                with open(report, "rb") as f:
                    check(f"{name}, out_file {attempt}: the report", want,
                          f.read())
            os.remove(report)
            check(f"{name}: files left", ["logs", "plain.txt", "users.cfg"],
                  sorted(os.listdir(work)))
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
