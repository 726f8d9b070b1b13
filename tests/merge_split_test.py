#!/usr/bin/env python3
"""Merged reports against one run: random log sets split into groups.

    merge_split_test.py QUORVEL [SEED [ROUNDS]]

For each random log set (DOS and auto lines, gzip logs, modification times
with ties, names that overlap, -w, -i, a month, --order, --since/--until)
the set is split at random into 1 to 8 groups, each group scanned alone
into a JSON report, and the reports merged with --merge in a random
grouping (some merged first, their merged report merged again) and a random
order. The merged report, text and JSON, must equal the one run over the
whole set byte for byte but for log_file, merged_from and host (the text
report's first line names the pattern). The seed is printed to replay a
failure.
"""
import gzip
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

NAMES = ["ann", "ANN", "bob", "an", "bob smith", "eve", "steve", "_x", "10:00"]
WORDS = ["ann", "Ann", "bob", "smith", "steve", "eve", "on", "ON", "logged",
         "x_", "_x", "10:00", "-", "zz"]


def stamp(rng, form, day):
    """A line's leading timestamp in one of the forms."""
    hour, minute, second = rng.randrange(3), rng.randrange(3), rng.randrange(2)
    if form == "dos":
        return f"{day:02d}/{rng.choice([11, 12]):02d}/26 {hour:02d}:{minute:02d}"
    if form == "iso":
        zone = rng.choice(["", "Z", "+01:00"])
        fraction = rng.choice(["", ".5", ".25"])
        return (f"2026-{rng.choice([11, 12])}-{day:02d}T{hour:02d}:"
                f"{minute:02d}:{second:02d}{fraction}{zone}")
    if form == "syslog":
        return f"{rng.choice(['Nov', 'Dec'])} {day:2d} {hour:02d}:{minute:02d}:0{second}"
    return ""  # a continuation line, without a timestamp


def log_text(rng, auto):
    lines = [] if auto else ["header", "header", f"0{rng.randrange(1, 9)}/12/26 00:00 x"]
    for _ in range(rng.randrange(0, 14)):
        form = rng.choice(["iso", "syslog", "dos", "none"]) if auto else "dos"
        words = [rng.choice(WORDS + NAMES) for _ in range(rng.randrange(0, 5))]
        lines.append((stamp(rng, form, rng.randrange(1, 4)) + " " + " ".join(words)).rstrip())
    text = "\n".join(lines)
    if lines and rng.random() < 0.8:
        text += rng.choice(["\n", "\r\n"])
    return text.encode()


def make_set(rng, folder):
    """The logs of one set, as (name, bytes, modification time)."""
    logs = []
    auto = rng.random() < 0.5
    for k in range(rng.randrange(1, 9)):
        data = log_text(rng, auto)
        name = rng.choice(["auth.log", "syslog", "app"]) + f".{k}"
        if rng.random() < 0.25:
            name += ".gz"
            data = gzip.compress(data, mtime=0)
        # Few distinct times, so that ties are common.
        logs.append((name, data, 1_767_000_000 + 86400 * rng.randrange(3)))
    return auto, logs


def options_for(rng, auto, time_range):
    options = []
    if auto:
        options.append("--log-format=auto")
        if time_range and rng.random() < 0.3:
            options.append("--since=2026-12-02")
        if time_range and rng.random() < 0.2:
            options.append("--until=2026-12-03T01:00Z")
    if rng.random() < 0.3:
        options.append("-w")
    if rng.random() < 0.3:
        options.append("-i")
    if rng.random() < 0.4:
        options.append("--order=" + rng.choice(["time", "name"]))
    month = ["12"] if rng.random() < 0.2 else []
    return options, month


def lay_out(folder, logs):
    os.makedirs(os.path.join(folder, "logs"))
    for name, data, mtime in logs:
        path = os.path.join(folder, "logs", name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))


def run(quorvel, args, cwd):
    done = subprocess.run([quorvel, "-q", *args], cwd=cwd, capture_output=True,
                          timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"quorvel {' '.join(args)} in {cwd} exited "
                             f"{done.returncode}: {done.stdout!r} {done.stderr!r}")
    return done.stdout


