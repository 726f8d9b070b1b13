#!/usr/bin/env python3
"""Runs one end-to-end case against the real binary and compares byte for byte.

A case is a folder:
  args      the command line after the program name, one argument a line
  files/    copied into a fresh temporary directory, where the program runs
  setup.py  optional: run in that directory first, to make large or odd inputs
  stdout    what the program must print
  exit      its exit code
  expect/   files that must exist afterwards with exactly these bytes;
            every other file from files/ must be left as it was

In args, stdout and expect/ files, {CWD} stands for the directory the run
starts in ({UCWD} for it upper-cased, as messages show it), {SEP} for the host's path separator, {MONTH} for today's
month and {VERSION} for the version the build sets (QUORVEL_VERSION in the
environment).
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile


SEP = b"/"


def fill(text, cwd):
    month = str(datetime.date.today().month).encode()
    version = os.environ.get("QUORVEL_VERSION", "").encode()
    ucwd = bytes(c - 32 if 97 <= c <= 122 else c for c in os.fsencode(cwd))
    return (text.replace(b"{CWD}", os.fsencode(cwd)).replace(b"{UCWD}", ucwd).replace(b"{SEP}", SEP)
            .replace(b"{MONTH}", month).replace(b"{VERSION}", version))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def show(label, data):
    sys.stdout.write(f"--- {label} ({len(data)} bytes)\n")
    sys.stdout.write(data.decode("latin-1") + "\n")


def snapshot(root):
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            if os.path.isfile(path) and not os.path.islink(path):
                files[os.path.relpath(path, root)] = read(path)
    return files


def main():
    binary, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="quorvel-e2e-") as tmp:
        work = os.path.join(tmp, "run")
        if os.path.isdir(os.path.join(case, "files")):
            shutil.copytree(os.path.join(case, "files"), work, symlinks=True)
        else:
            os.mkdir(work)
        work = os.path.realpath(work)
        if os.path.exists(os.path.join(case, "setup.py")):
            subprocess.run([sys.executable, os.path.join(case, "setup.py")],
                           cwd=work, check=True)
        before = snapshot(work)

        args_text = fill(read(os.path.join(case, "args")), work)
        args = [a.decode("latin-1") for a in args_text.split(b"\n")]
        if args and args[-1] == "":
            args.pop()
        args = [os.fsdecode(a.encode("latin-1")) for a in args]
        run = subprocess.run([binary] + args, cwd=work, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=120)

        failures = []
        want_out = fill(read(os.path.join(case, "stdout")), work)
        if run.stdout != want_out:
            failures.append(("stdout", want_out, run.stdout))
        want_exit = int(read(os.path.join(case, "exit")).strip())
        if run.returncode != want_exit:
            failures.append(("exit code", str(want_exit).encode(),
                             str(run.returncode).encode()))
        if run.stderr:
            failures.append(("stderr", b"", run.stderr))

        expected = {}
        expect_dir = os.path.join(case, "expect")
        if os.path.isdir(expect_dir):
            for rel, data in snapshot(expect_dir).items():
                expected[rel] = fill(data, work)
        after = snapshot(work)
        for rel, data in expected.items():
            if after.get(rel) != data:
                failures.append((rel, data, after.get(rel, b"<missing>")))
        for rel, data in before.items():
            if rel not in expected and after.get(rel) != data:
                failures.append((rel + " (must be unchanged)", data,
                                 after.get(rel, b"<missing>")))
        for rel in after:
            if rel not in before and rel not in expected:
                failures.append((rel + " (must not be written)", b"",
                                 after[rel]))

        for label, want, got in failures:
            sys.stdout.write(f"=== {label} differs\n")
            show("expected", want)
            show("actual", got)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
