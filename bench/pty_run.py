#!/usr/bin/env python3
"""Runs a command with standard error on a pseudo-terminal ("tty") or on
/dev/null ("null"), draining the terminal as a terminal would, so that the
progress line can be timed beside a run without it through the same
wrapper.

    pty_run.py tty|null COMMAND [ARG...]
"""
import os
import pty
import subprocess
import sys


def main():
    mode, command = sys.argv[1], sys.argv[2:]
    if mode == "null":
        with open(os.devnull, "wb") as null:
            return subprocess.call(command, stderr=null)
    master, slave = pty.openpty()
    p = subprocess.Popen(command, stderr=slave)
    os.close(slave)
    while True:
        try:
            if not os.read(master, 65536):
                break
        except OSError:
            break
    os.close(master)
    return p.wait()


if __name__ == "__main__":
    sys.exit(main())
