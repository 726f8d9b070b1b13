"""What several cases' setup.py scripts need: file times, a writer for a
named pipe, a directory nothing can be created in. run_case.py puts this
folder on the path of every setup.py it runs."""
import gzip
import os
import subprocess
import sys

SKIP = 77  # run_case.py's "skipped"


def set_times(folder, times_ns, exact=False):
    """Gives each file of `folder` named in `times_ns` that modification
    time. Where `exact`, skips the case on a file system that does not keep
    the times to the nanosecond (the order under test hangs on them)."""
    for name, ns in times_ns.items():
        path = os.path.join(folder, name)
        os.utime(path, ns=(ns, ns))
        if exact and os.stat(path).st_mtime_ns != ns:
            print("skipped: this file system does not keep the times to the"
                  " nanosecond")
            sys.exit(SKIP)


def one_time_for_all(folder, ns=1_700_000_000 * 10**9):
    """Gives every file under `folder` one modification time, so that the
    logs are taken in byte order of their names."""
    for dirpath, _, names in os.walk(folder):
        for name in names:
            os.utime(os.path.join(dirpath, name), ns=(ns, ns))


_WRITER = r'''
import errno, os, sys, time
path, pause = sys.argv[1], float(sys.argv[2])
pieces = [bytes.fromhex(line) for line in sys.stdin.read().split()]
deadline = time.monotonic() + 60
while True:
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        break
    except OSError as e:
        if e.errno != errno.ENXIO or time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.01)
os.set_blocking(fd, True)
for piece in pieces:
    os.write(fd, piece)
    time.sleep(pause)
os.close(fd)
'''


def feed_fifo(path, pieces, pause):
    """Starts a writer in the background that waits for the program to open
    the named pipe `path` (giving up after a minute), sends `pieces` with
    `pause` seconds after each, and closes it."""
    writer = subprocess.Popen([sys.executable, "-c", _WRITER, path, str(pause)],
                              start_new_session=True, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL)
    writer.stdin.write("\n".join(piece.hex() for piece in pieces).encode())
    writer.stdin.close()


def make_locked_directory(path, why_it_must_hold):
    """Makes `path` a directory nothing can be created in: its mode is
    enough for an ordinary user; root ignores the mode, so there it is also
    made immutable, which binds root too and still lets its files be
    written. Skips the case where neither holds. Files meant to be inside
    must be in it before the call."""
    if not os.path.isdir(path):
        os.mkdir(path)
    os.chmod(path, 0o555)
    if os.geteuid() == 0:
        made = subprocess.run(["chattr", "+i", path], capture_output=True)
        if made.returncode != 0:
            print("skipped: running as root, and chattr +i failed here:",
                  made.stderr.decode(errors="replace").strip())
            sys.exit(SKIP)
    probe = os.path.join(path, "probe")
    try:
        open(probe, "wb").close()
    except OSError:
        return
    os.remove(probe)
    print("skipped:", why_it_must_hold)
    sys.exit(SKIP)


def unlock_directory(path):
    """Undoes make_locked_directory, so that the cleanup can remove it."""
    if os.path.isdir(path):
        if os.geteuid() == 0:
            subprocess.run(["chattr", "-i", path], capture_output=True)
        os.chmod(path, 0o755)


def damaged_gzip_logs(folder):
    """Three rotated logs, oldest first: a.gz is cut short early in its
    second member, b.gz's second member has a bad CRC, c.log is plain. Each
    damaged file keeps what came before the damage (all of b.gz's second
    member: its CRC is checked at its end); a run goes on to the next."""
    def log(lines):
        head = b"auth log\n--------\n14/12/26 00:00 opened\n"
        return head + b"".join(b"14/12/26 %s sshd: Accepted password for %s\n"
                               % (t.encode(), u.encode()) for t, u in lines)

    first = gzip.compress(log([("01:00", "alice"), ("02:00", "bob")]), mtime=0)
    second = gzip.compress(log([("03:00", "carol"), ("04:00", "alice")]),
                           mtime=0)
    os.mkdir(folder)
    with open(os.path.join(folder, "a.gz"), "wb") as f:
        f.write(first + second[:12])
    damaged = bytearray(second)
    damaged[-6] ^= 0x55
    with open(os.path.join(folder, "b.gz"), "wb") as f:
        f.write(gzip.compress(log([("05:00", "dave")]), mtime=0) + damaged)
    with open(os.path.join(folder, "c.log"), "wb") as f:
        f.write(log([("06:00", "erin")]))
    set_times(folder, {name: (1_796_000_000 + i * 3600) * 10**9
                       for i, name in enumerate(["a.gz", "b.gz", "c.log"])})
