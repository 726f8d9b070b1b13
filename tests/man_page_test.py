#!/usr/bin/env python3
"""Checks the manual page: it formats without a warning from groff, mandoc
and man, it documents every message the program prints, and no macro that
joins its arguments runs words together.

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


# The macros that set their arguments alternately in two fonts with nothing
# between them: ".BR .\eAUTH.LOG ; the system's own" renders as
# ".\AUTH.LOG;thesystem'sown".
ALTERNATING = {"BR", "RB", "BI", "IB", "IR", "RI"}


def macro_arguments(text):
    """The arguments of a macro line, as groff splits them."""
    found, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
        elif text[i] == '"':
            arg, i = "", i + 1
            while i < len(text):
                if text.startswith('""', i):
                    arg, i = arg + '"', i + 2
                elif text[i] == '"':
                    i += 1
                    break
                else:
                    arg, i = arg + text[i], i + 1
            found.append(arg)
        else:
            end = text.find(" ", i)
            end = len(text) if end < 0 else end
            found.append(text[i:end])
            i = end
    return found


def shown(arg):
    """An argument as it shows, near enough to tell where words meet."""
    arg = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", arg)
    arg = re.sub(r"\\\(..|\\\[[^]]*\]", "?", arg)
    for escape, char in (("\\&", ""), ("\\c", ""), ("\\-", "-"),
                         ("\\e", "\\")):
        arg = arg.replace(escape, char)
    return arg


def run_together(page):
    """Every place where an alternating macro joins a word, or a comma,
    semicolon, colon or closing parenthesis, straight onto a word."""
    failures = []
    with open(page, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = re.match(r"\.(\w+)[ \t]+(.*)", line.rstrip("\n"))
            if not m or m.group(1) not in ALTERNATING:
                continue
            args = [shown(a) for a in macro_arguments(m.group(2))]
            for left, right in zip(args, args[1:]):
                if (left and right and right[0].isalnum() and
                        (left[-1].isalnum() or left[-1] in ",;:)")):
                    failures.append(f"line {number}: {left!r} runs into "
                                    f"{right!r}: {line.strip()}")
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
    failures = (format_checks(page) + documented(page, formats) +
                run_together(page))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
