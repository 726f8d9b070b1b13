#!/usr/bin/env python3
"""Runs one end-to-end case against the real binary and compares byte for byte.

A case is a folder:
  args      the command line after the program name, one argument a line
  files/    copied into a fresh temporary directory, where the program runs
  setup.py  optional: run in that directory first, to make large or odd inputs
  stdout    what the program must print
  stdout_to optional: a device standard output goes to instead (such as
            /dev/full); `stdout` is then not compared
  stderr    optional: what the program must print on standard error (nothing,
            if absent)
  exit      its exit code
  expect/   files that must exist afterwards with exactly these bytes;
            every other file from files/ must be left as it was
  hosts     optional: the hosts the case makes sense on, such as "posix";
            elsewhere it is skipped
  max_rss_mib  optional: the most memory, in MiB, the run may hold at once
  teardown.py  optional: run in that directory after the run, to undo what
            setup.py did that the cleanup cannot (such as an immutable flag)

setup.py exits with 77, after printing why, when the host cannot provide
the input; the case is then skipped.

In args, stdout and expect/ files, {CWD} stands for the directory the run
starts in ({UCWD} for it upper-cased, as messages show it), {SEP} for the
host's path separator, {MONTH} for today's month and {VERSION} for the
version given after the case folder, if any. Files larger than 64 MiB are
compared by digest.
"""
import contextlib
import datetime
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


SEP = b"/"
HOST = "posix"
VERSION = b"{VERSION}"  # set from the command line, when given
SKIP = 77  # what ctest is told means "skipped"
BIG_FILE = 64 << 20  # larger inputs are compared by digest, not held


def fill(text, cwd):
    month = str(datetime.date.today().month).encode()
    ucwd = bytes(c - 32 if 97 <= c <= 122 else c for c in os.fsencode(cwd))
    return (text.replace(b"{CWD}", os.fsencode(cwd)).replace(b"{UCWD}", ucwd)
            .replace(b"{SEP}", SEP).replace(b"{MONTH}", month)
            .replace(b"{VERSION}", VERSION))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def show(label, data):
    sys.stdout.write(f"--- {label} ({len(data)} bytes)\n")
    sys.stdout.write(data.decode("latin-1") + "\n")


def digest(path):
    """A stand-in for a file too large to hold in memory twice."""
    h = hashlib.sha1()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            h.update(block)
    return f"<{os.path.getsize(path)} bytes, sha1 {h.hexdigest()}>".encode()


def snapshot(root):
    files = {}
    for dirpath, _, names in os.walk(root):
        for name in names:
            path = os.path.join(dirpath, name)
            if os.path.isfile(path) and not os.path.islink(path):
                big = os.path.getsize(path) > BIG_FILE
                files[os.path.relpath(path, root)] = (digest(path) if big
                                                      else read(path))
    return files


def peak_rss_kib():
    """The largest peak memory of any finished child, in KiB (Linux)."""
    import resource
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def main():
    global VERSION
    binary, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if len(sys.argv) > 3:
        VERSION = sys.argv[3].encode()
    hosts_file = os.path.join(case, "hosts")
    if os.path.exists(hosts_file):
        hosts = read(hosts_file).decode().split()
        if HOST not in hosts:
            print(f"skipped: the case is for {' '.join(hosts)}, not {HOST}")
            return SKIP
    rss_file = os.path.join(case, "max_rss_mib")
    max_rss_kib = (int(read(rss_file).strip()) * 1024
                   if os.path.exists(rss_file) else None)
    with tempfile.TemporaryDirectory(prefix="quorvel-e2e-") as tmp, \
            contextlib.ExitStack() as undo:
        work = os.path.join(tmp, "run")
        if os.path.isdir(os.path.join(case, "files")):
            shutil.copytree(os.path.join(case, "files"), work, symlinks=True)
        else:
            os.mkdir(work)
        work = os.path.realpath(work)
        teardown = os.path.join(case, "teardown.py")
        if os.path.exists(teardown):
            undo.callback(subprocess.run, [sys.executable, teardown],
                          cwd=work, check=True)
        if os.path.exists(os.path.join(case, "setup.py")):
            setup = subprocess.run(
                [sys.executable, os.path.join(case, "setup.py")], cwd=work)
            if setup.returncode == SKIP:
                return SKIP
            setup.check_returncode()
        before = snapshot(work)
        # The peak is the largest of all children so far, setup.py's too:
        # the bound proves something only if setup.py stayed below it.
        setup_rss_kib = peak_rss_kib() if max_rss_kib else 0

        args_text = fill(read(os.path.join(case, "args")), work)
        args = [a.decode("latin-1") for a in args_text.split(b"\n")]
        if args and args[-1] == "":
            args.pop()
        args = [os.fsdecode(a.encode("latin-1")) for a in args]
        stdout_to = None
        if os.path.exists(os.path.join(case, "stdout_to")):
            stdout_to = open(read(os.path.join(case, "stdout_to")).strip(), "wb")
        with stdout_to or contextlib.nullcontext():
            run = subprocess.run([binary] + args, cwd=work,
                                 stdin=subprocess.DEVNULL,
                                 stdout=stdout_to or subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=120)

        failures = []
        if max_rss_kib is not None:
            if setup_rss_kib >= max_rss_kib:
                failures.append(("setup.py peak memory (KiB)",
                                 f"< {max_rss_kib}".encode(),
                                 str(setup_rss_kib).encode()))
            elif peak_rss_kib() > max_rss_kib:
                failures.append(("peak memory (KiB)",
                                 f"<= {max_rss_kib}".encode(),
                                 str(peak_rss_kib()).encode()))
        if stdout_to is None:
            want_out = fill(read(os.path.join(case, "stdout")), work)
            if run.stdout != want_out:
                failures.append(("stdout", want_out, run.stdout))
        want_exit = int(read(os.path.join(case, "exit")).strip())
        if run.returncode != want_exit:
            failures.append(("exit code", str(want_exit).encode(),
                             str(run.returncode).encode()))
        want_err = b""
        if os.path.exists(os.path.join(case, "stderr")):
            want_err = fill(read(os.path.join(case, "stderr")), work)
        if run.stderr != want_err:
            failures.append(("stderr", want_err, run.stderr))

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
