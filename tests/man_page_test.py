#!/usr/bin/env python3
"""Checks the manual page: it formats without a warning from groff, mandoc
and man, and it documents every message the program prints.

Usage: man_page_test.py PAGE SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys

SKIP = 77


def run(command, env=None):
    done = subprocess.run(command, capture_output=True, env=env)
    return done.returncode, done.stdout, done.stderr


def format_checks(page):
    """Each checker that is installed must accept the page silently."""
    failures = []
    checkers = [("groff", ["groff", "-ww", "-z", "-man", page]),
                ("mandoc", ["mandoc", "-T", "lint", "-W", "warning", page])]
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat",
               LC_ALL="C.UTF-8")
    for name, command in checkers + [("man", ["man", "--warnings", "-l",
                                              page])]:
        if shutil.which(name) is None:
            print(f"note: {name} is not installed, not checked")
            continue
        code, out, err = run(command, env)
        said = err if name == "man" else out + err  # man's output is the page
        if code != 0 or said:
            failures.append(f"{' '.join(command)} (exit {code}):\n"
                            f"{said.decode(errors='replace')}")
    return failures


def c_string(literals):
    """The text of adjacent C string literals."""
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals))
    escapes = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}
    return re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(0)),
                  text)


def messages(source_dir):
    """The format of every message that the program prints with say() or
    say_unless_quiet()."""
    found = []
    pattern = re.compile(r'\bsay(?:_unless_quiet)?\(\s*\w+\s*,\s*'
                         r'(?:[\w.>-]+\s*,\s*)?((?:"(?:[^"\\]|\\.)*"\s*)+)')
    for name in sorted(os.listdir(source_dir)):
        if name.endswith(".cpp"):
            with open(os.path.join(source_dir, name)) as f:
                found += [c_string(m.group(1))
                          for m in pattern.finditer(f.read())]
    return found


def documented(page, formats):
    """Every fixed part of every message must appear in the rendered page."""
    # One endless line per paragraph: no line breaks, so no hyphenation.
    code, out, err = run(["groff", "-man", "-Tutf8", "-P-cbou", "-rLL=20000n",
                          page])
    if code != 0:
        return [f"groff could not render the page: {err.decode()}"]
    text = " ".join(out.decode().split())
    failures = []
    for fmt in formats:
        for part in re.split(r"%[-.*\d]*[a-z]", fmt):
            part = " ".join(part.split())
            if len(part) >= 3 and part not in text:
                failures.append(f"not in the manual: {part!r} (from {fmt!r})")
    return failures


def main():
    page, source_dir = sys.argv[1], sys.argv[2]
    if shutil.which("groff") is None:
        print("skipped: groff is not installed")
        return SKIP
    formats = messages(source_dir)
    if not any(f.startswith("Cannot open cfg_file") for f in formats):
        print(f"no messages found in {source_dir}: the search is broken")
        return 1
    failures = format_checks(page) + documented(page, formats)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