def comparable_json(report):
    """The report without the fields a merge may change: the pattern, the
    reports merged and the hosts, cut from the text so that every other
    byte is compared."""
    doc = json.loads(report)
    text = report.decode("utf-8")
    for key in ("log_file", "merged_from", "host"):
        if key in doc:
            value = json.dumps(doc[key], ensure_ascii=False, separators=(",", ":"))
            text = text.replace(f',"{key}":{value}', "", 1)
    return re.sub(r',"host":(?:"(?:[^"\\]|\\.)*"|null|\{"bytes":"[^"]*"\})', "", text)


def check_set(quorvel, rng, root, cfg, time_range):
    auto, logs = make_set(rng, root)
    options, month = options_for(rng, auto, time_range)
    whole = os.path.join(root, "whole")
    lay_out(whole, logs)
    want_json = run(quorvel, ["--json", *options, cfg, "logs/*", "-", *month], whole)
    want_text = run(quorvel, [*options, cfg, "logs/*", "-", *month], whole)

    groups = [[] for _ in range(rng.randrange(1, 9))]
    for log in logs:
        rng.choice(groups).append(log)
    reports = []
    for k, group in enumerate(groups):
        folder = os.path.join(root, f"group{k}")
        lay_out(folder, group)
        report = os.path.join(root, "reports", f"r{k}.json")
        run(quorvel, ["--json", f"--host=h{k}", *options, cfg, "logs/*", report,
                      *month], folder)
        reports.append(report)

    # Some reports merged first, their merged report then merged with the
    # rest; the report files' times set at random, which orders them.
    rng.shuffle(reports)
    first = reports[:rng.randrange(0, len(reports) + 1)]
    rest = reports[len(first):]
    if len(first) > 1:
        early = os.path.join(root, "early")
        os.makedirs(early)
        for r in first:
            shutil.move(r, early)
        merged = os.path.join(root, "reports", "early-merged.json")
        run(quorvel, ["--merge", "--json", *options, cfg, "early/*.json", merged,
                      *month], root)
        rest.append(merged)
    for r in rest:
        t = 1_700_000_000 + rng.randrange(3)
        os.utime(r, (t, t))
    pattern = "reports/*.json"
    got_json = run(quorvel, ["--merge", "--json", *options, cfg, pattern, "-", *month],
                   root)
    got_text = run(quorvel, ["--merge", *options, cfg, pattern, "-", *month], root)
    what = (f"{len(logs)} logs, {len(groups)} groups, options {options + month}, "
            f"{len(first)} merged first")
    if comparable_json(got_json) != comparable_json(want_json):
        raise AssertionError(f"JSON differs ({what}):\n{got_json.decode()}\n"
                             f"{want_json.decode()}")
    if got_text.split(b"\n", 1)[1] != want_text.split(b"\n", 1)[1]:
        raise AssertionError(f"text differs ({what}):\n{got_text.decode()}\n"
                             f"{want_text.decode()}")


def main():
    quorvel = os.path.abspath(sys.argv[1])
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else random.randrange(1 << 30)
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    # A build without --since and --until leaves them out.
    help_text = subprocess.run([quorvel, "--help"], capture_output=True).stdout
    time_range = b"--since" in help_text
    print(f"seed {seed}, {rounds} sets"
          + ("" if time_range else ", without --since/--until (not in this build)"))
    rng = random.Random(seed)
    for n in range(rounds):
        root = tempfile.mkdtemp(prefix="quorvel-merge-test-")
        try:
            os.makedirs(os.path.join(root, "reports"))
            cfg = os.path.join(root, "users.cfg")
            names = rng.sample(NAMES, rng.randrange(1, len(NAMES) + 1))
            with open(cfg, "w") as f:
                f.write(rng.choice(["on", "ON", "logged on", ""]) + "\n"
                        + "\n".join(names) + "\n")
            check_set(quorvel, rng, root, cfg, time_range)
        except AssertionError as e:
            print(f"FAIL in set {n} (seed {seed}): {e}")
            return 1
        finally:
            shutil.rmtree(root, ignore_errors=True)
    print("every merged report equals its one run")
    return 0


if __name__ == "__main__":
    sys.exit(main())
