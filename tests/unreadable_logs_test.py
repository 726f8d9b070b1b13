#!/usr/bin/env python3
"""Runs the real binary over logs it may not read, as an admin who is not
root meets them: a log in a set, and a FIFO named alone. Checks the
messages, the JSON report's logs_failed and the exit status with and
without --strict.

Usage: unreadable_logs_test.py BINARY

Root reads everything, so under root the program runs as nobody (exit 77,
skipped, where that cannot be done).
"""
import json
import os
import subprocess
import sys
import tempfile

SKIP = 77
failures = []


def check(what, want, got):
    if want != got:
        failures.append(f"{what}: expected {want!r:.400}, got {got!r:.400}")


def as_nobody():
    if os.geteuid() != 0:
        return None
    try:
        import pwd
        nobody = pwd.getpwnam("nobody")
    except (ImportError, KeyError):
        return False

    def drop():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
    return drop


def run(binary, work, args, drop):
    r = subprocess.run([binary] + args, cwd=work, preexec_fn=drop,
                       stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


def report(work, name):
    with open(os.path.join(work, name), "rb") as f:
        return json.loads(f.read().decode("utf-8"))


def main():
    binary = os.path.abspath(sys.argv[1])
    drop = as_nobody()
    if drop is False:
        print("skipped: no user nobody to run as")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o777)
        logs = os.path.join(work, "logs")
        os.mkdir(logs)
        with open(os.path.join(work, "users.cfg"), "w") as f:
            f.write("logged on\nANN LEE\nBOB RAY\n")
        for name, day, user in [("a.log", 1, "ANN LEE"), ("b.log", 2, "BOB RAY"),
                                ("c.log", 3, "ANN LEE")]:
            with open(os.path.join(logs, name), "w") as f:
                f.write(f"head\n---\n0{day}/08/95 00:00 opened\n"
                        f"0{day}/08/95 10:00 {user} logged on\n")
        os.chmod(os.path.join(logs, "b.log"), 0)
        # Oldest first is the order of the names.
        for i, name in enumerate(["a.log", "b.log", "c.log"]):
            t = 1_700_000_000 + i
            os.utime(os.path.join(logs, name), (t, t))
        fifo = os.path.join(work, "live")
        os.mkfifo(fifo)
        os.chmod(fifo, 0)
        if drop is None and os.access(os.path.join(logs, "b.log"), os.R_OK):
            print("skipped: this user reads a file of mode 000")
            return SKIP

        denied = "Permission denied"
        for strict in (False, True):
            args = (["--strict"] if strict else []) + [
                "--json", "users.cfg", "logs/*.log", "set.json"]
            code, out, err = run(binary, work, args, drop)
            what = f"a log of a set, strict={strict}"
            check(f"{what}: exit", 3 if strict else 0, code)
            check(f"{what}: stderr", "", err)
            check(f"{what}: messages",
                  ["Reading LOGS/a.log...", "Cannot open log_file: b.log",
                   "Reading LOGS/c.log..."],
                  [l for l in out.splitlines()
                   if l.startswith(("Reading", "Cannot"))])
            got = report(work, "set.json")
            check(f"{what}: logs_failed",
                  [{"file": "logs/b.log", "error": "open", "reason": denied}],
                  got["logs_failed"])
            check(f"{what}: directory_failed", None, got["directory_failed"])
            check(f"{what}: logs_read", 3, got["logs_read"])

        for report_kind in ("text", "json"):
            args = ["--strict"] + (["--json"] if report_kind == "json" else [])
            args += ["users.cfg", "live", f"fifo.{report_kind}"]
            code, out, err = run(binary, work, args, drop)
            what = f"a FIFO that cannot be opened, {report_kind}"
            check(f"{what}: exit", 3, code)
            check(f"{what}: message", True,
                  "\nCannot open log_file: live\n" in out)
            if report_kind == "json":
                check(f"{what}: logs_failed",
                      [{"file": "live", "error": "open", "reason": denied}],
                      report(work, "fifo.json")["logs_failed"])
            else:
                with open(os.path.join(work, "fifo.text"), "rb") as f:
                    check(f"{what}: report", True,
                          b"ANN LEE                       Not Found" in
                          f.read())
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
