#!/usr/bin/env python3
"""Runs one end-to-end case against the real binary and compares byte for byte.

    run_case.py BINARY CASE [VERSION]                  the host's own binary
    run_case.py --wine WINE QUORVEL.EXE CASE [VERSION] the Windows build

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
  expect_json/  files that must exist afterwards as one JSON report each:
            one line of UTF-8 beginning {"quorvel_report":1, and ending in
            the host's line end, parsed and compared as data with these
  stdout_json  optional: standard output is such a report, compared as data
            with this one; `stdout` is then not compared
  hosts     optional: the hosts the case makes sense on, "posix" and/or
            "windows"; elsewhere it is skipped. "#" starts a comment, such
            as why the other host cannot run it
  stdin     optional: the program's standard input, through a pipe: these
            bytes, then its end (without it, standard input is /dev/null)
  stdin_from  optional: a path, relative to the run's directory, opened as
            the program's standard input instead (a file setup.py or
            files/ made)
  env       optional: NAME=VALUE lines, set in the program's environment
  max_rss_mib  optional: the most memory, in MiB, the run may hold at once
            (POSIX only, not checked where QUORVEL_E2E_NO_RSS_BOUND is set,
            as for a sanitizer's build; measured from a small interpreter's
            child, so it cannot be below about 9)
  limits    optional: resource limits the program runs under (POSIX only),
            one a line: "nofile 12" (open files), "as 64M" (address space;
            K, M and G suffixes); set as the soft limit before it starts
  teardown.py  optional: run in that directory after the run, to undo what
            setup.py did that the cleanup cannot (such as an immutable flag)

setup.py exits with 77, after printing why, when the host cannot provide
the input; the case is then skipped.

In args, stdout and expect/ and expect_json/ files, {CWD} stands for the directory the run
starts in ({UCWD} for it upper-cased, as messages show it), {SEP} for the
host's path separator, {HOST} (in expect_json/ and stdout_json) for this
machine's name as a JSON report gives it, {MONTH} for today's month ({LAST_MONTH} for the one
before it) and {VERSION} for the version given after the case folder, if
any. Files larger than 64 MiB are compared by digest.

Under Wine (the host "windows") a case written for both hosts is compared
after the documented host differences only: {SEP} is '\\', {CWD} the
Windows form of the directory, every line feed of stdout, stderr and the
report (the out_file argument) is a carriage return and line feed, and the
per-file lines between "Log path:" and "Finished reading." may come in
another order, since Windows takes the matches in the order the system
gives. A case for Windows only is written in Windows' own bytes and
compared as it stands; tests/e2e/win32/README.md tells the files that only
such cases use (drives, a start folder, attributes, a batch file).
"""
import contextlib
import datetime
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile


SEP = b"/"
HOST = "posix"
VERSION = b"{VERSION}"  # set from the command line, when given
SKIP = 77  # what ctest is told means "skipped"
WINE = None  # the Wine loader, for the host "windows"
DRIVES = {}  # drive letter -> the folder Wine maps it to, for this case
BIG_FILE = 64 << 20  # larger inputs are compared by digest, not held



def read_limits(case):
    """The `limits` file as a function for preexec_fn, or None."""
    path = os.path.join(case, "limits")
    if not os.path.exists(path):
        return None
    import resource
    names = {"nofile": resource.RLIMIT_NOFILE, "as": resource.RLIMIT_AS}
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    wanted = []
    for line in read(path).decode().splitlines():
        words = line.partition("#")[0].split()
        if not words:
            continue
        value = words[1]
        factor = scale.get(value[-1:], 1)
        if factor != 1:
            value = value[:-1]
        wanted.append((names[words[0]], int(value) * factor))

    def apply():
        for which, value in wanted:
            hard = resource.getrlimit(which)[1]
            if hard != resource.RLIM_INFINITY:
                value = min(value, hard)
            resource.setrlimit(which, (value, hard))
    return apply

def fill(text, cwd):
    today = datetime.date.today().month
    month = str(today).encode()
    last_month = str(today - 1 or 12).encode()
    ucwd = bytes(c - 32 if 97 <= c <= 122 else c for c in os.fsencode(cwd))
    return (text.replace(b"{CWD}", os.fsencode(cwd)).replace(b"{UCWD}", ucwd)
            .replace(b"{SEP}", SEP).replace(b"{MONTH}", month)
            .replace(b"{LAST_MONTH}", last_month)
            .replace(b"{VERSION}", VERSION))


