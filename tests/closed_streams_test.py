#!/usr/bin/env python3
"""Runs the real binary with standard input, output and error closed, as a
daemon or a careless cron wrapper starts it, and checks that the report is
the one an ordinary run writes and that a later run still takes it for a
report.

Usage: closed_streams_test.py BINARY

Without descriptors 0-2 held open, the first files the run opens would take
their numbers, and the messages meant for standard output would end up in
the report. Held open, they are still no streams: standard output closed
takes no report (out_file "-": exit 2, nothing read), standard input closed
is no log ("-": it cannot be opened, the run goes on).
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


def closed_standard_streams_named_as_dash(binary, work, args):
    out = subprocess.run(args + ["-"], cwd=work, preexec_fn=closing((1,)),
                         stderr=subprocess.PIPE)
    check("stdout closed, out_file -: exit status", 2, out.returncode)
    check("stdout closed, out_file -: standard error", True,
          out.stderr.endswith(b"Cannot write out_file: -\n")
          and b"Reading" not in out.stderr)
    run = subprocess.run([binary, "users.cfg", "-", "stdin.txt"], cwd=work,
                         preexec_fn=closing((0,)), capture_output=True)
    check("stdin closed, log_file -: exit status", 0, run.returncode)
    check("stdin closed, log_file -: what it said", True,
          b"Log path: [.]\nCannot open log_file: -\nFinished reading."
          in run.stdout and b"Reading standard input" not in run.stdout)
    with open(os.path.join(work, "stdin.txt"), "rb") as f:
        check("stdin closed, log_file -: the report",
              b"Quorvel created this file, based on the logfile: -\n"
              b"First date in logfile: \n\n"
              b"ANN LEE                       Not Found\n"
              b"BOB RAY                       Not Found\n\n\n--- Quorvel\n",
              f.read())
    os.remove(os.path.join(work, "stdin.txt"))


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
        closed_standard_streams_named_as_dash(binary, work, args)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
