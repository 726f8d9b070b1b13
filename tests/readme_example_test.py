#!/usr/bin/env python3
"""Runs the README's example: the configuration, the log and the command it
shows must give exactly the report and the summary line it shows.

Usage: readme_example_test.py README BINARY
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile


def sections(readme):
    """Each '### ' section's text, by heading."""
    parts = re.split(r"^### (.*)\n", readme, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def code_block(text):
    """The first block of lines indented by four spaces, unindented."""
    block = re.search(r"^    .*\n(?:(?:    .*)?\n)*", text, flags=re.M)
    lines = block.group(0).strip("\n").split("\n")
    return "".join(line[4:] + "\n" for line in lines)


def quoted(text, pattern):
    """The first `...` span of text that matches pattern."""
    return next(span for span in re.findall(r"`([^`]+)`", text)
                if re.fullmatch(pattern, span))


def main():
    readme_path, binary = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(readme_path) as f:
        parts = sections(f.read())
    config = code_block(parts["The configuration file"])
    log_name = quoted(parts["The log files"], r"\S+\.log")
    log = code_block(parts["The log files"])
    report_part = parts["The report"]
    command = shlex.split(quoted(report_part, r"quorvel .*"))
    report = code_block(report_part)
    summary = quoted(report_part, r"Done\..*")

    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, os.path.dirname(log_name)),
                    exist_ok=True)
        for name, text in [(command[1], config), (log_name, log)]:
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        done = subprocess.run([binary] + command[1:], cwd=work,
                              capture_output=True, text=True)
        with open(os.path.join(work, command[3])) as f:
            written = f.read()

    failures = []
    if done.returncode != 0:
        failures.append(f"exit code {done.returncode}")
    if written != report:
        failures.append(f"report, README:\n{report}\nprogram:\n{written}")
    if summary not in done.stdout.split("\n"):
        failures.append(f"summary {summary!r} not in:\n{done.stdout}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