def read(path):
    with open(path, "rb") as f:
        return f.read()


JSON_START = b'{"quorvel_report":1,'


def fill_json(text, cwd):
    """fill() for a JSON text: what stands in is escaped as JSON."""
    def escaped(value):
        return json.dumps(os.fsdecode(value))[1:-1].encode()
    cwd_bytes = os.fsencode(cwd)
    ucwd = bytes(c - 32 if 97 <= c <= 122 else c for c in cwd_bytes)
    # Windows gives its DNS host name, the part before the first dot.
    host = socket.gethostname()
    if HOST == "windows":
        host = host.split(".")[0]
    text = text.replace(b"{HOST}", escaped(os.fsencode(host)))
    return fill(text.replace(b"{CWD}", escaped(cwd_bytes))
                .replace(b"{UCWD}", escaped(ucwd))
                .replace(b"{SEP}", escaped(SEP)), cwd)


def json_report_problem(data, line_end):
    """What is wrong with the form of a JSON report, or None."""
    if not data.startswith(JSON_START):
        return f"does not begin with {JSON_START.decode()}"
    if not data.endswith(line_end) or data.count(b"\n") != 1:
        return "is not one line with a line end at its end"
    try:
        json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        return f"is not JSON in UTF-8: {e}"
    return None


def compare_json(label, want, got, line_end, failures):
    """Notes a failure where got is not a well-formed report equal to want
    as data."""
    problem = json_report_problem(got, line_end)
    if problem is not None:
        failures.append((f"{label} {problem}", want, got))
    elif json.loads(got.decode("utf-8")) != json.loads(want.decode("utf-8")):
        failures.append((f"{label} (as JSON data)", want, got))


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


# --- Windows under Wine -----------------------------------------------------

def windows_path(unix_path):
    """The name Wine gives a Unix path: the drive whose folder holds it
    most closely, else Z:, which Wine maps to the Unix root."""
    unix_path = os.path.realpath(unix_path)
    best, best_root = "Z", "/"
    for letter, root in DRIVES.items():
        root = os.path.realpath(root)
        if (unix_path == root or unix_path.startswith(root + os.sep)) and \
                len(root) > len(best_root):
            best, best_root = letter, root
    rest = os.path.relpath(unix_path, best_root)
    rest = "" if rest == "." else rest.replace("/", "\\")
    return f"{best}:\\{rest}"


def lay_drives(case, work, prefix, undo):
    """Gives the case the drives its `drives` file asks for and has undo
    take them away again."""
    path = os.path.join(case, "drives")
    if not os.path.exists(path):
        return
    dosdevices = os.path.join(prefix, "dosdevices")
    for line in read(path).decode().splitlines():
        if not line.strip():
            continue
        letter, folder = line.split()
        letter = letter.rstrip(":").upper()
        device = os.path.join(dosdevices, letter.lower() + ":")
        if folder == "-":
            if os.path.lexists(device):
                raise SystemExit(f"drive {letter}: must not exist in {prefix}")
            continue
        source = os.path.join(work, folder)
        links = [(source, device)]
        if letter == "C":
            # C: holds Wine's own system files: the case's entries are linked
            # into its root one by one instead of replacing the drive.
            root = os.path.realpath(device)
            links = [(os.path.join(source, name), os.path.join(root, name))
                     for name in sorted(os.listdir(source))]
        else:
            DRIVES[letter] = source
        for target, link in links:
            if os.path.lexists(link):
                raise SystemExit(f"{link} exists already")
            os.symlink(target, link)
            undo.callback(os.unlink, link)


def wine_setup(case, cwd):
    """Runs each line of `wine-setup` as a Windows command, for what only
    Windows can do to the files (attributes, for instance)."""
    path = os.path.join(case, "wine-setup")
    if not os.path.exists(path):
        return
    for line in read(path).decode().splitlines():
        if line.strip():
            subprocess.run([WINE] + line.split(), cwd=cwd, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           timeout=120)


