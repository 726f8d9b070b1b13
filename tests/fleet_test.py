#!/usr/bin/env python3
"""The fleet runner against a real Dask scheduler and three workers.

    fleet_test.py QUORVEL FLEET_RUNNER

Starts a scheduler and three workers on 127.0.0.1 with /usr/bin/python3
(Debian's python3-distributed), each worker in a folder of its own logs as
its host's, and checks that:
  - the runner's report, text and JSON, is the one a single quorvel run over
    all three hosts' logs gives (but for log_file, merged_from and host);
  - a worker killed while it scans is named, and --strict exits 3;
  - in shared mode a worker killed while it scans a group loses nothing:
    the group runs again elsewhere and the answer is the same.
Exits 77 (skipped) where /usr/bin/python3 cannot import distributed.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
BOUND = 90  # seconds any one step may take

# The users and lines of the hosts' logs, in the DOS form; each host's logs
# have times of their own, so that the order across hosts counts.
USERS = ["ANN", "BOB", "CID", "DOT", "EVE"]


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def has_distributed():
    try:
        done = subprocess.run([PYTHON, "-c", "import distributed"],
                              capture_output=True, timeout=BOUND)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0


def write_logs(folder, host, seed):
    """Three logs for one host, dated so that they interleave with the
    other hosts' logs."""
    os.makedirs(folder)
    for k in range(3):
        lines = ["header", "header", f"0{k + 1}/08/95 00:00 host {host}"]
        for n in range(20):
            user = USERS[(seed * 7 + k * 3 + n) % len(USERS)]
            day = 1 + (seed + k + n) % 28
            lines.append(f"{day:02d}/08/95 {n % 24:02d}:{seed:02d} "
                         f"{user} logged on at {host}")
        path = os.path.join(folder, f"{host}-{k}.log")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        stamp = 1_600_000_000 + 3600 * (k * 3 + seed)
        os.utime(path, (stamp, stamp))


# Stands in for quorvel on the workers: slows the first scan down (the one
# that gets to make the folder `slow`) until the test has killed the worker
# running it, and notes that worker's process first.
WRAPPER = """#!/bin/sh
case " $* " in
  *" --merge "*) ;;
  *) if mkdir "{marks}/slow" 2>/dev/null; then
       echo $PPID > "{marks}/slow/worker"
       echo $$ > "{marks}/slow/wrapper"
       sleep {bound}
     fi ;;
esac
exec "{quorvel}" "$@"
"""


def comparable(report):
    doc = json.loads(report)
    for key in ("log_file", "merged_from", "host"):
        doc.pop(key, None)
    for entry in doc["entries"]:
        entry.pop("host", None)
    return doc


def text_body(report):
    """A text report without its first line, which names the pattern."""
    return report.split(b"\n", 1)[1]