def batch_command(case, binary, cwd, tmp):
    """A case with a `batch` file runs it through the Windows command
    interpreter: the program then gets the command line exactly as written,
    and each drive keeps the directory a CD gave it. {QUORVEL} stands for
    the program."""
    text = fill(read(os.path.join(case, "batch")), windows_path(cwd))
    text = text.replace(b"{QUORVEL}",
                        b'"' + windows_path(binary).encode() + b'"')
    lines = [b"@echo off"] + text.splitlines() + [b"exit /b %ERRORLEVEL%"]
    bat = os.path.join(tmp, "run.bat")
    with open(bat, "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    return [WINE, "cmd", "/c", windows_path(bat)]


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def file_lines_in_any_order(text):
    """The output with the lines between "Log path:" and "Finished
    reading." sorted: the files matched are the same, their order is the
    system's."""
    lines = text.split(b"\n")
    starts = [i for i, l in enumerate(lines) if l.startswith(b"Log path:")]
    ends = [i for i, l in enumerate(lines)
            if l.startswith(b"Finished reading.") and starts and i > starts[0]]
    if not ends:
        return text
    start, end = starts[0], ends[0]
    return b"\n".join(lines[:start + 1] + sorted(lines[start + 1:end]) +
                       lines[end:])


def args_of(text):
    args = [a.decode("latin-1") for a in text.split(b"\n")]
    if args and args[-1] == "":
        args.pop()
    return [os.fsdecode(a.encode("latin-1")) for a in args]


def positional(args):
    """The arguments that are not options, the way the program reads them:
    words after "--", "-" alone, and the rest but "--" words anywhere and
    "-" words before the first positional one, with the value of -j."""
    found, ended = [], False
    it = iter(args)
    for a in it:
        if ended or a == "-" or not a.startswith("-") or (
                found and not a.startswith("--")):
            found.append(a)
        elif a == "--":
            ended = True
        elif a in ("--threads", "--order") or (
                not a.startswith("--") and a.endswith("j")):
            next(it, None)
    return found


# --- the run -----------------------------------------------------------------

# Runs the program and notes its peak memory alone. A child's peak starts
# at its parent's, which for this runner is larger than the bounds that
# cases set: a small interpreter in between keeps the floor low.
MEASURE = r'''
import os, signal, sys
pid = os.posix_spawn(sys.argv[2], sys.argv[2:], os.environ)
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
if os.WIFSIGNALED(status):
    signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
    os.kill(os.getpid(), os.WTERMSIG(status))
os._exit(os.WEXITSTATUS(status))
'''


def main():
    global VERSION, SEP, HOST, WINE
    argv = sys.argv[1:]
    if argv[:1] == ["--wine"]:
        SEP, HOST, WINE = b"\\", "windows", argv[1]
        argv = argv[2:]
    binary, case = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    if len(argv) > 2:
        VERSION = argv[2].encode()
    hosts = ["posix", "windows"]
    hosts_file = os.path.join(case, "hosts")
    if os.path.exists(hosts_file):
        hosts = [word for line in read(hosts_file).decode().splitlines()
                 for word in line.partition("#")[0].split()]
        if HOST not in hosts:
            print(f"skipped: the case is for {' '.join(hosts)}, not {HOST}")
            return SKIP
    # One text serves both hosts; on Windows its line ends differ.
    both_hosts = WINE is not None and "posix" in hosts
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
        # setup.py and teardown.py may import case_setup, beside this file.
        setup_env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [os.path.dirname(os.path.abspath(__file__))]
            + os.environ.get("PYTHONPATH", "").split(os.pathsep)).rstrip(os.pathsep))
        teardown = os.path.join(case, "teardown.py")
        if os.path.exists(teardown):
            undo.callback(subprocess.run, [sys.executable, teardown],
                          cwd=work, env=setup_env, check=True)
        if os.path.exists(os.path.join(case, "setup.py")):
            setup = subprocess.run(
                [sys.executable, os.path.join(case, "setup.py")], cwd=work,
                env=setup_env)
            if setup.returncode == SKIP:
                return SKIP
            setup.check_returncode()
        cwd = shown_cwd = work
        if WINE:
            lay_drives(case, work, os.environ["WINEPREFIX"], undo)
            if os.path.exists(os.path.join(case, "cwd")):
                cwd = os.path.join(work,
                                   read(os.path.join(case, "cwd")).decode().strip())
            shown_cwd = windows_path(cwd)
            wine_setup(case, cwd)
        before = snapshot(work)
        # Under Wine the peak would be Wine's own, and under a sanitizer
        # mostly its shadow memory: the bound is the plain POSIX build's.
        if WINE or os.environ.get("QUORVEL_E2E_NO_RSS_BOUND"):
            max_rss_kib = None

        args = []
        if os.path.exists(os.path.join(case, "args")):
            args = args_of(fill(read(os.path.join(case, "args")), shown_cwd))
        command = [binary] + args
        if WINE and os.path.exists(os.path.join(case, "batch")):
            command = batch_command(case, binary, cwd, tmp)
        elif WINE:
            command = [WINE] + command
        stdout_to = None
        if os.path.exists(os.path.join(case, "stdout_to")):
            stdout_to = open(read(os.path.join(case, "stdout_to")).strip(), "wb")
        env = dict(os.environ)
        if os.path.exists(os.path.join(case, "env")):
            for line in read(os.path.join(case, "env")).decode().splitlines():
                if line.strip():
                    name, _, value = line.partition("=")
                    env[name] = value
        rss_note = os.path.join(tmp, "peak_rss_kib")
        if max_rss_kib is not None:
            command = [sys.executable, "-S", "-c", MEASURE, rss_note,
                       shutil.which(command[0]) or command[0]] + command[1:]
        limits = read_limits(case)
        feed = {"stdin": subprocess.DEVNULL}
        if os.path.exists(os.path.join(case, "stdin")):
            feed = {"input": read(os.path.join(case, "stdin"))}
        elif os.path.exists(os.path.join(case, "stdin_from")):
            feed = {"stdin": undo.enter_context(open(os.path.join(
                work, read(os.path.join(case, "stdin_from")).decode().strip()),
                "rb"))}
        with stdout_to or contextlib.nullcontext():
            run = subprocess.run(command, cwd=cwd, env=env,
                                 preexec_fn=limits, **feed,
                                 stdout=stdout_to or subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=120)

        # The report is the file the out_file argument names, read the POSIX
        # way, for its line ends.
        report = None
        if both_hosts and len(args) >= 3:
            host_sep, SEP = SEP, b"/"
            out_file = positional(
                args_of(fill(read(os.path.join(case, "args")), work)))[2]
            SEP = host_sep
            report = os.path.relpath(os.path.join(work, out_file), work)
        text = crlf if both_hosts else (lambda data: data)

        failures = []
        if max_rss_kib is not None:
            peak = int(read(rss_note).decode())
            if peak > max_rss_kib:
                failures.append(("peak memory (KiB)",
                                 f"<= {max_rss_kib}".encode(),
                                 str(peak).encode()))
        line_end = b"\r\n" if WINE else b"\n"
        stdout_json = os.path.join(case, "stdout_json")
        if os.path.exists(stdout_json):
            compare_json("stdout", fill_json(read(stdout_json), shown_cwd),
                         run.stdout, line_end, failures)
        elif stdout_to is None:
            want_out = text(fill(read(os.path.join(case, "stdout")), shown_cwd))
            if run.stdout != want_out and not (
                    both_hosts and file_lines_in_any_order(run.stdout) ==
                    file_lines_in_any_order(want_out)):
                failures.append(("stdout", want_out, run.stdout))
        want_exit = int(read(os.path.join(case, "exit")).strip())
        if run.returncode != want_exit:
            failures.append(("exit code", str(want_exit).encode(),
                             str(run.returncode).encode()))
        want_err = b""
        if os.path.exists(os.path.join(case, "stderr")):
            want_err = text(fill(read(os.path.join(case, "stderr")), shown_cwd))
        if run.stderr != want_err:
            failures.append(("stderr", want_err, run.stderr))

        expected = {}
        expect_dir = os.path.join(case, "expect")
        if os.path.isdir(expect_dir):
            for rel, data in snapshot(expect_dir).items():
                expected[rel] = fill(data, shown_cwd)
                if rel == report:
                    expected[rel] = text(expected[rel])
        after = snapshot(work)
        for rel, data in expected.items():
            if after.get(rel) != data:
                failures.append((rel, data, after.get(rel, b"<missing>")))
        expect_json_dir = os.path.join(case, "expect_json")
        if os.path.isdir(expect_json_dir):
            for rel, data in snapshot(expect_json_dir).items():
                expected[rel] = data
                compare_json(rel, fill_json(data, shown_cwd),
                             after.get(rel, b"<missing>"), line_end, failures)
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