class cluster:
    """A scheduler and named workers, each in its own folder, stopped and
    reaped whatever happens."""

    def __init__(self, root, folders):
        self.processes = []
        self.workers = {}
        self.root = root
        self.logs = open(os.path.join(root, "dask.log"), "wb")
        address_file = os.path.join(root, "scheduler.json")
        self.start([PYTHON, "-m", "distributed.cli.dask_scheduler",
                    "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                    "--scheduler-file", address_file], root)
        self.address = self.wait_for(
            lambda: os.path.exists(address_file) and json.load(
                open(address_file)).get("address"), "the scheduler")
        self.root, self.folders = root, folders
        for name in folders:
            self.start_worker(name)
        self.wait_for_workers()

    def start_worker(self, name):
        self.workers[name] = self.start(
            [PYTHON, "-m", "distributed.cli.dask_worker", self.address,
             "--name", name, "--nthreads", "1", "--no-nanny",
             "--no-dashboard", "--host", "127.0.0.1",
             "--local-directory", os.path.join(self.root, "dask-" + name)],
            self.folders[name])

    def wait_for_workers(self):
        self.wait_for(lambda: self.worker_count() == len(self.folders),
                      f"{len(self.folders)} workers")

    def start(self, command, cwd):
        # A worker killed mid-scan leaves its scratch folder: in the test's.
        scratch = os.path.join(self.root, "tmp")
        os.makedirs(scratch, exist_ok=True)
        p = subprocess.Popen(command, cwd=cwd, stdout=self.logs,
                             stderr=subprocess.STDOUT,
                             start_new_session=True,
                             env=dict(os.environ, TMPDIR=scratch))
        self.processes.append(p)
        return p

    def worker_count(self):
        done = subprocess.run(
            [PYTHON, "-c", "import distributed,sys;"
             "c=distributed.Client(sys.argv[1],timeout=20);"
             "print(len(c.scheduler_info()['workers']));c.close()",
             self.address], capture_output=True, timeout=BOUND)
        return int(done.stdout or 0)

    def wait_for(self, ready, what):
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            value = ready()
            if value:
                return value
            time.sleep(0.2)
        fail(f"{what} did not start within {BOUND} s")

    def stop(self):
        for p in self.processes:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        self.logs.close()


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True,
                          timeout=3 * BOUND)


def kill_when_slowed(marks, process_of_pid):
    """Waits for the slowed scan, then kills its worker and the scan."""
    deadline = time.monotonic() + BOUND
    mark = os.path.join(marks, "slow", "wrapper")
    while not os.path.exists(mark) or not open(mark).read().strip():
        if time.monotonic() > deadline:
            fail("no worker began to scan")
        time.sleep(0.1)
    time.sleep(0.2)
    worker = int(open(os.path.join(marks, "slow", "worker")).read())
    wrapper = int(open(mark).read())
    victim = process_of_pid(worker)
    os.kill(worker, signal.SIGKILL)
    try:
        os.kill(wrapper, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return victim


def main():
    quorvel, runner = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not has_distributed():
        print("skipped: /usr/bin/python3 cannot import distributed "
              "(Debian: apt-get install python3-distributed)")
        return 77
    root = tempfile.mkdtemp(prefix="quorvel-fleet-test-")
    try:
        return check(root, quorvel, runner)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check(root, quorvel, runner):
    hosts = {f"host{n}": os.path.join(root, f"host{n}") for n in (1, 2, 3)}
    for seed, (name, folder) in enumerate(hosts.items(), start=1):
        write_logs(os.path.join(folder, "logs"), name, seed)
    # One run over all three hosts' logs together, the answer to match.
    every = os.path.join(root, "every", "logs")
    os.makedirs(every)
    for folder in hosts.values():
        for name in os.listdir(os.path.join(folder, "logs")):
            shutil.copy2(os.path.join(folder, "logs", name), every)
    cfg = os.path.join(root, "users.cfg")
    with open(cfg, "w") as f:
        f.write("logged on\n" + "\n".join(USERS + ["NOBODY"]) + "\n")
    one = {}
    for form in ("text", "json"):
        options = ["--json"] if form == "json" else []
        done = run([quorvel, "-q", *options, cfg, "logs/*.log", "-"],
                   os.path.join(root, "every"))
        if done.returncode != 0:
            fail(f"the single run failed: {done.stderr.decode()}")
        one[form] = done.stdout

    marks = os.path.join(root, "marks")
    os.makedirs(marks)
    wrapper = os.path.join(root, "quorvel-wrapper")
    with open(wrapper, "w") as f:
        f.write(WRAPPER.format(marks=marks, bound=BOUND, quorvel=quorvel))
    os.chmod(wrapper, 0o755)
    # The marks folder made: no scan is slowed until it is taken away.
    os.makedirs(os.path.join(marks, "slow"))

    c = cluster(root, hosts)
    try:
        def runner_command(*options):
            return [PYTHON, runner, "--scheduler", c.address,
                    "--quorvel", wrapper, *options, cfg, "logs/*.log", "-"]

        # Each host scans its own logs.
        for form in ("text", "json"):
            options = ["--json"] if form == "json" else []
            done = run(runner_command("-q", *options), root)
            if done.returncode != 0:
                fail(f"each-host run ({form}) exited {done.returncode}: "
                     f"{done.stderr.decode()}")
            same = (comparable(done.stdout) == comparable(one[form])
                    if form == "json"
                    else text_body(done.stdout) == text_body(one[form]))
            if not same:
                fail(f"each-host report ({form}) differs:\n"
                     f"{done.stdout.decode()}\n{one[form].decode()}")
        print("each host: the same report as one run, text and JSON")

        # Shared storage, a worker killed while it scans its group.
        shutil.rmtree(os.path.join(marks, "slow"))
        shared = subprocess.Popen(
            [PYTHON, runner, "--scheduler", c.address, "--quorvel", wrapper,
             "--shared", "-q", "--json", cfg,
             os.path.join(root, "every", "logs", "*.log"), "-"],
            cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        names = {p.pid: name for name, p in c.workers.items()}
        victim = kill_when_slowed(marks, names.get)
        out, err = shared.communicate(timeout=3 * BOUND)
        if shared.returncode != 0:
            fail(f"shared run exited {shared.returncode}: {err.decode()}")
        want = comparable(one["json"])
        # The files are named as the pattern names them.
        for entry in want["entries"]:
            if "file" in entry:
                entry["file"] = os.path.join(root, "every", entry["file"])
        want["first_date_file"] = os.path.join(root, "every",
                                               want["first_date_file"])
        if comparable(out) != want:
            fail(f"shared report differs after {victim} was killed:\n"
                 f"{out.decode()}\n{json.dumps(want)}")
        print(f"shared: {victim} killed mid-scan, its group run again, "
              "the same report")

        # Each host again, the lost worker back, a worker killed while it
        # scans.
        c.start_worker(victim)
        c.wait_for_workers()
        names = {p.pid: name for name, p in c.workers.items()}
        shutil.rmtree(os.path.join(marks, "slow"))
        strict = subprocess.Popen(
            runner_command("-q", "--strict", "--json"), cwd=root,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        victim = kill_when_slowed(marks, names.get)
        out, err = strict.communicate(timeout=3 * BOUND)
        if strict.returncode != 3:
            fail(f"--strict with a host lost exited {strict.returncode}: "
                 f"{err.decode()}")
        if f"Host {victim} failed: ".encode() not in err:
            fail(f"the lost host {victim} is not named: {err.decode()}")
        report = json.loads(out)
        if report["logs_read"] != 6:
            fail(f"the two hosts left read {report['logs_read']} logs, not 6")
        named = [line for line in err.decode().splitlines()
                 if line.startswith("Host ")]
        print(f"each host: {victim} killed mid-scan is named ({named[0]}), "
              "exit 3")
    finally:
        c.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
